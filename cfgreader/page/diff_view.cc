// SPDX-License-Identifier: MIT
// The later tree with the removed nodes put back, and the drawn parts that
// changed marked.
#include "page/diff_view.h"

#include <cstdio>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "tree/shown_props.h"

namespace cfgreader {

namespace {

using ByPath = std::unordered_map<std::string_view, devtree_node *>;

// The nodes by path; the views point into paths, which must outlive them.
ByPath by_path(const PathMap &paths)
{
    ByPath out;
    out.reserve(paths.size());
    for (const auto &[n, p] : paths)
        out.emplace(p, const_cast<devtree_node *>(n));
    return out;
}

void unlink(devtree_node *n)
{
    devtree_node *parent = n->dt_parent;
    for (devtree_node **at = &parent->dt_child; *at != nullptr; at = &(*at)->dt_sibling)
        if (*at == n) {
            *at = n->dt_sibling;
            break;
        }
    n->dt_sibling = nullptr;
}

// The paths of a subtree moved in, as the earlier tree gave them.  The depth
// is the tree's, which its reader bounds.
void take_paths(const devtree_node *n, const PathMap &from, PathMap &into)
{
    into[n] = from.at(n);
    for (const devtree_node *c = n->dt_child; c != nullptr; c = c->dt_sibling)
        take_paths(c, from, into);
}

// A removed property's place: after the nearest property before it in the
// earlier node that the later node shows, or that was put back before it.
std::optional<std::string> property_after(const devtree_node *earlier, const devtree_node *later,
                                          std::string_view key,
                                          const std::unordered_set<std::string> &put_back)
{
    ShownProps la;
    std::unordered_set<std::string_view> in_later;
    for (const auto &[k, v] : la.of(later))
        in_later.insert(k);
    ShownProps ea;
    std::optional<std::string> after;
    for (const auto &[k, v] : ea.of(earlier)) {
        if (k == key)
            break;
        if (in_later.count(k) != 0 || put_back.count(std::string(k)) != 0)
            after = std::string(k);
    }
    return after;
}

}  // namespace

DiffView put_back_removed(devtree_node *earlier, devtree_node *later,
                          const std::vector<Change> &changes)
{
    DiffView view;
    if (later == nullptr)
        return view;
    view.paths = paths_of(later);
    if (earlier == nullptr)
        return view;
    const PathMap earlier_paths = paths_of(earlier);
    const ByPath in_earlier = by_path(earlier_paths);
    // The later tree's nodes by path, those put back included.
    std::unordered_map<std::string, devtree_node *> in_later;
    in_later.reserve(view.paths.size());
    for (const auto &[n, p] : view.paths)
        in_later.emplace(p, const_cast<devtree_node *>(n));
    std::unordered_map<std::string, std::unordered_set<std::string>> props_put_back;

    for (const Change &c : changes) {
        if (c.op != Change::Op::remove)
            continue;
        if (c.key) {
            auto e = in_earlier.find(c.path);
            auto l = in_later.find(c.path);
            if (e == in_earlier.end() || l == in_later.end())
                continue;
            std::unordered_set<std::string> &done = props_put_back[c.path];
            view.placed.push_back(
                {c.path, *c.key, property_after(e->second, l->second, *c.key, done)});
            done.insert(*c.key);
            continue;
        }
        devtree_node *n = const_cast<devtree_node *>(c.node);
        if (n == nullptr || n->dt_parent == nullptr)
            continue;
        auto parent = in_later.find(earlier_paths.at(n->dt_parent));
        if (parent == in_later.end())
            continue;
        devtree_node *after = nullptr;
        for (devtree_node *s = n->dt_parent->dt_child; s != nullptr && s != n; s = s->dt_sibling)
            if (auto it = in_later.find(earlier_paths.at(s)); it != in_later.end())
                after = it->second;
        unlink(n);
        n->dt_parent = parent->second;
        if (after != nullptr) {
            n->dt_sibling = after->dt_sibling;
            after->dt_sibling = n;
        } else {
            n->dt_sibling = parent->second->dt_child;
            parent->second->dt_child = n;
        }
        take_paths(n, earlier_paths, view.paths);
        in_later.emplace(c.path, n);
        view.placed.push_back(
            {c.path, std::nullopt,
             after != nullptr ? std::optional<std::string>(view.paths.at(after)) : std::nullopt});
    }
    return view;
}

namespace {

void drawn_parts(Group &g, std::unordered_map<std::string, Group *> &out)
{
    for (const auto &[name, value] : g.data)
        if (name == "path")
            out.emplace(value, &g);
    for (auto &c : g.children)
        drawn_parts(*c, out);
}

// A removed part is struck out corner to corner, over what lies on it.
void strike_out(Group &g)
{
    for (const auto &[name, value] : g.data) {
        if (name != "box")
            continue;
        int x = 0, y = 0, w = 0, h = 0;
        if (std::sscanf(value.c_str(), "%d %d %d %d", &x, &y, &w, &h) != 4)
            return;
        g.over.push_back(line(x, y, x + w, y + h, "#b3261e", 3));
        g.over.push_back(line(x, y + h, x + w, y, "#b3261e", 3));
        return;
    }
}

}  // namespace

void mark_changes(Drawing &d, const DiffView &view, const std::vector<Change> &changes)
{
    std::unordered_map<std::string, Group *> drawn;
    drawn_parts(d.root, drawn);
    const ByPath nodes = by_path(view.paths);
    std::unordered_map<Group *, const char *> marks;
    // A node added or removed whole outweighs a change of it.
    auto mark = [&](Group *g, const char *how) {
        auto [it, fresh] = marks.emplace(g, how);
        if (!fresh && std::string_view(how) != "change")
            it->second = how;
    };
    auto mark_if_unmarked = [&](Group *g) { marks.emplace(g, "change"); };
    auto drawn_at = [&](const devtree_node *n) -> Group * {
        auto p = view.paths.find(n);
        if (p == view.paths.end())
            return nullptr;
        auto g = drawn.find(p->second);
        return g != drawn.end() ? g->second : nullptr;
    };
    // The parts a subtree added or removed whole is drawn as: the first drawn
    // node down each branch, which holds the drawn nodes below it.  Recurses
    // as deep as the tree, which its reader bounds.
    auto mark_whole = [&](auto &self, const devtree_node *n, const char *how) -> bool {
        if (Group *g = drawn_at(n)) {
            mark(g, how);
            return true;
        }
        bool any = false;
        for (const devtree_node *c = n->dt_child; c != nullptr; c = c->dt_sibling)
            any = self(self, c, how) || any;
        return any;
    };
    for (const Change &c : changes) {
        const bool whole = !c.key && (c.op == Change::Op::add || c.op == Change::Op::remove);
        auto n = nodes.find(c.path);
        if (n == nodes.end())
            continue;
        const devtree_node *at = n->second;
        const bool drawn_itself =
            whole ? mark_whole(mark_whole, at, c.op == Change::Op::add ? "add" : "remove")
                  : drawn_at(at) != nullptr;
        if (!whole && drawn_itself)
            mark(drawn_at(at), "change");
        if (!drawn_itself)
            for (at = at->dt_parent; at != nullptr; at = at->dt_parent)
                if (Group *g = drawn_at(at)) {
                    mark_if_unmarked(g);
                    break;
                }
        // The board it lies on.
        for (const devtree_node *up = n->second->dt_parent; up != nullptr; up = up->dt_parent)
            if (numbered(up->dt_name, "board")) {
                if (Group *g = drawn_at(up))
                    mark_if_unmarked(g);
                break;
            }
    }
    for (const auto &[g, how] : marks) {
        g->data.emplace_back("change", how);
        if (std::string_view(how) == "remove")
            strike_out(*g);
    }
}

}  // namespace cfgreader
