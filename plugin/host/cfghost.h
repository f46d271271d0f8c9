/* SPDX-License-Identifier: MIT */
/*
 * Records, services and globals of the configuration reader host that a
 * platform plug-in uses.  The host owns all of them; the plug-in reads the
 * record fields directly and calls the services by name.  The symbols are
 * resolved from the host process when the plug-in is loaded.
 *
 * Ownership: every text and record that the host keeps is allocated with
 * the host's allocators (cfcalloc, cfstrdup, cfstrndup), which are malloc
 * compatible, so a text the plug-in replaces is released with free().
 */
#ifndef CFGMORVANTIS_CFGHOST_H
#define CFGMORVANTIS_CFGHOST_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- device tree ------------------------------------------------------ */

typedef struct devtree_prop {
    char *dp_name;  /* malloc'ed text */
    char *dp_value; /* malloc'ed NUL-terminated text; may be replaced by the plug-in */
    struct devtree_prop *dp_next;
} devtree_prop;

typedef struct devtree_node {
    char *dt_name;          /* malloc'ed text; the plug-in may free and replace it */
    char *dt_label;         /* second name, malloc'ed or null */
    devtree_prop *dt_props; /* in insertion order */
    struct devtree_node *dt_parent;
    struct devtree_node *dt_child;
    struct devtree_node *dt_sibling;
} devtree_node;

/* ---- firmware tree ---------------------------------------------------- */

/* A firmware value: pb_size bytes follow the header. */
typedef struct prop_buf {
    int32_t pb_size;
    unsigned char pb_data[];
} prop_buf;

typedef struct prom_prop {
    struct prom_prop *pp_next;
    prop_buf *pp_name;  /* NUL-terminated text */
    prop_buf *pp_value; /* firmware bytes: text or big-endian 32-bit cells */
} prom_prop;

typedef struct prom_node {
    struct prom_node *pn_parent;
    struct prom_node *pn_child;
    struct prom_node *pn_sibling;
    void *pn_spare;      /* the host's: dump_node records the firmware node here */
    prom_prop *pn_props; /* filled by dump_node */
} prom_node;

/* ---- boards ------------------------------------------------------------ */

typedef struct board_rec {
    int br_num;
    int br_type;
    char *br_type_name;
    prom_node *br_nodes; /* chained through pn_sibling, newest first */
    struct board_rec *br_next;
} board_rec;

/* ---- path-to-instance --------------------------------------------------- */

#define PTI_CLAIMED 2

/* One cfcalloc block holds a record and the texts it points to, laid out
 * after it: free_pti_data releases each record with one free, so the texts
 * are never freed on their own and must not be replaced by separate blocks. */
typedef struct pti_entry {
    char *pti_path;
    int32_t pti_pathlen;
    char *pti_topname;
    char *pti_leafname;
    char *pti_driver;
    int32_t pti_tophalf;
    int32_t pti_leafaddr;
    int32_t pti_leafsub;
    int32_t pti_instance;
    int32_t pti_depth;
    int32_t pti_topaddr;
    int32_t pti_flags;
} pti_entry;

typedef struct file_buf {
    char *fb_text; /* NUL-terminated; released with free */
    int32_t fb_size;
    int32_t fb_lines;
    void *fb_spare;
} file_buf;

/* ---- hash tables -------------------------------------------------------- */

typedef struct h_table h_table;

/* A key names a text and a number; it does not own the text. */
typedef struct h_key {
    const char *hk_text;
    int hk_num;
} h_key;

/* capacity is a hint of the number of entries; null for a negative one. */
h_table *h_create(int capacity);
/* Enters e under key.  The table keeps the key's text by reference, not a
 * copy: the text must stay valid and unchanged while the table lives (the
 * path-to-instance tables are keyed by their records' own texts).  flags 0:
 * a key already present keeps its first entry and the call still succeeds.
 * 0 on failure.
 * The plug-in relies on the first entry staying: a path (or a driver and
 * instance) that the path-to-instance file lists twice is looked up as its
 * first record, and a table that kept the last would number the node as
 * the later line does. */
int h_enter(h_table *t, h_key key, void *e, int flags);
void *h_lookup(h_table *t, h_key key);
void h_destroy(h_table *t);
h_key makekey_ni(const char *text, int num);

/* ---- storage arrays ------------------------------------------------------ */

typedef struct storage_info {
    const char *si_machine;
    const char *si_platform;
    void (*attach_fn)(devtree_node *node);
} storage_info;

/* ---- globals ---------------------------------------------------------- */

extern char *banner_name;
extern char *platform;
extern char *sys_clock_freq;
extern board_rec *board_list;
extern prom_node *root_node;    /* firmware root */
extern devtree_node *rootp_cur; /* device-tree root */
extern char *ptifile;
extern pti_entry **pinfolist;
extern int pti_entries;
extern h_table *pti_by_ni;
extern h_table *pti_by_nbs;

/* ---- device-tree services ------------------------------------------------ */

/* Copies name and value; a name the node has already takes the new value in place. */
void devtree_addprop(devtree_node *n, const char *name, const char *value);
devtree_prop *devtree_getprop(devtree_node *n, const char *name);
void devtree_delprop(devtree_node *n, devtree_prop *p);
devtree_node *devtree_getchild(devtree_node *n, const char *name);
/* New last child of parent with a copy of name; where is always 0. */
devtree_node *insert_devtree_node(devtree_node *parent, int where, const char *name);
/* Detaches n with its subtree and releases it. */
void remove_devtree(devtree_node *n);
/* The text base(inst); it stays valid until the host ends. */
char *make_devname(const char *base, const char *inst);

/* ---- firmware services -------------------------------------------------- */

prom_prop *find_prop(prom_node *pn, const char *name);
/* The first node named name ("name" property), or whose "device_type" is
 * type, among pn, its later siblings and their subtrees; null for none.
 * The plug-in relies on the order of the search: depth-first, following
 * the records' links in firmware order (the order child and next gave), a
 * node before its children and each child's subtree before the next child.
 * It types a board by the first node found, so a breadth-first search,
 * which finds a shallower node first, gives a board with two "bcx" nodes
 * another type. */
prom_node *dev_find_node(prom_node *pn, const char *name);
prom_node *dev_find_type(prom_node *pn, const char *type);
/* The next node named name after pn in the same depth-first order: in pn's
 * subtree, then after pn, going up only through parents that still hold the
 * node among their children (a board's nodes, chained from br_nodes, are no
 * longer among their firmware parent's children, so the search stays on the
 * board).  The plug-in relies on this order as on dev_find_node's. */
prom_node *dev_next_node(prom_node *pn, const char *name);
/* Firmware cursor: the id of the first child / next sibling, 0 for none;
 * the cursor moves to the node returned. */
int child(int id);
int next(int id);
/* Fills pn_props from the firmware node at the cursor. */
void dump_node(prom_node *pn);

board_rec *find_board(int num);
board_rec *insert_board(int num);

/* ---- allocation and small helpers --------------------------------------- */

void *cfcalloc(size_t size);
char *cfstrdup(const char *s); /* null gives null */
char *cfstrndup(const char *s, size_t n);
void cfbzero(void *p, size_t n);
/* Decimal text of n; it stays valid until the host ends. */
char *itoa(int n);
int strinlist(const char *const *list, const char *s);

/* ---- path-to-instance services ------------------------------------------ */

/* Reads the whole file into buf (fb_text, fb_size, fb_lines); > 0 when read,
 * -1 for a file that is not there.  A file that is there but cannot be
 * opened ends the process (one line, status 1).
 * fb_lines counts every line, a last line without a newline too ("a\nb" is
 * two lines).  The plug-in relies on the count: it sizes its list of
 * path-to-instance records by fb_lines, one record at most a line, and reads
 * no more records than that, so a count of newlines alone drops the last
 * record of a file without a final newline, silently. */
int read_file(const char *path, file_buf *buf);
void clear_pti_flags(void);
void free_pti_data(void);
int pticmp_di(const void *a, const void *b);

/* ---- storage-array services ---------------------------------------------- */

storage_info *find_storage_by_prop(const char *machine, const char *platform_name);
int check_velmor_status(void);
void attach_velmor(devtree_node *n, const char *path);

/* ---- errors ---------------------------------------------------------------- */

/* Reports on standard error; returns the status to pass to do_exit. */
int _error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void _error2(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void do_exit(int status) __attribute__((noreturn));

#ifdef __cplusplus
}
#endif

#endif
