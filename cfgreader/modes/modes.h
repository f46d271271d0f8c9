/* SPDX-License-Identifier: MIT */
// The modes of a changing domain, each in its own file: a sequence of states
// (then.cc), two finished trees compared (diff.cc), and a description
// followed as it changes (watch.cc).  A single run is run.h.
#ifndef CFGREADER_MODES_MODES_H
#define CFGREADER_MODES_MODES_H

#include "options.h"

namespace cfgreader {

// --machine A --then B ...: each state's printout in order.
int run_then(const Options &opts);
// --diff A B: 0 when the trees are equal, 1 when they differ, 2 or more for
// trouble.
int run_diff(const Options &opts);
// --watch: the state, then the changes each time the description changes.
int run_watch(const Options &opts);

}  // namespace cfgreader

#endif
