// SPDX-License-Identifier: MIT
// The one line on standard error that goes with trouble.
#include "output/status.h"

#include <cstdio>

#include "toolbox/message_text.h"

namespace cfgreader {

int fail(const std::string &what, int status)
{
    std::fprintf(stderr, "cfgreader: %s\n", toolbox::message_text(what).c_str());
    return status;
}

}  // namespace cfgreader
