/* SPDX-License-Identifier: MIT */
/* Stand-in: the configuration-administration library, as far as the
 * plug-in lists attachment points with it. */
#ifndef MV_CONFIG_ADMIN_H
#define MV_CONFIG_ADMIN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CFG_AP_LOG_ID_LEN 30
#define CFG_AP_PHYS_ID_LEN 1054
#define CFG_AP_CLASS_LEN 12
#define CFG_AP_INFO_LEN 4096
#define CFG_AP_TYPE_LEN 12

#define CFG_FLAG_LIST_ALL 4

/* One list element: texts are NUL-terminated within their fixed widths. */
typedef struct cfg_ap_elem {
    char ap_logical_id[CFG_AP_LOG_ID_LEN];
    char ap_physical_id[CFG_AP_PHYS_ID_LEN];
    char ap_class[CFG_AP_CLASS_LEN];
    int32_t ap_receptacle; /* state code 0..5 */
    int32_t ap_occupant;   /* state code 0..5 */
    int32_t ap_condition;  /* condition code 0..4 */
    int32_t ap_busy;
    int32_t ap_status_time; /* -1 when unknown */
    char ap_info[CFG_AP_INFO_LEN];
    char ap_type[CFG_AP_TYPE_LEN];
} cfg_ap_elem;

/* Lists attachment points.  With no ids every attachment point is listed:
 * on success (0) *list is one malloc'ed block of *count elements that the
 * caller frees with free().  Any other result is a failure; *errstring may
 * then hold a malloc'ed text. */
int config_list_ext(int num_ap_ids, char *const *ap_ids, cfg_ap_elem **list, int *count,
                    const char *options, const char *listopts, char **errstring, int flags);

#ifdef __cplusplus
}
#endif

#endif
