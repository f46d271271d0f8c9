/* SPDX-License-Identifier: MIT */
// How a part is drawn at its box: the shape of each kind of picture, a
// board's words and condition badge, a unit's caption, an empty place, the
// "+N more" mark; and the look of those marks, which the legend repeats.
#ifndef CFGREADER_PICTURE_PARTS_H
#define CFGREADER_PICTURE_PARTS_H

#include <string>
#include <string_view>

#include "picture/drawing.h"
#include "picture/table.h"

namespace cfgreader {

// The colours and measures of the drawing's own marks.
struct PartLook {
    const char *outline = "#222222";  // the frame of every part but an LED
    const char *led_ring = "#111111";
    const char *edge = "#999999";  // the edge strip of a board or card
    int board_edge = 6, card_edge = 4;
    const char *chip_core = "#888888";
    const char *drive_slot = "#111111";
    const char *switch_knob = "#555555";
    const char *generic_line = "#666666";  // across a part without a picture
    int rounded_corner = 3;                // a module's and a switch's frame
    int hidden_dash = 3;                   // the outline of a hidden part
    int hidden_opacity = 40;               // percent
    // A place marked empty.
    const char *empty_fill = "#eceff2", *empty_line = "#6b7280", *empty_words = "#374151";
    int empty_dash = 4;
    // The "+N more" mark in a part's top right corner.
    const char *more_fill = "#ffffff", *more_line = "#000000";
    int more_size = 8, more_pad = 6, more_h = 11;
    // A board's condition badge.
    const char *badge_line = "#000000";
    int badge_corner = 3;
};
inline constexpr PartLook part_look{};

// Whether a kind's frame has rounded corners.
constexpr bool rounded(PictureKind k)
{
    return k == PictureKind::module || k == PictureKind::switch_;
}

// Black or white, whichever reads better on the fill "#rrggbb".
std::string ink_on(const std::string &fill);

// The largest size from size down to 7 at which the text fits width.
int fitting_size(std::string_view s, int width, int size, bool bold);

// A box at offset r inside b; in a mirrored picture, reversed left to right.
Area inside(const Area &b, const Area &r, bool mirrored);

// The shape of s's kind at b; details on one side follow the mirroring.
void draw_shape(Group &g, const Shape &s, const Area &b, bool mirrored);

// The part's name across its middle, as large as fits up to 11 pixels.
void draw_caption(Group &g, const std::string &words, const Area &b, const std::string &fill);

// A board's words as its node gives them, each shown as a drawing holds it.
struct BoardWords {
    std::string label, type, condition;
};

// A board's label and type in its head, its condition as a badge at its foot
// and, unless it is in order, as a frame round it.
void draw_board_words(Group &g, const BoardWords &words, const Shape &s, const Area &b,
                      bool mirrored, const ConditionStyle &style);

// A place marked empty that nothing took, with its name.
void draw_empty_place(Group &g, const Area &b, const std::string &name);

// "+N more" over the top right corner of box: N more parts found its place
// taken.
void draw_more_mark(Group &g, const Area &box, int more);

}  // namespace cfgreader

#endif
