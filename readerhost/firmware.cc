// SPDX-License-Identifier: MIT
// The firmware cursor over the simulated machine's "prom" tree, the property
// dump into prom_node records, the searches over those records, and their
// release.
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "host_internal.h"
#include "host_private.h"

namespace {

struct FwEntry {
    const mvsim::PromNode *node;
    int first_child;   // 0: none
    int next_sibling;  // 0: none
};

struct Cursor {
    std::vector<FwEntry> nodes;  // index id - 1, depth-first order
    std::unordered_map<const mvsim::PromNode *, int> ids;
    int at = 0;
};

Cursor &cursor()
{
    static Cursor c;
    return c;
}

bool valid(int id)
{
    return id >= 1 && static_cast<std::size_t>(id) <= cursor().nodes.size();
}

// Numbers n and its subtree from the next free id; returns n's id.
int number(const mvsim::PromNode &n)
{
    Cursor &c = cursor();
    c.nodes.push_back({&n, 0, 0});
    const int id = static_cast<int>(c.nodes.size());
    c.ids.emplace(&n, id);
    int prev = 0;
    for (const mvsim::PromNode &ch : n.children) {
        int cid = number(ch);
        if (prev == 0)
            c.nodes[id - 1].first_child = cid;
        else
            c.nodes[prev - 1].next_sibling = cid;
        prev = cid;
    }
    return id;
}

int move_to(int id)
{
    if (id != 0)
        cursor().at = id;
    return id;
}

prop_buf *make_buf(const unsigned char *data, std::size_t size)
{
    auto *b = static_cast<prop_buf *>(
        cfghost::detail::firmware_alloc(offsetof(prop_buf, pb_data) + size));
    b->pb_size = static_cast<int32_t>(size);
    if (size != 0)
        std::memcpy(b->pb_data, data, size);
    return b;
}

prop_buf *text_buf(const std::string &s)
{
    // The text with its NUL.
    return make_buf(reinterpret_cast<const unsigned char *>(s.c_str()), s.size() + 1);
}

void free_props(prom_prop *pp)
{
    while (pp != nullptr) {
        prom_prop *next = pp->pp_next;
        cfghost::detail::firmware_free(pp->pp_name);
        cfghost::detail::firmware_free(pp->pp_value);
        std::free(pp);
        pp = next;
    }
}

bool name_is(prom_node *pn, const char *prop, const char *want)
{
    prom_prop *pp = find_prop(pn, prop);
    return pp != nullptr && pp->pp_value != nullptr &&
           cfghost::detail::buf_text(pp->pp_value) == want;
}

// pn and its later siblings, each followed by its subtree, in pre-order.
prom_node *search(prom_node *pn, const char *prop, const char *want)
{
    for (; pn != nullptr; pn = pn->pn_sibling) {
        if (name_is(pn, prop, want))
            return pn;
        if (prom_node *r = search(pn->pn_child, prop, want))
            return r;
    }
    return nullptr;
}

// Whether pn is one of parent's children.
bool among_children(const prom_node *pn, const prom_node *parent)
{
    for (const prom_node *c = parent != nullptr ? parent->pn_child : nullptr; c != nullptr;
         c = c->pn_sibling)
        if (c == pn)
            return true;
    return false;
}

// Gathers every record reachable from pn through children and siblings; a
// record reached twice is released once.
void collect(prom_node *pn, std::unordered_set<prom_node *> &seen, std::vector<prom_node *> &order)
{
    std::vector<prom_node *> todo{pn};
    while (!todo.empty()) {
        prom_node *p = todo.back();
        todo.pop_back();
        if (p == nullptr || !seen.insert(p).second)
            continue;
        order.push_back(p);
        todo.push_back(p->pn_sibling);
        todo.push_back(p->pn_child);
    }
}

void release(const std::vector<prom_node *> &order)
{
    for (prom_node *p : order) {
        free_props(p->pn_props);
        std::free(p);
    }
}

}  // namespace

namespace cfghost {

void set_firmware(const mvsim::PromNode *root)
{
    detail::clear_cursor();
    if (root != nullptr)
        number(*root);
}

int firmware_root_id()
{
    return move_to(cursor().nodes.empty() ? 0 : 1);
}

const mvsim::PromNode *firmware_node(int id)
{
    return valid(id) ? cursor().nodes[id - 1].node : nullptr;
}

const mvsim::PromNode *firmware_node_of(const prom_node *pn)
{
    if (pn == nullptr || pn->pn_spare == nullptr)
        return nullptr;
    // Only nodes of the current tree are answered, so a stale record gives null.
    auto *n = static_cast<const mvsim::PromNode *>(pn->pn_spare);
    return cursor().ids.count(n) != 0 ? n : nullptr;
}

void free_prom_tree(prom_node *pn)
{
    std::unordered_set<prom_node *> seen;
    std::vector<prom_node *> order;
    collect(pn, seen, order);
    release(order);
}

void free_board_list()
{
    std::unordered_set<prom_node *> seen;
    std::vector<prom_node *> order;
    for (board_rec *b = board_list; b != nullptr; b = b->br_next)
        collect(b->br_nodes, seen, order);
    release(order);
    while (board_list != nullptr) {
        board_rec *next = board_list->br_next;
        std::free(board_list->br_type_name);
        std::free(board_list);
        board_list = next;
    }
}

namespace detail {

void clear_cursor()
{
    Cursor &c = cursor();
    c.nodes.clear();
    c.ids.clear();
    c.at = 0;
}

// The firmware tree and the board lists together, so that a record that
// both reach is released once.
void free_firmware_and_boards()
{
    std::unordered_set<prom_node *> seen;
    std::vector<prom_node *> order;
    collect(root_node, seen, order);
    for (board_rec *b = board_list; b != nullptr; b = b->br_next)
        collect(b->br_nodes, seen, order);
    release(order);
    root_node = nullptr;
    for (board_rec *b = board_list; b != nullptr; b = b->br_next)
        b->br_nodes = nullptr;
    free_board_list();
}

}  // namespace detail
}  // namespace cfghost

extern "C" {

int child(int id)
{
    return valid(id) ? move_to(cursor().nodes[id - 1].first_child) : 0;
}

int next(int id)
{
    return valid(id) ? move_to(cursor().nodes[id - 1].next_sibling) : 0;
}

void dump_node(prom_node *pn)
{
    const Cursor &c = cursor();
    if (pn == nullptr || !valid(c.at))
        return;
    const mvsim::PromNode *fw = c.nodes[c.at - 1].node;
    // A second dump of the same record replaces its list rather than leaking it.
    free_props(pn->pn_props);
    pn->pn_props = nullptr;
    pn->pn_spare = const_cast<mvsim::PromNode *>(fw);

    prom_prop **tail = &pn->pn_props;
    auto append = [&tail](prop_buf *name, prop_buf *value) {
        auto *pp = static_cast<prom_prop *>(cfcalloc(sizeof(prom_prop)));
        pp->pp_name = name;
        pp->pp_value = value;
        *tail = pp;
        tail = &pp->pp_next;
    };
    // Name before value, each in a statement of its own: the order the values
    // are made fixes their addresses, and the order of arguments is the
    // compiler's.
    if (fw->name) {
        prop_buf *name = text_buf("name");
        append(name, text_buf(*fw->name));
    }
    for (const auto &[name, value] : fw->props) {
        if (value.size() > static_cast<std::size_t>(INT32_MAX))
            continue;  // cannot be described by a 32-bit size
        prop_buf *name_buf = text_buf(name);
        append(name_buf, make_buf(value.data(), value.size()));
    }
}

prom_prop *find_prop(prom_node *pn, const char *name)
{
    if (pn == nullptr || name == nullptr)
        return nullptr;
    for (prom_prop *pp = pn->pn_props; pp != nullptr; pp = pp->pp_next)
        if (pp->pp_name != nullptr && cfghost::detail::buf_text(pp->pp_name) == name)
            return pp;
    return nullptr;
}

prom_node *dev_find_node(prom_node *pn, const char *name)
{
    return name != nullptr ? search(pn, "name", name) : nullptr;
}

prom_node *dev_find_type(prom_node *pn, const char *type)
{
    return type != nullptr ? search(pn, "device_type", type) : nullptr;
}

prom_node *dev_next_node(prom_node *pn, const char *name)
{
    if (pn == nullptr || name == nullptr)
        return nullptr;
    if (prom_node *r = search(pn->pn_child, "name", name))
        return r;
    // Then what follows pn in the depth-first order: its later siblings, then
    // those of every ancestor that holds it among its children.  A board's
    // nodes are no longer among their firmware parent's children, so the
    // search never leaves the board.
    for (prom_node *n = pn; n != nullptr; n = n->pn_parent) {
        if (prom_node *r = search(n->pn_sibling, "name", name))
            return r;
        if (!among_children(n, n->pn_parent))
            break;
    }
    return nullptr;
}

}  // extern "C"
