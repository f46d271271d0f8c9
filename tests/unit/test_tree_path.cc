// SPDX-License-Identifier: MIT
// Paths of finished device-tree nodes: escapes, unit suffixes, and the order
// numbers that keep siblings apart.
#include "mvtest.h"
#include "tree/tree_path.h"

namespace {

using mvtest::add_node;

// Each test builds its tree with add_node below a fresh root and compares whole path strings,
// taken node by node from node_path and, in the first test, also in bulk from paths_of.
class TreePath : public mvtest::HostTest {};

TEST_F(TreePath, NamesFromTheRootWithUnitsAndOrderNumbers)
{
    devtree_node *root = cfghost::new_devtree_root("system");
    rootp_cur = root;
    devtree_node *slot = add_node(root, "slot(4)");
    devtree_node *board = add_node(slot, "board(4)");
    // With both "reg" and "instance" present, "reg" wins: the path is disk@0,0, not disk[3].
    devtree_node *disk = add_node(board, "disk", {{"reg", "0,0"}, {"instance", "3"}});
    devtree_node *fcd = add_node(board, "fcd", {{"instance", "3"}});
    devtree_node *ac1 = add_node(board, "ac");
    // A unit makes this path different from plain "ac", so it takes no order number: the next
    // plain "ac" is #2, not #3.
    devtree_node *ac_reg = add_node(board, "ac", {{"reg", "1,0"}});
    devtree_node *ac2 = add_node(board, "ac");
    devtree_node *ac3 = add_node(board, "ac");
    // Same name and same unit as the first disk, so the order number follows the unit: disk@0,0#2.
    devtree_node *twin = add_node(board, "disk", {{"reg", "0,0"}});
    devtree_node *odd = add_node(board, "a/b@c[d#e\\f", {{"reg", "x/y"}});

    const std::vector<std::pair<devtree_node *, std::string>> cases = {
        {root, "/system"},
        {slot, "/system/slot(4)"},
        {board, "/system/slot(4)/board(4)"},
        {disk, "/system/slot(4)/board(4)/disk@0,0"},
        {fcd, "/system/slot(4)/board(4)/fcd[3]"},
        {ac1, "/system/slot(4)/board(4)/ac"},
        {ac_reg, "/system/slot(4)/board(4)/ac@1,0"},
        {ac2, "/system/slot(4)/board(4)/ac#2"},
        {ac3, "/system/slot(4)/board(4)/ac#3"},
        {twin, "/system/slot(4)/board(4)/disk@0,0#2"},
        {odd, "/system/slot(4)/board(4)/a\\/b\\@c\\[d\\#e\\\\f@x\\/y"},
    };
    cfgreader::PathMap all = cfgreader::paths_of(root);
    // Equal sizes, with each case looked up below, show that the map holds no node beyond those
    // listed.
    EXPECT_EQ(all.size(), cases.size());
    for (const auto &[n, want] : cases) {
        EXPECT_EQ(cfgreader::node_path(n), want);
        EXPECT_EQ(all.at(n), want);
    }
}

TEST_F(TreePath, AddingANodeRenamesNoEarlierSibling)
{
    devtree_node *root = cfghost::new_devtree_root("system");
    rootp_cur = root;
    devtree_node *first = add_node(root, "ac");
    devtree_node *second = add_node(root, "ac");
    EXPECT_EQ(cfgreader::node_path(second), "/system/ac#2");
    // A node whose name carries what an order number looks like is escaped,
    // so it never meets one.
    devtree_node *look_alike = add_node(root, "ac#2");
    // A third "ac" arrives after a path was read; the first must not turn into ac#1, nor the
    // second change its number.
    add_node(root, "ac");
    EXPECT_EQ(cfgreader::node_path(first), "/system/ac");
    EXPECT_EQ(cfgreader::node_path(second), "/system/ac#2");
    EXPECT_EQ(cfgreader::node_path(look_alike), "/system/ac\\#2");
}

}  // namespace
