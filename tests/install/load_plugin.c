/* SPDX-License-Identifier: MIT */
/*
 * Loads the installed plug-in as a reader host does and checks its machine
 * vector: every slot filled but the empty slot 15.  Only the installed
 * headers and the package's plug-in path are used.
 *   load_plugin [PLUGIN]
 * The plug-in binds the host's globals when it loads, so this host defines
 * them (and exports them, like every reader host); the host services it
 * calls are bound lazily and never reached here.
 */
#include <dlfcn.h>
#include <stdio.h>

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

int pticmp_di(const void *a, const void *b)
{
    (void)a;
    (void)b;
    return 0;
}

int main(int argc, char **argv)
{
    const char *path = argc > 1 ? argv[1] : CFGMORVANTIS_PLUGIN;
    void *handle = dlopen(path, RTLD_LAZY | RTLD_LOCAL);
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
