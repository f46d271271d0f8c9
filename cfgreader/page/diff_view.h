/* SPDX-License-Identifier: MIT */
// The later of two trees as a page of their changes shows it: the nodes the
// earlier tree had and the later lost put back where they stood, keeping the
// paths they had, so that the picture draws them (struck out) among the
// rest; and the drawn parts that changed marked with how.
#ifndef CFGREADER_PAGE_DIFF_VIEW_H
#define CFGREADER_PAGE_DIFF_VIEW_H

#include <optional>
#include <string>
#include <vector>

#include "picture/drawing.h"
#include "tree/tree_diff.h"
#include "tree/tree_path.h"
#include <cfgmorvantis/cfghost.h>

namespace cfgreader {

// Where a removed node or property stands among those of the later tree:
// after the sibling or property named (none: first).
struct Placed {
    std::string path;                  // the node, or the node of the property
    std::optional<std::string> key;    // the property; none for a node
    std::optional<std::string> after;  // the sibling's path, or the property's name
};

struct DiffView {
    PathMap paths;  // every node of the later tree: the ones moved in with their earlier paths
    std::vector<Placed> placed;  // in the order of the changes
};

// Moves every removed node of changes (which diff_trees gave for earlier and
// later) out of earlier into later, after its nearest earlier sibling that
// later holds.  A removed root has nowhere to go and stays where it is.  Both
// trees change; the nodes themselves do not, so that the changes stay valid.
DiffView put_back_removed(devtree_node *earlier, devtree_node *later,
                          const std::vector<Change> &changes);

// Marks every drawn part of d whose node changed with data "change": "add"
// or "remove" for the parts of a subtree added or removed whole (a removed
// one also struck out), "change" for a change of a property or the second
// name; a change that nothing of its own is drawn for marks its nearest
// drawn ancestor "change", and so does one anywhere on a board, the board.
void mark_changes(Drawing &d, const DiffView &view, const std::vector<Change> &changes);

}  // namespace cfgreader

#endif
