/* SPDX-License-Identifier: MIT */
// What changed between two finished device trees, by node path: a pure
// function of the two trees that builds a list of change records (the two
// printouts of such a list are output/diff_printouts.h).
//
// Nodes are matched by their path component among their siblings
// (tree/tree_path.h).  A node only one tree has is one change with its whole
// subtree; for a node both have, the changes of its second name and its
// properties (as the printouts show them: a name given twice counts once,
// with its last value) come first, then those of its children.  The list is
// in the later tree's order, a removed node standing where it stood in the
// earlier tree.  "bank-status" holds an address, not data: it is compared as
// present or absent, never by value.
#ifndef CFGREADER_TREE_TREE_DIFF_H
#define CFGREADER_TREE_TREE_DIFF_H

#include <optional>
#include <string>
#include <vector>

#include "tree/select.h"
#include <cfgmorvantis/cfghost.h>

namespace cfgreader {

struct Change {
    enum class Op { add, remove, change, relabel };
    Op op;
    std::string path;
    std::optional<std::string> key;  // a property's name; none for a node or a second name
    std::optional<std::string> old_value, new_value;
    // The subtree added (in the later tree) or removed (in the earlier one),
    // and what the selection over that tree shows of it (null: everything).
    const devtree_node *node = nullptr;
    const Shown *shown = nullptr;
    Shown::Part part = Shown::Part::whole;
};

// The changes from the tree at from to the tree at to (either may be null:
// no tree), as far as the selections over them show the trees: a node a
// selection leaves out is compared as absent.  The records point into both
// trees and both selections, which must outlive them.
std::vector<Change> diff_trees(const devtree_node *from, const devtree_node *to,
                               const Shown &from_shown = Shown(), const Shown &to_shown = Shown());

}  // namespace cfgreader

#endif
