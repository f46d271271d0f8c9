/* SPDX-License-Identifier: MIT */
// What a run of the host program uses to set the host's services up for a
// pass and to release them: the firmware cursor, the storage arrays, the
// exit note, the end of a pass and of the whole host.
#ifndef CFGHOST_SETUP_H
#define CFGHOST_SETUP_H

#include <string>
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
const mvsim::PromNode *firmware_node_of(const prom_node *pn);  // the node dump_node read

// ---- storage arrays -------------------------------------------------------------
// The arrays find_storage_by_prop knows and what check_velmor_status answers.
void set_storage(const std::vector<mvsim::Storage> &arrays, bool velmor);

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

}  // namespace cfghost

#endif
