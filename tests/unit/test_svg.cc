// SPDX-License-Identifier: MIT
// The physical-view drawing: placement in containers, mirroring, hidden
// modules, boards in words and conditions, places several parts claim,
// empty places, the legend, escaping, the PNG rendering and the picture
// table's checks.  The checks look at the drawing's parts, not at its bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>

#include "mvtest.h"
#include "picture/drawing.h"
#include "picture/layout.h"
#include "picture/png.h"
#include "picture/svg.h"
#include "picture/table.h"

namespace {

using cfgreader::Group;
using cfgreader::Prim;
using cfgreader::svg_id;
using mvtest::add_node;

// Draws the tree and returns the SVG as a string. Tests of placement use the Drawing itself; this
// is for checks that depend on the written text, such as escaping and the legend.
std::string svg_text(const char *platform, const devtree_node *root,
                     const cfgreader::PictureTable &t = cfgreader::default_pictures())
{
    char *buf = nullptr;
    std::size_t len = 0;
    std::FILE *f = open_memstream(&buf, &len);
    cfgreader::Sink sink(f);
    cfgreader::print_svg(sink, platform, root, t);
    // open_memstream sets buf and len for good only when the stream is flushed or closed, so the
    // close has to come before they are read. The buffer then belongs to the caller, hence the
    // free below.
    std::fclose(f);
    std::string s(buf, len);
    std::free(buf);
    return s;
}

// Searches depth first, beginning with the group itself. Called on a part's group instead of the
// drawing's root, it also proves containment: a null result means the element isn't inside that
// part. The pointer refers into the drawing, which has to outlive it.
const Group *find(const Group &g, std::string_view id)
{
    if (g.id == id)
        return &g;
    for (const auto &c : g.children)
        if (const Group *f = find(*c, id))
            return f;
    return nullptr;
}

// A null group and a missing entry both give "<absent>", so a comparison fails with a readable
// value instead of crashing.
std::string data(const Group *g, std::string_view name)
{
    if (g != nullptr)
        for (const auto &[k, v] : g->data)
            if (k == name)
                return v;
    return "<absent>";
}

// The values of -1 stay when a group has no readable box, which sets it apart from a real box at
// 0.
struct Box {
    int x = -1, y = -1, w = -1, h = -1;
};

Box box(const Group *g)
{
    Box b;
    // The "box" entry holds four integers: x, y, width and height. The text "<absent>" matches
    // none of them, so b then keeps its -1 values.
    std::sscanf(data(g, "box").c_str(), "%d %d %d %d", &b.x, &b.y, &b.w, &b.h);
    return b;
}

// The texts of one class that a group draws itself, in order.
std::vector<const Prim *> texts(const Group *g, std::string_view cls)
{
    // The primitives in "prims" come before those in "over", and child groups aren't searched, so
    // the words on a board don't mix with those of its parts. The pointers last as long as the
    // group.
    std::vector<const Prim *> out;
    if (g != nullptr)
        for (const auto *list : {&g->prims, &g->over})
            for (const Prim &p : *list)
                if (p.kind == Prim::Kind::text && p.cls == cls)
                    out.push_back(&p);
    return out;
}

// Puts lines that were wrapped at spaces back into one text; without any texts the result is
// empty.
std::string joined(const std::vector<const Prim *> &t)
{
    std::string s;
    for (const Prim *p : t)
        s += (s.empty() ? "" : " ") + p->text;
    return s;
}

const cfgreader::ConditionStyle &style(const std::string &name)
{
    for (const auto &c : cfgreader::default_pictures().conditions)
        if (c.name == name)
            return c;
    // A misspelt name ends the test with this message, since there is no entry to return a
    // reference to.
    throw std::runtime_error("no style " + name);
}

// A small chassis with one node for each thing to be tested: a mirrored board 6 and a plain board
// 7 with the same LED, a node with an unknown picture, one with an unknown location, and a module
// several levels below its board.
class SvgTest : public mvtest::HostTest {
  protected:
    void SetUp() override
    {
        HostTest::SetUp();
        root = rootp_cur = insert_devtree_node(nullptr, 0, "system");
        devtree_addprop(root, "view_points", "front rear");
        devtree_addprop(root, "image_name", "chassis");
        add_node(root, "keyswitch",
                 {{"image_name", "keyswitch-normal"}, {"pdistr", "keyswitch-normal"}});
        // It has a location but no picture of its own, so the picture has to come from the place.
        add_node(root, "power_supply(0)", {{"pdistr", "power-supply-slot-0"}});
        // The name holds the four characters <, &, " and >, which have to be escaped in XML, and
        // its picture isn't in the table, which sends it to the legend.
        add_node(root, "odd<&\">", {{"image_name", "mystery"}, {"pdistr", "slot-1"}});
        add_node(root, "lost", {{"pdistr", "nowhere-9"}});
        // The picture name "-" marks a node that isn't drawn; its children are placed in the
        // nearest container further up.
        devtree_node *s6 = add_node(root, "slot(6)", {{"image_name", "-"}});
        b6 = add_node(s6, "board(6)", {{"image_name", "cpci-bay-inv"}, {"pdistr", "slot-6"}});
        add_node(b6, "led(1)", {{"image_name", "led-green"}, {"pdistr", "led-1"}, {"state", "on"}});
        devtree_node *s7 = add_node(root, "slot(7)", {{"image_name", "-"}});
        b7 = add_node(s7, "board(7)",
                      {{"image_name", "cpci-bay"},
                       {"pdistr", "slot-7"},
                       {"label_name", "IB7"},
                       {"type", "CPCI_I/O_Bo"},
                       {"condition", "OK"}});
        add_node(b7, "led(1)", {{"image_name", "led-green"}, {"pdistr", "led-1"}});
        // The "reg" value becomes part of the path, so this node is "sbus@1c,0" in the ids and
        // paths the tests look up.
        devtree_node *sbus = add_node(b7, "sbus", {{"image_name", "-"}, {"reg", "1c,0"}});
        devtree_node *opx = add_node(sbus, "QXAR,opx", {{"image_name", "-"}});
        // "pv_parent" names the kind of container whose places are meant. Between the module and
        // its board lie two nodes that aren't drawn, and the location "fibmod-a" is one of the
        // board's.
        add_node(opx, "fibmod",
                 {{"image_name", "hidden_fibmod"}, {"pdistr", "fibmod-a"}, {"pv_parent", "board"}});
    }

    cfgreader::Drawing draw(const char *platform = "Tavo-Kell-630")
    {
        return cfgreader::draw_physical_view(platform, root, cfgreader::default_pictures());
    }

    devtree_node *root = nullptr;
    devtree_node *b6 = nullptr;
    devtree_node *b7 = nullptr;
};

// The paths of the two boards, as svg_id() and the legend take them. A part's path is made by
// adding "/" and its name.
const std::string B6 = "/system/slot(6)/board(6)";
const std::string B7 = "/system/slot(7)/board(7)";

TEST_F(SvgTest, NodesLieInTheirContainersAndInvPicturesAreMirrored)
{
    const cfgreader::Drawing d = draw();
    const Group *g6 = find(d.root, svg_id(B6));
    const Group *g7 = find(d.root, svg_id(B7));
    ASSERT_NE(g6, nullptr);
    ASSERT_NE(g7, nullptr);
    // A part's element is inside its container's.
    const Group *l6 = find(*g6, svg_id(B6 + "/led(1)"));
    const Group *l7 = find(*g7, svg_id(B7 + "/led(1)"));
    ASSERT_NE(l6, nullptr);
    ASSERT_NE(l7, nullptr);
    const Box b6b = box(g6), b7b = box(g7), l6b = box(l6), l7b = box(l7);
    // Both boards use the same "io-board" layout, so one table value gives the expected place of
    // the LED on the plain board and on the mirrored one.
    const int led_x = cfgreader::default_pictures().layouts.at("io-board").at("led-1").x;
    EXPECT_EQ(l7b.x - b7b.x, led_x);
    // Mirroring measures the same distance from the right edge. On a board 100 wide, an LED 5 wide
    // with led_x 10 would start at 100 - 10 - 5 = 85. Heights aren't touched, as the next check
    // shows.
    EXPECT_EQ(l6b.x - b6b.x, b6b.w - led_x - l6b.w);
    EXPECT_EQ(l6b.y - b6b.y, l7b.y - b7b.y);
    EXPECT_EQ(data(l6, "state"), "on");
    // The edge of a mirrored board is on its right.
    auto edge_x = [](const Group *g) { return g->prims.at(1).x; };
    // The second primitive of a board is its edge strip. Unmirrored it starts at the left side of
    // the box; mirrored it ends at the right side, so its own width is taken off.
    EXPECT_EQ(edge_x(g7), b7b.x);
    EXPECT_EQ(edge_x(g6), b6b.x + b6b.w - g6->prims.at(1).w);
    // The "-" nodes in between carry nothing; the module lies in the board.
    const Group *m = find(*g7, svg_id(B7 + "/sbus@1c,0/QXAR,opx/fibmod"));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(box(m).x - b7b.x, 10);
    // No group is made for a node with the picture "-", not even an empty one.
    EXPECT_EQ(find(d.root, svg_id(B7 + "/sbus@1c,0")), nullptr);
    // A location without a picture of its own takes its place's size.
    EXPECT_EQ(box(find(d.root, svg_id("/system/power_supply(0)"))).w, 135);
}

TEST_F(SvgTest, HiddenModulesAreTranslucentAndDashed)
{
    const std::string svg = svg_text("Tavo-Kell-630", root);
    // The pattern ties the opacity to the group of the hidden module and the dashes to the
    // rectangle right after its title. [^>]* keeps a match inside one tag, so the attributes of
    // another element can't satisfy it.
    EXPECT_TRUE(std::regex_search(
        svg, std::regex("class=\"hidden_fibmod\"[^>]*opacity=\"0.40\"><title>[^<]*</title>"
                        "<rect [^>]*stroke-dasharray")));
}

TEST_F(SvgTest, WhatCannotBePlacedIsInTheLegendEscaped)
{
    const std::string svg = svg_text("Tavo-Kell-630", root);
    // The id and the data-path escape the same path in different ways: svg_id() turns special
    // bytes into _NN, while the attribute uses XML entities.
    EXPECT_NE(svg.find("<g id=\"" + svg_id("/system/odd<&\">") +
                       "\" class=\"legend-entry\" data-path=\"/system/odd&lt;&amp;&quot;&gt;\">"),
              std::string::npos);
    EXPECT_NE(svg.find("/system/odd&lt;&amp;&quot;&gt;: picture &quot;mystery&quot; unknown"),
              std::string::npos);
    EXPECT_NE(svg.find("/system/lost: location nowhere-9 unknown in the chassis"),
              std::string::npos);
    // The name must not appear raw anywhere in the text, whichever part of the printout writes it.
    EXPECT_EQ(svg.find("odd<"), std::string::npos);
    // Drawing the same tree again has to give the same bytes, so nothing may depend on state left
    // by the first run.
    EXPECT_EQ(svg, svg_text("Tavo-Kell-630", root));
}

// Bytes outside printable ASCII in names and values are written as \xNN, in
// titles, attributes and texts alike, so the picture stays ASCII XML.
TEST_F(SvgTest, BytesOutsidePrintableAsciiAreShownEscaped)
{
    // The state is written as two literals because a hex escape takes in every hex digit that
    // follows: "\x02f" would be one character, not the byte 2 and an "f".
    add_node(b7, "d\x01sk\xff",
             {{"image_name", "led-off"},
              {"pdistr", "led-2"},
              {"state", "o\x02"
                        "f"}});
    // The byte 0xc3 begins a two-byte UTF-8 sequence that never ends here, and 0x7f is a control
    // character although it is below 0x80.
    add_node(root, "st\xc3", {{"pdistr", "8mm-tape\x7f"}});
    const std::string svg = svg_text("Tavo-Kell-630", root);
    // Newline is the one control character allowed. The test works for signed and unsigned char: a
    // byte from 0x80 up is either negative and fails the lower bound, or fails the upper one.
    for (char c : svg)
        ASSERT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f))
            << "byte " << int(static_cast<unsigned char>(c));
    EXPECT_NE(svg.find("<title>" + B7 + "/d\\x01sk\\xff</title>"), std::string::npos);
    // The path a script finds the part by is the JSON printout's: the byte
    // that is no UTF-8 replaced as there, the control shown as elsewhere.
    EXPECT_NE(svg.find("data-path=\"" + B7 + "/d\\x01sk&#xfffd;\""), std::string::npos);
    // This name is valid UTF-8, so its characters are kept as numeric references: c3 a9 becomes
    // &#xe9; and e2 80 a8 becomes &#x2028;. The node is added after "svg" was made, so the checks
    // on "svg" below still see the earlier drawing.
    add_node(root, "\xc3\xa9t\xc3\xa9\xe2\x80\xa8", {{"pdistr", "slot-1"}});
    EXPECT_NE(svg_text("Tavo-Kell-630", root).find("data-path=\"/system/&#xe9;t&#xe9;&#x2028;\""),
              std::string::npos);
    EXPECT_NE(svg.find("data-state=\"o\\x02f\""), std::string::npos);
    EXPECT_NE(svg.find("/system/st\\xc3: location 8mm-tape\\x7f unknown in the chassis"),
              std::string::npos);
}

TEST_F(SvgTest, AnUnknownPlatformListsEveryNode)
{
    // The capture has to start before the drawing and be ended by GetCapturedStderr, because gtest
    // allows only one capture of a stream at a time.
    testing::internal::CaptureStderr();
    const std::string svg = svg_text("Other", root);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "cfgreader: no pictures for the platform \"Other\"\n");
    // A node directly in the chassis is told that the platform has no places. A part of a board
    // gets another reason, because its board wasn't placed in the first place.
    EXPECT_NE(svg.find("/system/keyswitch: no places for this platform"), std::string::npos);
    EXPECT_NE(svg.find(B7 + "/led(1): its container is not placed"), std::string::npos);
}

// Each condition shows as its word on a badge of its own colour, and all but
// OK as a frame round the board; a condition the table does not know is
// written as it is, in the colours of UNKNOWN.
struct ConditionCase {
    const char *what;
    const char *condition;
    // The name of the table entry whose colours and frame are expected. It differs from the
    // condition in the "other_text" case, where BROKEN has to look like UNKNOWN.
    const char *style;
};

// The parameter comes in through WithParamInterface because SvgTest already derives from
// testing::Test; TestWithParam would bring in that base a second time.
class Conditions : public SvgTest, public testing::WithParamInterface<ConditionCase> {};

TEST_P(Conditions, ShowAsWordBadgeAndFrame)
{
    // Slot 4 is free in the common tree, so the board is drawn in its own place and doesn't
    // compete with another.
    devtree_node *s4 = add_node(root, "slot(4)", {{"image_name", "-"}});
    add_node(s4, "board(4)",
             {{"image_name", "cpu-board"},
              {"pdistr", "slot-4"},
              {"label_name", "SB4"},
              {"type", "CPU_Board"},
              {"condition", GetParam().condition}});
    const cfgreader::Drawing d = draw();
    const Group *g = find(d.root, svg_id("/system/slot(4)/board(4)"));
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(joined(texts(g, "label")), "SB4");
    EXPECT_EQ(joined(texts(g, "type")), "CPU_Board");
    // The badge and the data entry carry the condition as the node has it, also when its colours
    // are borrowed from another entry.
    EXPECT_EQ(joined(texts(g, "badge")), GetParam().condition);
    EXPECT_EQ(data(g, "condition"), GetParam().condition);
    const auto &want = style(GetParam().style);
    // "over" begins with the badge's shape and, for a framed board, ends with the frame. The frame
    // is what brings it to three entries, so the size tells whether there is one.
    const Prim &badge = g->over.at(0);
    EXPECT_EQ(badge.fill, want.fill);
    EXPECT_EQ(texts(g, "badge").at(0)->fill, want.ink);
    const bool framed = g->over.size() == 3;
    EXPECT_EQ(framed, want.frame_width > 0);
    if (framed) {
        EXPECT_EQ(g->over.back().stroke, want.frame);
        EXPECT_EQ(g->over.back().stroke_width, want.frame_width);
    }
}

INSTANTIATE_TEST_SUITE_P(Svg, Conditions,
                         testing::Values(ConditionCase{"ok", "OK", "OK"},
                                         ConditionCase{"failing", "FAILING", "FAILING"},
                                         ConditionCase{"failed", "FAILED", "FAILED"},
                                         ConditionCase{"unusable", "UNUSABLE", "UNUSABLE"},
                                         ConditionCase{"unknown", "UNKNOWN", "UNKNOWN"},
                                         ConditionCase{"other_text", "BROKEN", "UNKNOWN"}),
                         mvtest::case_name<ConditionCase>);

TEST(ConditionStyles, DifferInColourAndFrame)
{
    const auto &c = cfgreader::default_pictures().conditions;
    ASSERT_EQ(c.size(), 5u);
    // Every pair is compared once; five conditions make ten pairs. On a failure the two names are
    // printed.
    for (std::size_t i = 0; i < c.size(); ++i)
        for (std::size_t j = i + 1; j < c.size(); ++j)
            EXPECT_TRUE(c[i].fill != c[j].fill) << c[i].name << " " << c[j].name;
    EXPECT_EQ(style("OK").frame_width, 0);
}

// A board the plug-in gives no picture (a type without one) is drawn as a
// board with its words, in the picture its place names; a long type is
// broken into lines that fit its box.
TEST_F(SvgTest, ABoardOfAnUnknownTypeIsABoard)
{
    // The board below has no "image_name" at all, unlike the slot, whose "-" means that nothing is
    // drawn. The picture then comes from the place "slot-3".
    devtree_node *s3 = add_node(root, "slot(3)", {{"image_name", "-"}});
    add_node(s3, "board(3)",
             {{"pdistr", "slot-3"},
              {"label_name", "SB3"},
              {"type", "unknown cpu/memory board"},
              {"condition", "OK"}});
    const cfgreader::Drawing d = draw();
    const Group *g = find(d.root, svg_id("/system/slot(3)/board(3)"));
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->cls, "unknown-cpu-board");
    EXPECT_EQ(joined(texts(g, "label")), "SB3");
    const auto lines = texts(g, "type");
    // The text has to be broken for the width check to mean anything. Joining the lines must give
    // the type back, so no word may be lost or cut here.
    EXPECT_GT(lines.size(), 1u);
    EXPECT_EQ(joined(lines), "unknown cpu/memory board");
    const auto &shape = cfgreader::default_pictures().pictures.at("unknown-cpu-board");
    for (const Prim *p : lines)
        EXPECT_LE(cfgreader::text_width(p->text, p->size, false), shape.type_at.w) << p->text;
}

// WCAG's contrast ratio of two colours "#rrggbb".
double contrast(const std::string &a, const std::string &b)
{
    auto luminance = [](const std::string &c) {
        // Drops the "#" and reads the rest as one hex number, so the colour needs all six digits:
        // "#0f0" would be taken for 0x0000f0, a dark blue.
        const unsigned v = static_cast<unsigned>(std::stoul(c.substr(1), nullptr, 16));
        auto lin = [](unsigned ch) {
            const double x = ch / 255.0;
            // Undoes the sRGB curve, which is linear near black and a power function above that,
            // because the luminance is a weighted sum of linear light.
            return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
        };
        // The shifts bind tighter than &, so each channel is cut out as meant: "#e07020" gives
        // 0xe0, 0x70 and 0x20.
        return 0.2126 * lin(v >> 16 & 255) + 0.7152 * lin(v >> 8 & 255) + 0.0722 * lin(v & 255);
    };
    const double la = luminance(a), lb = luminance(b);
    // The lighter colour goes on top, so the order of the arguments doesn't matter. Black and
    // white give 1.05 / 0.05 = 21, the largest ratio there is.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A board's label and type are black or white, whichever reads on its fill:
// on every fill one of them reaches 4.5:1.
TEST_F(SvgTest, BoardWordsKeepTheirContrastWithTheFill)
{
    devtree_node *s4 = add_node(root, "slot(4)", {{"image_name", "-"}});
    add_node(s4, "board(4)",
             {{"image_name", "cpu-board"},
              {"pdistr", "slot-4"},
              {"label_name", "SB4"},
              {"type", "CPU_Board"},
              {"condition", "OK"}});
    // The greys are the hard cases. On "#777777" white reaches about 4.48 and just misses the
    // limit, while black reaches about 4.69, so a rule that picks white there fails the test.
    std::vector<std::string> fills = {"#000000", "#ffffff", "#808080", "#777777", "#00d000",
                                      "#e07020", "#0000ff", "#ff0000", "#ffff00"};
    // The fills of the table's own boards are tried too, so a new board picture is covered without
    // a change here.
    for (const auto &[name, shape] : cfgreader::default_pictures().pictures)
        if (shape.kind == cfgreader::PictureKind::board)
            fills.push_back(shape.fill);
    for (const std::string &fill : fills) {
        // A fresh copy for each fill, so the shared default table stays as it is for the other
        // tests.
        cfgreader::PictureTable t = cfgreader::default_pictures();
        t.pictures.at("cpu-board").fill = fill;
        const cfgreader::Drawing d = cfgreader::draw_physical_view("Tavo-Kell-630", root, t);
        const Group *g = find(d.root, svg_id("/system/slot(4)/board(4)"));
        ASSERT_NE(g, nullptr);
        for (const char *cls : {"label", "type"}) {
            const auto words = texts(g, cls);
            // Without this check a board that lost its words would pass, since the loop below
            // would have nothing to compare.
            ASSERT_FALSE(words.empty()) << cls;
            for (const Prim *p : words)
                EXPECT_GE(contrast(p->fill, fill), 4.5) << cls << " " << p->fill << " on " << fill;
        }
    }
}

// A type that does not fit its box even in the smallest size is cut, and so
// is a word too wide for a line: each line cut ends in "..." and stays
// within the box.
TEST_F(SvgTest, ATypeCutShortFitsItsBox)
{
    // One type has many short words and overflows by its number of lines; the other is a single
    // word that can't be broken at a space.
    const std::string words = "alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu";
    const std::string word = "Averyveryverylongtypenamewithoutanyspaces";
    devtree_node *s4 = add_node(root, "slot(4)", {{"image_name", "-"}});
    add_node(s4, "board(4)",
             {{"image_name", "cpu-board"},
              {"pdistr", "slot-4"},
              {"label_name", "SB4"},
              {"type", words.c_str()}});
    devtree_node *s5 = add_node(root, "slot(5)", {{"image_name", "-"}});
    add_node(s5, "board(5)",
             {{"image_name", "cpu-board"},
              {"pdistr", "slot-5"},
              {"label_name", "SB5"},
              {"type", word.c_str()}});
    const cfgreader::Drawing d = draw();
    // Inside this test "box" is the rectangle for the type's text and hides the helper function of
    // that name.
    const auto &box = cfgreader::default_pictures().pictures.at("cpu-board").type_at;
    const struct {
        const char *path;
        const std::string &type;
    } boards[] = {{"/system/slot(4)/board(4)", words}, {"/system/slot(5)/board(5)", word}};
    for (const auto &[path, type] : boards) {
        SCOPED_TRACE(path);
        const auto lines = texts(find(d.root, svg_id(path)), "type");
        ASSERT_FALSE(lines.empty());
        for (const Prim *p : lines)
            EXPECT_LE(cfgreader::text_width(p->text, p->size, false), box.w) << p->text;
        // A line takes its text size plus 2 in height, so four lines of size 9 need 44. The size
        // of the first line stands for them all.
        EXPECT_LE(static_cast<int>(lines.size()) * (lines[0]->size + 2), box.h);
        const std::string &last = lines.back()->text;
        // The last line has to keep at least one character of the text before the three dots, and
        // substr below needs the length too.
        ASSERT_GE(last.size(), 4u);
        EXPECT_EQ(last.substr(last.size() - 3), "...");
        // The lines cut the text short, as it is written.
        std::string shown = joined(lines);
        shown.resize(shown.size() - 3);
        // After the dots are dropped, what is shown must be a prefix of the type; rfind with
        // position 0 can only match at the start. "alpha beta g..." would be checked as "alpha
        // beta g".
        EXPECT_EQ(type.rfind(shown, 0), 0u) << shown;
    }
}

// Mirroring twice gives the picture the right way round: an "-inv" picture
// inside an "-inv" board is drawn unmirrored, a plain one mirrored.
TEST_F(SvgTest, AMirroredPictureInAMirroredContainerIsDrawnUnmirrored)
{
    // Both cards go into board 6, which is itself mirrored; they differ in whether their own
    // picture is an "-inv" one.
    add_node(b6, "inv", {{"image_name", "paroli-card-inv"}, {"pdistr", "paroli-1"}});
    add_node(b6, "plain", {{"image_name", "paroli-card"}, {"pdistr", "paroli-2"}});
    const cfgreader::Drawing d = draw();
    // The edge of a card lies on its left, unless it is drawn mirrored.
    auto mirrored = [&](const std::string &path) {
        const Group *g = find(d.root, svg_id(path));
        // EXPECT is used because the ASSERT macros return without a value, which a lambda that
        // returns bool can't do. The null test in the next line therefore has to stand by itself.
        EXPECT_NE(g, nullptr) << path;
        // The second primitive is the edge strip, as on a board: if it doesn't start at the left
        // side of the box, the part was drawn mirrored.
        return g != nullptr && g->prims.at(1).x != box(g).x;
    };
    EXPECT_FALSE(mirrored(B6 + "/inv"));
    EXPECT_TRUE(mirrored(B6 + "/plain"));
    EXPECT_TRUE(mirrored(B6));
}

// The cards of a second bus take the second copy of their places; a third
// bus, and two nodes of one parent at one place, are marked on the part that
// holds the place and listed in the legend.
TEST_F(SvgTest, PartsClaimingOnePlaceAreAllDrawnOrCounted)
{
    // Three buses each bring a card that claims "sbus-card-slot-0" of board 7. The buses have the
    // picture "-", so the cards meet in the board: the first takes the place, the second its copy,
    // and the third is only counted.
    for (const char *bus : {"sbus(1c)", "sbus(1d)", "sbus(1e)"}) {
        devtree_node *b = add_node(b7, bus, {{"image_name", "-"}});
        add_node(b, "dma",
                 {{"image_name", "sbus-card-qsen"},
                  {"pdistr", "sbus-card-slot-0"},
                  {"pv_parent", "board"}});
    }
    // Two nodes of the same name and parent at one place of the chassis. The second isn't drawn
    // beside the first but counted on it, and its path in the legend ends in "#2".
    devtree_node *pci = add_node(b6, "pci", {{"image_name", "-"}});
    for (int i = 0; i < 2; ++i)
        add_node(pci, "cdrom",
                 {{"image_name", "cd-drive"}, {"pdistr", "cd-drive-2"}, {"pv_parent", "system"}});
    const cfgreader::Drawing d = draw();
    const Group *a = find(d.root, svg_id(B7 + "/sbus(1c)/dma"));
    const Group *b = find(d.root, svg_id(B7 + "/sbus(1d)/dma"));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    const auto &place = cfgreader::default_pictures().layouts.at("io-board").at("sbus-card-slot-0");
    // The copy is moved sideways by the table's more_dx and stays at the same height.
    EXPECT_EQ(box(b).x - box(a).x, place.more_dx);
    EXPECT_EQ(box(b).y, box(a).y);
    // The search is limited to the board's group, because a legend entry carries the id of its
    // node as well and could be found from the drawing's root.
    EXPECT_EQ(find(*find(d.root, svg_id(B7)), svg_id(B7 + "/sbus(1e)/dma")), nullptr);
    EXPECT_EQ(joined(texts(a, "more")), "+1 more");
    EXPECT_TRUE(texts(b, "more").empty());
    EXPECT_EQ(joined(texts(find(d.root, svg_id(B6 + "/pci/cdrom")), "more")), "+1 more");

    const std::string svg = svg_text("Tavo-Kell-630", root);
    EXPECT_NE(svg.find("Sharing a place"), std::string::npos);
    EXPECT_NE(svg.find(B7 + "/sbus(1e)/dma: at sbus-card-slot-0 in " + B7 + ", shown as +1 more"),
              std::string::npos);
    EXPECT_NE(svg.find(B6 + "/pci/cdrom#2: at cd-drive-2 in /system, shown as +1 more"),
              std::string::npos);
}

// Places marked in the table show when nothing took them; power supplies and
// fan trays carry their names; a drive cabled to any board sits in its bay.
TEST_F(SvgTest, EmptyPlacesNamedUnitsAndBays)
{
    // The tape hangs below an adapter of board 7 and has no "pv_parent", yet its location is a bay
    // of the chassis, so it has to be placed there and not in the board.
    devtree_node *scsi = add_node(b7, "scsi", {{"reg", "4608,0"}});
    add_node(scsi, "st", {{"image_name", "8mm-tape"}, {"pdistr", "8mm-tape-1"}});
    const cfgreader::Drawing d = draw();
    // An empty place gets the id "empty-" followed by its location key.
    const Group *slot0 = find(d.root, "empty-slot-0");
    ASSERT_NE(slot0, nullptr);
    EXPECT_EQ(joined(texts(slot0, "caption")), "Slot 0 empty");
    // Slot 6 is taken by board 6 and the first power supply place by power_supply(0), so neither
    // may show as empty. The second power supply place has no node and must.
    EXPECT_EQ(find(d.root, "empty-slot-6"), nullptr);
    EXPECT_EQ(find(d.root, "empty-power-supply-slot-0"), nullptr);
    EXPECT_NE(find(d.root, "empty-power-supply-slot-1"), nullptr);
    EXPECT_EQ(find(d.root, "empty-led-1"), nullptr);
    EXPECT_EQ(joined(texts(find(d.root, svg_id("/system/power_supply(0)")), "caption")),
              "Power supply 0");

    const Group *chassis = find(d.root, svg_id("/system"));
    ASSERT_NE(chassis, nullptr);
    const std::string tape = svg_id(B7 + "/scsi@4608,0/st");
    bool in_chassis = false;
    // Only the direct children are looked at. find() would go on into the boards and so couldn't
    // tell a tape in the chassis from one drawn inside board 7.
    for (const auto &c : chassis->children)
        in_chassis = in_chassis || c->id == tape;
    EXPECT_TRUE(in_chassis);
    const auto &bay =
        cfgreader::default_pictures().models.at("Tavo-Kell-630").places.at("8mm-tape-1");
    EXPECT_EQ(box(find(d.root, tape)).y, 44 + bay.y);
}

// The legend names every picture the drawing uses and every condition.
TEST_F(SvgTest, TheLegendExplainsEveryPictureAndCondition)
{
    const std::string svg = svg_text("Tavo-Kell-630", root);
    const auto &t = cfgreader::default_pictures();
    // The title is searched for with the surrounding ">" and "</text>", so it has to be the whole
    // text of an element; a longer text that happens to contain it doesn't count.
    for (const char *used :
         {"cpci-bay", "led-green", "hidden_fibmod", "keyswitch-normal", "power-supply"})
        EXPECT_NE(svg.find(">" + t.pictures.at(used).title + "</text>"), std::string::npos) << used;
    // No node of the tree uses this picture, so the legend must not explain it.
    EXPECT_EQ(svg.find(">" + t.pictures.at("cd-drive").title + "</text>"), std::string::npos);
    // The conditions are listed whether they occur or not: the tree holds a board with OK and none
    // with the others.
    for (const auto &c : t.conditions)
        EXPECT_NE(svg.find(">" + c.title + "</text>"), std::string::npos) << c.name;
    EXPECT_NE(svg.find(">empty place</text>"), std::string::npos);
}

// The PNG rendering is a picture of the drawing's size; a drawing past what
// cairo renders is refused with the reason.
TEST_F(SvgTest, PngIsAPictureOfTheDrawingsSize)
{
    std::string err;
    ASSERT_TRUE(cfgreader::png_renderer_available(err)) << err;
    const cfgreader::Drawing d = draw();
    char *buf = nullptr;
    std::size_t len = 0;
    std::FILE *f = open_memstream(&buf, &len);
    ASSERT_TRUE(cfgreader::write_png(f, d, err)) << err;
    std::fclose(f);
    const std::string png(buf, len);
    std::free(buf);
    // The signature takes 8 bytes and the IHDR chunk 25 (length 4, type 4, data 13, checksum 4),
    // so a file of more than 33 bytes has something after its header. The reads below stay inside
    // it.
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    // The chunk type follows the 8-byte signature and the 4-byte chunk length, hence offset 12.
    // Width and height come next, at 16 and 20.
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    // PNG stores numbers with the high byte first. The casts to unsigned char keep a byte from
    // 0x80 up from being sign-extended and spoiling the bits above it: 00 00 04 b0 gives 1200.
    auto be32 = [&](std::size_t at) {
        return static_cast<int>(static_cast<unsigned char>(png[at]) << 24 |
                                static_cast<unsigned char>(png[at + 1]) << 16 |
                                static_cast<unsigned char>(png[at + 2]) << 8 |
                                static_cast<unsigned char>(png[at + 3]));
    };
    EXPECT_EQ(be32(16), d.width);
    EXPECT_EQ(be32(20), d.height);

    cfgreader::Drawing huge;
    // Cairo's image surfaces end at 32767 pixels a side, so the width alone rules this drawing
    // out, small as it is in height.
    huge.width = 40000;
    huge.height = 10;
    EXPECT_FALSE(cfgreader::write_png(stdout, huge, err));
    EXPECT_EQ(err, "cannot render a picture of 40000 x 10 pixels");
}

TEST(SvgId, EscapesEveryByteOutsideTheNameSet)
{
    // A byte outside letters and digits becomes "_" and its two hex digits, "/" for example "_2f",
    // after a leading "n" that makes the id start with a letter.
    EXPECT_EQ(svg_id("/system/board(2)"), "n_2fsystem_2fboard_282_29");
    // The underscore has to be escaped as well, because it introduces the escapes: left alone, a
    // node named "a_2fb" would get the same id as "a/b".
    EXPECT_EQ(svg_id("a_b"), "na_5fb");
    EXPECT_NE(svg_id("a_b"), svg_id("a/b"));
}

TEST(TextFit, WrapsAtSpacesWithinTheWidth)
{
    EXPECT_EQ(cfgreader::text_width("", 10, false), 0);
    // Widths depend on the letters and not just on their number, so text can't be measured by
    // counting characters.
    EXPECT_GT(cfgreader::text_width("W", 10, true), cfgreader::text_width("i", 10, true));
    const auto lines = cfgreader::wrap_text("unknown cpu/memory board", 100, 10, false);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "unknown");
    EXPECT_EQ(lines[1], "cpu/memory board");
    // A word wider than the line stays whole on a line of its own; wrap_text doesn't cut it. The
    // shortening with "..." is seen only in the drawn boards.
    EXPECT_EQ(cfgreader::wrap_text("averyveryverylongword", 10, 10, false).size(), 1u);
    // Two words that fill the width exactly stay on one line; a pixel less
    // breaks them.
    const int exact = cfgreader::text_width("cpu/memory board", 10, false);
    // The limit is measured with text_width rather than written as a number, so the check stays at
    // the exact boundary even if the widths of the letters change.
    EXPECT_EQ(cfgreader::wrap_text("cpu/memory board", exact, 10, false),
              (std::vector<std::string>{"cpu/memory board"}));
    EXPECT_EQ(cfgreader::wrap_text("cpu/memory board", exact - 1, 10, false),
              (std::vector<std::string>{"cpu/memory", "board"}));
    // Control characters and bytes that aren't ASCII become a backslash, an "x" and two hex
    // digits; the plain letter stays.
    EXPECT_EQ(cfgreader::shown_text("a\x01\xff"), "a\\x01\\xff");
}

// Every picture name and location key the plug-in gives has its entry.
TEST(DefaultPictures, HoldTheVocabulary)
{
    const auto &t = cfgreader::default_pictures();
    for (const char *name : {"chassis",
                             "cpu-board",
                             "pci-bay",
                             "cpci-bay",
                             "cpci-bay-inv",
                             "kli-cpci-bay",
                             "kli-cpci-bay-inv",
                             "cpu-unit",
                             "dimm",
                             "led-green",
                             "led-yellow",
                             "led-off",
                             "keyswitch-normal",
                             "keyswitch-diag",
                             "keyswitch-secure",
                             "cd-drive",
                             "4mm-tape",
                             "8mm-tape",
                             "xfb-card",
                             "sbus-card-qsen",
                             "sbus-card-mwsc",
                             "sbus-card-fddisas",
                             "sbus-card-mqx",
                             "sbus-card-atm155f",
                             "sbus-card-gfxq",
                             "sbus-card-isdn",
                             "sbus-card-fibchan",
                             "fibmod",
                             "half_fibmod",
                             "hidden_fibmod",
                             "paroli-card",
                             "paroli-card-inv"})
        EXPECT_TRUE(t.pictures.count(name)) << name;
    // The "-inv" entry has to carry the flag and not just exist, since the flag is what turns the
    // picture round. The same goes for "hidden" below.
    EXPECT_TRUE(t.pictures.at("paroli-card-inv").mirrored);
    EXPECT_TRUE(t.pictures.at("hidden_fibmod").hidden);
    const auto &io = t.layouts.at("io-board");
    for (const char *key : {"led-3", "sbus-card-slot-13", "fibmod-a", "fibmod-b", "half-fibmod-b",
                            "half-fibmod-b-left", "paroli-1", "XPA-XFB"})
        EXPECT_TRUE(io.count(key)) << key;
    EXPECT_TRUE(t.layouts.at("cpu-board").count("dimm-3-7"));
    EXPECT_TRUE(t.layouts.at("fibchan-card").count("opxh-2"));
    // Every model has to offer the same basic locations, so that a node with one of these keys
    // finds a place whichever of the four platforms is drawn.
    for (const char *model : {"Tavo-Kell-210", "Tavo-Kell-420", "Tavo-Kell-425", "Tavo-Kell-630"})
        for (const char *key : {"slot-0", "slot-6", "keyswitch-diag", "cd-drive-2", "4mm-tape-1",
                                "8mm-tape-1", "power-supply-slot-1", "fan-slot-1"})
            EXPECT_TRUE(t.models.at(model).places.count(key)) << model << " " << key;
}

// One faulty table and the full message it has to produce. The text is a std::string because one
// of the cases is built at run time.
struct BadTable {
    const char *what;
    std::string text;
    const char *message;
};

// gtest finds this through the namespace of BadTable and prints the short name; without it, a
// failing case would be shown as the raw bytes of the object.
void PrintTo(const BadTable &c, std::ostream *os)
{
    *os << c.what;
}

// An object nested n deep under "generic".
std::string nested(int n)
{
    // nested(2) gives {"generic": {"a": {"a": 1}}}: n objects inside the outermost one, each
    // closed again in the second loop.
    std::string t = "{\"generic\": ";
    for (int i = 0; i < n; ++i)
        t += "{\"a\": ";
    t += "1";
    for (int i = 0; i < n; ++i)
        t += "}";
    return t + "}";
}

class BadTables : public testing::TestWithParam<BadTable> {};

TEST_P(BadTables, AreRefusedWithTheKeyAtFault)
{
    try {
        cfgreader::load_pictures(GetParam().text);
        // FAIL returns from the test, so a table that loads is reported here. An exception of
        // another type isn't caught below and fails the test as well.
        FAIL() << "accepted";
    } catch (const cfgreader::TableError &e) {
        EXPECT_STREQ(e.what(), GetParam().message);
    }
}

// A table that is valid apart from what the arguments bring in, so the message can be traced to
// them. The pieces are joined as string literals, so the arguments have to be literals too.
#define BASE(pics, models)                                                                         \
    "{\"generic\": {\"kind\": \"generic\", \"fill\": \"#999\"}, \"pictures\": " pics               \
    ", \"layouts\": {}, \"models\": " models "}"
// The same frame with empty pictures and models, for faults in the conditions.
#define WITH_CONDITIONS(conditions)                                                                \
    "{\"generic\": {\"kind\": \"generic\", \"fill\": \"#999\"}, \"pictures\": {}, "                \
    "\"layouts\": {}, \"models\": {}, \"conditions\": " conditions "}"

// A message starts with the path of the faulty key, list indexes in brackets. An unknown key at
// the top is named even though the required sections are absent too, so that check comes first.
// The range 0 to 100000 would be 100001 places, far over the 256 allowed, and the table nested
// 100000 deep has to be refused for its depth.
INSTANTIATE_TEST_SUITE_P(
    Svg, BadTables,
    testing::Values(
        BadTable{"not_json", "{", "(table): not a JSON object"},
        BadTable{"no_fill", BASE("{\"a\": {\"kind\": \"led\"}}", "{}"),
                 "pictures.a: missing \"fill\""},
        BadTable{"unknown_kind", BASE("{\"a\": {\"kind\": \"lamp\", \"fill\": \"#0f0\"}}", "{}"),
                 "pictures.a.kind: not a kind of picture (panel, board, chip, dimm, led, switch, "
                 "drive, card, module, unit, generic)"},
        BadTable{"kind_not_a_text", BASE("{\"a\": {\"kind\": 1, \"fill\": \"#0f0\"}}", "{}"),
                 "pictures.a.kind: not a text"},
        BadTable{"fill_not_a_colour", BASE("{\"a\": {\"kind\": \"led\", \"fill\": \"red\"}}", "{}"),
                 "pictures.a.fill: not a colour #rgb or #rrggbb"},
        BadTable{"mirror_of_nothing", BASE("{\"a-inv\": {\"mirror_of\": \"a\"}}", "{}"),
                 "pictures.a-inv.mirror_of: no plain picture \"a\""},
        BadTable{"huge_size",
                 BASE("{\"a\": {\"kind\": \"led\", \"fill\": \"#0f0\", \"w\": 1e9}}", "{}"),
                 "pictures.a.w: not an integer from 0 to 100000"},
        BadTable{"negative_size",
                 BASE("{\"a\": {\"kind\": \"led\", \"fill\": \"#0f0\", \"h\": -5}}", "{}"),
                 "pictures.a.h: not an integer from 0 to 100000"},
        BadTable{"negative_view_width",
                 BASE("{}", "{\"M\": {\"views\": [{\"name\": \"front\", \"w\": -199990}], "
                            "\"places\": []}}"),
                 "models.M.views[0].w: not an integer from 0 to 100000"},
        BadTable{
            "unknown_key",
            BASE("{\"a\": {\"kind\": \"led\", \"fill\": \"#0f0\", \"onload\": \"x()\"}}", "{}"),
            "pictures.a.onload: unknown key"},
        BadTable{"unknown_key_of_a_place",
                 BASE("{}", "{\"M\": {\"views\": [], \"places\": [{\"key\": \"s\", \"view\": "
                            "\"front\", \"more\": {\"max\": 1, \"onload\": 1}}]}}"),
                 "models.M.places[0].more.onload: unknown key"},
        BadTable{"unknown_key_at_the_top", "{\"onload\": 1}", "onload: unknown key"},
        BadTable{"unknown_format",
                 "{\"format\": \"cfgmorvantis-pictures 2\", \"generic\": {\"kind\": "
                 "\"generic\", \"fill\": \"#999\"}, \"pictures\": {}, \"layouts\": {}, "
                 "\"models\": {}}",
                 "format: not \"cfgmorvantis-pictures 1\""},
        BadTable{"deep_nesting", nested(100000), "(table): nested deeper than 16 levels"},
        BadTable{
            "negative_text_box",
            BASE("{\"a\": {\"kind\": \"board\", \"fill\": \"#0f0\", \"label_at\": {\"w\": -4}}}",
                 "{}"),
            "pictures.a.label_at.w: not an integer from 0 to 100000"},
        BadTable{"place_without_view",
                 BASE("{}", "{\"M\": {\"views\": [], \"places\": [{\"key\": \"slot-1\"}]}}"),
                 "models.M.places[0]: missing \"view\""},
        BadTable{"place_picture_unknown",
                 BASE("{}", "{\"M\": {\"views\": [], \"places\": [{\"key\": \"s\", \"view\": "
                            "\"front\", \"picture\": \"nothing\"}]}}"),
                 "models.M.places[0].picture: no picture \"nothing\""},
        BadTable{"more_without_copies",
                 BASE("{}", "{\"M\": {\"views\": [], \"places\": [{\"key\": \"s\", \"view\": "
                            "\"front\", \"more\": {\"max\": 0}}]}}"),
                 "models.M.places[0].more.max: not an integer from 1 to 16"},
        BadTable{"empty_not_a_flag",
                 BASE("{}", "{\"M\": {\"views\": [], \"places\": [{\"key\": \"s\", \"view\": "
                            "\"front\", \"empty\": 1}]}}"),
                 "models.M.places[0].empty: not true or false"},
        BadTable{"endless_range",
                 BASE("{}", "{\"M\": {\"views\": [], \"places\": [{\"key\": \"s-\", \"view\": "
                            "\"front\", \"from\": 0, \"to\": 100000}]}}"),
                 "models.M.places[0]: \"from\"..\"to\" must hold 1 to 256 numbers"},
        BadTable{"condition_without_ink",
                 WITH_CONDITIONS("[{\"name\": \"OK\", \"fill\": \"#0f0\"}]"),
                 "conditions[0]: missing \"ink\""},
        BadTable{"conditions_not_a_list", WITH_CONDITIONS("{}"), "conditions: not an array"}),
    mvtest::case_name<BadTable>);

// A table without conditions takes the built-in ones; its colours are read
// in either length.
TEST(Pictures, TakeTheBuiltInConditionsAndShortColours)
{
    const auto t =
        cfgreader::load_pictures(BASE("{\"a\": {\"kind\": \"led\", \"fill\": \"#0F0\"}}", "{}"));
    // Each digit of a short colour is doubled and letters become lower case, so "#0F0" is stored
    // as "#00ff00" and can be compared as text with colours written in full.
    EXPECT_EQ(t.pictures.at("a").fill, "#00ff00");
    EXPECT_EQ(t.conditions.size(), cfgreader::default_pictures().conditions.size());
}

}  // namespace
