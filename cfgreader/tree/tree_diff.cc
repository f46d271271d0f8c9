// SPDX-License-Identifier: MIT
// The changes between two finished trees, by node path.
#include "tree/tree_diff.h"

#include <cstring>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "tree/shown_props.h"
#include "tree/tree_path.h"

namespace cfgreader {

namespace {

// Compared as present or absent only.
constexpr std::string_view address_prop = "bank-status";

struct Child {
    const devtree_node *node;
    std::string component;
    Shown::Part part;
};

// The children a selection shows, each named as the whole tree names it.
std::vector<Child> children_of(const devtree_node *n, const Shown &shown, Shown::Part part)
{
    std::vector<Child> out;
    ComponentNamer namer;
    for (const devtree_node *c = n->dt_child; c != nullptr; c = c->dt_sibling) {
        std::string component = namer.next(c);
        const Shown::Part p = shown.part(c, part);
        if (p != Shown::Part::none)
            out.push_back({c, std::move(component), p});
    }
    return out;
}

std::optional<std::string> label_of(const devtree_node *n)
{
    if (n->dt_label == nullptr)
        return std::nullopt;
    return std::string(n->dt_label);
}

// Recurses with the nesting of the trees, which their readers bound (the
// description loader, the saved-output reader).
class Differ {
  public:
    Differ(std::vector<Change> &out, const Shown &sa, const Shown &sb) : out_(out), sa_(sa), sb_(sb)
    {
    }

    // A selection of everything is not kept: the caller's may be a
    // temporary that ends with the call.
    void node_added(const devtree_node *n, std::string path, Shown::Part part)
    {
        out_.push_back({Change::Op::add, std::move(path), {}, {}, {}, n, kept(sb_), part});
    }
    void node_removed(const devtree_node *n, std::string path, Shown::Part part)
    {
        out_.push_back({Change::Op::remove, std::move(path), {}, {}, {}, n, kept(sa_), part});
    }

    // a and b stand at the same path, shown in the given parts.
    void common(const devtree_node *a, const devtree_node *b, const std::string &path,
                Shown::Part pa, Shown::Part pb)
    {
        own_changes(a, b, path);
        std::vector<Child> ca = children_of(a, sa_, pa), cb = children_of(b, sb_, pb);
        if (ca.empty() && cb.empty())
            return;
        std::unordered_map<std::string_view, std::size_t> index_a;
        index_a.reserve(ca.size());
        for (std::size_t i = 0; i < ca.size(); ++i)
            index_a.emplace(ca[i].component, i);
        std::vector<bool> matched(ca.size(), false);
        for (const Child &c : cb)
            if (auto it = index_a.find(c.component); it != index_a.end())
                matched[it->second] = true;
        // A removed child goes out just before the first later child that
        // followed it in the earlier tree; the rest go out at the end.
        std::size_t next_a = 0;
        auto removed_before = [&](std::size_t end) {
            for (; next_a < end; ++next_a)
                if (!matched[next_a])
                    node_removed(ca[next_a].node, path + "/" + ca[next_a].component,
                                 ca[next_a].part);
        };
        for (const Child &c : cb) {
            auto it = index_a.find(c.component);
            if (it == index_a.end()) {
                node_added(c.node, path + "/" + c.component, c.part);
                continue;
            }
            if (it->second >= next_a) {
                removed_before(it->second);
                next_a = it->second + 1;
            }
            common(ca[it->second].node, c.node, path + "/" + c.component, ca[it->second].part,
                   c.part);
        }
        removed_before(ca.size());
    }

  private:
    static const Shown *kept(const Shown &s) { return s.everything() ? nullptr : &s; }

    static bool same_names(const ShownProps::List &pa, const ShownProps::List &pb)
    {
        if (pa.size() != pb.size())
            return false;
        for (std::size_t i = 0; i < pa.size(); ++i)
            if (pa[i].first != pb[i].first)
                return false;
        return true;
    }

    void own_changes(const devtree_node *a, const devtree_node *b, const std::string &path)
    {
        std::optional<std::string> la = label_of(a), lb = label_of(b);
        if (la != lb)
            out_.push_back({Change::Op::relabel, path, {}, la, lb, nullptr});

        const ShownProps::List &pa = props_a_.of(a);
        const ShownProps::List &pb = props_b_.of(b);
        if (pa.empty() && pb.empty())
            return;
        // The names the same in the same order, as mostly between two states
        // of one domain: compared in step, without an index.
        if (same_names(pa, pb)) {
            for (std::size_t i = 0; i < pb.size(); ++i)
                if (pb[i].first != address_prop && std::strcmp(pa[i].second, pb[i].second) != 0)
                    out_.push_back({Change::Op::change, path, std::string(pb[i].first),
                                    std::string(pa[i].second), std::string(pb[i].second), nullptr});
            return;
        }
        in_a_.clear();
        in_b_.clear();
        for (const auto &[k, v] : pa)
            in_a_.emplace(k, v);
        for (const auto &[k, v] : pb)
            in_b_.emplace(k, v);
        for (const auto &[k, v] : pa)
            if (in_b_.count(k) == 0)
                out_.push_back(
                    {Change::Op::remove, path, std::string(k), std::string(v), {}, nullptr});
        for (const auto &[k, v] : pb) {
            auto it = in_a_.find(k);
            if (it == in_a_.end())
                out_.push_back(
                    {Change::Op::add, path, std::string(k), {}, std::string(v), nullptr});
            else if (k != address_prop && std::strcmp(it->second, v) != 0)
                out_.push_back({Change::Op::change, path, std::string(k), std::string(it->second),
                                std::string(v), nullptr});
        }
    }

    std::vector<Change> &out_;
    const Shown &sa_, &sb_;
    // Reused from node to node: the lists of one node are done with before
    // its children are compared.
    ShownProps props_a_, props_b_;
    std::unordered_map<std::string_view, const char *> in_a_, in_b_;
};

}  // namespace

std::vector<Change> diff_trees(const devtree_node *from, const devtree_node *to,
                               const Shown &from_shown, const Shown &to_shown)
{
    std::vector<Change> out;
    Differ d(out, from_shown, to_shown);
    std::string pa = from != nullptr ? "/" + ComponentNamer().next(from) : "";
    std::string pb = to != nullptr ? "/" + ComponentNamer().next(to) : "";
    if (from != nullptr && to != nullptr && pa == pb) {
        d.common(from, to, pa, from_shown.root(), to_shown.root());
        return out;
    }
    if (from != nullptr)
        d.node_removed(from, pa, from_shown.root());
    if (to != nullptr)
        d.node_added(to, pb, to_shown.root());
    return out;
}

}  // namespace cfgreader
