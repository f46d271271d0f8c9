// SPDX-License-Identifier: MIT
// Arbitrary bytes through the machine-description loader: a description is
// either a machine or refused with a LoadError; any other way out (a crash,
// another exception, a hang) is a fault.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <stdlib.h>

#include "machine.h"

namespace {
// An empty folder, so that {"file": PATH} references read nothing of ours.
std::string base_dir;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "fuzz-machine-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr)
        return 1;
    base_dir = tmpl;
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(base_dir, ec);
    });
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
