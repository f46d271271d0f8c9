/* SPDX-License-Identifier: MIT */
// The statuses cfgreader ends with, and the one line on standard error that
// goes with trouble.
#ifndef CFGREADER_OUTPUT_STATUS_H
#define CFGREADER_OUTPUT_STATUS_H

#include <string>

namespace cfgreader {

// Exit statuses of the program; the plug-in's do_exit gives its own.
constexpr int exit_ok = 0;
constexpr int exit_failure = 1;  // the platform root could not be made or removed
constexpr int exit_usage = 2;    // bad command line or machine description
constexpr int exit_plugin = 3;   // the plug-in could not be loaded or lacks its table
constexpr int exit_output = 4;   // the output could not be written

// One line "cfgreader: WHAT" on standard error; returns status.  WHAT is
// shown as toolbox::message_text gives it.
int fail(const std::string &what, int status = exit_failure);

}  // namespace cfgreader

#endif
