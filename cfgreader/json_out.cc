// SPDX-License-Identifier: MIT
#include "json_out.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstring>

#include "host_internal.h"
#include "tree_path.h"

namespace cfgreader {

namespace {

using json = nlohmann::ordered_json;

// The bytes a JSON text shows as they are: printable ASCII but the quote and
// the backslash.
constexpr std::array<bool, 256> plain_bytes()
{
    // Bytes from 0x7f up stay false, so DEL and everything outside ASCII take the slow path in
    // text.
    std::array<bool, 256> t{};
    for (int c = 0x20; c < 0x7f; ++c)
        t[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
    return t;
}
constexpr std::array<bool, 256> plain_byte = plain_bytes();

}  // namespace

const ShownProps::List &ShownProps::of(const devtree_node *n)
{
    constexpr std::size_t short_list = 16;
    props_.clear();
    if (!index_.empty())
        index_.clear();
    // The host appends a property only under a name the node does not have:
    // a list of as many as it appended needs no look-up of its names.
    for (const devtree_prop *p = n->dt_props; p != nullptr; p = p->dp_next)
        props_.emplace_back(p->dp_name ? p->dp_name : "(null)", p->dp_value ? p->dp_value : "");
    if (props_.size() == cfghost::appended_props(n))
        return props_;
    props_.clear();
    for (const devtree_prop *p = n->dt_props; p != nullptr; p = p->dp_next) {
        std::string_view name = p->dp_name ? p->dp_name : "(null)";
        const char *value = p->dp_value ? p->dp_value : "";
        std::size_t at = props_.size();
        if (props_.size() < short_list) {
            for (std::size_t i = 0; i < props_.size(); ++i)
                if (props_[i].first == name) {
                    at = i;
                    break;
                }
        } else {
            if (index_.empty())
                for (std::size_t i = 0; i < props_.size(); ++i)
                    index_.emplace(props_[i].first, i);
            at = index_.try_emplace(name, props_.size()).first->second;
        }
        if (at == props_.size())
            props_.emplace_back(name, value);
        else
            props_[at].second = value;
    }
    return props_;
}

// Keeps len_ at or below block, so the subtraction cannot wrap. A piece that does not fit first
// drains the buffer, which keeps the output in order; one larger than a whole block then bypasses
// the buffer.
void JsonWriter::raw(std::string_view s)
{
    if (s.size() > block - len_) {
        drain();
        if (s.size() > block) {
            out_.put(s.data(), s.size());
            return;
        }
    }
    std::memcpy(buf_.get() + len_, s.data(), s.size());
    len_ += s.size();
}

void JsonWriter::indent(int level)
{
    static constexpr char spaces[] = "                                                  ";
    for (std::size_t n = static_cast<std::size_t>(level) * 2; n != 0;) {
        std::size_t k = std::min(n, sizeof spaces - 1);
        raw(std::string_view(spaces, k));
        n -= k;
    }
}

void JsonWriter::drain()
{
    // The result is not checked here, as the sink remembers a failed write. node does not drain at
    // its end, so the tail of its output may still be in buf_ when it returns.
    out_.put(buf_.get(), len_);
    len_ = 0;
}

void JsonWriter::text(std::string_view s)
{
    bool plain = true;
    for (unsigned char c : s)
        if (!plain_byte[c]) {
            plain = false;
            break;
        }
    // Only this path writes the quotes itself; dump below adds its own, and leaves valid UTF-8
    // unescaped.
    if (plain) {
        raw('"');
        raw(s);
        raw('"');
        return;
    }
    // Bytes that are not UTF-8 are replaced, so the document stays valid.
    raw(json(std::string(s)).dump(-1, ' ', false, json::error_handler_t::replace));
}

void JsonWriter::text_or_null(const char *s)
{
    if (s != nullptr)
        text(s);
    else
        raw("null");
}

void JsonWriter::key(int level, std::string_view k, bool first)
{
    if (compact_) {
        if (!first)
            raw(',');
        text(k);
        raw(':');
        return;
    }
    // The separator is written ahead of a member, not after it, so no member needs to know whether
    // it is the last.
    raw(first ? "\n" : ",\n");
    indent(level);
    text(k);
    raw(": ");
}

// The first item opens the array. With no item nothing has been written yet, which is why
// end_array then writes both brackets.
void JsonWriter::item(bool &first, int level)
{
    if (compact_)
        raw(first ? '[' : ',');
    else {
        raw(first ? "[\n" : ",\n");
        indent(level);
    }
    first = false;
}

void JsonWriter::end_array(bool first, int level)
{
    if (first) {
        raw("[]");
        return;
    }
    close(level);
    raw(']');
}

void JsonWriter::close(int level)
{
    if (compact_)
        return;
    raw('\n');
    indent(level);
}

void JsonWriter::node(const devtree_node *n, int level, const std::string &path, const Shown &shown,
                      Shown::Part part)
{
    // path_ must hold the path of n on entry to write_node, which extends it for each child and
    // cuts it back.
    path_ = path;
    write_node(n, level, shown, part);
}

void JsonWriter::write_node(const devtree_node *n, int level, const Shown &shown, Shown::Part part)
{
    raw('{');
    key(level + 1, "name", true);
    text_or_null(n->dt_name);
    key(level + 1, "label", false);
    text_or_null(n->dt_label);
    key(level + 1, "path", false);
    text(path_);
    key(level + 1, "props", false);
    // The properties are written out before the loop over the children, because each nested
    // write_node refills this same list.
    const ShownProps::List &props = props_.of(n);
    if (props.empty()) {
        raw("{}");
    } else {
        raw('{');
        bool first = true;
        for (const auto &[name, value] : props) {
            key(level + 2, name, first);
            text(value);
            first = false;
        }
        close(level + 1);
        raw('}');
    }
    key(level + 1, "children", false);
    bool first = true;
    ComponentNamer namer;
    for (const devtree_node *c = n->dt_child; c != nullptr && !failed(); c = c->dt_sibling) {
        // Called for hidden children too, so the namer sees every sibling reached, in order,
        // whatever is shown.
        std::string component = namer.next(c);
        const Shown::Part p = shown.part(c, part);
        if (p == Shown::Part::none)
            continue;
        // Comes after the skip, so a hidden child leaves no comma, and a node whose children are
        // all hidden gets [].
        item(first, level + 2);
        const std::size_t at = path_.size();
        path_ += '/';
        path_ += component;
        write_node(c, level + 2, shown, p);
        // Restores the parent's path for the next sibling: /a grows to /a/b for the child and
        // returns to /a.
        path_.resize(at);
    }
    end_array(first, level + 1);
    close(level);
    raw('}');
}

}  // namespace cfgreader
