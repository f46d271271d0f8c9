/* SPDX-License-Identifier: MIT */
// Internal to the loader: how its messages name values (key paths and quoted
// texts).
#ifndef MVSIM_LOADER_MESSAGES_H
#define MVSIM_LOADER_MESSAGES_H

#include <cstddef>
#include <string>
#include <string_view>

namespace mvsim::json {

// Key paths: "prom.children[1].props.reg".  Keys that would make a path
// ambiguous or span lines are written as ["..."] with escapes.
std::string key_path_text(const std::string &parent, std::string_view key);
std::string index_path_text(const std::string &parent, size_t index);
// A text for a message: in double quotes, control bytes escaped, and cut
// after max_quoted bytes ("...") so that every message stays one short line.
inline constexpr size_t max_quoted = 64;
std::string quote_text(std::string_view s);
// The value of a hexadecimal digit (either case), or -1.
int hex_value(char c);

}  // namespace mvsim::json

#endif
