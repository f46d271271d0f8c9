/* SPDX-License-Identifier: MIT */
// A single run: one description, one pass, one printout.
#ifndef CFGREADER_MODES_RUN_H
#define CFGREADER_MODES_RUN_H

#include "options.h"

namespace cfgreader {

int run(const Options &opts);

}  // namespace cfgreader

#endif
