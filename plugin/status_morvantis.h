/* SPDX-License-Identifier: MIT */
// Module state and helpers of the status area (LEDs, memory banks and
// DIMMs) that the unit tests reach; the entry points are in morvantis.h.
#ifndef STATUS_MORVANTIS_H
#define STATUS_MORVANTIS_H

#include <libdevinfo.h>

#include <cstddef>
#include <cstdint>

#include "morvantis.h"

// Size of the status snapshot of the system and its boards.
constexpr std::size_t kstat0_size = 7552;

extern "C" {

// ---- LEDs (status_morvantis) ---------------------------------------------------

// The status snapshot; nothing in the plug-in fills it, so it stays zero
// unless a test writes it through this pointer.
extern unsigned char *const sys_kstat;

// ---- memory banks and DIMMs (status_morvantis_dimm) ------------------------------

// Cursor over the four register values of the controller being decoded;
// null when none were found.
extern MV_EXPORT uint64_t *ma_reg_arr;
// The snapshot and the firmware-property handle of the lookup in progress;
// nil outside a lookup.
extern MV_EXPORT di_node_t di_root_node_mvt;
extern MV_EXPORT di_prom_handle_t ph;

// Logical-bank size in MB and interleave factor of one register; a bank
// whose valid bit is clear is 0 MB.
uint32_t logical_bank_mb(uint64_t reg);
uint32_t logical_bank_interleave(uint64_t reg);

void get_logical_bank_ma_regs(int portid);
void do_devinfo(void);
void walk_dev_tree(di_node_t node, int portid);
void ma_reg_prop(di_node_t node);

}  // extern "C"

#endif
