// SPDX-License-Identifier: MIT
// Arbitrary bytes through the machine-description loader: a description is
// either a machine or refused with a LoadError; any other way out (a crash,
// another exception, a hang) is a fault.
#include <cstdint>
#include <string>

#include "machine.h"
#include "toolbox/scratch_dir.h"

namespace {
// An empty folder, so that {"file": PATH} references read nothing of ours.
std::string base_dir;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    static const toolbox::ScratchDir dir("fuzz-machine");
    if (dir.path.empty())
        return 1;
    base_dir = dir.path.string();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    try {
        mvsim::Machine m = mvsim::parse_machine(
            std::string(reinterpret_cast<const char *>(data), size), "fuzz.json", base_dir);
        (void)m;
    } catch (const mvsim::LoadError &) {
    }
    return 0;
}
