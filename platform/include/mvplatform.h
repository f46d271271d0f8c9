/* Stand-in seam: the platform's fixed paths ("/dev/fbs/xfb0",
 * "/usr/platform/tavo4u/lib/libklrsmconf.so.1") name files of the simulated
 * platform, which live under the platform root of the run in progress. */
#ifndef MV_MVPLATFORM_H
#define MV_MVPLATFORM_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Writes the file that stands for the absolute platform path into buf (at
 * most size bytes, NUL included): the path under the run's platform root, or
 * the path itself when no run is in progress.  Returns buf, or null when the
 * result does not fit or path is not absolute. */
char *mv_platform_path(const char *path, char *buf, size_t size);

#ifdef __cplusplus
}
#endif

#endif
