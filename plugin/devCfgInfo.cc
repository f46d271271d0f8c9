// The attachment-point inventory.
#include "devCfgInfo.h"

extern "C" {
cfginfo_item *devcfginfo_list = nullptr;
int devcfginfo_list_len = 0;
int boardmap[BOARDMAP_SIZE] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
const char *const devCfgInfo_state[6] = {"NONE", "EMPTY", "DISCONNECTED",
                                         "CONNECTED", "UNCONFIGURED", "CONFIGURED"};
const char *const devCfgInfo_cond[5] = {"UNKNOWN", "OK", "FAILING", "FAILED", "UNUSABLE"};
void get_devcfginfo_list(void) {}
void get_cfginfo_item(cfginfo_item *, int) {}
void init_cfginfo_item_data(cfginfo_item *) {}
void free_cfginfo_item_data(cfginfo_item *) {}
void clearout(void) {}
void dump_devcfginfo_list(void) {}
}
