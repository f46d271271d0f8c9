/* SPDX-License-Identifier: MIT */
// The scratch folder of a benchmark program: made on first use under the
// temporary folder, removed by the program at its end.
#ifndef MVBENCH_SCRATCH_H
#define MVBENCH_SCRATCH_H

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <stdlib.h>

namespace mvbench {

// program names the folder ("PROGRAM-XXXXXX") and the message of a failure.
inline const std::filesystem::path &scratch(const char *program)
{
    static const std::filesystem::path dir = [program] {
        std::string templ =
            (std::filesystem::temp_directory_path() / (std::string(program) + "-XXXXXX")).string();
        if (mkdtemp(templ.data()) == nullptr) {
            std::fprintf(stderr, "%s: cannot make a scratch folder\n", program);
            std::exit(1);
        }
        return std::filesystem::path(templ);
    }();
    return dir;
}

}  // namespace mvbench

#endif
