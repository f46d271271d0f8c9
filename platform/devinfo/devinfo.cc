// SPDX-License-Identifier: MIT
// Stand-in device-information library, answered from the "devinfo" section
// of the current machine.  Each di_init copies the machine's tree into a
// snapshot of its own, so what a caller reads stays as it was taken until it
// releases the snapshot, and a caller that forgets to release one shows up
// in the live count.
#include <libdevinfo.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "machine.h"

// A property of a snapshot: its name (NUL-ended) and its bytes lie in the
// snapshot's one block of texts.  Empty data has no address, as an empty
// copy of the machine's bytes has none.
struct di_prom_prop {
    char *name;
    std::size_t name_size;
    unsigned char *data;
    std::size_t size;
    di_node *owner;
};

struct di_prop {
    char *name;
    std::size_t name_size;
    unsigned char *data;
    std::size_t size;
    di_node *owner;
};

struct di_node {
    char *name = nullptr;
    di_prom_prop *prom_props = nullptr;
    std::size_t prom_count = 0;
    di_prop *props = nullptr;
    std::size_t prop_count = 0;
    di_node *child = nullptr;
    di_node *sibling = nullptr;
};

// A snapshot is made in two passes: the first counts the nodes, properties
// and bytes of the machine's tree, the second fills arrays of exactly that
// size, so a snapshot is a handful of allocations however large the tree.
struct di_snapshot {
    std::vector<di_node> nodes;
    std::vector<di_prom_prop> prom_props;
    std::vector<di_prop> props;
    std::unique_ptr<unsigned char[]> bytes;
    std::size_t used = 0;
};

struct di_prom_handle {
    int unused = 0;
};

namespace {

// Keyed by the root that di_init handed out, so a release is checked before
// anything it points at is read.
std::map<di_node *, di_snapshot *> live_snapshots;
std::set<di_prom_handle *> live_handles;

struct Counts {
    std::size_t nodes = 0, prom_props = 0, props = 0, bytes = 0;
};

// The description's nesting is bounded by the loader, so the recursions of
// both passes are too.
void count_node(const mvsim::DiNode &from, Counts &c)
{
    ++c.nodes;
    c.bytes += from.name.size() + 1;
    c.prom_props += from.prom_props.size();
    c.props += from.props.size();
    for (const auto *list : {&from.prom_props, &from.props})
        for (const mvsim::Prop &p : *list)
            c.bytes += p.first.size() + 1 + p.second.size();
    for (const mvsim::DiNode &ch : from.children)
        count_node(ch, c);
}

char *copy_text(di_snapshot &s, const std::string &t)
{
    auto *at = s.bytes.get() + s.used;
    std::memcpy(at, t.data(), t.size());
    at[t.size()] = '\0';
    s.used += t.size() + 1;
    return reinterpret_cast<char *>(at);
}

unsigned char *copy_bytes(di_snapshot &s, const mvsim::Bytes &b)
{
    if (b.empty())
        return nullptr;
    auto *at = s.bytes.get() + s.used;
    std::memcpy(at, b.data(), b.size());
    s.used += b.size();
    return at;
}

template <typename P>
P *copy_props(di_snapshot &s, std::vector<P> &into, const std::vector<mvsim::Prop> &from,
              di_node *owner)
{
    P *first = into.data() + into.size();
    for (const mvsim::Prop &p : from) {
        char *name = copy_text(s, p.first);
        into.push_back(P{name, p.first.size(), copy_bytes(s, p.second), p.second.size(), owner});
    }
    return first;
}

// Copies the machine's node and its subtree into the space counted for it.
di_node *copy_node(di_snapshot &s, const mvsim::DiNode &from)
{
    di_node &n = s.nodes.emplace_back();
    n.name = copy_text(s, from.name);
    n.prom_props = copy_props(s, s.prom_props, from.prom_props, &n);
    n.prom_count = from.prom_props.size();
    n.props = copy_props(s, s.props, from.props, &n);
    n.prop_count = from.props.size();
    di_node **link = &n.child;
    for (const mvsim::DiNode &c : from.children) {
        *link = copy_node(s, c);
        link = &(*link)->sibling;
    }
    return &n;
}

di_node *take_snapshot(di_snapshot &s, const mvsim::DiNode &root)
{
    Counts c;
    count_node(root, c);
    s.nodes.reserve(c.nodes);
    s.prom_props.reserve(c.prom_props);
    s.props.reserve(c.props);
    s.bytes = std::make_unique<unsigned char[]>(std::max<std::size_t>(1, c.bytes));
    return copy_node(s, root);
}

const mvsim::Devinfo *devinfo()
{
    try {
        return &mvsim::current().devinfo;
    } catch (const std::exception &) {
        return nullptr;
    }
}

// Index of p in its owner's list, for stepping to the next one.
template <typename P> std::size_t index_of(const P *first, const P *p)
{
    return static_cast<std::size_t>(p - first);
}

}  // namespace

extern "C" {

di_node_t di_init(const char *phys_path, unsigned int)
{
    const mvsim::Devinfo *d = devinfo();
    if (d == nullptr) {
        errno = ENXIO;
        return DI_NODE_NIL;
    }
    if (phys_path == nullptr || std::strcmp(phys_path, "/") != 0) {
        errno = EINVAL;
        return DI_NODE_NIL;
    }
    if (d->fail == mvsim::Devinfo::Fail::di_init) {
        errno = ENXIO;
        return DI_NODE_NIL;
    }
    try {
        auto *s = new di_snapshot;
        try {
            di_node *root = take_snapshot(*s, d->root);
            live_snapshots.emplace(root, s);
            return root;
        } catch (...) {
            delete s;
            throw;
        }
    } catch (...) {
        errno = ENOMEM;
        return DI_NODE_NIL;
    }
}

void di_fini(di_node_t root)
{
    // Only the root of a snapshot still live releases it: a node from inside
    // a snapshot, or a second release, is ignored.
    auto it = live_snapshots.find(root);
    if (it == live_snapshots.end())
        return;
    delete it->second;
    live_snapshots.erase(it);
}

di_prom_handle_t di_prom_init(void)
{
    const mvsim::Devinfo *d = devinfo();
    if (d == nullptr || d->fail == mvsim::Devinfo::Fail::di_prom_init) {
        errno = ENXIO;
        return DI_PROM_HANDLE_NIL;
    }
    try {
        auto *h = new di_prom_handle;
        live_handles.insert(h);
        return h;
    } catch (...) {
        errno = ENOMEM;
        return DI_PROM_HANDLE_NIL;
    }
}

void di_prom_fini(di_prom_handle_t ph)
{
    if (live_handles.erase(ph) != 0)
        delete ph;
}

di_node_t di_child_node(di_node_t node)
{
    return node != DI_NODE_NIL ? node->child : DI_NODE_NIL;
}

di_node_t di_sibling_node(di_node_t node)
{
    return node != DI_NODE_NIL ? node->sibling : DI_NODE_NIL;
}

char *di_node_name(di_node_t node)
{
    return node != DI_NODE_NIL ? node->name : nullptr;
}

di_prom_prop_t di_prom_prop_next(di_prom_handle_t ph, di_node_t node, di_prom_prop_t prev)
{
    if (live_handles.count(ph) == 0 || node == DI_NODE_NIL) {
        errno = EINVAL;
        return DI_PROM_PROP_NIL;
    }
    std::size_t next = 0;
    if (prev != DI_PROM_PROP_NIL) {
        if (prev->owner != node)
            return DI_PROM_PROP_NIL;
        next = index_of(node->prom_props, prev) + 1;
    }
    return next < node->prom_count ? &node->prom_props[next] : DI_PROM_PROP_NIL;
}

char *di_prom_prop_name(di_prom_prop_t prop)
{
    return prop != DI_PROM_PROP_NIL ? prop->name : nullptr;
}

int di_prom_prop_data(di_prom_prop_t prop, unsigned char **data)
{
    if (prop == DI_PROM_PROP_NIL || data == nullptr) {
        errno = EINVAL;
        return -1;
    }
    *data = prop->data;
    return static_cast<int>(prop->size);
}

di_prop_t di_prop_next(di_node_t node, di_prop_t prev)
{
    if (node == DI_NODE_NIL) {
        errno = EINVAL;
        return DI_PROP_NIL;
    }
    std::size_t next = 0;
    if (prev != DI_PROP_NIL) {
        if (prev->owner != node)
            return DI_PROP_NIL;
        next = index_of(node->props, prev) + 1;
    }
    return next < node->prop_count ? &node->props[next] : DI_PROP_NIL;
}

char *di_prop_name(di_prop_t prop)
{
    return prop != DI_PROP_NIL ? prop->name : nullptr;
}

int di_prop_lookup_bytes(dev_t, di_node_t node, const char *name, unsigned char **data)
{
    if (node == DI_NODE_NIL || name == nullptr || data == nullptr) {
        errno = EINVAL;
        return -1;
    }
    for (std::size_t i = 0; i < node->prop_count; ++i) {
        const di_prop &p = node->props[i];
        if (std::string_view(p.name, p.name_size) == name) {
            *data = p.data;
            return static_cast<int>(p.size);
        }
    }
    errno = ENXIO;
    return -1;
}

int mv_devinfo_live_snapshots(void)
{
    return static_cast<int>(live_snapshots.size());
}

int mv_devinfo_live_prom_handles(void)
{
    return static_cast<int>(live_handles.size());
}

}  // extern "C"
