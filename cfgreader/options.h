/* SPDX-License-Identifier: MIT */
// What the command line asks of cfgreader, and the statuses it ends with.
#ifndef CFGREADER_OPTIONS_H
#define CFGREADER_OPTIONS_H

#include <string>
#include <string_view>
#include <vector>

#include "tree/select.h"

namespace cfgreader {

// check loads and checks a description and runs nothing.
enum class Mode { text, json, prom, brief, svg, png, dts, dtb, check };

struct Options {
    std::string machine_file;  // empty: the embedded default domain; "-": standard input
                               // (with --check, the description to check)
    std::string plugin_path;   // empty: libcfgmorvantis.so.1 beside the program
    std::string output_file;    // empty or "-": standard output
    std::string pictures_file;  // empty: the built-in picture table
    Selection selection;        // --board, --class: empty shows everything
    Mode mode = Mode::text;
    std::vector<std::string> then_files;  // --then: the states after the first, in order
    std::vector<std::string> diff_sides;  // --diff A B: the two sides
    bool watch = false;                   // --watch: follow the description as it changes
};

// Exit statuses of the program; the plug-in's do_exit gives its own.
constexpr int exit_ok = 0;
constexpr int exit_failure = 1;  // the platform root could not be made or removed
constexpr int exit_usage = 2;    // bad command line or machine description
constexpr int exit_plugin = 3;   // the plug-in could not be loaded or lacks its table
constexpr int exit_output = 4;   // the output could not be written

// One line "cfgreader: WHAT" on standard error; returns status.  WHAT is
// shown as message_text gives it.
int fail(const std::string &what, int status = exit_failure);

// A message's text as one short line: control bytes as \xNN, and a text
// longer than 240 bytes cut in its middle with "...".
std::string message_text(std::string_view what);

}  // namespace cfgreader

#endif
