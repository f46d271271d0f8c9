// SPDX-License-Identifier: MIT
// Arbitrary firmware property lists through the firmware walk, the board
// typing, the property copy onto the host's device nodes and the property
// display.  The input is decoded into a firmware tree: an operation byte
// moves through the tree or adds a property, names come from a small list of
// the names the plug-in looks for or are free texts, and values are cells,
// texts or raw bytes.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "host_internal.h"
#include "machine.h"
#include "morvantis.h"

namespace {

constexpr const char *node_names[] = {"QXAR,Tavo-Kell-420",
                                      "QXAR,PlexaSPARC-III",
                                      "QXAR,memory-controller",
                                      "QXAR,xfb",
                                      "QXAR,kli",
                                      "QXAR,opx",
                                      "QXAR,skz",
                                      "QXAR,enx",
                                      "QLGC,isp",
                                      "pci",
                                      "sbus",
                                      "ebus",
                                      "fibmod",
                                      "network",
                                      "scsi",
                                      "disk",
                                      "options",
                                      "chosen",
                                      "firmware",
                                      "memory",
                                      "cpu",
                                      "address-extender-queue",
                                      "bootbus-controller"};
constexpr const char *prop_names[] = {
    "name",       "reg",          "portid",      "xpa-portid",      "device_type",
    "compatible", "model",        "status",      "board#",          "board-type",
    "board_type", "bank-status",  "banner-name", "clock-frequency", "sparc-version",
    "version#",   "cpu-id",       "width",       "height",          "--stub--",
    "slot",       "size",         "simm-status", "hot-pluggable",   "dual-pci",
    "condition",  "failure_code", "type"};
// The count takes in the root, and the depth limit allows ten levels below it. Both bound the
// trees that the recursive copy in copy_subtree has to go through.
constexpr std::size_t max_nodes = 64;
constexpr int max_depth = 10;

// One byte picks the source of the name: values 0 to 223 index the list modulo its length, and the
// other 32 of 256 give a free text of up to 24 bytes, possibly empty. With the 23 node names, a
// byte of 30 gives entry 7, "QXAR,enx".
template <std::size_t N> std::string pick(FuzzedDataProvider &in, const char *const (&list)[N])
{
    uint8_t b = in.ConsumeIntegral<uint8_t>();
    if (b < 224)
        return list[b % N];
    return in.ConsumeRandomLengthString(24);
}

// Builds one property value in one of four shapes. The shape is drawn without regard to the
// property's name, so a property that normally holds a number may get text, odd-length bytes or
// nothing.
mvsim::Bytes value(FuzzedDataProvider &in)
{
    mvsim::Bytes v;
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: {  // big-endian cells
        int n = in.ConsumeIntegralInRange<int>(0, 8);
        for (int i = 0; i < n; ++i) {
            uint32_t c = in.ConsumeIntegral<uint32_t>();
            // The highest byte goes first whatever the host's byte order: 0x12345678 is stored as
            // 12 34 56 78.
            for (int s = 24; s >= 0; s -= 8)
                v.push_back(static_cast<unsigned char>(c >> s));
        }
        break;
    }
    case 1: {  // NUL-terminated texts
        int n = in.ConsumeIntegralInRange<int>(1, 4);
        for (int i = 0; i < n; ++i) {
            std::string t = pick(in, node_names);
            v.insert(v.end(), t.begin(), t.end());
            // Each text gets its own terminator, so several in a row form a string list. A free
            // text may also hold NUL bytes of its own.
            v.push_back(0);
        }
        break;
    }
    // Nothing is appended here, so the value may lack a terminator or have a length that is no
    // multiple of four.
    case 2: {  // raw bytes, any length
        std::string raw = in.ConsumeRandomLengthString(48);
        v.assign(raw.begin(), raw.end());
        break;
    }
    default:
        break;  // empty
    }
    return v;
}

mvsim::Machine decode(FuzzedDataProvider &in)
{
    mvsim::Machine m;
    m.source = "fuzz";
    m.prom.name = pick(in, node_names);
    // The path from the root to the current node. Only the last node on it gains children, so if
    // that child list moves its elements, just siblings off the path move and these pointers stay
    // good.
    std::vector<mvsim::PromNode *> path{&m.prom};
    std::size_t nodes = 1;
    // Each pass draws an operation first, which uses up input, so the loop ends even when a limit
    // or the root turns the operation into nothing.
    while (in.remaining_bytes() > 0) {
        mvsim::PromNode *cur = path.back();
        switch (in.ConsumeIntegralInRange<int>(0, 7)) {
        case 0:  // a new last child, entered
        case 1:
            // A path of 11 nodes (the root and ten levels) takes no further child.
            if (nodes >= max_nodes || static_cast<int>(path.size()) > max_depth)
                break;
            cur->children.emplace_back();
            if (in.ConsumeBool())
                cur->children.back().name = pick(in, node_names);
            path.push_back(&cur->children.back());
            ++nodes;
            break;
        case 2:  // back to the parent
            if (path.size() > 1)
                path.pop_back();
            break;
        default: {
            // The name is drawn in its own statement because the order in which arguments are
            // evaluated is unspecified; an input thus decodes the same way under every compiler.
            // Names may repeat within a node.
            std::string name = pick(in, prop_names);
            cur->props.emplace_back(name, value(in));
            break;
        }
        }
    }
    return m;
}

// Goes along the siblings in the loop and down to the children by recursion; a null pn adds
// nothing.
void copy_subtree(devtree_node *parent, prom_node *pn)
{
    for (; pn != nullptr; pn = pn->pn_sibling) {
        devtree_node *dn = insert_devtree_node(parent, 0, "node");
        copy_properties_morvantis(dn, pn);
        copy_subtree(dn, pn->pn_child);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The display prints; only the fuzzer's own report matters.
    if (std::freopen("/dev/null", "w", stdout) == nullptr)
        return 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    cfghost::reset();
    mvsim::set_current(decode(in));
    const mvsim::Machine &m = mvsim::current();
    // The host gets the address of the tree inside the current machine, not a copy made here, so
    // that machine has to stay current until the display is done.
    cfghost::set_firmware(&m.prom);

    root_node = walk_prom_tree_morvantis(nullptr, cfghost::firmware_root_id(), 0);
    set_board_types_morvantis();

    devtree_node *sys = cfghost::new_devtree_root("system");
    rootp_cur = sys;
    if (root_node != nullptr) {
        copy_properties_morvantis(sys, root_node);
        copy_subtree(sys, root_node->pn_child);
    }
    // The nodes of each board go directly under the system node, beside the copied children of the
    // root.
    for (board_rec *b = board_list; b != nullptr; b = b->br_next)
        copy_subtree(sys, b->br_nodes);

    show_props_morvantis(root_node, 0);
    for (board_rec *b = board_list; b != nullptr; b = b->br_next)
        show_props_morvantis(b->br_nodes, 1);
    std::fflush(stdout);

    // The host is reset before the machine is cleared, since it was handed a pointer into that
    // machine's tree.
    cfghost::reset();
    mvsim::clear_current();
    return 0;
}
