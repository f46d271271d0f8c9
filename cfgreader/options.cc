/*
 * Lists the files named for reading, in a fixed order with repeats kept; empty names and "-" are
 * dropped, and the output file is not included.
 */
#include "options.h"

namespace cfgreader {

std::vector<std::string> input_files(const Options &opts)
{
    std::vector<std::string> files;
    auto add = [&files](const std::string &f) {
        if (!f.empty() && f != "-")
            files.push_back(f);
    };
    add(opts.machine_file);
    for (const std::string &f : opts.then_files)
        add(f);
    for (const std::string &f : opts.diff_sides)
        add(f);
    add(opts.pictures_file);
    add(opts.plugin_path);
    return files;
}

}  // namespace cfgreader
