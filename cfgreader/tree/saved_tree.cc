// SPDX-License-Identifier: MIT
// A saved printout read back.  The parser hands its values over one event at
// a time in text order and the tree is built as they come: nothing of the
// text is held but the containers open at the moment, so the time is linear
// in the text's size, and the bound on nesting, checked as each container
// opens, bounds the parser's recursion too.  Two parsers drive the same
// reader: RapidJSON's for a text of printable ASCII (as the program writes
// it), the JSON library's for any other text and for the words of a fault of
// the text itself.
#include "tree/saved_tree.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <deque>
#include <limits>
#include <memory>
#include <string_view>
#include <unordered_set>
#include <vector>

// Without RapidJSON's SSE2 road, which loads 16 aligned bytes at a time, also
// past the end of a text that is not padded for it.
#include <rapidjson/reader.h>

#include "host_tree.h"
#include "toolbox/message_text.h"

namespace cfgreader {

namespace {

// No printout the program writes nests deeper (the description loader bounds
// the firmware tree well below it); a deeper text is refused as it is read,
// before anything below that level is looked at.
constexpr std::size_t max_depth = 256;
// Small objects are searched for a repeated key in place; a large one keeps
// a set of its keys.
constexpr std::size_t few_keys = 16;

// Reads the top-level keys until both "version" and "tree" have come, in
// whichever order, and stops there or at a top that is no object.  The
// library's parser keeps its own stack of containers, so any nesting is read
// through.
class TopKeys : public nlohmann::json_sax<nlohmann::json> {
  public:
    bool saved() const { return version_ && tree_; }

    bool null() override { return top(); }
    bool boolean(bool) override { return top(); }
    bool number_integer(number_integer_t) override { return top(); }
    bool number_unsigned(number_unsigned_t) override { return top(); }
    bool number_float(number_float_t, const string_t &) override { return top(); }
    bool string(string_t &) override { return top(); }
    bool binary(binary_t &) override { return top(); }
    bool start_object(std::size_t) override
    {
        ++depth_;
        return true;
    }
    bool end_object() override
    {
        --depth_;
        return true;
    }
    bool start_array(std::size_t) override { return depth_++ > 0; }
    bool end_array() override
    {
        --depth_;
        return true;
    }
    bool key(string_t &k) override
    {
        if (depth_ == 1) {
            version_ = version_ || k == "version";
            tree_ = tree_ || k == "tree";
        }
        return !saved();
    }
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) override
    {
        return false;
    }

  private:
    // A value at the top is no object.
    bool top() const { return depth_ > 0; }

    long depth_ = 0;
    bool version_ = false, tree_ = false;
};

// A value that is no container, as the reader needs it.
struct Value {
    enum class Type { null, text, integer, other } type;
    std::string_view text = {};
    bool one = false;  // an integer that is 1
};

// The tree of a printout, made as a parser hands over its events.  A fault
// stops the parse; the first one is kept.
class Builder {
  public:
    std::string error;  // the fault that stopped the parse, empty when none

    // The tree read, once the parse has ended without a fault.
    OwnedTree take() { return std::move(root_); }

    // Each returns false when the parse is to stop.
    bool key(std::string_view k);
    bool scalar(const Value &v);
    bool open(bool object);
    bool close();

  private:
    // What a container of the printout is.  A value the printout does not
    // read ("boards", a key of its own) is "other" with all it holds.
    enum class Kind { top, node, props, children, other };

    // The keys of the top and of a node that the reader needs.
    enum Key : unsigned {
        k_version = 1,
        k_tree = 2,
        k_name = 4,
        k_label = 8,
        k_props = 16,
        k_children = 32
    };

    struct Frame {
        Frame(Kind k, bool obj, std::string w) : kind(k), object(obj), where(std::move(w)) {}
        Kind kind;
        bool object;
        std::string where;             // its path, as messages name it
        devtree_node *node = nullptr;  // a node or its props: the node being read
        std::size_t items = 0;         // an array: its elements so far
        std::size_t keys_from = 0;     // an object: where its keys start in keys_
        std::size_t key_count = 0;
        std::unique_ptr<std::unordered_set<std::string_view>> many_keys;
        unsigned seen = 0;  // the Key bits that have come
    };

    bool fault(const std::string &where, const std::string &what)
    {
        if (error.empty())
            error = where + ": " + what;
        return false;
    }
    // The path of the value that comes next in frame f.
    std::string next_where(const Frame &f) const
    {
        if (!f.object)
            return f.where + "[" + std::to_string(f.items) + "]";
        // A key is shown as messages show texts: a NUL in it would end the line.
        const std::string k = toolbox::message_text(key_);
        return f.where.empty() ? k : f.where + "." + k;
    }
    static const char *where_of_top(const Frame &f)
    {
        return f.where.empty() ? "the printout" : f.where.c_str();
    }
    // A text the tree takes is a C text: a NUL in it would cut it short.
    bool c_text(const Frame &f, const Value &v)
    {
        return v.text.find('\0') == std::string_view::npos ||
               fault(next_where(f), "a text with a NUL byte");
    }
    bool repeated(Frame &f, std::string_view k);
    bool top_value(Frame &f, const Value &v);
    bool node_value(Frame &f, const Value &v);

    std::vector<Frame> frames_;
    std::string key_;  // the last key of the innermost object
    // The keys of the open objects, each object's in a run from its
    // keys_from (a deque, so that the sets' views stay valid as it grows).
    std::deque<std::string> keys_;
    OwnedTree root_;
};

bool Builder::repeated(Frame &f, std::string_view k)
{
    // A node's property list is the host's, whose index finds a name when
    // the value comes.
    if (f.kind == Kind::props)
        return false;
    if (f.key_count < few_keys) {
        for (std::size_t i = f.keys_from; i < keys_.size(); ++i)
            if (keys_[i] == k)
                return true;
        keys_.emplace_back(k);
        if (keys_.size() - f.keys_from == few_keys)
            f.many_keys = std::make_unique<std::unordered_set<std::string_view>>(
                keys_.begin() + static_cast<std::ptrdiff_t>(f.keys_from), keys_.end());
    } else {
        keys_.emplace_back(k);
        if (!f.many_keys->insert(keys_.back()).second)
            return true;
    }
    ++f.key_count;
    return false;
}

bool Builder::key(std::string_view k)
{
    Frame &f = frames_.back();
    if (f.kind == Kind::props && k.find('\0') != std::string_view::npos)
        return fault(f.where, "a name with a NUL byte");
    if (repeated(f, k))
        return fault(where_of_top(f), "duplicate key \"" + toolbox::message_text(k) + "\"");
    key_.assign(k);
    return true;
}

bool Builder::top_value(Frame &f, const Value &v)
{
    if (key_ == "version") {
        f.seen |= k_version;
        return (v.type == Value::Type::integer && v.one) || fault("version", "not 1");
    }
    if (key_ == "tree") {
        f.seen |= k_tree;
        return v.type == Value::Type::null || fault("tree", "not an object");
    }
    return true;
}

bool Builder::node_value(Frame &f, const Value &v)
{
    const bool name = key_ == "name";
    if (name || key_ == "label") {
        f.seen |= name ? k_name : k_label;
        if (v.type == Value::Type::null)
            return true;
        if (v.type != Value::Type::text)
            return fault(next_where(f), "not a text");
        if (!c_text(f, v))
            return false;
        char *&field = name ? f.node->dt_name : f.node->dt_label;
        std::free(field);
        field = cfstrndup(v.text.data(), v.text.size());
        return true;
    }
    if (key_ == "props")
        return fault(next_where(f), "not an object");
    if (key_ == "children")
        return fault(next_where(f), "not an array");
    return true;
}

bool Builder::scalar(const Value &v)
{
    if (frames_.empty())
        return fault("the printout", "not a JSON object");
    Frame &f = frames_.back();
    bool go = true;
    switch (f.kind) {
    case Kind::top:
        go = top_value(f, v);
        break;
    case Kind::node:
        go = node_value(f, v);
        break;
    case Kind::props:
        if (v.type != Value::Type::text)
            return fault(next_where(f), "not a text");
        if (!c_text(f, v))
            return false;
        if (!cfghost::add_new_prop(f.node, key_.c_str(), v.text))
            return fault(f.where, "duplicate key \"" + toolbox::message_text(key_) + "\"");
        break;
    case Kind::children:
        return fault(next_where(f), "not an object");
    case Kind::other:
        break;
    }
    if (!f.object)
        ++f.items;
    return go;
}

bool Builder::open(bool object)
{
    if (frames_.empty()) {
        if (!object)
            return fault("the printout", "not a JSON object");
        frames_.emplace_back(Kind::top, true, std::string());
        return true;
    }
    Frame &f = frames_.back();
    std::string where = next_where(f);
    if (frames_.size() >= max_depth)
        return fault(where, "nesting deeper than " + std::to_string(max_depth) + " levels");
    Frame next(Kind::other, object, std::move(where));
    next.keys_from = keys_.size();
    switch (f.kind) {
    case Kind::top:
        if (key_ == "version") {
            f.seen |= k_version;
            return fault("version", "not 1");
        }
        if (key_ == "tree") {
            f.seen |= k_tree;
            if (!object)
                return fault("tree", "not an object");
            root_.reset(cfghost::new_devtree_root(nullptr));
            next.kind = Kind::node;
            next.node = root_.get();
        }
        break;
    case Kind::node:
        if (key_ == "name" || key_ == "label")
            return fault(next.where, "not a text");
        if (key_ == "props") {
            f.seen |= k_props;
            if (!object)
                return fault(next.where, "not an object");
            next.kind = Kind::props;
            next.node = f.node;
        } else if (key_ == "children") {
            f.seen |= k_children;
            if (object)
                return fault(next.where, "not an array");
            next.kind = Kind::children;
            next.node = f.node;
        }
        break;
    case Kind::props:
        return fault(next.where, "not a text");
    case Kind::children:
        if (!object)
            return fault(next.where, "not an object");
        next.kind = Kind::node;
        next.node = insert_devtree_node(f.node, 0, nullptr);
        break;
    case Kind::other:
        break;
    }
    frames_.push_back(std::move(next));
    return true;
}

bool Builder::close()
{
    Frame &f = frames_.back();
    if (f.kind == Kind::node) {
        // In the order a node is written in.
        for (auto [bit, name] : {std::pair{k_name, "name"}, std::pair{k_label, "label"},
                                 std::pair{k_props, "props"}, std::pair{k_children, "children"}})
            if ((f.seen & bit) == 0)
                return fault(f.where, std::string("no \"") + name + "\"");
    } else if (f.kind == Kind::top) {
        if ((f.seen & k_version) == 0)
            return fault("the printout", "no \"version\"");
        if ((f.seen & k_tree) == 0)
            return fault("the printout", "no \"tree\"");
    }
    if (f.object)
        keys_.resize(f.keys_from);
    frames_.pop_back();
    if (!frames_.empty() && !frames_.back().object)
        ++frames_.back().items;
    return true;
}

// The checked parser: the JSON library's, whose words for every fault of the
// text are the reader's.
class LibraryEvents : public nlohmann::json_sax<nlohmann::json> {
  public:
    explicit LibraryEvents(Builder &b) : b_(b) {}

    bool null() override { return b_.scalar(Value{Value::Type::null}); }
    bool boolean(bool) override { return b_.scalar(Value{Value::Type::other}); }
    bool number_integer(number_integer_t i) override
    {
        return b_.scalar(Value{Value::Type::integer, {}, i == 1});
    }
    bool number_unsigned(number_unsigned_t u) override
    {
        return b_.scalar(Value{Value::Type::integer, {}, u == 1});
    }
    bool number_float(number_float_t, const string_t &) override
    {
        return b_.scalar(Value{Value::Type::other});
    }
    bool string(string_t &s) override { return b_.scalar(Value{Value::Type::text, s}); }
    bool binary(binary_t &) override { return b_.scalar(Value{Value::Type::other}); }
    bool start_object(std::size_t) override { return b_.open(true); }
    bool start_array(std::size_t) override { return b_.open(false); }
    bool end_object() override { return b_.close(); }
    bool end_array() override { return b_.close(); }
    bool key(string_t &k) override { return b_.key(k); }
    bool parse_error(std::size_t, const std::string &,
                     const nlohmann::detail::exception &e) override
    {
        // The library's text begins "[json.exception.parse_error.101] parse
        // error at line L, column C: ..." (or its tag for a number too large
        // to hold); the tag is left out.
        std::string what = e.what();
        if (std::size_t at = what.find("] "); at != std::string::npos)
            what.erase(0, at + 2);
        if (b_.error.empty())
            b_.error = what;
        return false;
    }

  private:
    Builder &b_;
};

// The fast parser, RapidJSON's, for a text of printable ASCII (what the
// program writes, unless a name or value holds other characters): on such a
// text both parsers hand over the same events and stop at the same fault of
// the text, so a fault of the printout's own is worded here, and a fault of
// the text or a text that unescapes to anything else is left to the checked
// parser, which reads the text again.
class FastEvents : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, FastEvents> {
  public:
    explicit FastEvents(Builder &b) : b_(b) {}

    bool Null() { return b_.scalar(Value{Value::Type::null}); }
    bool Bool(bool) { return b_.scalar(Value{Value::Type::other}); }
    bool Int(int i) { return b_.scalar(Value{Value::Type::integer, {}, i == 1}); }
    bool Uint(unsigned u) { return b_.scalar(Value{Value::Type::integer, {}, u == 1}); }
    bool Int64(int64_t) { return b_.scalar(Value{Value::Type::integer}); }
    bool Uint64(uint64_t) { return b_.scalar(Value{Value::Type::integer}); }
    // A number the checked parser may read as an integer (one beyond 64
    // bits) or not at all.
    bool Double(double) { return false; }
    bool String(const char *s, rapidjson::SizeType n, bool)
    {
        return ascii(s, n) && b_.scalar(Value{Value::Type::text, std::string_view(s, n)});
    }
    bool Key(const char *s, rapidjson::SizeType n, bool)
    {
        return ascii(s, n) && b_.key(std::string_view(s, n));
    }
    bool StartObject() { return b_.open(true); }
    bool EndObject(rapidjson::SizeType) { return b_.close(); }
    bool StartArray() { return b_.open(false); }
    bool EndArray(rapidjson::SizeType) { return b_.close(); }

  private:
    // An escape may give any character; the checked parser words what the
    // texts of other characters may be.
    static bool ascii(const char *s, std::size_t n)
    {
        unsigned char high = 0;
        for (std::size_t i = 0; i < n; ++i)
            high |= static_cast<unsigned char>(s[i]);
        return high < 0x80;
    }
    Builder &b_;
};

// Whether the text is printable ASCII and blanks only (no JSON text has
// another control byte raw, and the fast parser would take a NUL for its end).
bool plain_ascii(const std::string &text)
{
    bool bad = false;
    for (unsigned char c : text)
        bad |= c >= 0x80 || (c < 0x20 && c != '\t' && c != '\n' && c != '\r');
    return !bad;
}

}  // namespace

void TreeFree::operator()(devtree_node *n) const
{
    cfghost::free_devtree(n);
}

bool is_saved_output(const std::string &text)
{
    TopKeys keys;
    nlohmann::json::sax_parse(text, &keys);
    return keys.saved();
}

SavedHead read_saved_head(const std::string &text)
{
    using json = nlohmann::json;
    // The tree is skipped as it is read: only the top level is kept.
    auto skip_tree = [](int depth, json::parse_event_t event, json &parsed) {
        return !(depth == 1 && event == json::parse_event_t::key && parsed == "tree");
    };
    json top;
    try {
        top = json::parse(text, skip_tree);
    } catch (const json::exception &e) {
        throw SavedError(toolbox::message_text(e.what()));
    }
    SavedHead head;
    if (!top.is_object())
        return head;
    auto text_of = [](const json &o, const char *key) -> std::optional<std::string> {
        auto it = o.find(key);
        if (it == o.end() || !it->is_string())
            return std::nullopt;
        return it->get<std::string>();
    };
    // A board's numbers are ints wherever the host keeps them.
    auto int_of = [](const json &o, const char *key) {
        auto it = o.find(key);
        if (it == o.end() || !it->is_number_integer())
            return 0;
        if (it->is_number_unsigned())
            return static_cast<int>(std::min<json::number_unsigned_t>(
                it->get<json::number_unsigned_t>(), std::numeric_limits<int>::max()));
        return static_cast<int>(std::clamp<json::number_integer_t>(
            it->get<json::number_integer_t>(), std::numeric_limits<int>::min(),
            std::numeric_limits<int>::max()));
    };
    head.platform = text_of(top, "platform");
    head.banner = text_of(top, "banner");
    head.clock = text_of(top, "clock");
    if (auto boards = top.find("boards"); boards != top.end() && boards->is_array())
        for (const json &b : *boards)
            if (b.is_object())
                head.boards.push_back(
                    {int_of(b, "num"), int_of(b, "type"), text_of(b, "type_name")});
    return head;
}

OwnedTree read_saved_tree(const std::string &text)
{
    if (plain_ascii(text)) {
        // Parsed in place, texts and keys unescaped where they stand: the
        // parser then keeps no stack of its own, and the reader's bound on
        // nesting bounds its recursion.
        std::string copy = text;
        Builder b;
        FastEvents events(b);
        rapidjson::Reader parser;
        rapidjson::InsituStringStream in(copy.data());
        const bool parsed = !parser.Parse<rapidjson::kParseInsituFlag>(in, events).IsError();
        if (!b.error.empty())
            throw SavedError(b.error);
        if (parsed)
            return b.take();
    }
    return read_saved_tree_checked(text);
}

OwnedTree read_saved_tree_checked(const std::string &text)
{
    Builder b;
    LibraryEvents events(b);
    const bool parsed = nlohmann::json::sax_parse(text, &events);
    if (!b.error.empty())
        throw SavedError(b.error);
    if (!parsed)
        throw SavedError("cannot parse");
    return b.take();
}

}  // namespace cfgreader
