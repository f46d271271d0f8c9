/* SPDX-License-Identifier: MIT */
// The platform root of the process, and the ends of a run that must not leave
// it behind: a return from main, the plug-in's do_exit, an abort, or a signal
// that ends the program.
#ifndef CFGREADER_RUN_ROOT_H
#define CFGREADER_RUN_ROOT_H

#include "machine.h"
#include "options.h"
#include "platform_root.h"

namespace cfgreader {

// Sets what the signals do for the whole run, before anything else happens:
// SIGPIPE and SIGXFSZ are ignored (a write then fails with its reason), and
// the signals that end a run remove the platform root first.
void set_signal_dispositions();

// Takes down, before the run opens anything, what the run that opts asks
// for needs of descriptors: those open now and the most it opens at once,
// against the limit (RLIMIT_NOFILE).
void plan_descriptors(const Options &opts);
// Whether the limit leaves that run what it needs; false after one line.  A
// run asks before it opens its output, so that a run refused leaves the -o
// file as it was.
bool descriptors_suffice();

// Makes the platform root for m and arranges its removal however the process
// ends; throws std::runtime_error naming what failed, among it a limit on
// descriptors too low for the run that plan_descriptors took down.
void make_run_root(const mvsim::Machine &m);

// Removes the platform root at the end of a run that returns: the status to
// end with, exit_failure instead of exit_ok after one line on standard error
// when the root could not be removed whole or was moved meanwhile.
int end_run(int status);

// The root made by make_run_root.
mvsim::PlatformRoot &run_root();

// Makes m the machine every stand-in answers from and brings the host's
// services to their start, to be released at exit: a plug-in that ends the
// run through do_exit leaves the host's trees, tables and texts behind, and
// the machine.
void set_run_machine(mvsim::Machine m);

}  // namespace cfgreader

#endif
