/* SPDX-License-Identifier: MIT */
/* Stand-in: the kernel statistics library, as far as the plug-in reads the
 * named statistics of the interconnect driver with it. */
#ifndef MV_KSTAT_H
#define MV_KSTAT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KSTAT_STRLEN 31 /* 30 characters and a NUL */

#define KSTAT_TYPE_NAMED 1 /* ks_data is an array of kstat_named_t */

#define KSTAT_DATA_INT32 1

typedef int kid_t;

/* One named statistic. */
typedef struct kstat_named {
    char name[KSTAT_STRLEN];
    unsigned char data_type; /* KSTAT_DATA_* */
    union {
        char c[16];
        int32_t i32;
        uint32_t ui32;
        int64_t i64;
        uint64_t ui64;
    } value;
} kstat_named_t;

/* One statistics set of the chain.  ks_data is null until the set is read
 * and stays null for a set that carries no data. */
typedef struct kstat {
    char ks_module[KSTAT_STRLEN];
    int ks_instance;
    char ks_name[KSTAT_STRLEN];
    char ks_class[KSTAT_STRLEN];
    unsigned char ks_type; /* KSTAT_TYPE_* */
    void *ks_data;
    unsigned int ks_ndata; /* number of entries */
    size_t ks_data_size;   /* bytes of ks_data */
    struct kstat *ks_next;
} kstat_t;

/* The control handle: the chain of every set, in chain order. */
typedef struct kstat_ctl {
    kid_t kc_chain_id;
    kstat_t *kc_chain;
} kstat_ctl_t;

/* Opens a handle on the statistics facility, or null when there is none. */
kstat_ctl_t *kstat_open(void);

/* The set of the chain with exactly this module, instance and name, or null. */
kstat_t *kstat_lookup(kstat_ctl_t *kc, const char *module, int instance, const char *name);

/* Reads the set's current values into its own data area and, when buf is
 * not null, copies them into buf (ks_data_size bytes).  Returns the chain id,
 * or -1 on failure. */
kid_t kstat_read(kstat_ctl_t *kc, kstat_t *ksp, void *buf);

/* Closes the handle and releases its chain.  Returns 0, or -1 for a null one. */
int kstat_close(kstat_ctl_t *kc);

/* Of the stand-in only: the number of handles open and not yet closed. */
int mv_kstat_open_handles(void);

#ifdef __cplusplus
}
#endif

#endif
