// The checked JSON layer of the machine loader.  Parsing goes through a SAX
// handler of our own because the library's tree builder keeps the last of two
// equal keys silently, and a typo'd duplicate must not change the domain.
#include "machine_json.h"

#include <algorithm>
#include <cstdio>
#include <unordered_set>
#include <vector>

namespace mvsim::json {

namespace {

bool plain_key(std::string_view key)
{
    if (key.empty())
        return false;
    for (unsigned char c : key)
        if (c <= 0x20 || c >= 0x7f || c == '.' || c == '[' || c == ']' || c == '"' || c == '\\')
            return false;
    return true;
}

// The byte offset the parser reports counts the bytes read, the faulty one
// included; lines and columns are counted in bytes from 1.
std::string position_of(const std::string &text, size_t offset)
{
    size_t at = offset == 0 ? 0 : offset - 1;
    if (at > text.size())
        at = text.size();
    size_t line = 1, line_start = 0;
    for (size_t i = 0; i < at; ++i)
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    return "line " + std::to_string(line) + ", column " + std::to_string(at - line_start + 1);
}

// The library's message carries its own prefix and position; keep only what
// went wrong, on one line.
std::string parse_problem(const std::string &what)
{
    std::string s = what;
    size_t p = s.find("] ");
    if (s.rfind("[json.exception.", 0) == 0 && p != std::string::npos)
        s.erase(0, p + 2);
    if (s.rfind("parse error", 0) == 0) {
        p = s.find(": ");
        if (p != std::string::npos)
            s.erase(0, p + 2);
    }
    for (char &c : s)
        if (static_cast<unsigned char>(c) < 0x20)
            c = ' ';
    // The library quotes the token at fault, which may be very long.
    constexpr size_t max_problem = 160;
    if (s.size() > max_problem)
        s = s.substr(0, max_problem) + "...";
    return s;
}

class Builder {
  public:
    explicit Builder(const std::string &text) : text_(text) {}

    Json root;
    std::string error;

    bool null() { return add(Json(nullptr)); }
    bool boolean(bool b) { return add(Json(b)); }
    bool number_integer(Json::number_integer_t v) { return add(Json(v)); }
    bool number_unsigned(Json::number_unsigned_t v) { return add(Json(v)); }
    bool number_float(Json::number_float_t v, const Json::string_t &raw)
    {
        // Integers beyond 64 bits arrive here; no key takes them, and calling
        // them a fraction would mislead.
        if (raw.find_first_of(".eE") == std::string::npos) {
            std::string path = next_path();
            std::string digits = raw.size() > max_quoted ? raw.substr(0, max_quoted) + "..." : raw;
            error = (path.empty() ? std::string("top level") : path) + ": integer " + digits +
                    " out of range";
            return false;
        }
        return add(Json(v));
    }
    bool string(Json::string_t &s) { return add(Json(std::move(s))); }
    bool binary(Json::binary_t &) { return add(Json(nullptr)); }

    bool start_object(size_t) { return open(Json::object()); }
    bool start_array(size_t) { return open(Json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(Json::string_t &k)
    {
        Frame &f = stack_.back();
        if (has_key(f, k)) {
            std::string path = path_of(stack_.size());
            error = (path.empty() ? std::string("top level") : path) + ": duplicate key " +
                    quote_text(k);
            return false;
        }
        pending_ = std::move(k);
        return true;
    }

    bool parse_error(size_t offset, const std::string &, const nlohmann::detail::exception &e)
    {
        error = position_of(text_, offset) + ": " + parse_problem(e.what());
        return false;
    }

  private:
    // Key paths are formed only for a message: a frame knows its place in
    // its parent, and the stack spells the path out when a fault needs it.
    struct Frame {
        Json *value;
        size_t place;                        // index in the parent's items or elements
        std::unordered_set<std::string> keys;  // large objects only
        size_t next_index = 0;               // arrays only
    };

    // Small objects are searched in place; a large one keeps a set of its keys.
    static constexpr size_t few_keys = 16;

    static bool has_key(Frame &f, const std::string &k)
    {
        const auto &items = *f.value->get_ptr<const Json::object_t *>();
        if (items.size() < few_keys) {
            for (const auto &item : items)
                if (item.first == k)
                    return true;
            return false;
        }
        if (f.keys.empty())
            for (const auto &item : items)
                f.keys.insert(item.first);
        return !f.keys.insert(k).second;
    }

    // The key path of the container of the depth-th frame ("" for the top).
    std::string path_of(size_t depth) const
    {
        std::string path;
        for (size_t i = 1; i < depth; ++i) {
            const Json &parent = *stack_[i - 1].value;
            if (parent.is_object()) {
                const auto &items = *parent.get_ptr<const Json::object_t *>();
                path = key_path_text(path, (items.begin() + static_cast<std::ptrdiff_t>(stack_[i].place))->first);
            } else {
                path = index_path_text(path, stack_[i].place);
            }
        }
        return path;
    }

    // The key path of the value that comes next.
    std::string next_path() const
    {
        if (stack_.empty())
            return "";
        const Frame &f = stack_.back();
        const std::string parent = path_of(stack_.size());
        return f.value->is_object() ? key_path_text(parent, pending_) : index_path_text(parent, f.next_index);
    }

    // Places v in the container being built; returns where it went and its
    // place there.
    Json *place(Json &&v, size_t &at)
    {
        if (stack_.empty()) {
            root = std::move(v);
            at = 0;
            return &root;
        }
        Frame &f = stack_.back();
        if (f.value->is_object()) {
            // ordered_map::operator[] searches linearly; the key is known new.
            auto &items = *f.value->get_ptr<Json::object_t *>();
            at = items.size();
            if (items.size() == items.capacity()) {
                // The items' keys are const, so the vector would grow by
                // copying every value whole; moving them by hand copies only
                // the keys.
                Json::object_t bigger;
                bigger.reserve(std::max<size_t>(4, items.size() * 2));
                for (auto &item : items)
                    bigger.emplace_back(item.first, std::move(item.second));
                items.swap(bigger);
            }
            items.emplace_back(std::move(pending_), std::move(v));
            return &items.back().second;
        }
        at = f.next_index++;
        f.value->push_back(std::move(v));
        return &f.value->back();
    }

    bool add(Json &&v)
    {
        size_t at = 0;
        place(std::move(v), at);
        return true;
    }

    bool open(Json &&v)
    {
        if (stack_.size() >= static_cast<size_t>(max_json_depth)) {
            std::string path = next_path();
            error = (path.empty() ? std::string("top level") : path) + ": nesting deeper than " +
                    std::to_string(max_json_depth) + " levels";
            return false;
        }
        size_t at = 0;
        Json *value = place(std::move(v), at);
        stack_.push_back(Frame{value, at, {}, 0});
        return true;
    }

    bool close()
    {
        stack_.pop_back();
        return true;
    }

    const std::string &text_;
    std::vector<Frame> stack_;
    std::string pending_;
};

}  // namespace

Json parse(const std::string &text)
{
    // The parser takes a NUL byte for the end of the input and would ignore
    // whatever follows it.
    size_t nul = text.find('\0');
    if (nul != std::string::npos)
        throw LoadError(position_of(text, nul + 1) + ": NUL byte in the description");
    Builder b(text);
    bool ok = false;
    try {
        ok = Json::sax_parse(text, &b);
    } catch (const nlohmann::json::exception &e) {
        throw LoadError(parse_problem(e.what()));
    }
    if (!ok)
        throw LoadError(b.error.empty() ? std::string("cannot parse") : b.error);
    return std::move(b.root);
}

void release(Json &doc) noexcept
{
    if (doc.is_array()) {
        auto &items = *doc.get_ptr<Json::array_t *>();
        for (Json &v : items)
            release(v);
        items.clear();
    } else if (doc.is_object()) {
        auto &items = *doc.get_ptr<Json::object_t *>();
        for (auto &item : items)
            release(item.second);
        items.clear();
    }
}

std::string quote_text(std::string_view s)
{
    const bool cut = s.size() > max_quoted;
    if (cut)
        s = s.substr(0, max_quoted);
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + (cut ? "\"..." : "\"");
}

std::string key_path_text(const std::string &parent, std::string_view key)
{
    if (plain_key(key) && key.size() <= max_quoted)
        return parent.empty() ? std::string(key) : parent + "." + std::string(key);
    return parent + "[" + quote_text(key) + "]";
}

std::string index_path_text(const std::string &parent, size_t index)
{
    return parent + "[" + std::to_string(index) + "]";
}

Path key_path(const Path &parent, std::string_view key)
{
    Path p;
    p.parent_ = &parent;
    p.key_ = key;
    return p;
}

Path index_path(const Path &parent, size_t index)
{
    Path p;
    p.parent_ = &parent;
    p.index_ = index;
    p.is_index_ = true;
    return p;
}

std::string Path::str() const
{
    if (parent_ == nullptr)
        return "";
    const std::string above = parent_->str();
    return is_index_ ? index_path_text(above, index_) : key_path_text(above, key_);
}

void fail(const Path &path, const std::string &what)
{
    std::string where = path.str();
    throw LoadError((where.empty() ? std::string("top level") : where) + ": " + what);
}

void unknown_key(const Path &path, std::string_view key)
{
    fail(path, "unknown key " + quote_text(key));
}

void missing_key(const Path &parent, std::string_view key)
{
    fail(key_path(parent, key), "required key missing");
}

const char *type_name(const Json &v)
{
    switch (v.type()) {
    case Json::value_t::string:
        return "text";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
        return "integer";
    case Json::value_t::number_float:
        return "number";
    case Json::value_t::boolean:
        return "boolean";
    case Json::value_t::null:
        return "null";
    case Json::value_t::object:
        return "object";
    case Json::value_t::array:
        return "array";
    default:
        return "binary";
    }
}

void wrong_type(const Path &path, const char *expected, const Json &v)
{
    fail(path, std::string("expected ") + expected + ", got " + type_name(v));
}

const Json &object(const Json &v, const Path &path)
{
    if (!v.is_object())
        wrong_type(path, "object", v);
    return v;
}

const Json &array(const Json &v, const Path &path)
{
    if (!v.is_array())
        wrong_type(path, "array", v);
    return v;
}

std::string text(const Json &v, const Path &path)
{
    if (!v.is_string())
        wrong_type(path, "text", v);
    return v.get<std::string>();
}

std::optional<std::string> text_or_null(const Json &v, const Path &path)
{
    if (v.is_null())
        return std::nullopt;
    if (!v.is_string())
        wrong_type(path, "text or null", v);
    return v.get<std::string>();
}

bool boolean(const Json &v, const Path &path)
{
    if (!v.is_boolean())
        wrong_type(path, "boolean", v);
    return v.get<bool>();
}

int64_t integer(const Json &v, const Path &path, int64_t lo, int64_t hi)
{
    if (v.is_number_unsigned()) {
        uint64_t u = v.get<uint64_t>();
        if (hi < 0 || u > static_cast<uint64_t>(hi))
            fail(path, "integer " + std::to_string(u) + " out of range");
        return static_cast<int64_t>(u);
    }
    if (!v.is_number_integer())
        wrong_type(path, "integer", v);
    int64_t i = v.get<int64_t>();
    if (i < lo || i > hi)
        fail(path, "integer " + std::to_string(i) + " out of range");
    return i;
}

uint64_t unsigned64(const Json &v, const Path &path)
{
    if (v.is_number_unsigned())
        return v.get<uint64_t>();
    if (v.is_number_integer())
        fail(path, "integer " + std::to_string(v.get<int64_t>()) + " out of range");
    wrong_type(path, "integer", v);
}

int32_t int32(const Json &v, const Path &path)
{
    return static_cast<int32_t>(integer(v, path, INT32_MIN, INT32_MAX));
}

std::string short_text(const Json &v, const Path &path, size_t max)
{
    std::string s = text(v, path);
    if (s.size() > max)
        fail(path, "text longer than " + std::to_string(max) + " bytes");
    return s;
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

namespace {

// One byte of a text, which may be part of a longer character.
std::string quote_byte(char c)
{
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x80)
        return quote_text(std::string_view(&c, 1));
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02x", u);
    return std::string("\"") + buf + "\"";
}
}  // namespace

Bytes hex_bytes(std::string_view hex, const Path &path)
{
    for (char c : hex)
        if (hex_value(c) < 0)
            fail(path, "non-hex digit " + quote_byte(c));
    if (hex.size() % 2 != 0)
        fail(path, "odd number of hex digits");
    Bytes out;
    out.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2)
        out.push_back(static_cast<unsigned char>(hex_value(hex[i]) * 16 + hex_value(hex[i + 1])));
    return out;
}

}  // namespace mvsim::json
