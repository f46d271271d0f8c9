// SPDX-License-Identifier: MIT
// Arbitrary texts as the saved side of --diff: the check of what is a saved
// printout, the reader, and the changes of the tree read against an empty
// tree and against itself, in both printed forms.
#include <cstdint>
#include <cstdio>
#include <string>

#include "host_internal.h"
#include "saved_tree.h"
#include "sink.h"
#include "tree_diff.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    cfgreader::is_saved_output(text);
    cfgreader::OwnedTree tree;
    try {
        tree = cfgreader::read_saved_tree(text);
    } catch (const cfgreader::SavedError &) {
        return 0;
    }
    static std::FILE *null = std::fopen("/dev/null", "w");
    cfgreader::Sink sink(null);
    const auto added = cfgreader::diff_trees(nullptr, tree.get());
    if (!cfgreader::diff_trees(tree.get(), tree.get()).empty())
        __builtin_trap();  // a tree differs from itself
    cfgreader::print_diff_text(sink, added);
    cfgreader::print_diff_json(sink, "a", "b", added);
    sink.flush();
    return 0;
}
