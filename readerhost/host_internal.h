/* SPDX-License-Identifier: MIT */
// The reader host's own side of its services: what the host program and the
// tests use to set the services up and to tear them down.  The plug-in sees
// only cfghost.h.
#ifndef CFGHOST_INTERNAL_H
#define CFGHOST_INTERNAL_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "machine.h"
#include <cfgmorvantis/cfghost.h>

namespace cfghost {

// ---- firmware cursor -------------------------------------------------------
// The firmware tree is the machine's "prom" node.  Ids number its nodes in
// depth-first order from 1 (the root); 0 means none.  The tree must outlive
// the cursor.
void set_firmware(const mvsim::PromNode *root);
int firmware_root_id();  // 1, or 0 without a firmware tree; moves the cursor there
const mvsim::PromNode *firmware_node(int id);                  // null for an unknown id
const mvsim::PromNode *firmware_node_of(const prom_node *pn);  // the node dump_node read

// ---- device tree -------------------------------------------------------------
devtree_node *new_devtree_root(const char *name);
void free_devtree(devtree_node *root);  // root and subtree; detaches it from a parent first
// Appends the property name=value to n unless n has one of that name already
// (false then, and n is as it was): one look-up where devtree_getprop and
// devtree_addprop would make two.
bool add_new_prop(devtree_node *n, const char *name, std::string_view value);
// How many properties the host services appended to n and did not delete:
// each has a name of its own, so a property list of that length holds no
// name twice.
std::size_t appended_props(const devtree_node *n);
// What is wrong with the shape of the tree below root, one text a fault
// (empty when it is sound): parent links, a node reachable twice, the host's
// own tail and sibling links, names and property texts.  The walk is
// iterative and stops after a handful of faults.
std::vector<std::string> tree_faults(const devtree_node *root);

// ---- firmware records ----------------------------------------------------------
void free_prom_tree(prom_node *pn);  // pn, its children and later siblings
void free_board_list();              // board records and the nodes they hold

// ---- storage arrays -------------------------------------------------------------
// The arrays find_storage_by_prop knows and what check_velmor_status answers.
void set_storage(const std::vector<mvsim::Storage> &arrays, bool velmor);
// Every attach_velmor call since the last reset: node name and path.
const std::vector<std::pair<std::string, std::string>> &velmor_calls();

// ---- hash tables ---------------------------------------------------------------
// How far the keys in a table's index lie from the place their hash names
// (1: at that place).  A table not searched yet gets its index made first.
struct ProbeLengths {
    std::size_t keys = 0, longest = 0, total = 0;
};
ProbeLengths probe_lengths(h_table *t);

// ---- one pass ------------------------------------------------------------------
// Releases what lives for one pass: the banner, platform and clock texts,
// the firmware tree and the board list, the device tree, the path-to-instance
// file name, the texts of make_devname and itoa, the storage arrays, the
// firmware cursor, the firmware values (whose storage is reused from its
// start) and the exit note.  The path-to-instance index stays: the plug-in's
// next successful read replaces it, and a read that gets nothing keeps it.
void reset_pass();
// Hands the device tree over to the caller, who releases it with
// free_devtree; the host then has none (rootp_cur is null).
devtree_node *take_devtree();

// ---- whole host ---------------------------------------------------------------
// Releases every global, table, tree and interned text and returns the host
// to its state at start-up (the firmware cursor included): reset_pass and the
// path-to-instance index.
void reset();

// One line that do_exit writes on standard error, after whatever the plug-in
// reported, should the plug-in end the process before the note is cleared
// (an empty note).
void set_exit_note(std::string note);

// Status that _error returns.
constexpr int error_status = 1;

}  // namespace cfghost

#endif
