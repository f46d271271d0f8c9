/* SPDX-License-Identifier: MIT */
/* Stand-in: the management agent's debug printer, which the agent process
 * supplies to the packages it loads. */
#ifndef MV_DDL_H
#define MV_DDL_H

#ifdef __cplusplus
extern "C" {
#endif

/* level is one of "debug", "warning" and "error"; fmt and its values are
 * those of printf. */
void ddlPrintf(const char *level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

#ifdef __cplusplus
}
#endif

#endif
