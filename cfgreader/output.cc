// The two printouts of a finished run: indented text, one node a line with
// its properties, and one JSON document.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "output.h"
#include "tree_path.h"

namespace cfgreader {

namespace {

// Quotes, backslashes and unprintable bytes escaped, so that no text of the
// tree can start a line of its own or reach the terminal as a control.
void append_escaped(std::string &out, std::string_view v)
{
    for (unsigned char c : v) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
}

// A node shown in the given part, and what shown selects below it.
void print_node(Sink &out, const devtree_node *n, int depth, const Shown &shown,
                Shown::Part part)
{
    std::string line(static_cast<std::size_t>(depth) * 2, ' ');
    append_escaped(line, n->dt_name ? n->dt_name : "(null)");
    if (n->dt_label != nullptr) {
        line += " <";
        append_escaped(line, n->dt_label);
        line += '>';
    }
    for (const devtree_prop *p = n->dt_props; p != nullptr; p = p->dp_next) {
        line += ' ';
        append_escaped(line, p->dp_name ? p->dp_name : "(null)");
        line += "=\"";
        append_escaped(line, p->dp_value ? p->dp_value : "");
        line += '"';
    }
    line += '\n';
    out.put(line);
    for (const devtree_node *c = n->dt_child; c != nullptr && !out.failed(); c = c->dt_sibling) {
        const Shown::Part p = shown.part(c, part);
        if (p != Shown::Part::none)
            print_node(out, c, depth + 1, shown, p);
    }
}

using json = nlohmann::ordered_json;

// The JSON document is written as it is produced, in the layout of a
// two-space indented dump: texts go through the JSON library only when they
// hold a byte that needs escaping or replacing, so the bytes are those the
// library gives for the whole document.
// The bytes a JSON text shows as they are: printable ASCII but the quote and
// the backslash.
constexpr std::array<bool, 256> plain_bytes()
{
    std::array<bool, 256> t{};
    for (int c = 0x20; c < 0x7f; ++c)
        t[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
    return t;
}
constexpr std::array<bool, 256> plain_byte = plain_bytes();

// The document is gathered in blocks of 64 KiB and each block goes to the
// sink in one write, so that a failure is still seen at the next block.
class JsonWriter {
  public:
    explicit JsonWriter(Sink &out) : out_(out), buf_(new char[block]) {}
    JsonWriter(const JsonWriter &) = delete;
    JsonWriter &operator=(const JsonWriter &) = delete;
    ~JsonWriter() { drain(); }

    void raw(std::string_view s)
    {
        if (s.size() > block - len_) {
            drain();
            if (s.size() > block) {
                out_.put(s.data(), s.size());
                return;
            }
        }
        std::memcpy(buf_.get() + len_, s.data(), s.size());
        len_ += s.size();
    }
    void raw(char c)
    {
        if (len_ == block)
            drain();
        buf_[len_++] = c;
    }
    void indent(int level)
    {
        static constexpr char spaces[] = "                                                  ";
        for (std::size_t n = static_cast<std::size_t>(level) * 2; n != 0;) {
            std::size_t k = std::min(n, sizeof spaces - 1);
            raw(std::string_view(spaces, k));
            n -= k;
        }
    }
    // Hands the gathered bytes to the sink.
    void drain()
    {
        out_.put(buf_.get(), len_);
        len_ = 0;
    }
    void text(std::string_view s)
    {
        bool plain = true;
        for (unsigned char c : s)
            if (!plain_byte[c]) {
                plain = false;
                break;
            }
        if (plain) {
            raw('"');
            raw(s);
            raw('"');
            return;
        }
        // Bytes that are not UTF-8 are replaced, so the document stays valid.
        raw(json(std::string(s)).dump(-1, ' ', false, json::error_handler_t::replace));
    }
    void text_or_null(const char *s)
    {
        if (s != nullptr)
            text(s);
        else
            raw("null");
    }
    // The next item of an array, at the given level: the array opens before
    // the first.
    void item(bool &first, int level)
    {
        raw(first ? "[\n" : ",\n");
        first = false;
        indent(level);
    }
    // Closes an array whose items stood one level deeper ("[]" without any).
    void end_array(bool first, int level)
    {
        if (first) {
            raw("[]");
            return;
        }
        raw("\n");
        indent(level);
        raw("]");
    }
    // "key": at the given level, after a comma when it is not the first.
    void key(int level, std::string_view k, bool first)
    {
        raw(first ? "\n" : ",\n");
        indent(level);
        text(k);
        raw(": ");
    }

    bool failed() const { return out_.failed(); }

    // The path of the node being written.
    std::string path;
    // Room for one node's properties at a time, reused from node to node.
    std::vector<std::pair<std::string_view, const char *>> props;
    std::unordered_map<std::string_view, std::size_t> prop_index;

  private:
    static constexpr std::size_t block = 64 * 1024;
    Sink &out_;
    std::unique_ptr<char[]> buf_;
    std::size_t len_ = 0;
};

using Props = std::vector<std::pair<std::string_view, const char *>>;

// A node's properties by name in first-seen order; a name given twice shows
// once, at its first place, with its last value.  The lists are kept by the
// caller for the next node; a short list is searched in place, a long one
// through an index made once it grows past a few names.
void props_of(const devtree_node *n, Props &props,
              std::unordered_map<std::string_view, std::size_t> &index)
{
    constexpr std::size_t short_list = 16;
    props.clear();
    if (!index.empty())
        index.clear();
    for (const devtree_prop *p = n->dt_props; p != nullptr; p = p->dp_next) {
        std::string_view name = p->dp_name ? p->dp_name : "(null)";
        const char *value = p->dp_value ? p->dp_value : "";
        std::size_t at = props.size();
        if (props.size() < short_list) {
            for (std::size_t i = 0; i < props.size(); ++i)
                if (props[i].first == name) {
                    at = i;
                    break;
                }
        } else {
            if (index.empty())
                for (std::size_t i = 0; i < props.size(); ++i)
                    index.emplace(props[i].first, i);
            at = index.try_emplace(name, props.size()).first->second;
        }
        if (at == props.size())
            props.emplace_back(name, value);
        else
            props[at].second = value;
    }
}

// The node whose opening brace goes at the current place, at the given level,
// with its part of the selection; w.path holds its path.  Every child is
// named in sibling order, shown or not, so that a path is the one the whole
// tree gives.  Children nest no deeper than the tree, which the loader bounds.
void write_node(JsonWriter &w, const devtree_node *n, int level, const Shown &shown,
                Shown::Part part)
{
    w.raw("{");
    w.key(level + 1, "name", true);
    w.text_or_null(n->dt_name);
    w.key(level + 1, "label", false);
    w.text_or_null(n->dt_label);
    w.key(level + 1, "path", false);
    w.text(w.path);
    w.key(level + 1, "props", false);
    Props &props = w.props;
    props_of(n, props, w.prop_index);
    if (props.empty()) {
        w.raw("{}");
    } else {
        w.raw("{");
        bool first = true;
        for (const auto &[name, value] : props) {
            w.key(level + 2, name, first);
            w.text(value);
            first = false;
        }
        w.raw("\n");
        w.indent(level + 1);
        w.raw("}");
    }
    w.key(level + 1, "children", false);
    bool first = true;
    ComponentNamer namer;
    for (const devtree_node *c = n->dt_child; c != nullptr && !w.failed(); c = c->dt_sibling) {
        std::string component = namer.next(c);
        const Shown::Part p = shown.part(c, part);
        if (p == Shown::Part::none)
            continue;
        w.item(first, level + 2);
        const std::size_t at = w.path.size();
        w.path += '/';
        w.path += component;
        write_node(w, c, level + 2, shown, p);
        w.path.resize(at);
    }
    w.end_array(first, level + 1);
    w.raw("\n");
    w.indent(level);
    w.raw("}");
}

}  // namespace

std::string escaped(std::string_view v)
{
    std::string out;
    append_escaped(out, v);
    return out;
}

void print_text(Sink &out, const Result &r, const Shown &shown)
{
    auto text = [](const char *s) { return s ? escaped(s) : std::string("(none)"); };
    out.put("platform: " + text(r.platform) + "\n");
    out.put("banner: " + text(r.banner) + "\n");
    out.put("clock: " + text(r.clock) + "\n");
    for (const board_rec *b = r.boards; b != nullptr && !out.failed(); b = b->br_next)
        if (shown.shows_board(b->br_num))
            out.put("board " + std::to_string(b->br_num) + ": type " +
                    std::to_string(b->br_type) + " " + text(b->br_type_name) + "\n");
    if (r.tree != nullptr)
        print_node(out, r.tree, 0, shown, shown.root());
}

namespace {

bool named(const devtree_node *n, std::string_view prefix)
{
    return n->dt_name != nullptr && std::string_view(n->dt_name).substr(0, prefix.size()) == prefix;
}

// The N of "board(N)".
std::string number_in(const char *name)
{
    std::string_view v(name);
    std::size_t open = v.find('('), close = v.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return "-";
    return std::string(v.substr(open + 1, close - open - 1));
}

}  // namespace

// Columns as wide as their widest cell, two spaces apart; a value a board
// lacks shows as "-".  The LED column lists the board's LED nodes in tree
// order as NUMBER:STATE.
void print_short(Sink &out, const Result &r, const Shown &shown)
{
    using Row = std::vector<std::string>;
    std::vector<Row> rows{{"BOARD", "LABEL", "TYPE", "CONDITION", "MEMORY", "LEDS"}};
    auto cell = [](const char *v) { return v != nullptr && *v != '\0' ? escaped(v) : "-"; };
    for (const devtree_node *slot = r.tree ? r.tree->dt_child : nullptr; slot != nullptr;
         slot = slot->dt_sibling) {
        if (!named(slot, "slot("))
            continue;
        for (const devtree_node *b = slot->dt_child; b != nullptr; b = b->dt_sibling) {
            if (!named(b, "board(") || !shown.shows_board(b))
                continue;
            std::string leds;
            for (const devtree_node *c = b->dt_child; c != nullptr; c = c->dt_sibling) {
                if (!named(c, "led("))
                    continue;
                if (!leds.empty())
                    leds += ' ';
                leds += escaped(number_in(c->dt_name)) + ":" + cell(last_prop(c, "state"));
            }
            rows.push_back({escaped(number_in(b->dt_name)), cell(last_prop(b, "label_name")),
                            cell(last_prop(b, "type")), cell(last_prop(b, "condition")),
                            cell(last_prop(b, "memory_size")), leds.empty() ? "-" : leds});
        }
    }
    std::vector<std::size_t> width(rows[0].size(), 0);
    for (const Row &row : rows)
        for (std::size_t i = 0; i < row.size(); ++i)
            width[i] = std::max(width[i], row[i].size());
    for (const Row &row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            if (i + 1 < row.size())
                line += std::string(width[i] - row[i].size() + 2, ' ');
        }
        out.put(line + "\n");
    }
}

namespace {

// The N MB of a "memory_size" text, as the plug-in writes it ("%d MB").
std::optional<long long> megabytes(const char *text)
{
    if (text == nullptr)
        return std::nullopt;
    std::string_view v(text);
    long long mb = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), mb);
    const char *stop = v.data() + v.size();
    if (ec != std::errc() || std::string_view(end, static_cast<std::size_t>(stop - end)) != " MB")
        return std::nullopt;
    return mb;
}

// What the tree's board node says of a board: its label, condition, memory
// and LEDs (all null or empty for a board the tree does not show).
void write_board_facts(JsonWriter &w, const devtree_node *board)
{
    auto prop = [&](const char *name) { return board ? last_prop(board, name) : nullptr; };
    w.key(3, "label", false);
    w.text_or_null(prop("label_name"));
    w.key(3, "condition", false);
    w.text_or_null(prop("condition"));
    w.key(3, "memory_mb", false);
    if (std::optional<long long> mb = megabytes(prop("memory_size")))
        w.raw(std::to_string(*mb));
    else
        w.raw("null");
    w.key(3, "leds", false);
    bool first = true;
    for (const devtree_node *c = board ? board->dt_child : nullptr; c != nullptr;
         c = c->dt_sibling) {
        const std::optional<int> num = numbered(c->dt_name, "led");
        if (!num)
            continue;
        w.item(first, 4);
        w.raw("{");
        w.key(5, "number", true);
        w.raw(std::to_string(*num));
        w.key(5, "state", false);
        w.text_or_null(last_prop(c, "state"));
        w.raw("\n");
        w.indent(4);
        w.raw("}");
    }
    w.end_array(first, 3);
}

}  // namespace

void print_json(Sink &out, const Result &r, const Shown &shown)
{
    JsonWriter w(out);
    w.raw("{");
    w.key(1, "version", true);
    w.raw("1");
    w.key(1, "platform", false);
    w.text_or_null(r.platform);
    w.key(1, "banner", false);
    w.text_or_null(r.banner);
    w.key(1, "clock", false);
    w.text_or_null(r.clock);
    w.key(1, "boards", false);
    std::unordered_map<int, const devtree_node *> board_of;
    for (const BoardNode &b : board_nodes(r.tree))
        if (b.num)
            board_of.emplace(*b.num, b.board);
    bool first = true;
    for (const board_rec *b = r.boards; b != nullptr; b = b->br_next) {
        if (!shown.shows_board(b->br_num))
            continue;
        w.item(first, 2);
        w.raw("{");
        w.key(3, "num", true);
        w.raw(std::to_string(b->br_num));
        w.key(3, "type", false);
        w.raw(std::to_string(b->br_type));
        w.key(3, "type_name", false);
        w.text_or_null(b->br_type_name);
        auto it = board_of.find(b->br_num);
        write_board_facts(w, it != board_of.end() ? it->second : nullptr);
        w.raw("\n");
        w.indent(2);
        w.raw("}");
    }
    w.end_array(first, 1);
    w.key(1, "tree", false);
    if (r.tree != nullptr) {
        w.path.assign(1, '/');
        w.path += ComponentNamer().next(r.tree);
        write_node(w, r.tree, 1, shown, shown.root());
    } else {
        w.raw("null");
    }
    w.raw("\n}\n");
    w.drain();
}

}  // namespace cfgreader
