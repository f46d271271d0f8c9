// Internal to the loader: the checked JSON layer under the machine
// description.  It parses the text (refusing duplicate keys and runaway
// nesting), names every value by its key path (formed for a fault only) and reads typed values out of
// it, throwing LoadError with a one-line message at the first fault.
#ifndef MVSIM_MACHINE_JSON_H
#define MVSIM_MACHINE_JSON_H

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "machine.h"

namespace mvsim::json {

using Json = nlohmann::ordered_json;

// Containers nested deeper than this are refused while parsing, so that no
// later walk (and no key path) can grow without bound.
inline constexpr int max_json_depth = 256;

// Parses a whole description; syntax errors are "line L, column C: what".
Json parse(const std::string &text);
// Empties a parsed document from its leaves up.  The library's own teardown
// moves every child through a stack of its own to bound its recursion; the
// parser bounds nesting already, so a plain recursion is safe and takes half
// the time.
void release(Json &doc) noexcept;

// Key paths: "prom.children[1].props.reg".  Keys that would make a path
// ambiguous or span lines are written as ["..."] with escapes.
std::string key_path_text(const std::string &parent, std::string_view key);
std::string index_path_text(const std::string &parent, size_t index);

// The key path of a value, spelled out only when a message needs it: a step
// refers to its parent step and to its key, which outlive it (the steps live
// on the loader's call stack, the keys in the parsed document).
class Path {
  public:
    Path() = default;  // the top level
    std::string str() const;

  private:
    friend Path key_path(const Path &parent, std::string_view key);
    friend Path index_path(const Path &parent, size_t index);
    const Path *parent_ = nullptr;
    std::string_view key_;
    size_t index_ = 0;
    bool is_index_ = false;
};

Path key_path(const Path &parent, std::string_view key);
Path index_path(const Path &parent, size_t index);
// A text for a message: in double quotes, control bytes escaped, and cut
// after max_quoted bytes ("...") so that every message stays one short line.
inline constexpr size_t max_quoted = 64;
std::string quote_text(std::string_view s);

[[noreturn]] void fail(const Path &path, const std::string &what);
[[noreturn]] void unknown_key(const Path &path, std::string_view key);
[[noreturn]] void wrong_type(const Path &path, const char *expected, const Json &v);
[[noreturn]] void missing_key(const Path &parent, std::string_view key);

// "text", "integer", "number", "boolean", "null", "object" or "array".
const char *type_name(const Json &v);

const Json &object(const Json &v, const Path &path);
const Json &array(const Json &v, const Path &path);
std::string text(const Json &v, const Path &path);
std::optional<std::string> text_or_null(const Json &v, const Path &path);
bool boolean(const Json &v, const Path &path);
// An integer within lo..hi, else "integer N out of range".
int64_t integer(const Json &v, const Path &path, int64_t lo, int64_t hi);
uint64_t unsigned64(const Json &v, const Path &path);
int32_t int32(const Json &v, const Path &path);
// A text of at most max bytes.
std::string short_text(const Json &v, const Path &path, size_t max);

// The value of a hexadecimal digit (either case), or -1.
int hex_value(char c);
// Bytes from hexadecimal digits (either case); path names the value.
Bytes hex_bytes(std::string_view hex, const Path &path);

}  // namespace mvsim::json

#endif
