/* SPDX-License-Identifier: MIT */
/* The interconnect statistics reader: the links of the link interface chips
 * (klis) and the routes that the interconnect driver "klrsm" publishes as
 * named kernel statistics.  Every operation opens and closes its own
 * statistics handle; lists handed back belong to the caller (free()). */
#ifndef MV_KSTAT_UTILS_H
#define MV_KSTAT_UTILS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KSTAT_UTILS_EXPORT __attribute__((visibility("default")))

#define KLI_MEMBER_NAME_LEN 28
#define ROUTE_MAX_KLIS 4
#define ROUTE_MAX_LINKS 4

/* One link of a chip.  A statistic that the chip does not publish reads -1. */
typedef struct kli_link {
    int32_t controller_id;
    int32_t local_portid;
    int32_t local_link;
    int32_t remote_cnode_id;
    int32_t remote_wnode_id;
    int32_t remote_portid;
    int32_t remote_link;
    int32_t link_state;
    int32_t valid; /* 0: valid */
    int32_t error_limit;
    int32_t err_takedowns;
    int32_t cfg_takedowns;
    int32_t failed_bringups;
    int32_t max_link_errors;
    int32_t avg_link_errors;
    int32_t auto_shutdown;
    /* Route through which the link was found; left zero by get_kli_links. */
    char member_name[KLI_MEMBER_NAME_LEN];
} kli_link;

/* One chip; portid and controller_id are -1 until known. */
typedef struct kli_portid {
    int32_t instance;
    int32_t portid;
    int32_t controller_id;
} kli_portid;

/* One route: chip arrays indexed by chip, link arrays by chip and link. */
typedef struct route_info {
    int32_t config_version;
    int32_t route_type;
    int32_t num_klis;
    int32_t num_stripes;
    int32_t num_changes;
    int32_t portid[ROUTE_MAX_KLIS];
    int32_t numhops[ROUTE_MAX_KLIS];
    int32_t numlinks[ROUTE_MAX_KLIS];
    int32_t linkid[ROUTE_MAX_KLIS][ROUTE_MAX_LINKS];
    int32_t nodeid[ROUTE_MAX_KLIS][ROUTE_MAX_LINKS];
    int32_t gnid[ROUTE_MAX_KLIS][ROUTE_MAX_LINKS];
} route_info;

/* The links in use of the chip at `instance`, which must serve `controller_id`.
 * Returns their number (the list in *links only when >= 1); 0 when the chip
 * uses none or the statistics facility cannot be opened; -1 on failure. */
KSTAT_UTILS_EXPORT int get_kli_links(int instance, int controller_id, kli_link **links);

/* Fills *route from the route set of the controller and member.  Entries
 * beyond the counts read keep what the caller had.  Returns 0 or -1. */
KSTAT_UTILS_EXPORT int get_route(int controller, const char *member, route_info *route);

/* The links that one route uses.  Returns their number (the list null when
 * 0), or -1. */
KSTAT_UTILS_EXPORT int get_route_links(int controller, const char *member, kli_link **links);

/* The links of every route set.  Returns their number (the list null when
 * none), or -1 when the statistics facility cannot be opened. */
KSTAT_UTILS_EXPORT int get_all_route_links(kli_link **links);

/* Every chip with its instance, port id and controller.  Returns their
 * number; 0 when there is none (*list untouched) or when a chip cannot be
 * read again (*list null); -1 when the facility cannot be opened or memory
 * runs out. */
KSTAT_UTILS_EXPORT int fetch_rsm_kli_portids(kli_portid **list);

/* The reader's diagnostic sink: every message is discarded. */
KSTAT_UTILS_EXPORT void log_message(const char *msg);

#ifdef __cplusplus
}
#endif

#endif
