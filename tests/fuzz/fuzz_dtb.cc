// SPDX-License-Identifier: MIT
// Arbitrary bytes through the blob reader: a firmware tree or a LoadError are
// the only ways out.  A tree it gives is printed as source and written as a
// blob again, which must give back the same tree.
#include <cstdint>
#include <cstdlib>

#include "machine_dtb.h"
#include "modes/dts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    mvsim::PromNode tree;
    try {
        tree = mvsim::dtb::read_blob(data, size);
    } catch (const mvsim::LoadError &) {
        return 0;
    }
    (void)cfgreader::firmware_source(tree);
    const mvsim::Bytes blob = mvsim::dtb::write_blob(tree);
    if (!(mvsim::dtb::read_blob(blob.data(), blob.size()) == tree))
        std::abort();
    return 0;
}
