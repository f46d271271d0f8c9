// SPDX-License-Identifier: MIT
// The printouts of a finished pass: indented text, one node a line with its
// properties, one JSON document (indented, or compact on one line), and one
// line a board.
#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "output/json_writer.h"
#include "output/printouts.h"
#include "toolbox/escape.h"
#include "tree/tree_path.h"

namespace cfgreader {

namespace {

// Quotes and backslashes escaped, every byte but printable ASCII as \xNN, so
// that no text of the tree can start a line of its own or reach the terminal
// as a control.
using toolbox::append_escaped;

// A node shown in the given part, and what shown selects below it.
void print_node(Sink &out, const devtree_node *n, int depth, const Shown &shown, Shown::Part part)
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
            out.put("board " + std::to_string(b->br_num) + ": type " + std::to_string(b->br_type) +
                    " " + text(b->br_type_name) + "\n");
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
std::string short_table(const Result &r, const Shown &shown)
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
    std::string table;
    for (const Row &row : rows) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            table += row[i];
            if (i + 1 < row.size())
                table += std::string(width[i] - row[i].size() + 2, ' ');
        }
        table += '\n';
    }
    return table;
}

void print_short(Sink &out, const Result &r, const Shown &shown)
{
    out.put(short_table(r, shown));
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
        w.close(4);
        w.raw('}');
    }
    w.end_array(first, 3);
}

}  // namespace

namespace {

// The document of a pass; a state of a changing domain adds its keys after
// "version".
void write_document(JsonWriter &w, const Result &r, const Shown &shown, const StateKeys *state)
{
    w.raw('{');
    w.key(1, "version", true);
    w.raw('1');
    if (state != nullptr) {
        w.key(1, "machine", false);
        w.text(state->machine);
        w.key(1, "changed", false);
        w.raw(state->changed ? "true" : "false");
    }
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
        w.raw('{');
        w.key(3, "num", true);
        w.raw(std::to_string(b->br_num));
        w.key(3, "type", false);
        w.raw(std::to_string(b->br_type));
        w.key(3, "type_name", false);
        w.text_or_null(b->br_type_name);
        auto it = board_of.find(b->br_num);
        write_board_facts(w, it != board_of.end() ? it->second : nullptr);
        w.close(2);
        w.raw('}');
    }
    w.end_array(first, 1);
    w.key(1, "tree", false);
    if (r.tree != nullptr)
        w.node(r.tree, 1, "/" + ComponentNamer().next(r.tree), shown, shown.root());
    else
        w.raw("null");
    w.close(0);
    w.raw("}\n");
    w.drain();
}

}  // namespace

void print_json(Sink &out, const Result &r, const Shown &shown)
{
    JsonWriter w(out, false);
    write_document(w, r, shown, nullptr);
}

void print_json_compact(Sink &out, const Result &r, const Shown &shown, bool annotate)
{
    static_cast<void>(annotate);
    JsonWriter w(out, true);
    write_document(w, r, shown, nullptr);
}

void print_json_line(Sink &out, const Result &r, const StateKeys &state, const Shown &shown)
{
    JsonWriter w(out, true);
    write_document(w, r, shown, &state);
}

}  // namespace cfgreader
