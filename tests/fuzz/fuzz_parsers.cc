// SPDX-License-Identifier: MIT
// The loader's two parsers on the same bytes: where the checked parser takes
// a description the fast one takes it too and gives the same Machine; where
// the checked one refuses it, the fast one gives nothing.  Any other outcome
// is a fault.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "loader/parsers.h"
#include "machine.h"
#include "toolbox/scratch_dir.h"

namespace {
// A folder with one file, so that {"file": PATH} references can be good.
std::string base_dir;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    static const toolbox::ScratchDir dir("fuzz-parsers");
    if (dir.path.empty())
        return 1;
    base_dir = dir.path.string();
    if (FILE *f = std::fopen((base_dir + "/pti").c_str(), "w")) {
        std::fputs("\"/pci@1f,0\" 0 \"pci\"\n", f);
        std::fclose(f);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    std::optional<mvsim::Machine> checked;
    std::string refusal;
    try {
        checked = mvsim::parse_machine_checked(text, "fuzz.json", base_dir);
    } catch (const mvsim::LoadError &e) {
        refusal = e.what();
    }
    const std::optional<mvsim::Machine> fast =
        mvsim::parse_machine_fast(text, "fuzz.json", base_dir);
    if (fast.has_value() != checked.has_value()) {
        std::fprintf(stderr, "the fast parser %s what the checked one %s\n",
                     fast ? "takes" : "refuses",
                     checked ? "takes" : ("refuses: " + refusal).c_str());
        std::abort();
    }
    if (fast && !(*fast == *checked)) {
        std::fputs("the parsers give different machines\n", stderr);
        std::abort();
    }
    return 0;
}
