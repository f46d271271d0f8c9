// SPDX-License-Identifier: MIT
// The reader's trees: the firmware tree ("prom") and the device-information
// snapshot ("devinfo"), their nodes and children, and the encodings of the
// properties they hold.
#include <algorithm>

#include "messages.h"
#include "reader_state.h"
#include "toolbox/escape.h"

namespace mvsim::reader {

namespace {

using json::hex_value;
using json::key_path_text;
using json::quote_text;

// ---- the encodings of values ----------------------------------------------------------

void put_cell(Bytes &out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<unsigned char>(v >> shift));
}

void put_text(Bytes &out, std::string_view s)
{
    out.reserve(out.size() + s.size() + 1);
    out.insert(out.end(), s.begin(), s.end());
    out.push_back(0);
}

// One byte of a text, which may be part of a longer character.
std::string quote_byte(char c)
{
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x80)
        return quote_text(std::string_view(&c, 1));
    std::string out = "\"";
    toolbox::append_hex_escape(out, u);
    return out + "\"";
}

// "0x8000_1E00_0003_8000": one 64-bit big-endian word.  Underscores only
// group the digits and may stand anywhere after the prefix.
std::string put_word(Bytes &out, std::string_view s)
{
    uint64_t w = 0;
    int digits = 0;
    for (size_t i = 2; i < s.size(); ++i) {
        char c = s[i];
        if (c == '_')
            continue;
        int d = hex_value(c);
        if (d < 0)
            return "non-hex digit in " + quote_text(s);
        if (++digits > 16)
            return "more than 16 hex digits";
        w = (w << 4) | static_cast<uint64_t>(d);
    }
    if (digits == 0)
        return "no hex digits";
    for (int shift = 56; shift >= 0; shift -= 8)
        out.push_back(static_cast<unsigned char>(w >> shift));
    return {};
}

}  // namespace

std::string hex_bytes(std::string_view hex, Bytes &out)
{
    for (char c : hex)
        if (hex_value(c) < 0)
            return "non-hex digit " + quote_byte(c);
    if (hex.size() % 2 != 0)
        return "odd number of hex digits";
    out.reserve(out.size() + hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2)
        out.push_back(static_cast<unsigned char>(hex_value(hex[i]) * 16 + hex_value(hex[i + 1])));
    return {};
}

using State = Reader::State;

// ---- nodes ------------------------------------------------------------------------------

bool State::value(Fill<Kind::prom_node> fill, Frame &f, const Scalar &v, Into &to)
{
    PromNode &n = *fill.to;
    switch (f.at<NodeField>()) {
    case NodeField::name:
        return text(v, n.name.emplace());
    case NodeField::props:
        return open<Kind::prom_props>(v, to, n.props);
    case NodeField::more_props:
        return open<Kind::text_props>(v, to, n.devprops);
    case NodeField::children:
        return open<Kind::prom_children>(v, to, n.children, f.depth);
    }
    return true;
}

bool State::value(Fill<Kind::di_node> fill, Frame &f, const Scalar &v, Into &to)
{
    DiNode &n = *fill.to;
    switch (f.at<NodeField>()) {
    case NodeField::name:
        return text(v, n.name);
    case NodeField::props:
        return open<Kind::prom_props>(v, to, n.prom_props);
    case NodeField::more_props:
        return open<Kind::driver_props>(v, to, n.props);
    case NodeField::children:
        return open<Kind::di_children>(v, to, n.children, f.depth);
    }
    return true;
}

namespace {

// Whether the child about to open stays within the trees' depth; the fault
// noted when not.
bool child_depth_ok(State &s, const Frame &f)
{
    if (f.depth + 1 <= max_node_depth)
        return true;
    return s.note(s.path({}), "nesting deeper than " + std::to_string(max_node_depth) +
                                  " levels (depth " + std::to_string(f.depth + 1) + ")");
}

}  // namespace

bool State::value(Fill<Kind::prom_children> fill, Frame &f, const Scalar &v, Into &to)
{
    if (!child_depth_ok(*this, f))
        return false;
    return v.type == Type::object
               ? open<Kind::prom_node>(v, to, fill.to->emplace_back(), f.depth + 1)
               : wrong_type({}, "object", v.type);
}

bool State::value(Fill<Kind::di_children> fill, Frame &f, const Scalar &v, Into &to)
{
    if (!child_depth_ok(*this, f))
        return false;
    return v.type == Type::object ? open<Kind::di_node>(v, to, fill.to->emplace_back(), f.depth + 1)
                                  : wrong_type({}, "object", v.type);
}

bool State::value(Fill<Kind::devinfo> fill, Frame &f, const Scalar &v, Into &to)
{
    Devinfo &d = *fill.to;
    if (f.at<DevinfoField>() == DevinfoField::root) {
        d.root = DiNode{};
        return open<Kind::di_node>(v, to, d.root);
    }
    // "fail" may stand beside "root": a failing firmware-property snapshot
    // still comes after a good device snapshot.
    std::string call;
    if (!text(v, call))
        return false;
    if (call == "di_init")
        d.fail = Devinfo::Fail::di_init;
    else if (call == "di_prom_init")
        d.fail = Devinfo::Fail::di_prom_init;
    else
        return note(path({}), "unknown call " + quote_text(call));
    return true;
}

bool State::prom_node_end(Frame &f, const PromNode &n)
{
    if (!n.name)
        return true;
    // "name" is the node's first firmware property; a second one in "props"
    // would shadow or be shadowed depending on the reader.
    for (const Prop &pr : n.props)
        if (pr.first == "name")
            return note(key_path_text(key_path_text(container(), "props"), "name"),
                        "conflicts with the node's \"name\"");
    // The host makes slot(N) nodes below the root for the boards; a firmware
    // node of the root that looks like one would break the shape of the tree
    // that the plug-in's board passes rely on.
    if (f.depth == 1 && n.name->rfind("slot(", 0) == 0)
        return note(key_path_text(container(), "name"),
                    quote_text(*n.name) + " collides with the host's own slot nodes");
    return true;
}

// ---- properties ---------------------------------------------------------------------------

namespace {

// The firmware encoding of one property value: a text, a cell, a list of
// either, or {"bytes": HEX}; a driver property's list may hold 64-bit words.
template <Kind List>
bool prop_value(State &s, std::vector<Prop> &props, Frame &f, const Scalar &v, Into &to)
{
    Bytes &out = props.emplace_back(std::string(f.key), Bytes{}).second;
    switch (v.type) {
    case Type::text:
        put_text(out, v.text);
        return true;
    case Type::integer: {
        uint32_t c = 0;
        if (!s.cell(v, c))
            return false;
        put_cell(out, c);
        return true;
    }
    case Type::array:
        return s.open<List>(v, to, out);
    case Type::object:
        return s.open<Kind::bytes>(v, to, out);
    default:
        return s.wrong_type({}, "a property value", v.type);
    }
}

}  // namespace

bool State::value(Fill<Kind::prom_props> fill, Frame &f, const Scalar &v, Into &to)
{
    return prop_value<Kind::value_list>(*this, *fill.to, f, v, to);
}

bool State::value(Fill<Kind::driver_props> fill, Frame &f, const Scalar &v, Into &to)
{
    return prop_value<Kind::driver_list>(*this, *fill.to, f, v, to);
}

bool State::value(Fill<Kind::bytes> fill, Frame &, const Scalar &v, Into &)
{
    std::string hex;
    if (!text(v, hex))
        return false;
    // The value as a whole is at fault, so faults in the digits name it.
    std::string why = hex_bytes(hex, *fill.to);
    return why.empty() || note(container(), why);
}

bool State::value(Fill<Kind::text_props> fill, Frame &f, const Scalar &v, Into &)
{
    return text(v, fill.to->emplace_back(std::string(f.key), "").second);
}

// A property's array: cells or texts as its first element says, or, for a
// driver property, 64-bit words when every element is a "0x" text.
bool State::value_list_end(Frame &f, Bytes &out)
{
    const auto first = values.begin() + static_cast<std::ptrdiff_t>(f.values_from);
    const size_t n = static_cast<size_t>(values.end() - first);
    if (n == 0)
        return true;
    auto at = [](size_t i) { return At{static_cast<long>(i)}; };
    if (f.kind() == Kind::driver_list &&
        std::all_of(first, values.end(), [](const Scalar &e) { return e.type == Type::text; })) {
        auto word = [](const Scalar &e) { return e.text.substr(0, 2) == "0x"; };
        const auto words = static_cast<size_t>(std::count_if(first, values.end(), word));
        if (words == n) {
            for (size_t i = 0; i < n; ++i) {
                std::string why = put_word(out, first[static_cast<std::ptrdiff_t>(i)].text);
                if (!why.empty())
                    return note(path(at(i)), why);
            }
            return true;
        }
        if (words != 0)
            return note(container(), "mixes \"0x\" words and other texts");
    }
    const bool cells = first->type == Type::integer;
    if (!cells && first->type != Type::text)
        return wrong_type(at(0), "integer or text", first->type);
    for (size_t i = 0; i < n; ++i) {
        const Scalar &e = first[static_cast<std::ptrdiff_t>(i)];
        if (cells) {
            uint32_t c = 0;
            if (!cell(e, c, at(i)))
                return false;
            put_cell(out, c);
        } else {
            if (e.type != Type::text)
                return wrong_type(at(i), "text", e.type);
            put_text(out, e.text);
        }
    }
    return true;
}

}  // namespace mvsim::reader
