/* SPDX-License-Identifier: MIT */
// Texts for a line of output or a message: the bytes that could start a line
// of their own, reach a terminal as a control or not show at all are written
// \xNN (two lower-case hex digits).
#ifndef TOOLBOX_ESCAPE_H
#define TOOLBOX_ESCAPE_H

#include <string>
#include <string_view>

namespace toolbox {

// Which bytes stay as they are.
enum class Keep {
    ascii,  // printable ASCII alone: every other byte is written \xNN
    utf8,   // the bytes from 0x80 up too, so that a UTF-8 text stays readable;
            // the controls below 0x20 and DEL are written \xNN
};
// Whether a double quote and a backslash get a backslash before them, for a
// text shown between double quotes.
enum class Quotes { kept, escaped };

// Appends the \xNN form of the byte c.
inline void append_hex_escape(std::string &out, unsigned char c)
{
    static constexpr char hex[] = "0123456789abcdef";
    out += "\\x";
    out += hex[c >> 4];
    out += hex[c & 15];
}

inline void append_escaped(std::string &out, std::string_view text, Keep keep = Keep::ascii,
                           Quotes quotes = Quotes::escaped)
{
    for (const unsigned char c : text) {
        if (quotes == Quotes::escaped && (c == '"' || c == '\\')) {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f || (c > 0x7f && keep == Keep::ascii)) {
            append_hex_escape(out, c);
        } else {
            out += static_cast<char>(c);
        }
    }
}

inline std::string escaped(std::string_view text, Keep keep = Keep::ascii,
                           Quotes quotes = Quotes::escaped)
{
    std::string out;
    out.reserve(text.size());
    append_escaped(out, text, keep, quotes);
    return out;
}

}  // namespace toolbox

#endif
