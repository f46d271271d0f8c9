/* SPDX-License-Identifier: MIT */
// The legend under the physical view: the key to every colour and mark the
// drawing uses, then the nodes it could not place and those that found their
// place taken, each with the reason.
#ifndef CFGREADER_PICTURE_LEGEND_H
#define CFGREADER_PICTURE_LEGEND_H

#include <string>
#include <vector>

#include "picture/drawing.h"
#include "picture/table.h"

namespace cfgreader {

// The margin of the whole drawing: round the panels, and left and right of
// the legend's lines.
inline constexpr int drawing_margin = 20;

// A node the legend lists: its element's id, its path and why.
struct Listed {
    std::string id, path, reason;
};

// What the legend tells of one drawing.
struct LegendItems {
    const std::vector<ConditionStyle> *conditions = nullptr;  // in legend order
    std::vector<const Shape *> pictures;  // drawn, one a look, in the order first drawn
    bool empty_place = false;             // a place is marked empty
    std::vector<Listed> unplaced;         // not placed
    std::vector<Listed> shared;           // sharing a place
};

// The width the legend's lists need, which may be more than the panels'.
int legend_width(const LegendItems &items);

// The legend as a group of root from y, laid out in columns across width;
// returns the height it takes.
int draw_legend(Group &root, const LegendItems &items, int y, int width);

}  // namespace cfgreader

#endif
