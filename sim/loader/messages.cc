// SPDX-License-Identifier: MIT
// How the loader's messages name values: key paths and quoted texts.
#include "messages.h"

#include "toolbox/escape.h"

namespace mvsim::json {

namespace {

// An empty key, a space, a byte outside printable ASCII or a character of the path notation itself
// makes a key unfit to stand bare.
bool plain_key(std::string_view key)
{
    if (key.empty())
        return false;
    for (unsigned char c : key)
        if (c <= 0x20 || c >= 0x7f || c == '.' || c == '[' || c == ']' || c == '"' || c == '\\')
            return false;
    return true;
}

}  // namespace

std::string quote_text(std::string_view s)
{
    // The limit counts bytes before escaping, so the quoted result can be longer than max_quoted.
    const bool cut = s.size() > max_quoted;
    if (cut)
        s = s.substr(0, max_quoted);
    std::string out = "\"";
    toolbox::append_escaped(out, s, toolbox::Keep::utf8, toolbox::Quotes::escaped);
    return out + (cut ? "\"..." : "\"");
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    // 'b' gives 1 + 10 = 11.
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string key_path_text(const std::string &parent, std::string_view key)
{
    // A plain key over max_quoted bytes also takes the bracket form, where quote_text cuts it.
    if (plain_key(key) && key.size() <= max_quoted)
        return parent.empty() ? std::string(key) : parent + "." + std::string(key);
    // Key "a.b" under prom gives prom["a.b"], distinct from b inside prom.a.
    return parent + "[" + quote_text(key) + "]";
}

std::string index_path_text(const std::string &parent, size_t index)
{
    return parent + "[" + std::to_string(index) + "]";
}

}  // namespace mvsim::json
