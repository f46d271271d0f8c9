/* SPDX-License-Identifier: MIT */
// What a printout shows of a finished device tree: every node, or the part
// that --board and --class select.  The selection is made once, over the
// finished tree, and every printer asks it node by node as it walks.
//
// Every node is in exactly one class.  The root's slot(N) nodes and their
// board(N) nodes are "board"; processors "cpu"; memory controllers, DIMMs and
// memory-board status "memory"; LED nodes "led"; link interface chips and
// their optical cards "link"; frame buffers "display"; power supplies, their
// inputs, fan trays and the keyswitch "power"; the central board node and any
// other node outside a board "system"; any other node below a board "io"
// (bridges, buses, cards, disks, tapes, storage).
#ifndef CFGREADER_TREE_SELECT_H
#define CFGREADER_TREE_SELECT_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <cfgmorvantis/cfghost.h>

namespace cfgreader {

enum class NodeClass : std::uint8_t { board, cpu, memory, io, led, link, display, power, system };

inline constexpr std::array<std::string_view, 9> class_names = {
    "board", "cpu", "memory", "io", "led", "link", "display", "power", "system"};

// The class a name on the command line stands for; none for an unknown one.
std::optional<NodeClass> class_named(std::string_view name);
// "board, cpu, ..., system", for messages.
std::string class_list();

// Where a node lies, as far as its class depends on it.
enum class TreePlace : std::uint8_t {
    root,      // the root itself
    top,       // a child of the root
    outside,   // below a child of the root that is no slot(N)
    in_slot,   // a child of a slot(N) node of the root
    in_board,  // below a board(N) node
};

NodeClass class_of(const char *name, TreePlace where);

// What the command line asks for: both lists empty show everything.
struct Selection {
    std::vector<std::string> boards;  // board numbers ("4") or labels ("SB4")
    std::vector<NodeClass> classes;
    bool any() const { return !boards.empty() || !classes.empty(); }
};

// The N of a name "BASE(N)" when N is a decimal number.
std::optional<int> numbered(const char *name, std::string_view base);

// A board as the host put it in the tree: board(N) below slot(N) below the root.
struct BoardNode {
    std::optional<int> num;  // the N of board(N), when it is a decimal number
    const devtree_node *slot;
    const devtree_node *board;
};
std::vector<BoardNode> board_nodes(const devtree_node *root);

enum class Need : std::uint8_t;

// The nodes and boards a selection shows.
class Shown {
  public:
    // How much of a node and its subtree is shown.
    enum class Part : std::uint8_t { none, some, whole };

    // Everything.
    Shown() = default;

    bool everything() const { return all_; }
    // The root is always shown, so that every printout has its tree.
    Part root() const { return all_ ? Part::whole : root_; }
    // A child's part, given its parent's: a whole subtree needs no look-up.
    Part part(const devtree_node *child, Part parent) const
    {
        if (parent != Part::some)
            return parent;
        auto it = marks_.find(child);
        return it != marks_.end() ? it->second : Part::none;
    }
    // Whether a board's row, list entry or header line is shown: a board of
    // the selected ones that holds a node of the selected classes.
    bool shows_board(const devtree_node *board) const;
    bool shows_board(int num) const;

  private:
    friend Shown select(const devtree_node *, const Selection &, std::vector<std::string> *,
                        enum Need);
    bool all_ = true;
    Part root_ = Part::whole;
    // The part of every shown node whose parent is shown only in part.
    std::unordered_map<const devtree_node *, Part> marks_;
    std::vector<const devtree_node *> boards_;
    std::vector<int> board_nums_;
};

// What a printout asks of a selection: the nodes it shows (and the boards),
// or only which boards it shows (the one-line-a-board printout), which needs
// no more than one node of each board's subtree found; such a selection
// answers shows_board() alone.
enum class Need : std::uint8_t { tree, boards };

// The part of the tree below root that sel shows.  A board given by number or
// label that the tree does not hold is added to unmatched (when given) and
// shows nothing.
Shown select(const devtree_node *root, const Selection &sel,
             std::vector<std::string> *unmatched = nullptr, Need need = Need::tree);

}  // namespace cfgreader

#endif
