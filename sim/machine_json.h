// Internal to the loader: the checked JSON layer under the machine
// description.  It parses the text (refusing duplicate keys and runaway
// nesting), names every value by its key path and reads typed values out of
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

// Key paths: "prom.children[1].props.reg".  Keys that would make a path
// ambiguous or span lines are written as ["..."] with escapes.
std::string key_path(const std::string &parent, std::string_view key);
std::string index_path(const std::string &parent, size_t index);
// A text for a message: in double quotes, control bytes escaped, and cut
// after max_quoted bytes ("...") so that every message stays one short line.
inline constexpr size_t max_quoted = 64;
std::string quote_text(std::string_view s);

[[noreturn]] void fail(const std::string &path, const std::string &what);
[[noreturn]] void unknown_key(const std::string &path, std::string_view key);
[[noreturn]] void wrong_type(const std::string &path, const char *expected, const Json &v);
[[noreturn]] void missing_key(const std::string &parent, std::string_view key);

// "text", "integer", "number", "boolean", "null", "object" or "array".
const char *type_name(const Json &v);

const Json &object(const Json &v, const std::string &path);
const Json &array(const Json &v, const std::string &path);
std::string text(const Json &v, const std::string &path);
std::optional<std::string> text_or_null(const Json &v, const std::string &path);
bool boolean(const Json &v, const std::string &path);
// An integer within lo..hi, else "integer N out of range".
int64_t integer(const Json &v, const std::string &path, int64_t lo, int64_t hi);
uint64_t unsigned64(const Json &v, const std::string &path);
int32_t int32(const Json &v, const std::string &path);
// A text of at most max bytes.
std::string short_text(const Json &v, const std::string &path, size_t max);

// Bytes from hexadecimal digits (either case); path names the value.
Bytes hex_bytes(std::string_view hex, const std::string &path);

}  // namespace mvsim::json

#endif
