// Stand-in seam that maps the platform's fixed paths into the run's root.
#include <mvplatform.h>

#include <cstdio>

#include "platform_root.h"

extern "C" char *mv_platform_path(const char *path, char *buf, size_t size)
{
    if (path == nullptr || path[0] != '/' || buf == nullptr || size == 0)
        return nullptr;
    const char *root = mvsim::platform_root_path();
    int n = std::snprintf(buf, size, "%s%s", root != nullptr ? root : "", path);
    if (n < 0 || static_cast<size_t>(n) >= size)
        return nullptr;
    return buf;
}
