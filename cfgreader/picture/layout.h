/* SPDX-License-Identifier: MIT */
// The physical view of a finished device tree laid out as a drawing: the
// chassis with its view panels, and every node that has a picture or a
// location key placed inside the picture of its container, with a legend.
// The drawing is written as SVG text (svg.h) or rendered into a PNG picture
// (png.h).
#ifndef CFGREADER_PICTURE_LAYOUT_H
#define CFGREADER_PICTURE_LAYOUT_H

#include <string>
#include <string_view>

#include "picture/drawing.h"
#include "picture/table.h"
#include "tree/select.h"
#include "tree/tree_path.h"
#include <cfgmorvantis/cfghost.h>

namespace cfgreader {

// The id of a node's element: its path with every byte outside [A-Za-z0-9.-]
// written as _XX, so that distinct paths give distinct ids.
std::string svg_id(std::string_view path);

// The physical view of a finished tree, of what shown selects (by default
// everything): the chassis with only the selected boards and parts in it.
// Every part, and every node the legend lists, carries its node's path (as
// data "path", and as its title), from paths when given (a tree made of two,
// whose nodes keep the paths of the trees they came from), else from the
// tree.  What cannot be drawn is said on standard error (no pictures for the
// platform, a view it lacks).
Drawing draw_physical_view(const char *platform, const devtree_node *root,
                           const PictureTable &table, const Shown &shown = Shown(),
                           const PathMap *paths = nullptr);

}  // namespace cfgreader

#endif
