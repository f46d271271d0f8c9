/* SPDX-License-Identifier: MIT */
// The interconnect cache: remote-shared-memory controllers and their members
// from the interconnect configuration library, and the routes, link
// interface chips and links from the kernel statistics.  One rebuild fills
// five module tables; the accessors lend them until the next rebuild or
// release.
#ifndef KLIKLRSM_H
#define KLIKLRSM_H

#include <cstdint>

#include "kstat_utils.h"
#include "morvantis.h"

extern "C" {

struct controller_entry {
    int32_t controller_id;
    int32_t config_value;  // low 32 bits of the record's 64-bit value
};

struct kli_entry {
    int32_t controller_id;  // -1 when the chip's statistics named none
    int32_t portid;
    int32_t instance;
    int32_t parolis;  // cached links of the chip that are present
};

struct member_entry {
    int32_t controller_id;
    char name[256];
    int32_t node_id;  // 0 to 255
};

struct link_entry {
    int32_t controller_id;
    int32_t local_portid;
    int32_t local_link;
    int32_t remote_cnode_id;
    int32_t remote_wnode_id;
    int32_t remote_portid;
    int32_t remote_link;
    char status[64];
    char validity[32];
    int32_t err_takedowns;
    int32_t cfg_takedowns;
    int32_t failed_bringups;
    int32_t max_link_errors;
    int32_t avg_link_errors;
};

struct route_entry {
    int32_t controller_id;
    int32_t local_portid;
    int32_t link_id;
    char route_type[64];
    int32_t num_changes;
    char member_name[256];
    int32_t node_id;
    int32_t gnid;
};

// The tables and their counts.  num_klis is -1 when listing the chips failed,
// num_routes -1 when no route could be read; the others are never negative.
extern controller_entry *controller_array;
extern int num_controllers;
extern kli_entry *kli_array;
extern int num_klis;
extern member_entry *member_array;
extern int num_members;
extern link_entry *link_array;
extern int num_links;
extern route_entry *route_array;
extern int num_routes;

// Releases the tables and rebuilds them: 0, or the first non-zero (negative)
// result of the steps.
MV_EXPORT int cache_kli_klrsm_data(void);
MV_EXPORT void free_kli_klrsm_data(void);

// Lend a table through out; the result is its count.
MV_EXPORT int get_controller_data(controller_entry **out);
MV_EXPORT int get_kli_data(kli_entry **out);
MV_EXPORT int get_member_data(member_entry **out);
MV_EXPORT int get_link_data(link_entry **out);
MV_EXPORT int get_route_data(route_entry **out);

// The steps of a rebuild, in their order; outside callers may run them one
// by one.
MV_EXPORT int cache_controller_data(void);
MV_EXPORT int cache_route_data(void);
MV_EXPORT int cache_kli_data(void);
MV_EXPORT int cache_link_data(void);
MV_EXPORT void cache_kli_paroli_data(void);

// The library's fixed path, a fresh copy from cfcalloc.
char *get_library_name(void);

// Status text of a link-state code and route-type text of a route-type code.
const char *link_state_text(int code);
const char *route_type_text(int code);

}  // extern "C"

#endif
