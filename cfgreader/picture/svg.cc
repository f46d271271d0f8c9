// SPDX-License-Identifier: MIT
// A drawing written as SVG text: one element a shape, one group a group, in
// the drawing's order; and the physical view so written.
#include "picture/svg.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

#include "picture/layout.h"
#include "toolbox/escape.h"

namespace cfgreader {

namespace {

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
                toolbox::append_hex_escape(out, c);
            }
            plain = i + 1;
        }
    }
    out.append(s.data() + plain, s.size() - plain);
}

// A node's path as the JSON printouts hold it, so that a script can find a
// part by the path a document gives: bytes that are not UTF-8 replaced as
// the JSON writer replaces them, every character outside printable ASCII
// written as a character reference.  The controls that XML cannot hold at
// all are shown as \xNN, as everywhere else in the picture.
void xml_exact(std::string &out, std::string_view s)
{
    std::string valid;
    if (std::any_of(s.begin(), s.end(),
                    [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
        using json = nlohmann::json;
        valid =
            json::parse(json(std::string(s)).dump(-1, ' ', false, json::error_handler_t::replace))
                .get<std::string>();
        s = valid;
    }
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            xml_escaped(out, s.substr(i, 1));
            ++i;
            continue;
        }
        // Valid UTF-8 from here on: a lead byte and its continuation bytes.
        const int len = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : 2;
        char32_t cp = c & (len == 4 ? 0x07 : len == 3 ? 0x0f : 0x1f);
        for (int k = 1; k < len; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
        char ref[16];
        const int n = std::snprintf(ref, sizeof ref, "&#x%x;", static_cast<unsigned>(cp));
        out.append(ref, static_cast<std::size_t>(n));
        i += static_cast<std::size_t>(len);
    }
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
                buf_ +=
                    p.anchor == Anchor::middle ? " text-anchor=\"middle\"" : " text-anchor=\"end\"";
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
            for (const auto &[name, value] : g.data) {
                if (name == "path") {
                    buf_ += " data-path=\"";
                    xml_exact(buf_, value);
                    buf_ += '"';
                } else {
                    attr(("data-" + name).c_str(), value);
                }
            }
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

void write_svg(Sink &out, const Drawing &d)
{
    SvgWriter(out).drawing(d);
}

void print_svg(Sink &out, const char *platform, const devtree_node *root, const PictureTable &table,
               const Shown &shown)
{
    write_svg(out, draw_physical_view(platform, root, table, shown));
}

}  // namespace cfgreader
