// Stand-in device-information library, answered from the "devinfo" section
// of the current machine.  Each di_init copies the machine's tree into a
// snapshot of its own, so what a caller reads stays as it was taken until it
// releases the snapshot, and a caller that forgets to release one shows up
// in the live count.
#include <libdevinfo.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "machine.h"

struct di_prom_prop {
    std::string name;
    mvsim::Bytes data;
    di_node *owner;
};

struct di_prop {
    std::string name;
    mvsim::Bytes data;
    di_node *owner;
};

struct di_node {
    std::string name;
    std::vector<di_prom_prop> prom_props;
    std::vector<di_prop> props;
    di_node *child = nullptr;
    di_node *sibling = nullptr;
};

// The nodes of one snapshot; a deque keeps their addresses while it grows.
struct di_snapshot {
    std::deque<di_node> nodes;
};

struct di_prom_handle {
    int unused = 0;
};

namespace {

// Keyed by the root that di_init handed out, so a release is checked before
// anything it points at is read.
std::map<di_node *, di_snapshot *> live_snapshots;
std::set<di_prom_handle *> live_handles;

template <typename P>
std::vector<P> copy_props(const std::vector<mvsim::Prop> &from, di_node *owner)
{
    std::vector<P> out;
    out.reserve(from.size());
    for (const mvsim::Prop &p : from)
        out.push_back(P{p.first, p.second, owner});
    return out;
}

// Copies the machine's node and its subtree; the description's nesting is
// bounded by the loader, so the recursion is too.
di_node *copy_node(di_snapshot &s, const mvsim::DiNode &from)
{
    di_node &n = s.nodes.emplace_back();
    n.name = from.name;
    n.prom_props = copy_props<di_prom_prop>(from.prom_props, &n);
    n.props = copy_props<di_prop>(from.props, &n);
    di_node **link = &n.child;
    for (const mvsim::DiNode &c : from.children) {
        *link = copy_node(s, c);
        link = &(*link)->sibling;
    }
    return &n;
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
template <typename P> std::size_t index_of(const std::vector<P> &list, const P *p)
{
    return static_cast<std::size_t>(p - list.data());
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
            di_node *root = copy_node(*s, d->root);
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
    return node != DI_NODE_NIL ? node->name.data() : nullptr;
}

di_prom_prop_t di_prom_prop_next(di_prom_handle_t ph, di_node_t node, di_prom_prop_t prev)
{
    if (live_handles.count(ph) == 0 || node == DI_NODE_NIL) {
        errno = EINVAL;
        return DI_PROM_PROP_NIL;
    }
    std::vector<di_prom_prop> &list = node->prom_props;
    std::size_t next = 0;
    if (prev != DI_PROM_PROP_NIL) {
        if (prev->owner != node)
            return DI_PROM_PROP_NIL;
        next = index_of(list, prev) + 1;
    }
    return next < list.size() ? &list[next] : DI_PROM_PROP_NIL;
}

char *di_prom_prop_name(di_prom_prop_t prop)
{
    return prop != DI_PROM_PROP_NIL ? prop->name.data() : nullptr;
}

int di_prom_prop_data(di_prom_prop_t prop, unsigned char **data)
{
    if (prop == DI_PROM_PROP_NIL || data == nullptr) {
        errno = EINVAL;
        return -1;
    }
    *data = prop->data.data();
    return static_cast<int>(prop->data.size());
}

di_prop_t di_prop_next(di_node_t node, di_prop_t prev)
{
    if (node == DI_NODE_NIL) {
        errno = EINVAL;
        return DI_PROP_NIL;
    }
    std::vector<di_prop> &list = node->props;
    std::size_t next = 0;
    if (prev != DI_PROP_NIL) {
        if (prev->owner != node)
            return DI_PROP_NIL;
        next = index_of(list, prev) + 1;
    }
    return next < list.size() ? &list[next] : DI_PROP_NIL;
}

char *di_prop_name(di_prop_t prop)
{
    return prop != DI_PROP_NIL ? prop->name.data() : nullptr;
}

int di_prop_lookup_bytes(dev_t, di_node_t node, const char *name, unsigned char **data)
{
    if (node == DI_NODE_NIL || name == nullptr || data == nullptr) {
        errno = EINVAL;
        return -1;
    }
    for (di_prop &p : node->props)
        if (p.name == name) {
            *data = p.data.data();
            return static_cast<int>(p.data.size());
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
