// SPDX-License-Identifier: MIT
// The legend: one key entry a condition, a look of a part or a mark, in
// columns; then the lists of the nodes not drawn where they belong.
#include "picture/legend.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "picture/parts.h"

namespace cfgreader {

namespace {

// The legend's geometry and colours, in picture units; a swatch's shapes are
// drawn from the base line of its row.
struct LegendLook {
    int row = 20;  // a line of the key, and a heading
    int list_row = 16;
    int base_line = 12;  // from a line's top to its base line
    int heading_size = 12;
    int words_size = 11;
    int swatch_w = 30;   // a swatch that does not say otherwise
    int swatch_gap = 6;  // between a swatch and its words
    int column_gap = 18;
    int after = 8;  // below the key, and below each list
    // A condition: its badge with the word, and a board in its frame.
    int badge_y = -12, badge_h = 16, badge_pad = 10, badge_word_size = 10;
    int frame_gap = 8, frame_w = 24;
    const char *frame_fill = "#e5e7eb";
    int frame_width_max = 3, frame_dash_max = 4;
    // A picture, and an empty place.
    int picture_y = -11, picture_w = 24, picture_h = 14;
    int led_x = 7, led_y = -4, led_r = 6;
    int generic_from_y = 3;
    // The mark of more parts at one place.
    const char *more_words = "+1 more";
    int more_y = -10, more_word_y = -2, more_gap = 6;
};
constexpr LegendLook look{};

// A key entry: a swatch and its words.
struct Entry {
    std::vector<Prim> swatch;
    int swatch_w = look.swatch_w;
    int opacity = 100;
    std::string words;
};

void add_condition_entries(const std::vector<ConditionStyle> &conditions,
                           std::vector<Entry> &entries)
{
    int badge_w = 0;
    for (const ConditionStyle &c : conditions)
        badge_w =
            std::max(badge_w, text_width(c.name, look.badge_word_size, true) + look.badge_pad);
    for (const ConditionStyle &c : conditions) {
        Entry e;
        Prim r = rect(0, look.badge_y, badge_w, look.badge_h, c.fill, part_look.badge_line);
        r.rx = part_look.badge_corner;
        const bool framed = !c.frame.empty() && c.frame_width > 0;
        Prim f = rect(badge_w + look.frame_gap, look.badge_y, look.frame_w, look.badge_h,
                      look.frame_fill, framed ? c.frame : part_look.outline,
                      framed ? std::min(c.frame_width, look.frame_width_max) : 1);
        f.dash = std::min(c.dash, look.frame_dash_max);
        e.swatch = {
            r, text(badge_w / 2, 0, c.name, look.badge_word_size, Anchor::middle, true, c.ink), f};
        e.swatch_w = badge_w + look.frame_gap + look.frame_w;
        e.words = c.title.empty() ? "board condition " + c.name : c.title;
        entries.push_back(std::move(e));
    }
}

Entry picture_entry(const Shape &s)
{
    Entry e;
    e.words = s.title;
    if (s.kind == PictureKind::led) {
        e.swatch.push_back(circle(look.led_x, look.led_y, look.led_r, s.fill, part_look.led_ring));
        return e;
    }
    Prim r = rect(0, look.picture_y, look.picture_w, look.picture_h, s.fill, part_look.outline);
    if (s.hidden) {
        r.dash = part_look.hidden_dash;
        e.opacity = part_look.hidden_opacity;
    }
    if (rounded(s.kind))
        r.rx = part_look.rounded_corner;
    e.swatch.push_back(r);
    if (s.kind == PictureKind::generic)
        e.swatch.push_back(
            line(0, look.generic_from_y, look.picture_w, look.picture_y, part_look.generic_line));
    return e;
}

std::vector<Entry> entries_of(const LegendItems &items)
{
    std::vector<Entry> entries;
    // The conditions first, then the pictures and marks as the drawing has them.
    if (items.conditions != nullptr)
        add_condition_entries(*items.conditions, entries);
    for (const Shape *s : items.pictures)
        entries.push_back(picture_entry(*s));
    if (items.empty_place) {
        Entry e;
        Prim r = rect(0, look.picture_y, look.picture_w, look.picture_h, part_look.empty_fill,
                      part_look.empty_line);
        r.dash = part_look.empty_dash;
        e.swatch.push_back(r);
        e.words = "empty place";
        entries.push_back(std::move(e));
    }
    if (!items.shared.empty()) {
        Entry e;
        const int bw = text_width(look.more_words, part_look.more_size, true) + part_look.more_pad;
        e.swatch = {
            rect(0, look.more_y, bw, part_look.more_h, part_look.more_fill, part_look.more_line),
            text(bw / 2, look.more_word_y, look.more_words, part_look.more_size, Anchor::middle,
                 true)};
        e.swatch_w = bw + look.more_gap;
        e.words = "more parts at that place, listed below";
        entries.push_back(std::move(e));
    }
    return entries;
}

// The entries in as many columns as fit width, from y; returns the height
// they take.
int draw_entries(Group &g, const std::vector<Entry> &entries, int y, int width)
{
    int col_w = 0;
    for (const Entry &e : entries)
        col_w = std::max(col_w, e.swatch_w + look.swatch_gap +
                                    text_width(shown_text(e.words), look.words_size, false) +
                                    look.column_gap);
    const int cols = std::max(1, (width - 2 * drawing_margin) / std::max(1, col_w));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry &e = entries[i];
        const int x = drawing_margin + static_cast<int>(i % cols) * col_w;
        const int base = y + static_cast<int>(i / cols) * look.row + look.base_line;
        Group &k = g.add_child();
        k.cls = "legend-key";
        Group *sw = &k;
        if (e.opacity != 100) {
            sw = &k.add_child();
            sw->opacity = e.opacity;
        }
        for (Prim p : e.swatch) {
            p.x += x;
            p.y += base;
            if (p.kind == Prim::Kind::line) {
                p.w += x;
                p.h += base;
            }
            sw->prims.push_back(std::move(p));
        }
        k.over.push_back(text(x + e.swatch_w + look.swatch_gap, base, e.words, look.words_size));
    }
    return static_cast<int>((entries.size() + cols - 1) / cols) * look.row + look.after;
}

// A heading and one line a node, from y; returns the height they take.
int draw_list(Group &g, const char *heading, const std::vector<Listed> &list, int y)
{
    if (list.empty())
        return 0;
    const int y0 = y;
    g.prims.push_back(
        text(drawing_margin, y + look.base_line, heading, look.heading_size, Anchor::start, true));
    y += look.row;
    for (const Listed &e : list) {
        Group &entry = g.add_child();
        entry.id = e.id;
        entry.cls = "legend-entry";
        entry.title = e.path;
        entry.data = {{"path", e.path}};
        entry.prims.push_back(
            text(drawing_margin, y + look.base_line, e.path + ": " + e.reason, look.words_size));
        y += look.list_row;
    }
    return y + look.after - y0;
}

}  // namespace

int legend_width(const LegendItems &items)
{
    int width = 0;
    for (const auto *list : {&items.unplaced, &items.shared})
        for (const Listed &e : *list)
            width = std::max(width,
                             2 * drawing_margin + text_width(shown_text(e.path + ": " + e.reason),
                                                             look.words_size, false));
    return width;
}

int draw_legend(Group &root, const LegendItems &items, int y, int width)
{
    Group &g = root.add_child();
    g.id = "legend";
    g.cls = "legend";
    const int y0 = y;
    g.prims.push_back(
        text(drawing_margin, y + look.base_line, "Key", look.heading_size, Anchor::start, true));
    y += look.row;
    y += draw_entries(g, entries_of(items), y, width);
    y += draw_list(g, "Not placed", items.unplaced, y);
    y += draw_list(g, "Sharing a place", items.shared, y);
    return y - y0;
}

}  // namespace cfgreader
