// SPDX-License-Identifier: MIT
// Stand-in seam that maps the platform's fixed paths into the run's root.
#include <mvplatform.h>

#include <cstdlib>
#include <cstring>

#include "platform_root.h"

extern "C" char *mv_platform_path(const char *path)
{
    if (path == nullptr || path[0] != '/')
        return nullptr;
    const char *root = mvsim::platform_root_path();
    const std::size_t r = root != nullptr ? std::strlen(root) : 0;
    const std::size_t n = std::strlen(path);
    char *out = static_cast<char *>(std::malloc(r + n + 1));
    if (out == nullptr)
        return nullptr;
    if (r > 0)
        std::memcpy(out, root, r);
    std::memcpy(out + r, path, n + 1);
    return out;
}
