// SPDX-License-Identifier: MIT
// Where a node is in a finished tree, as one text.
#include "tree/tree_path.h"

#include <utility>
#include <vector>

namespace cfgreader {

namespace {

void append_escaped(std::string &out, std::string_view text)
{
    for (char c : text) {
        if (c == '\\' || c == '/' || c == '@' || c == '[' || c == '#')
            out += '\\';
        out += c;
    }
}

std::string component_of(const char *name, const char *reg, const char *instance)
{
    std::string c;
    append_escaped(c, name != nullptr ? name : "(null)");
    if (reg != nullptr) {
        c += '@';
        append_escaped(c, reg);
    } else if (instance != nullptr) {
        c += '[';
        append_escaped(c, instance);
        c += ']';
    }
    return c;
}

}  // namespace

const char *last_prop(const devtree_node *n, std::string_view name)
{
    const char *value = nullptr;
    for (const devtree_prop *p = n->dt_props; p != nullptr; p = p->dp_next)
        if (p->dp_name != nullptr && name == p->dp_name)
            value = p->dp_value != nullptr ? p->dp_value : "";
    return value;
}

std::string ComponentNamer::next(const char *name, const char *reg, const char *instance)
{
    std::string c = component_of(name, reg, instance);
    unsigned &count = seen_[c];
    if (++count > 1) {
        c += '#';
        c += std::to_string(count);
    }
    return c;
}

std::string ComponentNamer::next(const devtree_node *child)
{
    return next(child->dt_name, last_prop(child, "reg"), last_prop(child, "instance"));
}

std::string node_path(const devtree_node *n)
{
    std::vector<std::string> parts;
    for (; n != nullptr; n = n->dt_parent) {
        ComponentNamer namer;
        const devtree_node *first = n->dt_parent != nullptr ? n->dt_parent->dt_child : n;
        std::string own;
        for (const devtree_node *s = first; s != nullptr; s = s->dt_sibling) {
            own = namer.next(s);
            if (s == n)
                break;
        }
        parts.push_back(std::move(own));
    }
    std::string path;
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
        path += '/';
        path += *it;
    }
    return path;
}

PathMap paths_of(const devtree_node *root)
{
    PathMap paths;
    if (root == nullptr)
        return paths;
    ComponentNamer top;
    std::string top_path(1, '/');
    top_path += top.next(root);
    paths.emplace(root, std::move(top_path));
    // Iterative, so that a deep tree needs no deep stack.
    std::vector<const devtree_node *> todo{root};
    while (!todo.empty()) {
        const devtree_node *n = todo.back();
        todo.pop_back();
        const std::string &base = paths.at(n);
        ComponentNamer namer;
        for (const devtree_node *c = n->dt_child; c != nullptr; c = c->dt_sibling) {
            paths.emplace(c, base + "/" + namer.next(c));
            todo.push_back(c);
        }
    }
    return paths;
}

}  // namespace cfgreader
