// SPDX-License-Identifier: MIT
// A node's properties as the printouts show them.
#include "tree/shown_props.h"

#include "host_tree.h"

namespace cfgreader {

const ShownProps::List &ShownProps::of(const devtree_node *n)
{
    constexpr std::size_t short_list = 16;
    props_.clear();
    if (!index_.empty())
        index_.clear();
    // The host appends a property only under a name the node does not have:
    // a list of as many as it appended needs no look-up of its names.
    for (const devtree_prop *p = n->dt_props; p != nullptr; p = p->dp_next)
        props_.emplace_back(p->dp_name ? p->dp_name : "(null)", p->dp_value ? p->dp_value : "");
    if (props_.size() == cfghost::appended_props(n))
        return props_;
    props_.clear();
    for (const devtree_prop *p = n->dt_props; p != nullptr; p = p->dp_next) {
        std::string_view name = p->dp_name ? p->dp_name : "(null)";
        const char *value = p->dp_value ? p->dp_value : "";
        std::size_t at = props_.size();
        if (props_.size() < short_list) {
            for (std::size_t i = 0; i < props_.size(); ++i)
                if (props_[i].first == name) {
                    at = i;
                    break;
                }
        } else {
            if (index_.empty())
                for (std::size_t i = 0; i < props_.size(); ++i)
                    index_.emplace(props_[i].first, i);
            at = index_.try_emplace(name, props_.size()).first->second;
        }
        if (at == props_.size())
            props_.emplace_back(name, value);
        else
            props_[at].second = value;
    }
    return props_;
}

}  // namespace cfgreader
