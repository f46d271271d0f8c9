// The device tree: nodes, their properties in insertion order, and the
// interned node names made from a base and an instance.
#include <cstdlib>
#include <string>

#include "host_internal.h"
#include "host_private.h"

namespace {

using cfghost::detail::same;

void free_prop(devtree_prop *p)
{
    std::free(p->dp_name);
    std::free(p->dp_value);
    std::free(p);
}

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
    std::free(n->dt_name);
    std::free(n->dt_label);
    std::free(n);
}

void detach(devtree_node *n)
{
    devtree_node *parent = n->dt_parent;
    if (parent == nullptr)
        return;
    for (devtree_node **link = &parent->dt_child; *link != nullptr; link = &(*link)->dt_sibling) {
        if (*link == n) {
            *link = n->dt_sibling;
            break;
        }
    }
    n->dt_parent = nullptr;
    n->dt_sibling = nullptr;
}

devtree_node *new_node(devtree_node *parent, const char *name)
{
    auto *n = static_cast<devtree_node *>(cfcalloc(sizeof(devtree_node)));
    n->dt_name = cfstrdup(name != nullptr ? name : "");
    n->dt_parent = parent;
    return n;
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

}  // namespace cfghost

extern "C" {

void devtree_addprop(devtree_node *n, const char *name, const char *value)
{
    if (n == nullptr || name == nullptr)
        return;
    // Values are always texts: an absent value is kept as the empty text.
    const char *v = value != nullptr ? value : "";
    devtree_prop **tail = &n->dt_props;
    for (; *tail != nullptr; tail = &(*tail)->dp_next) {
        if (same((*tail)->dp_name, name)) {
            char *copy = cfstrdup(v);  // before the free: value may be the old text
            std::free((*tail)->dp_value);
            (*tail)->dp_value = copy;
            return;
        }
    }
    auto *p = static_cast<devtree_prop *>(cfcalloc(sizeof(devtree_prop)));
    p->dp_name = cfstrdup(name);
    p->dp_value = cfstrdup(v);
    *tail = p;
}

devtree_prop *devtree_getprop(devtree_node *n, const char *name)
{
    for (devtree_prop *p = n != nullptr ? n->dt_props : nullptr; p != nullptr; p = p->dp_next)
        if (same(p->dp_name, name))
            return p;
    return nullptr;
}

void devtree_delprop(devtree_node *n, devtree_prop *p)
{
    if (n == nullptr || p == nullptr)
        return;
    for (devtree_prop **link = &n->dt_props; *link != nullptr; link = &(*link)->dp_next) {
        if (*link == p) {
            *link = p->dp_next;
            free_prop(p);
            return;
        }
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
        devtree_node **link = &parent->dt_child;
        while (*link != nullptr)
            link = &(*link)->dt_sibling;
        *link = n;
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
