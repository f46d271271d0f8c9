/* SPDX-License-Identifier: MIT */
// The scratch folder of a benchmark program: made on first use under the
// temporary folder, removed when the program ends.
#ifndef MVBENCH_SCRATCH_H
#define MVBENCH_SCRATCH_H

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "toolbox/scratch_dir.h"

namespace mvbench {

// program names the folder ("PROGRAM-XXXXXX") and the message of a failure.
inline const std::filesystem::path &scratch(const char *program)
{
    static const toolbox::ScratchDir dir(program);
    if (dir.path.empty()) {
        std::fprintf(stderr, "%s: cannot make a scratch folder\n", program);
        std::exit(1);
    }
    return dir.path;
}

}  // namespace mvbench

#endif
