/* SPDX-License-Identifier: MIT */
/*
 * The machine vector: the table of entry points through which the reader
 * host reaches a platform plug-in.  The plug-in exports it under the name
 * "machinevec"; the host finds it with dlsym and calls each slot through the
 * function type below.  Slot numbers count from 1; slot 15 is empty.
 */
#ifndef CFGMORVANTIS_MACHVEC_H
#define CFGMORVANTIS_MACHVEC_H

#include "cfghost.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MACHINEVEC_SLOTS 19

/* Slots are stored as plain function pointers and called through these types. */
typedef void (*machinevec_fn)(void);

typedef int (*mv_match_platform_fn)(const char *name);                            /* 1 */
typedef void (*mv_set_platform_fn)(int unsupported);                              /* 2 */
typedef void (*mv_init_platform_fn)(void);                                        /* 3 */
typedef void (*mv_copy_properties_fn)(devtree_node *dn, prom_node *pn);           /* 4 */
typedef void (*mv_assign_instances_fn)(devtree_node *root, int arg);              /* 5 */
typedef void (*mv_find_failed_parts_fn)(long unused);                             /* 6 */
typedef void (*mv_attach_root_info_fn)(devtree_node *root);                       /* 7 */
typedef void (*mv_get_numslots_fn)(void);                                         /* 8 */
typedef void (*mv_process_pti_fn)(long unused);                                   /* 9 */
typedef void (*mv_preprocess_tree_fn)(devtree_node *root);                        /* 10 */
typedef void (*mv_postprocess_tree_fn)(devtree_node *node);                       /* 11 */
typedef prom_node *(*mv_walk_prom_tree_fn)(prom_node *parent, int id, int depth); /* 12 */
typedef void (*mv_show_props_fn)(prom_node *pn, int indent);                      /* 13 */
typedef void (*mv_attach_memory_groups_fn)(long unused1, long unused2);           /* 14 */
typedef void (*mv_set_board_types_fn)(void);                                      /* 16 */
typedef devtree_node *(*mv_attach_pvdata_fn)(devtree_node *node);                 /* 17 */
typedef char *(*mv_get_velmor_port_fn)(char *path);                               /* 18 */
typedef int (*mv_prom_changed_fn)(devtree_node *first);                           /* 19 */

enum machinevec_slot {
    MV_MATCH_PLATFORM = 1,
    MV_SET_PLATFORM = 2,
    MV_INIT_PLATFORM = 3,
    MV_COPY_PROPERTIES = 4,
    MV_ASSIGN_INSTANCES = 5,
    MV_FIND_FAILED_PARTS = 6,
    MV_ATTACH_ROOT_INFO = 7,
    MV_GET_NUMSLOTS = 8,
    MV_PROCESS_PTI = 9,
    MV_PREPROCESS_TREE = 10,
    MV_POSTPROCESS_TREE = 11,
    MV_WALK_PROM_TREE = 12,
    MV_SHOW_PROPS = 13,
    MV_ATTACH_MEMORY_GROUPS = 14,
    MV_EMPTY_15 = 15,
    MV_SET_BOARD_TYPES = 16,
    MV_ATTACH_PVDATA = 17,
    MV_GET_VELMOR_PORT = 18,
    MV_PROM_CHANGED = 19
};

#ifdef __cplusplus
}
#endif

#endif
