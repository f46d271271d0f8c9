// SPDX-License-Identifier: MIT
// Stand-in system-information call, answered from the current machine.
#include <sys/systeminfo.h>

#include <algorithm>
#include <cstring>

#include "machine.h"

extern "C" long mv_sysinfo(int command, char *buf, long count)
{
    if (command != SI_PLATFORM)
        return -1;
    const mvsim::Machine *m = mvsim::current_or_null();
    if (m == nullptr || !m->sysinfo_platform)
        return -1;
    const std::string &name = *m->sysinfo_platform;
    if (buf != nullptr && count > 0) {
        std::size_t n = std::min(name.size(), static_cast<std::size_t>(count - 1));
        std::memcpy(buf, name.data(), n);
        buf[n] = '\0';
    }
    return static_cast<long>(name.size() + 1);
}
