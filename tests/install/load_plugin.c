/* SPDX-License-Identifier: MIT */
/*
 * Loads the installed plug-in as a reader host does and checks its machine
 * vector: every slot filled but the empty slot 15.  Only the installed
 * headers and the package's plug-in path are used.
 *   load_plugin [PLUGIN]
 * A host supplies every global and service that <cfgmorvantis/cfghost.h>
 * declares, and exports them (-rdynamic) before it opens the plug-in: the
 * plug-in binds them from the program, all at once when it is loaded with
 * RTLD_NOW (or under LD_BIND_NOW=1, or a build hardened with -z now).  This
 * host never runs a slot, so no service is ever called: each has a trivial
 * body that stands for the host's own.
 */
#define _POSIX_C_SOURCE 200809L
#include <dlfcn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cfgmorvantis/machvec.h>

char *banner_name;
char *platform;
char *sys_clock_freq;
board_rec *board_list;
prom_node *root_node;
devtree_node *rootp_cur;
char *ptifile;
pti_entry **pinfolist;
int pti_entries;
h_table *pti_by_ni;
h_table *pti_by_nbs;

/* ---- device tree: this host builds none */

void devtree_addprop(devtree_node *n, const char *name, const char *value)
{
    (void)n;
    (void)name;
    (void)value;
}

devtree_prop *devtree_getprop(devtree_node *n, const char *name)
{
    (void)n;
    (void)name;
    return NULL;
}

void devtree_delprop(devtree_node *n, devtree_prop *p)
{
    (void)n;
    (void)p;
}

devtree_node *devtree_getchild(devtree_node *n, const char *name)
{
    (void)n;
    (void)name;
    return NULL;
}

devtree_node *insert_devtree_node(devtree_node *parent, int where, const char *name)
{
    (void)parent;
    (void)where;
    (void)name;
    return NULL;
}

void remove_devtree(devtree_node *n)
{
    (void)n;
}

char *make_devname(const char *base, const char *inst)
{
    (void)base;
    (void)inst;
    return NULL;
}

/* ---- firmware tree: empty, the cursor on no node */

prom_prop *find_prop(prom_node *pn, const char *name)
{
    (void)pn;
    (void)name;
    return NULL;
}

prom_node *dev_find_node(prom_node *pn, const char *name)
{
    (void)pn;
    (void)name;
    return NULL;
}

prom_node *dev_find_type(prom_node *pn, const char *type)
{
    (void)pn;
    (void)type;
    return NULL;
}

prom_node *dev_next_node(prom_node *pn, const char *name)
{
    (void)pn;
    (void)name;
    return NULL;
}

int child(int id)
{
    (void)id;
    return 0;
}

int next(int id)
{
    (void)id;
    return 0;
}

void dump_node(prom_node *pn)
{
    pn->pn_props = NULL;
}

board_rec *find_board(int num)
{
    (void)num;
    return NULL;
}

board_rec *insert_board(int num)
{
    (void)num;
    return NULL;
}

/* ---- allocation and small helpers */

void *cfcalloc(size_t size)
{
    return calloc(1, size);
}

char *cfstrdup(const char *s)
{
    return s != NULL ? strdup(s) : NULL;
}

char *cfstrndup(const char *s, size_t n)
{
    return strndup(s, n);
}

void cfbzero(void *p, size_t n)
{
    memset(p, 0, n);
}

char *itoa(int n)
{
    (void)n;
    return NULL;
}

int strinlist(const char *const *list, const char *s)
{
    for (; list != NULL && *list != NULL; ++list)
        if (strcmp(*list, s) == 0)
            return 1;
    return 0;
}

/* ---- tables */

h_table *h_create(int capacity)
{
    (void)capacity;
    return NULL;
}

int h_enter(h_table *t, h_key key, void *e, int flags)
{
    (void)t;
    (void)key;
    (void)e;
    (void)flags;
    return 0;
}

void *h_lookup(h_table *t, h_key key)
{
    (void)t;
    (void)key;
    return NULL;
}

void h_destroy(h_table *t)
{
    (void)t;
}

h_key makekey_ni(const char *text, int num)
{
    h_key k = {text, num};
    return k;
}

/* ---- path-to-instance: there is no file */

int read_file(const char *path, file_buf *buf)
{
    (void)path;
    (void)buf;
    return 0;
}

void clear_pti_flags(void) {}

void free_pti_data(void) {}

int pticmp_di(const void *a, const void *b)
{
    (void)a;
    (void)b;
    return 0;
}

/* ---- storage arrays: none */

storage_info *find_storage_by_prop(const char *machine, const char *platform_name)
{
    (void)machine;
    (void)platform_name;
    return NULL;
}

int check_velmor_status(void)
{
    return 0;
}

void attach_velmor(devtree_node *n, const char *path)
{
    (void)n;
    (void)path;
}

/* ---- errors */

int _error(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    fputs("load_plugin: ", stderr);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
    return 1;
}

void _error2(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    fputs("load_plugin: ", stderr);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
}

void do_exit(int status)
{
    exit(status);
}

int main(int argc, char **argv)
{
    const char *path = argc > 1 ? argv[1] : CFGMORVANTIS_PLUGIN;
    void *handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle == NULL) {
        fprintf(stderr, "load_plugin: %s\n", dlerror());
        return 1;
    }
    machinevec_fn *vec = (machinevec_fn *)dlsym(handle, "machinevec");
    if (vec == NULL) {
        fprintf(stderr, "load_plugin: %s: no machinevec\n", path);
        return 1;
    }
    int filled = 0;
    for (int slot = MV_MATCH_PLATFORM; slot <= MACHINEVEC_SLOTS; ++slot) {
        if ((vec[slot - 1] != NULL) != (slot != MV_EMPTY_15)) {
            fprintf(stderr, "load_plugin: %s: slot %d %s\n", path, slot,
                    vec[slot - 1] != NULL ? "filled" : "empty");
            return 1;
        }
        filled += vec[slot - 1] != NULL;
    }
    printf("%s: machinevec with %d of %d slots\n", path, filled, MACHINEVEC_SLOTS);
    dlclose(handle);
    return 0;
}
