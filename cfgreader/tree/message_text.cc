// SPDX-License-Identifier: MIT
// A message's text as one short line.
#include "tree/message_text.h"

namespace cfgreader {

namespace {

// A message stays one short line, however long or odd the names and values
// in it: longer than this, its middle gives way to "...", so that the start
// (what) and the end (why) stay.
constexpr std::size_t max_message = 240;
constexpr std::size_t kept_end = 80;

// Whether byte c continues a UTF-8 sequence (a cut never falls before one).
bool continues(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

std::string message_text(std::string_view what)
{
    std::string line;
    line.reserve(what.size());
    for (char c : what) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            constexpr char hex[] = "0123456789abcdef";
            line += "\\x";
            line += hex[u >> 4];
            line += hex[u & 0xF];
        } else {
            line += c;
        }
    }
    if (line.size() <= max_message)
        return line;
    std::size_t head = max_message - kept_end - 3;
    while (head > 0 && continues(line[head]))
        --head;
    std::size_t tail = line.size() - kept_end;
    while (tail < line.size() && continues(line[tail]))
        ++tail;
    return line.substr(0, head) + "..." + line.substr(tail);
}

}  // namespace cfgreader
