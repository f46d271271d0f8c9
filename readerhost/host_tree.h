/* SPDX-License-Identifier: MIT */
// What the front end's printers and tree readers may ask of the host: device
// trees of their own made and released, a property added once, how many
// properties the host appended to a node, and the faults of a tree's shape.
// Nothing here sets the host up or changes what a pass holds.
#ifndef CFGHOST_TREE_H
#define CFGHOST_TREE_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <cfgmorvantis/cfghost.h>

namespace cfghost {

devtree_node *new_devtree_root(const char *name);
void free_devtree(devtree_node *root);  // root and subtree; detaches it from a parent first
// Appends the property name=value to n unless n has one of that name already
// (false then, and n is as it was): one look-up where devtree_getprop and
// devtree_addprop would make two.
bool add_new_prop(devtree_node *n, const char *name, std::string_view value);
// How many properties the host services appended to n and did not delete:
// each has a name of its own, so a property list of that length holds no
// name twice.
std::size_t appended_props(const devtree_node *n);
// What is wrong with the shape of the tree below root, one text a fault
// (empty when it is sound): parent links, a node reachable twice, the host's
// own tail and sibling links, names and property texts.  The walk is
// iterative and stops after a handful of faults.
std::vector<std::string> tree_faults(const devtree_node *root);

}  // namespace cfghost

#endif
