/* SPDX-License-Identifier: MIT */
// A drawing written as SVG text, and the physical view of a finished tree so
// written.
#ifndef CFGREADER_PICTURE_SVG_H
#define CFGREADER_PICTURE_SVG_H

#include "output/sink.h"
#include "picture/drawing.h"
#include "picture/table.h"
#include "tree/select.h"
#include <cfgmorvantis/cfghost.h>

namespace cfgreader {

void write_svg(Sink &out, const Drawing &d);

// The physical view (layout.h) as SVG text.
void print_svg(Sink &out, const char *platform, const devtree_node *root, const PictureTable &table,
               const Shown &shown = Shown());

}  // namespace cfgreader

#endif
