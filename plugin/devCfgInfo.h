/* SPDX-License-Identifier: MIT */
// The attachment-point inventory: one record per attachment point that the
// configuration-administration library lists, and the board map over it.
#ifndef DEVCFGINFO_H
#define DEVCFGINFO_H

#include <cstdint>

extern "C" {

struct cfginfo_item {
    int expnum;   // board number from the logical id ("SB%d" / "IB%d"), else -1
    int slotnum;  // same as expnum
    int instnum;  // component number after "::cpu" / "::pci", else -1
    char *apLogicalId;
    char *apPhysicalId;
    char *apClass;
    char *connStatus;  // receptacle state text
    char *cfgStatus;   // occupant state text
    char *condition;
    int32_t statusTime;  // 0 when the library gives -1
    char *type;
    int busyInd;
    char *info;
};

#define BOARDMAP_SIZE 10

extern cfginfo_item *devcfginfo_list;
extern int devcfginfo_list_len;
extern int boardmap[BOARDMAP_SIZE];
extern const char *const devCfgInfo_state[6];
extern const char *const devCfgInfo_cond[5];

void get_devcfginfo_list(void);
void get_cfginfo_item(cfginfo_item *item, int board);
void init_cfginfo_item_data(cfginfo_item *item);
void free_cfginfo_item_data(cfginfo_item *item);
void clearout(void);
__attribute__((visibility("default"))) void dump_devcfginfo_list(void);

}  // extern "C"

#endif
