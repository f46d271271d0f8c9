// SPDX-License-Identifier: MIT
// The device tree: nodes, their properties in insertion order, and the
// interned node names made from a base and an instance.
//
// Every node the host makes is a node_rec, whose first member is the
// devtree_node the plug-in sees.  The record's own links (last child,
// previous sibling, last property, a name index for long property lists)
// make appending a child or a property, finding a property and detaching a
// node constant-time, so that wide trees stay linear to build and prune.
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "host_internal.h"
#include "host_private.h"

namespace {

using cfghost::detail::same;

// A property list this long gets a name index.
constexpr std::size_t index_from = 16;

// The name index of a long property list: open addressing over the names'
// hashes, so that a look-up or an insertion touches one slot of a flat
// table (and the name itself only when the hash matches), where a chained
// table would also touch a node of its own and a neighbour's.
class prop_index {
  public:
    devtree_prop *find(std::string_view name) const
    {
        if (slots_.empty())
            return nullptr;
        const std::size_t h = hash(name);
        for (std::size_t i = h & mask();; i = (i + 1) & mask()) {
            const Slot &s = slots_[i];
            if (s.prop == nullptr)
                return nullptr;
            if (s.hash == h && s.prop != gone() && name == s.prop->dp_name)
                return s.prop;
        }
    }
    // False when the list has a property of p's name already.
    bool insert(devtree_prop *p)
    {
        if (2 * (used_ + 1) > slots_.size())
            grow();
        const std::size_t h = hash(p->dp_name);
        Slot *free_slot = nullptr;
        for (std::size_t i = h & mask();; i = (i + 1) & mask()) {
            Slot &s = slots_[i];
            if (s.prop == nullptr) {
                if (free_slot == nullptr) {
                    free_slot = &s;
                    ++used_;
                }
                *free_slot = Slot{h, p};
                return true;
            }
            if (s.prop == gone()) {
                if (free_slot == nullptr)
                    free_slot = &s;
            } else if (s.hash == h && std::string_view(p->dp_name) == s.prop->dp_name) {
                return false;
            }
        }
    }
    void erase(devtree_prop *p)
    {
        if (slots_.empty())
            return;
        const std::size_t h = hash(p->dp_name);
        for (std::size_t i = h & mask(); slots_[i].prop != nullptr; i = (i + 1) & mask())
            if (slots_[i].prop == p) {
                slots_[i].prop = gone();
                return;
            }
    }

  private:
    struct Slot {
        std::size_t hash;
        devtree_prop *prop;  // null: never used; gone(): erased
    };
    static devtree_prop *gone()
    {
        static devtree_prop erased{};
        return &erased;
    }
    static std::size_t hash(std::string_view name) { return std::hash<std::string_view>()(name); }
    std::size_t mask() const { return slots_.size() - 1; }
    // Doubles the table (erased slots are dropped on the way).
    void grow()
    {
        std::vector<Slot> old(slots_.empty() ? 64 : 2 * slots_.size());
        old.swap(slots_);
        used_ = 0;
        for (const Slot &s : old)
            if (s.prop != nullptr && s.prop != gone()) {
                std::size_t i = s.hash & mask();
                while (slots_[i].prop != nullptr)
                    i = (i + 1) & mask();
                slots_[i] = s;
                ++used_;
            }
    }

    std::vector<Slot> slots_;
    std::size_t used_ = 0;  // slots not null, erased ones included
};

struct node_rec {
    devtree_node node;  // first, so that a devtree_node * is its node_rec *
    devtree_node *last_child;
    devtree_node *prev_sibling;
    devtree_prop *last_prop;
    std::size_t nprops;
    prop_index *by_name;  // null while the list is short
};

node_rec *rec(devtree_node *n)
{
    return reinterpret_cast<node_rec *>(n);
}

void free_prop(devtree_prop *p)
{
    std::free(p->dp_name);
    std::free(p->dp_value);
    std::free(p);
}

// Recurses into children (nesting is bounded by the description) and loops
// over siblings, so a wide tree never deepens the stack.
void free_subtree(devtree_node *n)
{
    devtree_node *c = n->dt_child;
    while (c != nullptr) {
        devtree_node *next = c->dt_sibling;
        free_subtree(c);
        c = next;
    }
    for (devtree_prop *p = n->dt_props; p != nullptr;) {
        devtree_prop *next = p->dp_next;
        free_prop(p);
        p = next;
    }
    delete rec(n)->by_name;
    std::free(n->dt_name);
    std::free(n->dt_label);
    std::free(n);
}

void detach(devtree_node *n)
{
    devtree_node *parent = n->dt_parent;
    if (parent == nullptr)
        return;
    devtree_node *prev = rec(n)->prev_sibling;
    devtree_node *next = n->dt_sibling;
    if (prev != nullptr)
        prev->dt_sibling = next;
    else
        parent->dt_child = next;
    if (next != nullptr)
        rec(next)->prev_sibling = prev;
    if (rec(parent)->last_child == n)
        rec(parent)->last_child = prev;
    n->dt_parent = nullptr;
    n->dt_sibling = nullptr;
    rec(n)->prev_sibling = nullptr;
}

devtree_node *new_node(devtree_node *parent, const char *name)
{
    auto *r = static_cast<node_rec *>(cfcalloc(sizeof(node_rec)));
    devtree_node *n = &r->node;
    n->dt_name = cfstrdup(name != nullptr ? name : "");
    n->dt_parent = parent;
    return n;
}

devtree_prop *find_prop(devtree_node *n, const char *name)
{
    if (name == nullptr)
        return nullptr;
    if (const prop_index *idx = rec(n)->by_name)
        return idx->find(name);
    for (devtree_prop *p = n->dt_props; p != nullptr; p = p->dp_next)
        if (same(p->dp_name, name))
            return p;
    return nullptr;
}

void index_prop(node_rec *r, devtree_prop *p)
{
    if (r->by_name == nullptr && r->nprops >= index_from) {
        r->by_name = new prop_index;
        for (devtree_prop *q = r->node.dt_props; q != nullptr; q = q->dp_next)
            r->by_name->insert(q);
    } else if (r->by_name != nullptr) {
        r->by_name->insert(p);
    }
}

// Appends p, a new property of a name n does not have, with its texts made.
void append_prop(devtree_node *n, devtree_prop *p)
{
    node_rec *r = rec(n);
    if (r->last_prop != nullptr)
        r->last_prop->dp_next = p;
    else
        n->dt_props = p;
    r->last_prop = p;
    ++r->nprops;
    index_prop(r, p);
}

}  // namespace

namespace cfghost {

devtree_node *new_devtree_root(const char *name)
{
    return new_node(nullptr, name);
}

void free_devtree(devtree_node *root)
{
    if (root == nullptr)
        return;
    detach(root);
    if (root == rootp_cur)
        rootp_cur = nullptr;
    free_subtree(root);
}

bool add_new_prop(devtree_node *n, const char *name, std::string_view value)
{
    node_rec *r = rec(n);
    // A long list is looked up and indexed in one step.
    if (r->by_name == nullptr && find_prop(n, name) != nullptr)
        return false;
    auto *p = static_cast<devtree_prop *>(cfcalloc(sizeof(devtree_prop)));
    p->dp_name = cfstrdup(name);
    p->dp_value = cfstrndup(value.data(), value.size());
    if (r->by_name == nullptr) {
        append_prop(n, p);
        return true;
    }
    if (!r->by_name->insert(p)) {
        free_prop(p);
        return false;
    }
    r->last_prop->dp_next = p;
    r->last_prop = p;
    ++r->nprops;
    return true;
}

std::size_t appended_props(const devtree_node *n)
{
    return rec(const_cast<devtree_node *>(n))->nprops;
}

std::vector<std::string> tree_faults(const devtree_node *root)
{
    constexpr std::size_t enough = 20;
    std::vector<std::string> faults;
    if (root == nullptr)
        return {"no root"};
    auto name = [](const devtree_node *n) { return std::string(n->dt_name ? n->dt_name : "?"); };
    std::unordered_set<const devtree_node *> seen;
    // (node, the parent its links must name): siblings are followed in a loop,
    // children through the stack, so no tree shape deepens the call stack.
    std::vector<std::pair<const devtree_node *, const devtree_node *>> todo{
        {root, root->dt_parent}};
    while (!todo.empty() && faults.size() < enough) {
        auto [first, parent] = todo.back();
        todo.pop_back();
        const devtree_node *prev = nullptr;
        for (const devtree_node *n = first; n != nullptr && faults.size() < enough;
             prev = n, n = n->dt_sibling) {
            if (!seen.insert(n).second) {
                faults.push_back(name(n) + ": reachable twice");
                break;
            }
            if (n->dt_parent != parent)
                faults.push_back(name(n) + ": parent link does not name its parent");
            if (n != root && rec(const_cast<devtree_node *>(n))->prev_sibling != prev)
                faults.push_back(name(n) + ": previous-sibling link is stale");
            if (n->dt_name == nullptr)
                faults.push_back("a node without a name below " +
                                 (parent ? name(parent) : std::string("the top")));
            const devtree_prop *last = nullptr;
            for (const devtree_prop *p = n->dt_props; p != nullptr; p = p->dp_next) {
                if (p->dp_name == nullptr || p->dp_value == nullptr)
                    faults.push_back(name(n) + ": a property without its name or value text");
                last = p;
            }
            if (rec(const_cast<devtree_node *>(n))->last_prop != last)
                faults.push_back(name(n) + ": last-property link is stale");
            if (n->dt_child != nullptr)
                todo.emplace_back(n->dt_child, n);
            else if (rec(const_cast<devtree_node *>(n))->last_child != nullptr)
                faults.push_back(name(n) + ": last-child link names a child it does not have");
            if (n->dt_sibling == nullptr && parent != nullptr && n != root &&
                rec(const_cast<devtree_node *>(parent))->last_child != n)
                faults.push_back(name(parent) + ": last-child link is stale");
        }
    }
    return faults;
}

}  // namespace cfghost

extern "C" {

void devtree_addprop(devtree_node *n, const char *name, const char *value)
{
    if (n == nullptr || name == nullptr)
        return;
    // Values are always texts: an absent value is kept as the empty text.
    const char *v = value != nullptr ? value : "";
    if (devtree_prop *old = find_prop(n, name)) {
        char *copy = cfstrdup(v);  // before the free: value may be the old text
        std::free(old->dp_value);
        old->dp_value = copy;
        return;
    }
    auto *p = static_cast<devtree_prop *>(cfcalloc(sizeof(devtree_prop)));
    p->dp_name = cfstrdup(name);
    p->dp_value = cfstrdup(v);
    append_prop(n, p);
}

devtree_prop *devtree_getprop(devtree_node *n, const char *name)
{
    return n != nullptr ? find_prop(n, name) : nullptr;
}

// Unlinking needs the predecessor, which a singly linked list only gives by a
// scan; properties are rarely deleted, and only the fibre modules do it.
void devtree_delprop(devtree_node *n, devtree_prop *p)
{
    if (n == nullptr || p == nullptr)
        return;
    devtree_prop *prev = nullptr;
    for (devtree_prop **link = &n->dt_props; *link != nullptr; link = &(*link)->dp_next) {
        if (*link == p) {
            *link = p->dp_next;
            node_rec *r = rec(n);
            if (r->last_prop == p)
                r->last_prop = prev;
            --r->nprops;
            if (r->by_name != nullptr)
                r->by_name->erase(p);
            free_prop(p);
            return;
        }
        prev = *link;
    }
}

devtree_node *devtree_getchild(devtree_node *n, const char *name)
{
    for (devtree_node *c = n != nullptr ? n->dt_child : nullptr; c != nullptr; c = c->dt_sibling)
        if (same(c->dt_name, name))
            return c;
    return nullptr;
}

devtree_node *insert_devtree_node(devtree_node *parent, int where, const char *name)
{
    (void)where;  // children are always appended last
    devtree_node *n = new_node(parent, name);
    if (parent != nullptr) {
        node_rec *pr = rec(parent);
        if (pr->last_child != nullptr) {
            pr->last_child->dt_sibling = n;
            rec(n)->prev_sibling = pr->last_child;
        } else {
            parent->dt_child = n;
        }
        pr->last_child = n;
    }
    return n;
}

void remove_devtree(devtree_node *n)
{
    cfghost::free_devtree(n);
}

char *make_devname(const char *base, const char *inst)
{
    std::string s = base != nullptr ? base : "";
    s += '(';
    s += inst != nullptr ? inst : "";
    s += ')';
    return cfghost::detail::intern(s);
}

}  // extern "C"
