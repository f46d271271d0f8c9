/* SPDX-License-Identifier: MIT */
// A message's text as one short line: the front end's one-line errors word
// every name and value in them with it, the readers of saved trees among
// them.
#ifndef TOOLBOX_MESSAGE_TEXT_H
#define TOOLBOX_MESSAGE_TEXT_H

#include <cstddef>
#include <string>
#include <string_view>

#include "toolbox/escape.h"

namespace toolbox {

namespace message_detail {

// A message stays one short line, however long or odd the names and values
// in it: longer than this, its middle gives way to "...", so that the start
// (what) and the end (why) stay.
constexpr std::size_t max_message = 240;
constexpr std::size_t kept_end = 80;

// Whether byte c continues a UTF-8 sequence (a cut never falls before one).
inline bool continues(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace message_detail

// Control bytes as \xNN (UTF-8 and quotes as they are), and a text longer
// than 240 bytes cut in its middle with "...".
inline std::string message_text(std::string_view what)
{
    using namespace message_detail;
    std::string line = escaped(what, Keep::utf8, Quotes::kept);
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

}  // namespace toolbox

#endif
