// SPDX-License-Identifier: MIT
// Instance assignment: each device node's path is built from the names and
// unit addresses in the tree and looked up in the path-to-instance index.  A
// node found there takes the recorded instance and driver name; any other
// node is renamed after its unit address.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "morvantis.h"

namespace {

// A device path holds at most 255 characters and one component (name, '@',
// unit address) at most 63.  A longer path or component is cut to fit its
// buffer, and the cut text is then what is looked up, recorded and passed on
// to the children.
constexpr std::size_t path_size = 256;
constexpr std::size_t component_size = 64;

// "%x,%x" (or "%x" without the second) cut to size - 1 bytes, as snprintf
// would write it.
void hex_pair(char *out, std::size_t size, uint32_t first, uint32_t second, bool with_second)
{
    char text[24];
    char *end = std::to_chars(text, text + 8, first, 16).ptr;
    if (with_second) {
        *end++ = ',';
        end = std::to_chars(end, end + 8, second, 16).ptr;
    }
    mv::join_cut(out, size, {std::string_view(text, static_cast<std::size_t>(end - text))});
}

// Reads the leading decimal number of a property text as atoi would (white
// space, an optional sign, digits), but modulo 2^32 instead of overflowing:
// the texts are written as unsigned 32-bit numbers, so values of 2^31 and
// above come back exactly, and a negative text gives its two's complement.
uint32_t read_number(const char *s)
{
    while (std::isspace(static_cast<unsigned char>(*s)))
        ++s;
    bool negative = false;
    if (*s == '+' || *s == '-')
        negative = *s++ == '-';
    uint32_t v = 0;
    for (; *s >= '0' && *s <= '9'; ++s)
        v = v * 10u + static_cast<uint32_t>(*s - '0');
    return negative ? 0u - v : v;
}

const char *port_id_text(devtree_node *n)
{
    for (const char *name : {"xpa-portid", "xpa-mid", "portid"})
        if (const char *t = mv::prop_text(n, name))
            return t;
    return nullptr;
}

// Network and storage controllers below a PCI bridge carry an interconnect
// port id, but their unit address is their PCI device number all the same.
bool addressed_by_register(const char *name)
{
    return mv::eq(name, "QXAR,enq") || mv::eq(name, "QXAR,enx") || mv::eq(name, "scsi");
}

void replace_label(devtree_node *n, const char *text)
{
    char *copy = cfstrdup(text);
    std::free(n->dt_label);
    n->dt_label = copy;
}

// Gives the node its instance or its unit-address name; the node's path is
// in path, its unit address in ua.
void assign_one(devtree_node *n, const char *path, const char *ua)
{
    auto *e = static_cast<pti_entry *>(h_lookup(pti_by_nbs, makekey_ni(path, 0)));
    if (e != nullptr) {
        // The first node to build a path takes its instance; a later one
        // with the same path gets nothing.
        if ((e->pti_flags & PTI_CLAIMED) == 0) {
            devtree_addprop(n, "instance", itoa(e->pti_instance));
            replace_label(n, e->pti_driver);
            e->pti_flags |= PTI_CLAIMED;
        }
    } else if (!mv::contains(n->dt_name, "(")) {
        // A name with '(' was given in an earlier walk and is kept.
        replace_label(n, path);
        set_dtname_using_reg(n, ua);
    }
}

}  // namespace

extern "C" {

void doreg_normal(char *out, std::size_t outsize, uint32_t first, uint32_t second)
{
    if (out == nullptr || outsize == 0)
        return;
    hex_pair(out, outsize, first, second & 0x7FFFFFu, true);
}

void doreg_pci(char *out, std::size_t outsize, uint32_t first, uint32_t)
{
    if (out == nullptr || outsize == 0)
        return;
    const unsigned device = (first & 0xF800u) >> 11;
    const unsigned function = (first & 0x700u) >> 8;
    hex_pair(out, outsize, device, function, function != 0);
}

void assign_instances_morvantis(devtree_node *root, int arg)
{
    lcl_assign_instances(root, arg, "", doreg_normal);
}

void lcl_assign_instances(devtree_node *node, int arg, const char *parent_path, unit_address_fn fmt)
{
    if (parent_path == nullptr)
        parent_path = "";
    if (fmt == nullptr)
        fmt = doreg_normal;
    for (devtree_node *n = node; n != nullptr; n = n->dt_sibling) {
        // Processor units and frame-buffer boards are given their names and
        // instances elsewhere, together with everything below them.
        if (mv::eq(n->dt_name, "cpu-unit") || mv::begins(n->dt_name, "QXAR,xfb"))
            continue;
        const unit_address_fn child_fmt = mv::eq(n->dt_name, "pci") ? doreg_pci : doreg_normal;

        const char *port_text = port_id_text(n);
        const char *reg_text = mv::prop_text(n, "reg");
        if (port_text == nullptr && reg_text == nullptr) {
            // No unit address: the node adds nothing to its children's paths.
            lcl_assign_instances(n->dt_child, arg, parent_path, child_fmt);
            continue;
        }
        const uint32_t port = port_text != nullptr ? read_number(port_text) : 0;
        uint32_t first = port;
        uint32_t second = 0;
        if (reg_text != nullptr) {
            first = read_number(reg_text);
            const char *comma = std::strchr(reg_text, ',');
            second = comma != nullptr ? read_number(comma + 1) : 0;
        }
        uint32_t a = port_text != nullptr ? port : first;
        if (fmt == doreg_pci && addressed_by_register(n->dt_name))
            a = first;

        char ua[component_size];
        fmt(ua, sizeof ua, a, second);
        char component[component_size];
        mv::join_cut(component, sizeof component,
                     {n->dt_name != nullptr ? n->dt_name : "", "@", ua});
        char path[path_size];
        mv::join_cut(path, sizeof path,
                     {parent_path != nullptr ? parent_path : "", "/", component});

        assign_one(n, path, ua);
        // Tested after a possible rename: QLGC,isp(4,0) still begins so.
        if (mv::begins(n->dt_name, "QLGC,isp") && check_velmor_status() != 0)
            attach_velmor(n, path);
        lcl_assign_instances(n->dt_child, arg, path, child_fmt);
    }
}

}  // extern "C"
