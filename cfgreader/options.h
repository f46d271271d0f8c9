/* SPDX-License-Identifier: MIT */
// What the command line asks of cfgreader.
#ifndef CFGREADER_OPTIONS_H
#define CFGREADER_OPTIONS_H

#include <string>
#include <vector>

#include "tree/select.h"

namespace cfgreader {

// check loads and checks a description and runs nothing.
enum class Mode { text, json, prom, brief, svg, png, html, dts, dtb, check };

struct Options {
    std::string machine_file;   // empty: the embedded default domain; "-": standard input
                                // (with --check, the description to check)
    std::string plugin_path;    // empty: libcfgmorvantis.so.1 beside the program
    std::string output_file;    // empty or "-": standard output
    std::string pictures_file;  // empty: the built-in picture table
    Selection selection;        // --board, --class: empty shows everything
    Mode mode = Mode::text;
    std::vector<std::string> then_files;  // --then: the states after the first, in order
    std::vector<std::string> diff_sides;  // --diff A B: the two sides
    bool watch = false;                   // --watch: follow the description as it changes
};

}  // namespace cfgreader

#endif
