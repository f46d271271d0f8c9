// SPDX-License-Identifier: MIT
// The part of a finished tree that --board and --class select.
#include "tree/select.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "tree/tree_path.h"

namespace cfgreader {

namespace {

enum class Match : std::uint8_t { is, begins, contains };

struct ClassRule {
    Match match;
    std::string_view name;
    NodeClass cls;
};

// Nodes known by their names, wherever they lie; the first matching row
// decides.  Processors keep their firmware names only where the
// pre-processing did not rename them.
constexpr ClassRule class_rules[] = {
    {Match::begins, "cpu-unit", NodeClass::cpu},
    {Match::contains, "PlexaSPARC", NodeClass::cpu},
    {Match::contains, "Dravik", NodeClass::cpu},
    {Match::begins, "memory-controller", NodeClass::memory},
    {Match::is, "QXAR,memory-controller", NodeClass::memory},
    {Match::begins, "dimm(", NodeClass::memory},
    {Match::begins, "simm-status", NodeClass::memory},
    {Match::begins, "led(", NodeClass::led},
    {Match::begins, "kli(", NodeClass::link},
    {Match::is, "QXAR,kli", NodeClass::link},
    {Match::begins, "paroli(", NodeClass::link},
    {Match::begins, "QXAR,xfb", NodeClass::display},
    {Match::begins, "power_supply", NodeClass::power},
    {Match::begins, "peripheral_PS", NodeClass::power},
    {Match::is, "ac", NodeClass::power},
    {Match::begins, "fan_tray", NodeClass::power},
    {Match::is, "keyswitch", NodeClass::power},
    {Match::is, "central", NodeClass::system},
};

bool matches(Match m, std::string_view name, std::string_view rule)
{
    switch (m) {
    case Match::is:
        return name == rule;
    case Match::begins:
        return name.substr(0, rule.size()) == rule;
    case Match::contains:
        return name.find(rule) != std::string_view::npos;
    }
    return false;
}

bool begins(const char *name, std::string_view prefix)
{
    return name != nullptr && std::string_view(name).substr(0, prefix.size()) == prefix;
}

// Where the children of a node of class c at place where lie.
TreePlace child_place(TreePlace where, NodeClass c)
{
    switch (where) {
    case TreePlace::root:
        return TreePlace::top;
    case TreePlace::outside:
        return TreePlace::outside;
    case TreePlace::top:
        return c == NodeClass::board ? TreePlace::in_slot : TreePlace::outside;
    case TreePlace::in_slot:
    case TreePlace::in_board:
        return TreePlace::in_board;
    }
    return TreePlace::outside;
}

constexpr std::uint32_t bit(NodeClass c)
{
    return 1u << static_cast<unsigned>(c);
}

std::optional<int> decimal(std::string_view text)
{
    int v = 0;
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return v;
}

using Part = Shown::Part;

// Marks the shown part of a subtree, from the leaves up: a node is shown when
// its class is selected or a node below it is shown, and whole when its class
// is selected and all its children are shown whole.  Only the shown children
// of a node shown in part are recorded: below a whole one nothing is looked up.
class Marker {
  public:
    Marker(std::uint32_t mask, std::unordered_map<const devtree_node *, Part> &marks)
        : mask_(mask), marks_(marks)
    {
    }

    // A node's part; only the children in only (when given) can be shown.
    Part node(const devtree_node *n, TreePlace where,
              const std::vector<const devtree_node *> *only = nullptr)
    {
        if (mask_ == 0 && only == nullptr)
            return Part::whole;
        // Siblings often share a name (DIMMs, disks, LEDs): the class of the
        // last name asked is kept.
        NodeClass c;
        if (n->dt_name != nullptr && where == last_where_ && last_name_ != nullptr &&
            std::strcmp(n->dt_name, last_name_) == 0) {
            c = last_class_;
        } else {
            c = class_of(n->dt_name, where);
            last_name_ = n->dt_name;
            last_where_ = where;
            last_class_ = c;
        }
        const bool own = mask_ == 0 || (mask_ & bit(c)) != 0;
        const TreePlace inner = child_place(where, c);
        const std::size_t base = shown_.size();
        bool all = true;
        for (const devtree_node *ch = n->dt_child; ch != nullptr; ch = ch->dt_sibling) {
            Part p = only != nullptr && std::find(only->begin(), only->end(), ch) == only->end()
                         ? Part::none
                         : node(ch, inner);
            if (p != Part::none)
                shown_.emplace_back(ch, p);
            if (p != Part::whole)
                all = false;
        }
        const bool any = shown_.size() > base;
        const Part mine = own ? (all ? Part::whole : Part::some) : any ? Part::some : Part::none;
        if (mine == Part::some)
            for (std::size_t i = base; i < shown_.size(); ++i)
                marks_.emplace(shown_[i].first, shown_[i].second);
        shown_.resize(base);
        return mine;
    }

  private:
    std::uint32_t mask_;  // 0: every class
    std::unordered_map<const devtree_node *, Part> &marks_;
    // The shown children of the nodes on the way down, each node's after its
    // parent's.
    std::vector<std::pair<const devtree_node *, Part>> shown_;
    const char *last_name_ = nullptr;
    TreePlace last_where_ = TreePlace::root;
    NodeClass last_class_ = NodeClass::system;
};

// Whether n or a node below it is of the mask's classes.
bool holds(const devtree_node *n, TreePlace where, std::uint32_t mask)
{
    const NodeClass c = class_of(n->dt_name, where);
    if ((mask & bit(c)) != 0)
        return true;
    const TreePlace inner = child_place(where, c);
    for (const devtree_node *ch = n->dt_child; ch != nullptr; ch = ch->dt_sibling)
        if (holds(ch, inner, mask))
            return true;
    return false;
}

}  // namespace

std::optional<NodeClass> class_named(std::string_view name)
{
    for (std::size_t i = 0; i < class_names.size(); ++i)
        if (class_names[i] == name)
            return static_cast<NodeClass>(i);
    return std::nullopt;
}

std::string class_list()
{
    std::string list;
    for (std::string_view n : class_names) {
        if (!list.empty())
            list += ", ";
        list += n;
    }
    return list;
}

NodeClass class_of(const char *name, TreePlace where)
{
    if ((where == TreePlace::top && begins(name, "slot(")) ||
        (where == TreePlace::in_slot && begins(name, "board(")))
        return NodeClass::board;
    if (name != nullptr) {
        const std::string_view n(name);
        for (const ClassRule &r : class_rules) {
            // Most names start with no rule's first letter.
            if (r.match != Match::contains && (n.empty() || n[0] != r.name[0]))
                continue;
            if (matches(r.match, n, r.name))
                return r.cls;
        }
    }
    return where == TreePlace::in_slot || where == TreePlace::in_board ? NodeClass::io
                                                                       : NodeClass::system;
}

std::optional<int> numbered(const char *name, std::string_view base)
{
    if (name == nullptr)
        return std::nullopt;
    std::string_view v(name);
    if (v.size() < base.size() + 2 || v.substr(0, base.size()) != base || v[base.size()] != '(' ||
        v.back() != ')')
        return std::nullopt;
    return decimal(v.substr(base.size() + 1, v.size() - base.size() - 2));
}

std::vector<BoardNode> board_nodes(const devtree_node *root)
{
    std::vector<BoardNode> boards;
    if (root == nullptr)
        return boards;
    for (const devtree_node *slot = root->dt_child; slot != nullptr; slot = slot->dt_sibling) {
        if (!begins(slot->dt_name, "slot("))
            continue;
        for (const devtree_node *b = slot->dt_child; b != nullptr; b = b->dt_sibling) {
            if (!begins(b->dt_name, "board("))
                continue;
            boards.push_back({numbered(b->dt_name, "board"), slot, b});
        }
    }
    return boards;
}

bool Shown::shows_board(const devtree_node *board) const
{
    return all_ || std::find(boards_.begin(), boards_.end(), board) != boards_.end();
}

bool Shown::shows_board(int num) const
{
    return all_ || std::find(board_nums_.begin(), board_nums_.end(), num) != board_nums_.end();
}

Shown select(const devtree_node *root, const Selection &sel, std::vector<std::string> *unmatched,
             Need need)
{
    Shown s;
    if (!sel.any() || root == nullptr)
        return s;
    s.all_ = false;
    std::uint32_t mask = 0;
    for (NodeClass c : sel.classes)
        mask |= bit(c);

    const std::vector<BoardNode> boards = board_nodes(root);
    std::vector<const devtree_node *> chosen;  // the slots of the boards asked for
    for (const std::string &item : sel.boards) {
        std::optional<int> num = decimal(item);
        bool found = false;
        for (const BoardNode &b : boards) {
            const char *label = last_prop(b.board, "label_name");
            if (num ? b.num == num : label != nullptr && item == label) {
                found = true;
                if (std::find(chosen.begin(), chosen.end(), b.slot) == chosen.end())
                    chosen.push_back(b.slot);
            }
        }
        if (!found && unmatched != nullptr)
            unmatched->push_back(item);
    }

    auto show_board = [&](const BoardNode &b) {
        s.boards_.push_back(b.board);
        if (b.num)
            s.board_nums_.push_back(*b.num);
    };
    if (need == Need::boards) {
        // A board is shown once a node of its subtree is found.
        s.root_ = Part::some;
        for (const BoardNode &b : boards)
            if ((sel.boards.empty() ||
                 std::find(chosen.begin(), chosen.end(), b.slot) != chosen.end()) &&
                (mask == 0 || holds(b.slot, TreePlace::top, mask)))
                show_board(b);
        return s;
    }
    Marker marker(mask, s.marks_);
    s.root_ = std::max(marker.node(root, TreePlace::root, sel.boards.empty() ? nullptr : &chosen),
                       Part::some);
    for (const BoardNode &b : boards)
        if (s.part(b.slot, s.root_) != Part::none)
            show_board(b);
    return s;
}

}  // namespace cfgreader
