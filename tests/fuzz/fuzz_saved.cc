// SPDX-License-Identifier: MIT
// Arbitrary texts as the saved side of --diff: the check of what is a saved
// printout, the reader (its fast parser against the checked one), the
// changes of the tree read against an empty tree and against itself, in both
// printed forms, and the tree printed as --json and read back, which must be
// a saved printout of the same tree.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host_internal.h"
#include "output.h"
#include "saved_tree.h"
#include "sink.h"
#include "tree_diff.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    cfgreader::is_saved_output(text);
    // The fast parser and the checked one agree: the same tree, or the same
    // words for the same fault.
    std::string fault, checked_fault;
    cfgreader::OwnedTree tree, checked;
    try {
        tree = cfgreader::read_saved_tree(text);
    } catch (const cfgreader::SavedError &e) {
        fault = e.what();
    }
    try {
        checked = cfgreader::read_saved_tree_checked(text);
    } catch (const cfgreader::SavedError &e) {
        checked_fault = e.what();
    }
    if (fault != checked_fault)
        __builtin_trap();
    if (!fault.empty())
        return 0;
    if (!cfgreader::diff_trees(tree.get(), checked.get()).empty())
        __builtin_trap();
    static std::FILE *null = std::fopen("/dev/null", "w");
    cfgreader::Sink sink(null);
    const auto added = cfgreader::diff_trees(nullptr, tree.get());
    if (!cfgreader::diff_trees(tree.get(), tree.get()).empty())
        __builtin_trap();  // a tree differs from itself
    cfgreader::print_diff_text(sink, added);
    cfgreader::print_diff_json(sink, "a", "b", added);
    sink.flush();

    char *printed = nullptr;
    std::size_t printed_size = 0;
    std::FILE *mem = open_memstream(&printed, &printed_size);
    {
        cfgreader::Sink to_mem(mem);
        cfgreader::print_json(to_mem,
                              cfgreader::Result{nullptr, nullptr, nullptr, nullptr, tree.get()});
        std::fclose(mem);
    }
    const std::string again(printed, printed_size);
    std::free(printed);
    if (!cfgreader::is_saved_output(again))
        __builtin_trap();  // a printout not taken for one
    if (!cfgreader::diff_trees(tree.get(), cfgreader::read_saved_tree(again).get()).empty())
        __builtin_trap();  // a printout that reads back into another tree
    return 0;
}
