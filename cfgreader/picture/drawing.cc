// SPDX-License-Identifier: MIT
// The drawing's shapes, its text metrics, and its SVG text.
#include "picture/drawing.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace cfgreader {

namespace {

// Advance widths of the printable ASCII characters of the drawing's typeface,
// in hundredths of the font size, rounded up.
constexpr std::array<unsigned char, 95> regular_advance = {
    32, 40, 46, 84, 64, 95, 78, 27, 39, 39, 50, 84, 32, 36, 32, 34, 64, 64, 64, 64, 64, 64, 64, 64,
    64, 64, 34, 34, 84, 84, 84, 53, 100, 68, 69, 70, 77, 63, 58, 77, 75, 30, 30, 66, 56, 86, 75, 79,
    60, 79, 69, 63, 61, 73, 68, 99, 69, 61, 69, 39, 34, 39, 84, 50, 50, 61, 63, 55, 63, 62, 35, 63,
    63, 28, 28, 58, 28, 97, 63, 61, 63, 63, 41, 52, 39, 63, 59, 82, 59, 59, 52, 64, 34, 64, 84};
constexpr std::array<unsigned char, 95> bold_advance = {
    35, 46, 52, 84, 70, 100, 87, 31, 46, 46, 52, 84, 38, 42, 38, 37, 70, 70, 70, 70, 70, 70, 70,
    70, 70, 70, 40, 40, 84, 84, 84, 58, 100, 77, 76, 73, 83, 68, 68, 82, 84, 37, 37, 77, 64, 100,
    84, 85, 73, 85, 77, 72, 68, 81, 77, 110, 77, 72, 73, 46, 37, 46, 84, 50, 50, 67, 72, 59, 72, 68,
    44, 72, 71, 34, 34, 67, 34, 104, 71, 69, 72, 72, 49, 60, 48, 71, 65, 92, 65, 65, 58, 71, 37,
    71, 84};

// The bytes that XML text and attribute values write otherwise: the five
// entities, and as \xNN (as the text printout shows them) every byte outside
// printable ASCII, so that whatever a node's name or property holds, the SVG
// text stays valid XML in ASCII.
constexpr std::array<const char *, 256> entities()
{
    std::array<const char *, 256> t{};
    t['&'] = "&amp;";
    t['<'] = "&lt;";
    t['>'] = "&gt;";
    t['"'] = "&quot;";
    t['\''] = "&apos;";
    for (int c = 0; c < 256; ++c)
        if (c < 0x20 || c >= 0x7f)
            t[static_cast<std::size_t>(c)] = "";
    return t;
}
constexpr std::array<const char *, 256> entity = entities();

void xml_escaped(std::string &out, std::string_view s)
{
    std::size_t plain = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (const char *e = entity[c]) {
            out.append(s.data() + plain, i - plain);
            if (*e != '\0') {
                out += e;
            } else {
                static constexpr char hex[] = "0123456789abcdef";
                const char shown[4] = {'\\', 'x', hex[c >> 4], hex[c & 15]};
                out.append(shown, 4);
            }
            plain = i + 1;
        }
    }
    out.append(s.data() + plain, s.size() - plain);
}

class SvgWriter {
  public:
    explicit SvgWriter(Sink &out) : out_(out) {}

    void drawing(const Drawing &d)
    {
        add("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" "
            "viewBox=\"0 0 %d %d\" font-family=\"%s, sans-serif\">\n"
            "<rect width=\"100%%\" height=\"100%%\" fill=\"#ffffff\"/>\n",
            d.width, d.height, d.width, d.height, drawing_font);
        group(d.root);
        buf_ += "</svg>\n";
        drain();
    }

  private:
    template <typename... Args> void add(const char *format, Args... args)
    {
        char line[512];
        int n = std::snprintf(line, sizeof line, format, args...);
        buf_.append(line, static_cast<std::size_t>(std::clamp(n, 0, int(sizeof line) - 1)));
    }

    // Texts and numbers one after the other, without a format to read.
    void put(std::string_view s) { buf_ += s; }
    void put(char c) { buf_ += c; }
    void put(int v)
    {
        char digits[16];
        auto r = std::to_chars(digits, digits + sizeof digits, v);
        buf_.append(digits, r.ptr);
    }
    template <typename... Parts> void out(const Parts &...parts) { (put(parts), ...); }

    void attr(const char *name, std::string_view value)
    {
        buf_ += ' ';
        buf_ += name;
        buf_ += "=\"";
        xml_escaped(buf_, value);
        buf_ += '"';
    }

    void paint(const Prim &p)
    {
        if (!p.fill.empty() || p.kind == Prim::Kind::text)
            attr("fill", p.fill.empty() ? "none" : p.fill);
        else
            buf_ += " fill=\"none\"";
        if (!p.stroke.empty()) {
            attr("stroke", p.stroke);
            if (p.stroke_width != 1)
                out(" stroke-width=\"", p.stroke_width, '"');
            if (p.dash > 0)
                out(" stroke-dasharray=\"", p.dash, ' ', p.dash, '"');
        }
    }

    void prim(const Prim &p)
    {
        switch (p.kind) {
        case Prim::Kind::rect:
            out("<rect x=\"", p.x, "\" y=\"", p.y, "\" width=\"", p.w, "\" height=\"", p.h, '"');
            if (p.rx > 0)
                out(" rx=\"", p.rx, '"');
            paint(p);
            buf_ += "/>";
            break;
        case Prim::Kind::circle:
            out("<circle cx=\"", p.x, "\" cy=\"", p.y, "\" r=\"", p.w, '"');
            paint(p);
            buf_ += "/>";
            break;
        case Prim::Kind::line:
            out("<path d=\"M", p.x, ' ', p.y, 'L', p.w, ' ', p.h, '"');
            paint(p);
            buf_ += "/>";
            break;
        case Prim::Kind::text:
            out("<text x=\"", p.x, "\" y=\"", p.y, "\" font-size=\"", p.size, '"');
            if (p.bold)
                buf_ += " font-weight=\"bold\"";
            if (p.anchor != Anchor::start)
                buf_ += p.anchor == Anchor::middle ? " text-anchor=\"middle\"" : " text-anchor=\"end\"";
            if (!p.cls.empty())
                attr("class", p.cls);
            paint(p);
            buf_ += '>';
            xml_escaped(buf_, p.text);
            buf_ += "</text>";
            break;
        }
    }

    void group(const Group &g)
    {
        const bool wrapped = !g.id.empty() || !g.cls.empty() || !g.title.empty() ||
                             !g.data.empty() || g.opacity != 100;
        if (wrapped) {
            buf_ += "<g";
            if (!g.id.empty())
                attr("id", g.id);
            if (!g.cls.empty())
                attr("class", g.cls);
            for (const auto &[name, value] : g.data)
                attr(("data-" + name).c_str(), value);
            if (g.opacity != 100)
                add(" opacity=\"%d.%02d\"", g.opacity / 100, g.opacity % 100);
            buf_ += '>';
            if (!g.title.empty()) {
                buf_ += "<title>";
                xml_escaped(buf_, g.title);
                buf_ += "</title>";
            }
        }
        for (const Prim &p : g.prims)
            prim(p);
        if (!g.children.empty())
            buf_ += '\n';
        for (const auto &c : g.children)
            group(*c);
        for (const Prim &p : g.over)
            prim(p);
        if (wrapped)
            buf_ += "</g>\n";
        if (buf_.size() >= 65536)
            drain();
    }

    void drain()
    {
        out_.put(buf_);
        buf_.clear();
    }

    Sink &out_;
    std::string buf_;
};

}  // namespace

namespace {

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
    return outlined(Prim::Kind::line, x1, y1, x2, y2, {}, std::move(stroke), stroke_width);
}

Prim text(int x, int y, std::string_view s, int size, Anchor anchor, bool bold, std::string fill)
{
    Prim p = outlined(Prim::Kind::text, x, y, 0, 0, std::move(fill), {}, 1);
    p.size = size;
    p.anchor = anchor;
    p.bold = bold;
    p.text = shown_text(s);
    return p;
}

std::string shown_text(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (unsigned char c : s) {
        if (c < 0x20 || c >= 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

int text_width(std::string_view s, int size, bool bold)
{
    const auto &advance = bold ? bold_advance : regular_advance;
    long hundredths = 0;
    for (unsigned char c : s)
        hundredths += c >= 0x20 && c < 0x7f ? advance[c - 0x20] : 100;
    return static_cast<int>((hundredths * size + 99) / 100);
}

std::vector<std::string> wrap_text(std::string_view s, int width, int size, bool bold)
{
    std::vector<std::string> lines;
    std::string current;
    while (!s.empty()) {
        std::size_t sp = s.find(' ');
        std::string_view word = s.substr(0, sp);
        s = sp == std::string_view::npos ? std::string_view{} : s.substr(sp + 1);
        if (word.empty())
            continue;
        std::string joined = current.empty() ? std::string(word) : current + " " + std::string(word);
        if (current.empty() || text_width(joined, size, bold) <= width) {
            current = std::move(joined);
        } else {
            lines.push_back(std::move(current));
            current = std::string(word);
        }
    }
    if (!current.empty())
        lines.push_back(std::move(current));
    return lines;
}

void write_svg(Sink &out, const Drawing &d)
{
    SvgWriter(out).drawing(d);
}

}  // namespace cfgreader
