/* SPDX-License-Identifier: MIT */
/* Stand-in: the dynamic-reconfiguration library, as far as the dr package
 * asks it about attachment points.  Every call returns 0 on success; any
 * other status is a failure, and *errstr may then hold a malloc'ed text.
 * Whatever the library hands out belongs to the caller, who frees it with
 * free(). */
#ifndef MV_LIBVARDA_H
#define MV_LIBVARDA_H

#ifdef __cplusplus
extern "C" {
#endif

/* The attachment-point list of the domain: one malloc'ed block whose layout
 * is the library's own; callers keep it and hand it back unchanged. */
typedef struct dr_ap_list dr_ap_list;

/* The state of one attachment point, one record of a chain.  Every text and
 * every record is a separate malloc'ed allocation; any text may be null. */
typedef struct dr_state {
    char *ap_id;      /* attachment-point id */
    char *receptacle; /* receptacle state */
    char *occupant;   /* occupant state */
    char *condition;
    char *ap_type;     /* type of the attachment point */
    char *busy;        /* "y" or "n" */
    char *status_time; /* when the state last changed */
    char *info;
    char *ap_class; /* driver class of the attachment point */
    char *board;    /* short board name */
    char *ncpu;     /* processors of a board */
    char *memory;   /* memory of a board, in MB */
    struct dr_state *next;
} dr_state;

/* Lists the attachment points of the domain into a new *ap_id_list of
 * *num_ap_ids entries. */
int drdaq(dr_ap_list **ap_id_list, int *num_ap_ids, char **errstr);

/* Gives the chain of states of the attachment points of one board whose
 * board type is board_type, and its length; ap_id_list and num_ap_ids are
 * what drdaq gave. */
int drGetData(dr_ap_list **ap_id_list, int num_ap_ids, dr_state **states, int *num_states,
              int board, const char *board_type, char **errstr);

/* Describes what unconfiguring the memory of the board of ap_id would
 * involve.  flags: 1 asks for the description as one text in *result. */
int drGetMemUnconfigureData(const char *ap_id, int flags, char **result, char **errstr);

#ifdef __cplusplus
}
#endif

#endif
