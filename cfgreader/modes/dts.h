/* SPDX-License-Identifier: MIT */
// The firmware tree of a description as the firmware hands it to the walk,
// in the form of the device-tree tools: source text (--dts) and blob (--dtb).
#ifndef CFGREADER_MODES_DTS_H
#define CFGREADER_MODES_DTS_H

#include <string>

#include "machine.h"
#include "options.h"

namespace cfgreader {

// Device-tree source version 1 of the tree below root, in the blob form of
// machine_dtb.h: texts as strings, whole cells as <...>, other bytes as [...].
std::string firmware_source(const mvsim::PromNode &root);

// --dts or --dtb of a loaded description, to the -o file or standard output
// (a blob never to a terminal); the run's exit status.
int export_firmware(const Options &opts, const mvsim::Machine &m);

}  // namespace cfgreader

#endif
