// SPDX-License-Identifier: MIT
// How a part is drawn at its box, by the kind of its picture.
#include "picture/parts.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace cfgreader {

// Black or white, whichever has the higher contrast with the fill, measured
// on relative luminance (the sRGB channels made linear): black from a
// luminance of about 0.18 up, so that a mid grey or a bright green gets
// black, which reads there at 4.5:1 or better where white would not.
std::string ink_on(const std::string &fill)
{
    // Only the length is checked: seven characters are read as "#rrggbb", and a fill of another
    // length counts as white and so gets black ink.
    const unsigned v = fill.size() == 7
                           ? static_cast<unsigned>(std::strtoul(fill.c_str() + 1, nullptr, 16))
                           : 0xffffff;
    auto linear = [](unsigned channel) {
        const double c = channel / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    // The two contrasts are compared multiplied out, without a division. For #808080 each channel
    // is about 0.216 when linear, so y + 0.05 is 0.266, its square 0.071 is above 0.0525, and the
    // ink is black.
    const double y =
        0.2126 * linear(v >> 16 & 255) + 0.7152 * linear(v >> 8 & 255) + 0.0722 * linear(v & 255);
    // Contrast with black (y + 0.05) / 0.05 against with white 1.05 / (y + 0.05).
    return (y + 0.05) * (y + 0.05) >= 0.05 * 1.05 ? "#000000" : "#ffffff";
}

// Goes down one size at a time and stops at 7 even if the text is still too wide, so a caller that
// must stay within width has to cut the text itself, as draw_type does.
int fitting_size(std::string_view s, int width, int size, bool bold)
{
    while (size > 7 && text_width(s, size, bold) > width)
        --size;
    return size;
}

// r is relative to the top left corner of b. Mirroring flips it left to right only: with b.x 100,
// b.w 200, r.x 10 and r.w 30 the result starts at 260 instead of 110, as far from the right edge
// as it was from the left.
Area inside(const Area &b, const Area &r, bool mirrored)
{
    return {mirrored ? b.x + b.w - r.x - r.w : b.x + r.x, b.y + r.y, r.w, r.h};
}

void draw_shape(Group &g, const Shape &s, const Area &b, bool mirrored)
{
    const PartLook &look = part_look;
    const std::string &fill = s.fill;
    auto at = [&](int dx, int dy, int w, int h) { return inside(b, {dx, dy, w, h}, mirrored); };
    // The circle takes its radius from the width alone; the height only sets its centre. It
    // returns before the frame, so hidden has no effect on this kind.
    if (s.kind == PictureKind::led) {
        g.prims.push_back(circle(b.x + b.w / 2, b.y + b.h / 2, b.w / 2, fill, look.led_ring));
        return;
    }
    Prim frame = rect(b.x, b.y, b.w, b.h, fill, look.outline);
    if (rounded(s.kind))
        frame.rx = look.rounded_corner;
    if (s.hidden)
        frame.dash = look.hidden_dash;
    // The frame goes in ahead of the marks of its kind, which would otherwise lie under its fill.
    g.prims.push_back(frame);
    switch (s.kind) {
    case PictureKind::board:
    case PictureKind::card: {
        const Area e =
            at(0, 0, s.kind == PictureKind::board ? look.board_edge : look.card_edge, b.h);
        g.prims.push_back(rect(e.x, e.y, e.w, e.h, look.edge));
        break;
    }
    case PictureKind::chip:
        g.prims.push_back(rect(b.x + b.w / 4, b.y + b.h / 4, b.w / 2, b.h / 2, look.chip_core));
        break;
    // The title and the slot share the width. In a box 120 wide the words take 6 to 74 and the
    // slot 80 to 112; mirrored, the slot takes 8 to 40 and the words end at 114. The 52 and the 40
    // must change together.
    case PictureKind::drive: {
        const Area slot = at(b.w - 40, b.h / 2 - 1, 32, 2);
        g.prims.push_back(rect(slot.x, slot.y, slot.w, slot.h, look.drive_slot));
        const int size = fitting_size(s.title, b.w - 52, 10, false);
        const Area words = at(6, 0, b.w - 52, b.h);
        // Text is placed by its base line, so it is lowered by about a third of its size to look
        // centred: 3 units at size 10.
        Prim t = text(mirrored ? words.x + words.w : words.x, b.y + b.h / 2 + size * 7 / 20,
                      s.title, size, mirrored ? Anchor::end : Anchor::start, false, ink_on(fill));
        t.cls = "caption";
        g.prims.push_back(t);
        break;
    }
    case PictureKind::switch_:
        g.prims.push_back(circle(b.x + b.w / 2, b.y + b.h / 2, b.h / 3, look.switch_knob));
        break;
    case PictureKind::generic:
        g.prims.push_back(line(b.x, b.y + b.h, b.x + b.w, b.y, look.generic_line));
        break;
    // For these kinds the frame is the whole picture, except led, which has returned above.
    case PictureKind::panel:
    case PictureKind::dimm:
    case PictureKind::led:
    case PictureKind::module:
    case PictureKind::unit:
        break;
    }
}

// Centred with 4 units free on either side as long as it fits; a caption still too wide at size 7
// runs past the box, since nothing is cut here.
void draw_caption(Group &g, const std::string &words, const Area &b, const std::string &fill)
{
    const std::string shown = shown_text(words);
    const int size = fitting_size(shown, b.w - 8, 11, false);
    Prim t = text(b.x + b.w / 2, b.y + b.h / 2 + size * 7 / 20, shown, size, Anchor::middle, false,
                  ink_on(fill));
    t.cls = "caption";
    g.prims.push_back(t);
}

namespace {

// The type in lines of its words, smaller until they fit the box's height.
void draw_type(Group &g, const std::string &type, const Area &t, Anchor anchor, bool mirrored,
               const std::string &ink)
{
    int size = 10;
    std::vector<std::string> lines = wrap_text(type, t.w, size, false);
    // Wrapped anew at each size, as smaller letters may need fewer lines. Three lines in a height
    // of 30 need 36 at size 10 and 33 at size 9, and fit at size 8 with 30.
    while (size > 7 && static_cast<int>(lines.size()) * (size + 2) > t.h)
        lines = wrap_text(type, t.w, --size, false);
    // At least one line is kept however low the box, so lines.back() below is valid after the
    // resize.
    const std::size_t room = static_cast<std::size_t>(std::max(1, t.h / (size + 2)));
    // A line cut ends in "..." within the box: the last one that has room,
    // and a word too wide for a line of its own.
    auto cut = [&](std::string &line) {
        // Room for the dots is counted before they are added. If even they are too wide, the line
        // ends up as the dots alone.
        while (!line.empty() && text_width(line + "...", size, false) > t.w)
            line.pop_back();
        line += "...";
    };
    if (lines.size() > room) {
        lines.resize(room);
        cut(lines.back());
    }
    for (std::string &line : lines)
        if (text_width(line, size, false) > t.w)
            cut(line);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The first base line lies one size below the top, so that the letters hang inside the
        // area; at size 8 the base lines are 8, 18 and 28 down.
        Prim tt = text(mirrored ? t.x + t.w : t.x, t.y + size + static_cast<int>(i) * (size + 2),
                       lines[i], size, anchor, false, ink);
        tt.cls = "type";
        g.prims.push_back(tt);
    }
}

// The condition as a badge at the foot, and unless it is in order as a frame
// round the board, both over what lies on the board.
void draw_condition(Group &g, const std::string &condition, const Area &badge, const Area &b,
                    const ConditionStyle &style)
{
    Prim br = rect(badge.x, badge.y, badge.w, badge.h, style.fill, part_look.badge_line);
    br.rx = part_look.badge_corner;
    g.over.push_back(br);
    const int bsize = fitting_size(condition, badge.w - 4, 10, true);
    Prim bt = text(badge.x + badge.w / 2, badge.y + badge.h / 2 + bsize * 7 / 20, condition, bsize,
                   Anchor::middle, true, style.ink);
    bt.cls = "badge";
    g.over.push_back(bt);
    if (!style.frame.empty() && style.frame_width > 0) {
        // A stroke is centred on its rectangle's edge, so the rectangle is drawn in by half the
        // width to keep the frame within the board: at width 4 it starts 2 in and is 4 smaller
        // each way.
        const int fw = style.frame_width;
        Prim f = rect(b.x + fw / 2, b.y + fw / 2, b.w - fw, b.h - fw, "", style.frame, fw);
        f.dash = style.dash;
        g.over.push_back(f);
    }
}

}  // namespace

// The label, type and badge areas of the shape are relative to the board's box. On a mirrored
// board the areas change sides but the words still read left to right, anchored at their right
// end.
void draw_board_words(Group &g, const BoardWords &words, const Shape &s, const Area &b,
                      bool mirrored, const ConditionStyle &style)
{
    const std::string ink = ink_on(s.fill);
    const Anchor anchor = mirrored ? Anchor::end : Anchor::start;
    const Area l = inside(b, s.label_at, mirrored);
    const int lsize = fitting_size(words.label, l.w, 13, true);
    Prim lt = text(mirrored ? l.x + l.w : l.x, l.y + lsize, words.label, lsize, anchor, true, ink);
    lt.cls = "label";
    g.prims.push_back(lt);
    draw_type(g, words.type, inside(b, s.type_at, mirrored), anchor, mirrored, ink);
    draw_condition(g, words.condition, inside(b, s.badge_at, mirrored), b, style);
}

void draw_empty_place(Group &g, const Area &b, const std::string &name)
{
    const PartLook &look = part_look;
    Prim r = rect(b.x, b.y, b.w, b.h, look.empty_fill, look.empty_line);
    r.dash = look.empty_dash;
    g.prims.push_back(r);
    const std::string shown = shown_text(name);
    const int size = fitting_size(shown, b.w - 8, 11, false);
    // The two lines sit around the middle: in a box 40 high at y 0 the name's base line is at 18
    // and that of "empty" at 31.
    const int mid = b.y + b.h / 2;
    Prim t = text(b.x + b.w / 2, mid - 2, shown, size, Anchor::middle, false, look.empty_words);
    t.cls = "caption";
    g.prims.push_back(t);
    Prim e = text(b.x + b.w / 2, mid + 11, "empty", 10, Anchor::middle, false, look.empty_words);
    e.cls = "caption";
    g.prims.push_back(e);
}

// The mark keeps to the top right corner and grows leftwards with its words: 50 wide on a box from
// 100 to 180, it starts at 130 with its text centred on 155.
void draw_more_mark(Group &g, const Area &box, int more)
{
    const PartLook &look = part_look;
    std::string words(1, '+');
    words += std::to_string(more);
    words += " more";
    const int bw = text_width(words, look.more_size, true) + look.more_pad;
    g.over.push_back(
        rect(box.x + box.w - bw, box.y, bw, look.more_h, look.more_fill, look.more_line));
    // The base line is 8 below the mark's top, as in the legend's swatch, so a change here needs
    // one there too.
    Prim t = text(box.x + box.w - bw / 2, box.y + 8, words, look.more_size, Anchor::middle, true);
    t.cls = "more";
    g.over.push_back(t);
}

}  // namespace cfgreader
