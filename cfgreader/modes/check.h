/* SPDX-License-Identifier: MIT */
// cfgreader --check: a machine description loaded and checked, nothing run.
#ifndef CFGREADER_MODES_CHECK_H
#define CFGREADER_MODES_CHECK_H

#include "options.h"

namespace cfgreader {

// Loads opts.machine_file and warns on standard error about what a run of it
// would trip over; "FILE: ok" on standard output and exit_ok, or the loader's
// one line and exit_usage.  The plug-in is loaded to say which platform names
// it serves and to walk the firmware tree; no platform root is made.
int check(const Options &opts);

}  // namespace cfgreader

#endif
