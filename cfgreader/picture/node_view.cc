// SPDX-License-Identifier: MIT
// What a node says of its place in the physical view.
#include "picture/node_view.h"

#include "tree/tree_path.h"

namespace cfgreader {

// The result holds views into the strings of n's properties, not copies, so it must not be used
// after those properties change or are freed. A later property of the same name overwrites an
// earlier one.
NodeView view_of(const devtree_node *n)
{
    NodeView v;
    for (const devtree_prop *p = n->dt_props; p != nullptr; p = p->dp_next) {
        if (p->dp_name == nullptr)
            continue;
        const std::string_view name = p->dp_name;
        // A property without a value reads as empty yet still counts as present.
        const std::string_view value = p->dp_value != nullptr ? p->dp_value : "";
        if (name == "image_name") {
            v.has_image = true;
            v.image = value;
        } else if (name == "pdistr") {
            v.has_pdistr = true;
            v.pdistr = value;
        } else if (name == "pv_parent") {
            v.has_parent_kind = true;
            v.parent_kind = value;
        }
    }
    return v;
}

// found tells a missing property from an empty value, as both return an empty view.
std::string_view prop_of(const devtree_node *n, std::string_view name, bool &found)
{
    const char *v = last_prop(n, name);
    found = v != nullptr;
    return found ? std::string_view(v) : std::string_view();
}

}  // namespace cfgreader
