/* SPDX-License-Identifier: MIT */
/* Inside the plug-in only (hidden): the statistics reader's own operations,
 * its message buffer, and the hook through which tests see what the silent
 * sink is given. */
#ifndef MV_KSTAT_INTERNAL_H
#define MV_KSTAT_INTERNAL_H

#include <kstat.h>

#include "kstat_utils.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MSG_STRING_LEN 256
extern char msg_string[MSG_STRING_LEN];

/* Null: nobody looks at the messages. */
extern void (*log_message_hook)(const char *msg);

/* The value of the named statistic as i32, or -1 (also for a set without data). */
int32_t find_named(kstat_t *ks, const char *name);
/* The chip status set of the instance, read; null on failure. */
kstat_t *init_kli_kstat(kstat_ctl_t *kc, int instance);
/* The route set of the controller and member, read; null on failure. */
kstat_t *init_route_kstat(kstat_ctl_t *kc, int controller, const char *member);
/* Appends the links of a read route set to the caller's list; on failure the
 * list and count stay as they were. */
void lookup_kli_links(kstat_ctl_t *kc, kstat_t *route, int *count, kli_link **list);

#ifdef __cplusplus
}
#endif

#endif
