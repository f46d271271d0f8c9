// SPDX-License-Identifier: MIT
// The drawing's shapes and its text metrics.
#include "picture/drawing.h"

#include <algorithm>
#include <array>

#include "toolbox/escape.h"

namespace cfgreader {

namespace {

// Advance widths of the printable ASCII characters of the drawing's typeface,
// in hundredths of the font size, rounded up.
constexpr std::array<unsigned char, 95> regular_advance = {
    32, 40, 46, 84, 64, 95, 78, 27, 39,  39, 50, 84, 32, 36, 32, 34, 64, 64, 64, 64, 64, 64, 64, 64,
    64, 64, 34, 34, 84, 84, 84, 53, 100, 68, 69, 70, 77, 63, 58, 77, 75, 30, 30, 66, 56, 86, 75, 79,
    60, 79, 69, 63, 61, 73, 68, 99, 69,  61, 69, 39, 34, 39, 84, 50, 50, 61, 63, 55, 63, 62, 35, 63,
    63, 28, 28, 58, 28, 97, 63, 61, 63,  63, 41, 52, 39, 63, 59, 82, 59, 59, 52, 64, 34, 64, 84};
// Indexed like regular_advance by byte minus 0x20, so the space comes first and '~' last;
// text_width relies on that order.
constexpr std::array<unsigned char, 95> bold_advance = {
    35, 46,  52, 84, 70, 100, 87, 31,  46, 46, 52, 84, 38, 42,  38, 37, 70, 70,  70,
    70, 70,  70, 70, 70, 70,  70, 40,  40, 84, 84, 84, 58, 100, 77, 76, 73, 83,  68,
    68, 82,  84, 37, 37, 77,  64, 100, 84, 85, 73, 85, 77, 72,  68, 81, 77, 110, 77,
    72, 73,  46, 37, 46, 84,  50, 50,  67, 72, 59, 72, 68, 44,  72, 71, 34, 34,  67,
    34, 104, 71, 69, 72, 72,  49, 60,  48, 71, 65, 92, 65, 65,  58, 71, 37, 71,  84};

// Sets what the four shapes share and leaves corner radius, dash and class at Prim's defaults, for
// a caller to change afterwards.
Prim outlined(Prim::Kind kind, int x, int y, int w, int h, std::string fill, std::string stroke,
              int stroke_width)
{
    Prim p;
    p.kind = kind;
    p.x = x;
    p.y = y;
    p.w = w;
    p.h = h;
    p.fill = std::move(fill);
    p.stroke = std::move(stroke);
    p.stroke_width = stroke_width;
    return p;
}

}  // namespace

Prim rect(int x, int y, int w, int h, std::string fill, std::string stroke, int stroke_width)
{
    return outlined(Prim::Kind::rect, x, y, w, h, std::move(fill), std::move(stroke), stroke_width);
}

Prim circle(int cx, int cy, int r, std::string fill, std::string stroke)
{
    return outlined(Prim::Kind::circle, cx, cy, r, 0, std::move(fill), std::move(stroke), 1);
}

Prim line(int x1, int y1, int x2, int y2, std::string stroke, int stroke_width)
{
    // The end point goes in w and h as a coordinate, not an extent, so code that moves a line must
    // shift both pairs.
    return outlined(Prim::Kind::line, x1, y1, x2, y2, {}, std::move(stroke), stroke_width);
}

Prim text(int x, int y, std::string_view s, int size, Anchor anchor, bool bold, std::string fill)
{
    Prim p = outlined(Prim::Kind::text, x, y, 0, 0, std::move(fill), {}, 1);
    p.size = size;
    p.anchor = anchor;
    p.bold = bold;
    // Escaping can lengthen the text: one byte outside printable ASCII becomes four characters, so
    // measure the result of shown_text, not the raw string.
    p.text = shown_text(s);
    return p;
}

std::string shown_text(std::string_view s)
{
    return toolbox::escaped(s, toolbox::Keep::ascii, toolbox::Quotes::kept);
}

int text_width(std::string_view s, int size, bool bold)
{
    const auto &advance = bold ? bold_advance : regular_advance;
    long hundredths = 0;
    // Unsigned, so that a byte from 0x80 up fails the range test instead of giving a negative
    // index; such bytes count as one full font size.
    for (unsigned char c : s)
        hundredths += c >= 0x20 && c < 0x7f ? advance[c - 0x20] : 100;
    // Rounds up, so a text is never taken as narrower than its advances: regular "AB" at size 12
    // is (68 + 69) * 12 = 1644 hundredths, hence 17.
    return static_cast<int>((hundredths * size + 99) / 100);
}

std::vector<std::string> wrap_text(std::string_view s, int width, int size, bool bold)
{
    std::vector<std::string> lines;
    std::string current;
    while (!s.empty()) {
        std::size_t sp = s.find(' ');
        std::string_view word = s.substr(0, sp);
        // Without the npos case, sp + 1 would wrap to 0 and the loop would never end.
        s = sp == std::string_view::npos ? std::string_view{} : s.substr(sp + 1);
        // Runs of spaces, and those at either end, leave empty words; skipping them joins words by
        // single spaces.
        if (word.empty())
            continue;
        std::string joined =
            current.empty() ? std::string(word) : current + " " + std::string(word);
        // An empty line takes any word, even one too wide, so no empty line is pushed. Regular "AB
        // AB" at size 12 measures 37: one line at width 37, two at 36.
        if (current.empty() || text_width(joined, size, bold) <= width) {
            current = std::move(joined);
        } else {
            lines.push_back(std::move(current));
            current = std::string(word);
        }
    }
    // An empty or all-space text yields no lines at all.
    if (!current.empty())
        lines.push_back(std::move(current));
    return lines;
}

}  // namespace cfgreader
