/* SPDX-License-Identifier: MIT */
/* Stand-in: the platform's system-information call.  Linux has a sysinfo of
 * another shape, so the stand-in is linked under its own name and the
 * platform spelling is mapped onto it. */
#ifndef MV_SYS_SYSTEMINFO_H
#define MV_SYS_SYSTEMINFO_H

#ifdef __cplusplus
extern "C" {
#endif

#define SI_PLATFORM 513 /* the platform name */

/* Copies the answer, cut to count - 1 bytes and NUL-terminated, into buf;
 * returns the answer's full size including its NUL, or -1. */
long mv_sysinfo(int command, char *buf, long count);

#define sysinfo mv_sysinfo

#ifdef __cplusplus
}
#endif

#endif
