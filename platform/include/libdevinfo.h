/* SPDX-License-Identifier: MIT */
/* Stand-in: the device-information library, as far as the plug-in reads the
 * memory controllers' registers with it.  A snapshot is a tree of nodes, each
 * with firmware properties (read through a firmware-property handle) and
 * driver properties.  Every handle is valid until the snapshot it came from
 * is released with di_fini; data pointers handed out point into the
 * snapshot and share its life. */
#ifndef MV_LIBDEVINFO_H
#define MV_LIBDEVINFO_H

#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct di_node *di_node_t;
typedef struct di_prom_handle *di_prom_handle_t;
typedef struct di_prom_prop *di_prom_prop_t;
typedef struct di_prop *di_prop_t;

#define DI_NODE_NIL ((di_node_t)0)
#define DI_PROM_HANDLE_NIL ((di_prom_handle_t)0)
#define DI_PROM_PROP_NIL ((di_prom_prop_t)0)
#define DI_PROP_NIL ((di_prop_t)0)

/* The snapshot request: the subtree, its minor data and its properties. */
#define DINFOSUBTREE 0x0001u
#define DINFOMINOR 0x0002u
#define DINFOPROP 0x0004u
#define DINFOCPYALL 0xDF07u

/* A driver property lookup that matches the property of any device. */
#define DDI_DEV_T_ANY ((dev_t)-2)

/* A new snapshot of the tree below phys_path ("/" only); its root, or
 * DI_NODE_NIL with errno set. */
di_node_t di_init(const char *phys_path, unsigned int flags);
/* Releases a snapshot that di_init made, with every node of it. */
void di_fini(di_node_t root);

/* A handle for reading firmware properties; DI_PROM_HANDLE_NIL with errno
 * set when the firmware cannot be read. */
di_prom_handle_t di_prom_init(void);
void di_prom_fini(di_prom_handle_t ph);

/* First child, next sibling; DI_NODE_NIL for none. */
di_node_t di_child_node(di_node_t node);
di_node_t di_sibling_node(di_node_t node);
char *di_node_name(di_node_t node);

/* The firmware property after prev (DI_PROM_PROP_NIL: the first one), or
 * DI_PROM_PROP_NIL after the last. */
di_prom_prop_t di_prom_prop_next(di_prom_handle_t ph, di_node_t node, di_prom_prop_t prev);
char *di_prom_prop_name(di_prom_prop_t prop);
/* Points *data at the value bytes and returns their count (-1 on error). */
int di_prom_prop_data(di_prom_prop_t prop, unsigned char **data);

/* The driver property after prev (DI_PROP_NIL: the first one), or
 * DI_PROP_NIL after the last. */
di_prop_t di_prop_next(di_node_t node, di_prop_t prev);
char *di_prop_name(di_prop_t prop);
/* Points *data at the bytes of the node's driver property name and returns
 * their count, or -1 with errno set when the node has no such property. */
int di_prop_lookup_bytes(dev_t dev, di_node_t node, const char *name, unsigned char **data);

/* Stand-in only, for tests: the snapshots and firmware-property handles
 * that are made and not yet released. */
int mv_devinfo_live_snapshots(void);
int mv_devinfo_live_prom_handles(void);

#ifdef __cplusplus
}
#endif

#endif
