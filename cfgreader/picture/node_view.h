/* SPDX-License-Identifier: MIT */
// What a node of the finished tree says of its place in the physical view:
// its picture ("image_name"), its location key ("pdistr") and its container's
// kind ("pv_parent"), and the other properties the drawing writes on it.
#ifndef CFGREADER_PICTURE_NODE_VIEW_H
#define CFGREADER_PICTURE_NODE_VIEW_H

#include <string_view>

#include <cfgmorvantis/cfghost.h>

namespace cfgreader {

struct NodeView {
    bool has_image = false;
    std::string_view image;
    bool has_pdistr = false;
    std::string_view pdistr;
    bool has_parent_kind = false;
    std::string_view parent_kind;

    // A picture of its own: an "image_name" other than "-" and empty.
    bool pictured() const { return has_image && image != "-" && !image.empty(); }
    bool drawn() const { return pictured() || has_pdistr; }
};

// The three properties in one pass; the last value of a name is in force.
NodeView view_of(const devtree_node *n);

// The last value of a property of n, found or not.
std::string_view prop_of(const devtree_node *n, std::string_view name, bool &found);

}  // namespace cfgreader

#endif
