// SPDX-License-Identifier: MIT
// The host's globals and the teardown that returns the whole host to its
// state at start-up: what lives for one pass (refresh.cc) and the
// path-to-instance index that outlives passes.
#include "host_internal.h"
#include "host_private.h"

extern "C" {
char *banner_name = nullptr;
char *platform = nullptr;
char *sys_clock_freq = nullptr;
board_rec *board_list = nullptr;
prom_node *root_node = nullptr;
devtree_node *rootp_cur = nullptr;
char *ptifile = nullptr;
pti_entry **pinfolist = nullptr;
int pti_entries = 0;
h_table *pti_by_ni = nullptr;
h_table *pti_by_nbs = nullptr;
}

namespace cfghost {

void reset()
{
    free_pti_data();
    reset_pass();
}

}  // namespace cfghost
