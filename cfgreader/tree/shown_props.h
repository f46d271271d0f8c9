/* SPDX-License-Identifier: MIT */
// A node's properties as the printouts show them and the diff compares them.
#ifndef CFGREADER_TREE_SHOWN_PROPS_H
#define CFGREADER_TREE_SHOWN_PROPS_H

#include <cstddef>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <cfgmorvantis/cfghost.h>

namespace cfgreader {

// A node's properties as the printouts show them: by name in first-seen
// order; a name given twice shows once, at its first place, with its last
// value.  The lists are kept for the next node; a short list is searched in
// place, a long one through an index made once it grows past a few names.
class ShownProps {
  public:
    using List = std::vector<std::pair<std::string_view, const char *>>;
    const List &of(const devtree_node *n);

  private:
    List props_;
    std::unordered_map<std::string_view, std::size_t> index_;
};

}  // namespace cfgreader

#endif
