/* SPDX-License-Identifier: MIT */
// A drawing as plain data: boxes, circles, lines and texts in groups, in
// integer picture coordinates.  One drawing is written either as SVG text or
// rendered through cairo into a PNG picture, so the two never differ in what
// they show.
#ifndef CFGREADER_PICTURE_DRAWING_H
#define CFGREADER_PICTURE_DRAWING_H

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cfgreader {

// The typeface of every text; its advance widths are built in (text_width)
// so that texts are fitted into their boxes before anything renders them.
constexpr const char *drawing_font = "DejaVu Sans";

enum class Anchor : unsigned char { start, middle, end };

struct Prim {
    enum class Kind : unsigned char { rect, circle, line, text };
    Kind kind = Kind::rect;
    // rect: the box; circle: the centre (x, y) and the radius w; line: from
    // (x, y) to (w, h); text: the start of its base line.
    int x = 0, y = 0, w = 0, h = 0;
    int rx = 0;          // rect: the radius of its corners
    std::string fill;    // "#rrggbb"; empty: not filled
    std::string stroke;  // "#rrggbb"; empty: no outline
    int stroke_width = 1;
    int dash = 0;  // dash and gap length of the outline; 0: solid
    // Texts: printable ASCII only (see shown_text).
    int size = 12;
    bool bold = false;
    Anchor anchor = Anchor::start;
    std::string cls;
    std::string text;
};

struct Group {
    std::string id;
    std::string cls;
    std::string title;                                      // shown by a browser on hover
    std::vector<std::pair<std::string, std::string>> data;  // data-NAME attributes
    int opacity = 100;                                      // percent
    std::vector<Prim> prims;                                // drawn first
    std::vector<std::unique_ptr<Group>> children;
    std::vector<Prim> over;  // drawn over the children

    Group &add_child()
    {
        children.push_back(std::make_unique<Group>());
        return *children.back();
    }
};

// The whole picture on a white ground.
struct Drawing {
    int width = 0;
    int height = 0;
    Group root;
};

// Shapes made the same way everywhere.
Prim rect(int x, int y, int w, int h, std::string fill, std::string stroke = {},
          int stroke_width = 1);
Prim circle(int cx, int cy, int r, std::string fill, std::string stroke = {});
Prim line(int x1, int y1, int x2, int y2, std::string stroke, int stroke_width = 1);
Prim text(int x, int y, std::string_view s, int size, Anchor anchor = Anchor::start,
          bool bold = false, std::string fill = "#000000");

// Text as a drawing may hold it: bytes outside printable ASCII shown as \xNN,
// as the text printout shows them.
std::string shown_text(std::string_view s);

// The advance width of a text of shown_text's bytes at the given size.
int text_width(std::string_view s, int size, bool bold);

// The lines of a text broken at spaces so that each fits width at the given
// size; a word longer than width stands on a line of its own.
std::vector<std::string> wrap_text(std::string_view s, int width, int size, bool bold);

}  // namespace cfgreader

#endif
