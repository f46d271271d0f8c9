/* SPDX-License-Identifier: MIT */
/* Stand-in seam: the platform's fixed paths ("/dev/fbs/xfb0",
 * "/usr/platform/tavo4u/lib/libklrsmconf.so.1") name files of the simulated
 * platform, which live under the platform root of the run in progress. */
#ifndef MV_MVPLATFORM_H
#define MV_MVPLATFORM_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The file that stands for the absolute platform path: the path under the
 * run's platform root, or the path itself when no run is in progress.  The
 * text is the caller's, released with free; null when path is not absolute
 * or memory runs out. */
char *mv_platform_path(const char *path);

#ifdef __cplusplus
}
#endif

#endif
