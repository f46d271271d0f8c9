/* SPDX-License-Identifier: MIT */
// A saved JSON printout of cfgreader read back into the device-tree form it
// was written from, so that it can be compared with a tree a pass built.
#ifndef CFGREADER_TREE_SAVED_TREE_H
#define CFGREADER_TREE_SAVED_TREE_H

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <cfgmorvantis/cfghost.h>

namespace cfgreader {

// A tree the caller owns, released with the host's device-tree release.
struct TreeFree {
    void operator()(devtree_node *n) const;
};
using OwnedTree = std::unique_ptr<devtree_node, TreeFree>;

// A printout that cannot be read back: what() is one line naming the key at
// fault.
struct SavedError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Whether text is a saved printout rather than a machine description: a
// JSON object that has both "version" and "tree", in any key order.  Only
// the top level is looked at.
bool is_saved_output(const std::string &text);

// The tree of a saved printout ({"version": 1, ..., "tree": DevNode}, its
// keys and a node's in any order), read in time linear in the text.  A text
// nested deeper than 256 levels, or with a key repeated in an object, is
// refused as it is read.
OwnedTree read_saved_tree(const std::string &text);

// What a saved printout says of its domain besides the tree: the platform,
// banner and clock, and the boards with their types, as the printout lists
// them; what it lacks, or gives as anything but a text (a number), is none.
struct SavedHead {
    struct Board {
        int num = 0;
        int type = 0;
        std::optional<std::string> type_name;
    };
    std::optional<std::string> platform, banner, clock;
    std::vector<Board> boards;
};
// Throws SavedError for a text that is no JSON.
SavedHead read_saved_head(const std::string &text);

// The same read with the JSON library's parser alone, which words every
// fault of the text: what the fast parser of read_saved_tree is held to.
OwnedTree read_saved_tree_checked(const std::string &text);

}  // namespace cfgreader

#endif
