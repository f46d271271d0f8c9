/* SPDX-License-Identifier: MIT */
// The reader host's own side of its services: everything the host's modules
// and the tests know of them.  The plug-in sees only cfghost.h; the front
// end's printers see host_tree.h, and the run that sets the host up
// host_setup.h, both of which this holds too.
#ifndef CFGHOST_INTERNAL_H
#define CFGHOST_INTERNAL_H

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "host_setup.h"
#include "host_tree.h"
#include "machine.h"
#include <cfgmorvantis/cfghost.h>

namespace cfghost {

// ---- firmware cursor -------------------------------------------------------
const mvsim::PromNode *firmware_node(int id);  // null for an unknown id

// ---- firmware records ----------------------------------------------------------
void free_prom_tree(prom_node *pn);  // pn, its children and later siblings
void free_board_list();              // board records and the nodes they hold

// ---- storage arrays -------------------------------------------------------------
// Every attach_velmor call since the last reset: node name and path.
const std::vector<std::pair<std::string, std::string>> &velmor_calls();

// ---- hash tables ---------------------------------------------------------------
// How far the keys in a table's index lie from the place their hash names
// (1: at that place).  A table not searched yet gets its index made first.
struct ProbeLengths {
    std::size_t keys = 0, longest = 0, total = 0;
};
ProbeLengths probe_lengths(h_table *t);

// Status that _error returns.
constexpr int error_status = 1;

}  // namespace cfghost

#endif
