// SPDX-License-Identifier: MIT
// The pre- and post-processing walks over the finished device tree.
//
// The pre-processing walk gives processors, fibre-channel disks and memory
// controllers their final names and properties, hands boards, frame-buffer
// boards and interconnect chips to their own modules, and removes the nodes
// that the agent does not show.  The post-processing walk hands storage
// arrays to the host, marks hot-pluggable units, has the DIMMs made and
// labelled, adds the physical-view properties and prunes empty leaves.
//
// Both walks recurse into children, whose depth the description loader
// bounds, but loop over siblings: a long sibling chain costs neither stack
// nor more than one step per node.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "morvantis.h"

namespace {

// Name prefixes of the units that can be replaced while the domain runs.
constexpr const char *hpu_list[] = {"board", "power_supply", "peripheral_PS", nullptr};

// Gives a node a host copy of a new name and releases the old one.
void rename_node(devtree_node *n, const char *name)
{
    char *old = n->dt_name;
    n->dt_name = cfstrdup(name);
    std::free(old);
}

// Rewrites a cache-size property in kilo- or megabytes.  The quotient is
// formed in single precision, as the agent's displays have always shown it.
void cache_size_text(devtree_node *n, const char *name, float unit, const char *fmt)
{
    const char *v = mv::prop_text(n, name);
    if (v == nullptr)
        return;
    float size = static_cast<float>(mv::decimal(v)) / unit;
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, static_cast<double>(size));
    devtree_addprop(n, name, buf);
}

void processor_node(devtree_node *n)
{
    cache_size_text(n, "icache-size", 1024.0f, "%.1f KB");
    cache_size_text(n, "dcache-size", 1024.0f, "%.1f KB");
    cache_size_text(n, "ecache-size", 1048576.0f, "%.1f MB");
    if (const char *portid = mv::prop_text(n, "portid")) {
        int p = mv::decimal(portid);
        char unit[64];
        // Four processors share a board; the remainder keeps the sign of p.
        std::snprintf(unit, sizeof unit, "P%d", p % 4);
        devtree_addprop(n, "unit", unit);
        devtree_addprop(n, "processor-id", itoa(p));
    }
    devtree_addprop(n, "model", n->dt_name);
    if (n->dt_parent != nullptr)
        if (const char *board = mv::prop_text(n->dt_parent, "board#"))
            devtree_addprop(n, "board#", board);
    rename_node(n, "cpu-unit");
}

// The storage array that claims a node carrying "machine" and "platform"
// takes it whole; false for a node that is not a storage node.
bool storage_node(devtree_node *n, const std::string &name)
{
    if (name == "system")
        return false;
    const char *machine = mv::prop_text(n, "machine");
    const char *plat = mv::prop_text(n, "platform");
    if (machine == nullptr || plat == nullptr)
        return false;
    storage_info *si = find_storage_by_prop(machine, plat);
    if (si != nullptr && si->attach_fn != nullptr)
        si->attach_fn(n);
    return true;
}

void board_hpu(devtree_node *n)
{
    // A configuration library that fails leaves the board without its type:
    // the board keeps what it has and the pass goes on.
    const char *type = mv::prop_text(n, "type-int");
    if (type == nullptr) {
        std::fprintf(stderr, "postprocess_tree_morvantis: %s has no \"type-int\"; left as it is\n",
                     mv::escaped(n->dt_name, "(unnamed)").c_str());
        return;
    }
    if (mv::decimal(type) == 8)  // clock boards cannot be replaced while running
        devtree_addprop(n, "hpu", "no");
}

void dimm_label(devtree_node *n)
{
    MV_ASSERT(n->dt_parent != nullptr && n->dt_parent->dt_name != nullptr);
    char label[256];
    int len = std::snprintf(label, sizeof label, "%s.%s", n->dt_parent->dt_name, n->dt_name);
    // A cut label could name another DIMM of the same controller, so a label
    // that does not fit is not given at all.
    if (len < 0 || static_cast<std::size_t>(len) >= sizeof label) {
        std::fprintf(stderr,
                     "postprocess_tree_morvantis: label of %s below %s is longer than %zu "
                     "characters; left without it\n",
                     mv::escaped(n->dt_name, "(unnamed)").c_str(),
                     mv::escaped(n->dt_parent->dt_name).c_str(), sizeof label - 1);
        return;
    }
    char *old = n->dt_label;
    n->dt_label = cfstrdup(label);
    std::free(old);
}

bool prunable(devtree_node *n, const std::string &name)
{
    // The root is the host's own tree: removing it, as an empty domain would
    // otherwise do, would take the tree from under the host's later steps.
    if (n->dt_child != nullptr || n->dt_parent == nullptr)
        return false;
    return n->dt_props == nullptr || (name == "pci" && devtree_getprop(n, "instance") == nullptr);
}

}  // namespace

extern "C" {

void preprocess_tree_morvantis(devtree_node *root)
{
    if (root == nullptr)
        return;
    add_p2fwq_morvantis(root);
    walk_pp_tree_morvantis(root);
}

void walk_pp_tree_morvantis(devtree_node *node)
{
    while (node != nullptr) {
        const char *name = node->dt_name;
        if (mv::begins(name, "board")) {
            attach_board_led_morvantis(node);
        } else if (mv::contains(name, "PlexaSPARC") || mv::contains(name, "Dravik")) {
            processor_node(node);
        } else if (mv::eq(name, "QXAR,fcd")) {
            rename_node(node, "fcd");
        } else if (mv::eq(name, "QXAR,memory-controller")) {
            rename_node(node, "memory-controller");
        } else if (mv::eq(name, "QXAR,xfb")) {
            if (const char *portid = mv::prop_text(node, "xpa-portid"))
                read_xfb_driver_info_morvantis(node, mv::decimal(portid));
        } else if (mv::eq(name, "QXAR,kli")) {
            // The link-card children it adds are walked below like any other.
            get_kli_info(node);
        } else if (mv::eq(name, "disk-board")) {
            if (const char *mid = mv::prop_text(node, "xpa-mid")) {
                MV_ASSERT(node->dt_parent != nullptr);
                devtree_addprop(node->dt_parent, "xpa-mid", mid);
            }
            devtree_node *next = node->dt_sibling;
            remove_devtree(node);
            // The sibling after a disk board keeps its name: only its
            // children and its later siblings are walked.
            if (next == nullptr)
                return;
            walk_pp_tree_morvantis(next->dt_child);
            node = next->dt_sibling;
            continue;
        } else if (mv::eq(name, "zs") || mv::eq(name, "mvhsc")) {
            devtree_node *next = node->dt_sibling;
            remove_devtree(node);
            node = next;
            continue;
        }
        walk_pp_tree_morvantis(node->dt_child);
        node = node->dt_sibling;
    }
}

void postprocess_tree_morvantis(devtree_node *node)
{
    while (node != nullptr) {
        // The name on entry decides; a callee may rename the node meanwhile.
        const std::string name = node->dt_name != nullptr ? node->dt_name : "";
        if (storage_node(node, name)) {
            node = node->dt_sibling;
            continue;
        }
        for (const char *const *h = hpu_list; *h != nullptr; ++h)
            if (mv::begins(name.c_str(), *h))
                devtree_addprop(node, "hpu", "yes");
        if (mv::begins(name.c_str(), "memory-controller"))
            attach_dimm_info_morvantis(node);
        if (mv::begins(name.c_str(), "board"))
            board_hpu(node);
        else if (mv::begins(name.c_str(), "dimm("))
            dimm_label(node);
        attach_pvdata_morvantis(node);
        postprocess_tree_morvantis(node->dt_child);

        // Pruning a node once its own children are done, before its later
        // siblings are walked, leaves the same tree: no step of the walk reads
        // or changes a sibling.  Taking the leaves in chain order also keeps
        // the host's unlinking short when a run of empty leaves goes.
        devtree_node *next = node->dt_sibling;
        if (prunable(node, name))
            remove_devtree(node);
        node = next;
    }
}

}  // extern "C"
