/* SPDX-License-Identifier: MIT */
// Where a node is in a finished device tree, as one text: the names from the
// root to it joined by '/', starting with '/' (/system/slot(4)/board(4)).
//
// A name's own '\', '/', '@', '[' and '#' are written with a backslash before
// them.  A node with a "reg" property carries it after '@' (disk@0,0); one
// without "reg" but with "instance" carries that in brackets (fcd[3]).  Of
// siblings that would still come out alike, the first keeps the text and the
// K-th gets "#K" after it (ac, ac#2, ...), so that a node added to a list never
// renames the nodes before it.
#ifndef CFGREADER_TREE_TREE_PATH_H
#define CFGREADER_TREE_TREE_PATH_H

#include <string>
#include <string_view>
#include <unordered_map>

#include <cfgmorvantis/cfghost.h>

namespace cfgreader {

// Names the children of one node, taken in sibling order.
class ComponentNamer {
  public:
    // The component of the next child: its name (null: "(null)") and its "reg"
    // and "instance" values (null when it has none).
    std::string next(const char *name, const char *reg, const char *instance);
    std::string next(const devtree_node *child);

  private:
    std::unordered_map<std::string, unsigned> seen_;
};

// The path of one node; it costs a walk over the earlier siblings of the node
// and of each of its ancestors.
std::string node_path(const devtree_node *n);

// The paths of every node below root (root included), made in one walk over
// the tree.
using PathMap = std::unordered_map<const devtree_node *, std::string>;
PathMap paths_of(const devtree_node *root);

// The last value of a property of n, as the printouts show a name given twice.
const char *last_prop(const devtree_node *n, std::string_view name);

}  // namespace cfgreader

#endif
