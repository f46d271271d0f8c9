/* SPDX-License-Identifier: MIT */
/* Stand-in: the frame-buffer driver's requests, as far as the plug-in asks
 * them.  Linux cannot answer the driver's requests on the files that stand
 * for its devices, so the request call is linked under its own name and the
 * platform spelling is mapped onto it; every request the stand-in does not
 * serve goes on to the system's call. */
#ifndef MV_SYS_XFBIO_H
#define MV_SYS_XFBIO_H

#include <sys/ioctl.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The driver's system information: fills a record of XFB_SYS_INFO_SIZE
 * bytes whose words are big-endian. */
#define XFB_SYS_INFO (('F' << 8) | 80)
#define XFB_SYS_INFO_SIZE 256

/* Issues request on fd with one argument, as ioctl does: 0 or more on
 * success, -1 with errno set on failure. */
int mv_ioctl(int fd, unsigned long request, ...);

#define ioctl mv_ioctl

#ifdef __cplusplus
}
#endif

#endif
