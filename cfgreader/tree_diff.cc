// SPDX-License-Identifier: MIT
#include "tree_diff.h"

#include <cstring>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "json_out.h"
#include "output.h"
#include "tree_path.h"

namespace cfgreader {

namespace {

// Compared as present or absent only.
constexpr std::string_view address_prop = "bank-status";

// A visible child with its path component and the part of it the selection shows. That part goes
// on to the comparison of its own children, or into the change record when just one tree has the
// child.
struct Child {
    const devtree_node *node;
    std::string component;
    Shown::Part part;
};

// The children a selection shows, each named as the whole tree names it.
std::vector<Child> children_of(const devtree_node *n, const Shown &shown, Shown::Part part)
{
    // The namer counts hidden children too. With two siblings "ac" of which the first is left out,
    // the second is still "ac#2", so a path means the same node whatever is selected.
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

// A missing label and an empty one stay distinct, so going from none to "" counts as a relabel.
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
        // An added node lies in the later tree and takes that tree's selection; a removed one
        // takes the earlier tree's. The printout needs the matching pair to show the subtree.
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
        // The keys are views of the component strings in ca, so ca must not grow or change while
        // the index is in use.
        std::unordered_map<std::string_view, std::size_t> index_a;
        index_a.reserve(ca.size());
        for (std::size_t i = 0; i < ca.size(); ++i)
            index_a.emplace(ca[i].component, i);
        // Matches are marked before anything is written, since a child may have moved. With a, b
        // before and b, a now, reaching b passes over a, which must already be known as matched or
        // it would be reported as removed.
        std::vector<bool> matched(ca.size(), false);
        for (const Child &c : cb)
            if (auto it = index_a.find(c.component); it != index_a.end())
                matched[it->second] = true;
        // A removed child goes out just before the first later child that
        // followed it in the earlier tree; the rest go out at the end.
        std::size_t next_a = 0;
        // Reports the unmatched earlier children from next_a up to end. As next_a moves forward
        // and does not go back, a removed child is reported once.
        auto removed_before = [&](std::size_t end) {
            for (; next_a < end; ++next_a)
                if (!matched[next_a])
                    node_removed(ca[next_a].node, path + "/" + ca[next_a].component,
                                 ca[next_a].part);
        };
        // With a, b, c, d before and a, c, e now: a moves next_a to 1; c, at index 2, first sends
        // out b as removed and moves it to 3; e is added; the closing call then removes d.
        for (const Child &c : cb) {
            auto it = index_a.find(c.component);
            if (it == index_a.end()) {
                node_added(c.node, path + "/" + c.component, c.part);
                continue;
            }
            // A child that now comes later than one it used to precede lies behind next_a. It is
            // still compared, but a change of order alone makes no record.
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
    // Null stands for the whole tree. Another selection is kept by address, so it has to outlive
    // the change list.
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

// Two null trees give an empty list. With one tree null, the other is a single add or remove
// record.
std::vector<Change> diff_trees(const devtree_node *from, const devtree_node *to,
                               const Shown &from_shown, const Shown &to_shown)
{
    std::vector<Change> out;
    Differ d(out, from_shown, to_shown);
    // A fresh namer for each root means neither gets a "#K" suffix, so the two components can be
    // compared directly.
    std::string pa = from != nullptr ? "/" + ComponentNamer().next(from) : "";
    std::string pb = to != nullptr ? "/" + ComponentNamer().next(to) : "";
    if (from != nullptr && to != nullptr && pa == pb) {
        d.common(from, to, pa, from_shown.root(), to_shown.root());
        return out;
    }
    // Roots with different components are not matched: the whole earlier tree goes out as one
    // record and the whole later tree comes in as another.
    if (from != nullptr)
        d.node_removed(from, pa, from_shown.root());
    if (to != nullptr)
        d.node_added(to, pb, to_shown.root());
    return out;
}

namespace {

// A changed property and a relabel share "~"; in the text the word "label" after the path tells
// them apart.
const char *op_sign(Change::Op op)
{
    switch (op) {
    case Change::Op::add:
        return "+";
    case Change::Op::remove:
        return "-";
    default:
        return "~";
    }
}

const char *op_name(Change::Op op)
{
    switch (op) {
    case Change::Op::add:
        return "add";
    case Change::Op::remove:
        return "remove";
    case Change::Op::change:
        return "change";
    default:
        return "relabel";
    }
}

// A missing value is written without quotes, which keeps it apart from a label whose text is
// "(none)".
void append_quoted(std::string &line, const std::optional<std::string> &v)
{
    if (!v) {
        line += "(none)";
        return;
    }
    line += '"';
    line += escaped(*v);
    line += '"';
}

}  // namespace

void print_diff_text(Sink &out, const std::vector<Change> &changes)
{
    for (const Change &c : changes) {
        if (out.failed())
            return;
        std::string line = op_sign(c.op);
        line += ' ';
        line += escaped(c.path);
        // A relabel carries no key, so it is picked out by its op. Of the other records, those
        // without a key are whole nodes and end after the path: "+ /system/ac#2".
        if (c.op == Change::Op::relabel) {
            line += ": label ";
            append_quoted(line, c.old_value);
            line += " -> ";
            append_quoted(line, c.new_value);
        } else if (c.key) {
            line += ": ";
            line += escaped(*c.key);
            line += '=';
            if (c.op == Change::Op::change) {
                append_quoted(line, c.old_value);
                line += " -> ";
                append_quoted(line, c.new_value);
            } else {
                append_quoted(line, c.op == Change::Op::add ? c.new_value : c.old_value);
            }
        }
        line += '\n';
        out.put(line);
    }
}

void print_diff_json(Sink &out, const std::string &from, const std::string &to,
                     const std::vector<Change> &changes)
{
    JsonWriter w(out, true);
    // Key, old and new are written for each change, with null where the record has no value, so
    // the objects keep the same leading members.
    auto text_or_null = [&w](const std::optional<std::string> &v) {
        if (v)
            w.text(*v);
        else
            w.raw("null");
    };
    w.raw('{');
    w.key(1, "version", true);
    w.raw('1');
    w.key(1, "from", false);
    w.text(from);
    w.key(1, "to", false);
    w.text(to);
    w.key(1, "changes", false);
    bool first = true;
    for (const Change &c : changes) {
        if (w.failed())
            break;
        w.item(first, 2);
        w.raw('{');
        w.key(3, "op", true);
        w.text(op_name(c.op));
        w.key(3, "path", false);
        w.text(c.path);
        w.key(3, "key", false);
        text_or_null(c.key);
        w.key(3, "old", false);
        text_or_null(c.old_value);
        w.key(3, "new", false);
        text_or_null(c.new_value);
        // Node records alone carry a subtree. Without a stored selection it is written whole,
        // otherwise as far as the selection and part show it.
        if (c.node != nullptr) {
            w.key(3, "node", false);
            if (c.shown != nullptr)
                w.node(c.node, 3, c.path, *c.shown, c.part);
            else
                w.node(c.node, 3, c.path);
        }
        w.close(2);
        w.raw('}');
    }
    // A failed writer leaves the loop early, and the closing steps below still run.
    w.end_array(first, 1);
    w.close(0);
    w.raw("}\n");
    w.drain();
}

}  // namespace cfgreader
