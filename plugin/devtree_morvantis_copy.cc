// SPDX-License-Identifier: MIT
// Firmware properties that become device-node texts, node names made from a
// unit address, the removal that follows a firmware change, and the
// chassis-level properties of the device-tree root.
//
// Firmware values are read only through the byte helpers of morvantis.h, so a
// value shorter than the cells a rule reads is seen as such and never read
// past.
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "morvantis.h"

namespace {

// Every value and every new node name is formatted into this many bytes; a
// longer text is cut at 255 characters.
constexpr std::size_t text_size = 256;

enum class Match { is, contains };
enum class Form { text, address, cell, reg };

struct CopyRule {
    Match match;
    std::string_view name;
    Form form;
};

// Walked in order: the first rule that matches a firmware property decides,
// and a property that matches none is not copied.
constexpr CopyRule copy_rules[] = {
    {Match::is, "--stub--", Form::text},
    {Match::is, "bank-status", Form::address},
    {Match::contains, "cache-size", Form::cell},
    {Match::is, "portid", Form::cell},
    {Match::is, "xpa-portid", Form::cell},
    {Match::is, "board_type", Form::cell},
    {Match::is, "width", Form::cell},
    {Match::is, "height", Form::cell},
    {Match::contains, "version#", Form::cell},
    {Match::is, "reg", Form::reg},
    {Match::is, "disk0-scsi-id", Form::cell},
    {Match::is, "disk1-scsi-id", Form::cell},
};

const CopyRule *rule_for(std::string_view name)
{
    for (const CopyRule &r : copy_rules) {
        bool hit =
            r.match == Match::is ? name == r.name : name.find(r.name) != std::string_view::npos;
        if (hit)
            return &r;
    }
    return nullptr;
}

bool named(prom_node *pn, std::string_view want)
{
    prom_prop *pp = find_prop(pn, "name");
    return pp != nullptr && mv::text_of(mv::value_of(pp)) == want;
}

// printf's "%.*s" wants a pointer even for an empty text.
const char *chars_of(std::string_view t)
{
    return t.data() != nullptr ? t.data() : "";
}

// "reg" gives "hi,lo" in unsigned decimal, preceded by "xpa-mid" when hi has
// bits in 0x1C0.  With fewer than 4 bytes there is no hi and nothing is
// written; with 4 to 7 bytes the missing second cell counts as 0, since the
// first cell alone already carries the address the later steps need.
void copy_reg(devtree_node *dn, prom_node *pn, std::span<const unsigned char> v)
{
    // Frame-buffer boards take their instance from their own device, not
    // from a unit address, so they carry no register text.
    if (named(pn, "QXAR,xfb"))
        return;
    uint32_t hi = 0;
    uint32_t lo = 0;
    if (!mv::cell_at(v, 0, &hi))
        return;
    if (!mv::cell_at(v, 1, &lo))
        lo = 0;
    if ((hi & 0x1C0u) != 0) {
        // Unsigned arithmetic: below 0x1C0 the difference wraps and the
        // shift then clears the top bit.
        const uint32_t mid = (hi - 0x1C0u) >> 1;
        char text[24];
        *mv::put_decimal(text, static_cast<int32_t>(mid)) = '\0';
        devtree_addprop(dn, "xpa-mid", text);
    }
    char text[48];
    char *end = mv::put_decimal(text, hi);
    *end++ = ',';
    *mv::put_decimal(end, lo) = '\0';
    devtree_addprop(dn, "reg", text);
}

void copy_one(devtree_node *dn, prom_node *pn, prom_prop *pp)
{
    // The name is copied out: a firmware name need not end in a NUL within
    // its size.
    const std::string name(mv::name_of(pp));
    const CopyRule *r = rule_for(name);
    if (r == nullptr)
        return;
    const std::span<const unsigned char> v = mv::value_of(pp);
    switch (r->form) {
    case Form::text: {
        const std::string_view t = mv::text_of(v);
        mv::add_text<text_size>(dn, name.c_str(), t);
        break;
    }
    case Form::address:
        // The texts stay in the firmware record, which the host keeps for the
        // whole run; the memory decoding reads them back through this
        // address.  An empty value has no texts to point at and is not copied.
        if (!v.empty())
            mv::add_formatted<text_size>(dn, name.c_str(), "%" PRIxPTR,
                                         reinterpret_cast<uintptr_t>(v.data()));
        break;
    case Form::cell: {
        uint32_t c = 0;
        if (mv::cell_at(v, 0, &c)) {
            char text[24];
            *mv::put_decimal(text, static_cast<int32_t>(c)) = '\0';
            devtree_addprop(dn, name.c_str(), text);
        }
        break;
    }
    case Form::reg:
        copy_reg(dn, pn, v);
        break;
    }
}

}  // namespace

extern "C" {

int prom_changed = 0;

void copy_properties_morvantis(devtree_node *dn, prom_node *pn)
{
    if (dn == nullptr || pn == nullptr)
        return;
    for (prom_prop *pp = pn->pn_props; pp != nullptr; pp = pp->pp_next)
        copy_one(dn, pn, pp);
}

void set_dtname_using_reg(devtree_node *dn, const char *unit_address)
{
    if (dn == nullptr || unit_address == nullptr)
        return;
    const char *old = dn->dt_name != nullptr ? dn->dt_name : "";
    char buf[text_size];
    const char *comma = std::strchr(unit_address, ',');
    // strtol, unlike atoi, has a defined result on overflow, and every
    // overflowing text is nonzero either way.
    const std::string_view address =
        comma == nullptr || std::strtol(comma + 1, nullptr, 10) != 0
            ? std::string_view(unit_address)
            : std::string_view(unit_address, static_cast<std::size_t>(comma - unit_address));
    mv::join_cut(buf, sizeof buf, {old, "(", address, ")"});
    char *renamed = cfstrdup(buf);
    std::free(dn->dt_name);
    dn->dt_name = renamed;
}

void remove_node_and_siblings_morvantis(devtree_node *dn)
{
    // From the last sibling back to dn; gathered first because each removal
    // releases the node, and a long chain needs no deep recursion.
    std::vector<devtree_node *> chain;
    for (devtree_node *n = dn; n != nullptr; n = n->dt_sibling)
        chain.push_back(n);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        remove_devtree(*it);
}

int prom_changed_morvantis(devtree_node *first)
{
    if (prom_changed == 0)
        return 0;
    remove_node_and_siblings_morvantis(first);
    prom_changed = 0;
    return 1;
}

void attach_root_info_morvantis(devtree_node *root)
{
    if (root == nullptr)
        return;
    devtree_addprop(root, view_points, mv::eq(platform, "Tavo-Kell-425") ? "front" : "front rear");
    devtree_addprop(root, image_name, "chassis");
    if (sys_clock_freq != nullptr)
        devtree_addprop(root, "System_clock_frequency", sys_clock_freq);

    prom_node *scb = dev_find_node(root_node, "unknown");
    prom_prop *status = find_prop(scb, "status");
    if (status == nullptr)
        return;
    // A status text too long for the failure text is cut at 255 characters.
    const std::string_view text = mv::text_of(mv::value_of(status));
    mv::add_formatted<text_size>(root, "failure_code", "System control board failed: %.*s",
                                 static_cast<int>(text.size()), chars_of(text));
    devtree_addprop(root, "status", "failure detected");
    uint32_t board = 0;
    // A "board#" shorter than one cell names no board and is left out.
    if (mv::cell_at(mv::value_of(find_prop(scb, "board#")), 0, &board))
        devtree_addprop(root, "board-failed", itoa(static_cast<int32_t>(board)));
}

}  // extern "C"
