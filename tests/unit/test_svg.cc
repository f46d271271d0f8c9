// The physical-view drawing: placement in containers, mirroring, hidden
// modules, the legend, escaping, and the picture table's checks.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>

#include "mvtest.h"
#include "svg.h"

namespace {

using cfgreader::svg_id;

devtree_node *add(devtree_node *parent, const char *name,
                  std::initializer_list<std::pair<const char *, const char *>> props)
{
    devtree_node *n = insert_devtree_node(parent, 0, name);
    for (const auto &[k, v] : props)
        devtree_addprop(n, k, v);
    return n;
}

std::string draw(const char *platform, const devtree_node *root,
                 const cfgreader::PictureTable &t = cfgreader::default_pictures())
{
    char *buf = nullptr;
    std::size_t len = 0;
    std::FILE *f = open_memstream(&buf, &len);
    cfgreader::print_svg(f, platform, root, t);
    std::fclose(f);
    std::string s(buf, len);
    std::free(buf);
    return s;
}

struct Box {
    int x = -1, y = -1, w = -1, h = -1;
};

// The data-box of the element of a path, or -1s when there is none.
Box box_of(const std::string &svg, const std::string &path)
{
    std::smatch m;
    std::regex re("id=\"" + svg_id(path) + "\"[^>]*data-box=\"(\\d+) (\\d+) (\\d+) (\\d+)\"");
    Box b;
    if (std::regex_search(svg, m, re))
        b = {std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4])};
    return b;
}

class SvgTest : public mvtest::HostTest {
  protected:
    void SetUp() override
    {
        HostTest::SetUp();
        root = rootp_cur = insert_devtree_node(nullptr, 0, "system");
        devtree_addprop(root, "view_points", "front rear");
        devtree_addprop(root, "image_name", "chassis");
        add(root, "keyswitch", {{"image_name", "keyswitch-normal"}, {"pdistr", "keyswitch-normal"}});
        add(root, "power_supply(0)", {{"pdistr", "power-supply-slot-0"}});
        add(root, "odd<&\">", {{"image_name", "mystery"}, {"pdistr", "slot-1"}});
        add(root, "lost", {{"pdistr", "nowhere-9"}});
        devtree_node *s6 = add(root, "slot(6)", {{"image_name", "-"}});
        devtree_node *b6 = add(s6, "board(6)", {{"image_name", "cpci-bay-inv"}, {"pdistr", "slot-6"}});
        add(b6, "led(1)", {{"image_name", "led-green"}, {"pdistr", "led-1"}});
        devtree_node *s7 = add(root, "slot(7)", {{"image_name", "-"}});
        devtree_node *b7 = add(s7, "board(7)", {{"image_name", "cpci-bay"}, {"pdistr", "slot-7"}});
        add(b7, "led(1)", {{"image_name", "led-green"}, {"pdistr", "led-1"}});
        devtree_node *sbus = add(b7, "sbus", {{"image_name", "-"}});
        devtree_node *opx = add(sbus, "QXAR,opx", {{"image_name", "-"}});
        add(opx, "fibmod",
            {{"image_name", "hidden_fibmod"}, {"pdistr", "fibmod-a"}, {"pv_parent", "board"}});
    }
    devtree_node *root = nullptr;
};

TEST_F(SvgTest, NodesLieInTheirContainersAndInvPicturesAreMirrored)
{
    const std::string svg = draw("Tavo-Kell-630", root);
    const Box b6 = box_of(svg, "/system/slot(6)/board(6)");
    const Box b7 = box_of(svg, "/system/slot(7)/board(7)");
    const Box l6 = box_of(svg, "/system/slot(6)/board(6)/led(1)");
    const Box l7 = box_of(svg, "/system/slot(7)/board(7)/led(1)");
    ASSERT_GE(b6.x, 0);
    ASSERT_GE(l6.x, 0);
    EXPECT_EQ(l7.x - b7.x, 12);
    EXPECT_EQ(l6.x - b6.x, b6.w - 12 - l6.w);
    EXPECT_EQ(l6.y - b6.y, l7.y - b7.y);
    // The "-" nodes in between carry nothing; the module lies in the board.
    const Box m = box_of(svg, "/system/slot(7)/board(7)/sbus/QXAR,opx/fibmod");
    EXPECT_EQ(m.x - b7.x, 126);
    EXPECT_EQ(box_of(svg, "/system/slot(7)/board(7)/sbus").x, -1);
    EXPECT_NE(svg.find("class=\"cpci-bay-inv\""), std::string::npos);
    EXPECT_NE(svg.find("<g transform=\"matrix(-1 0 0 1 " + std::to_string(2 * b6.x + b6.w)),
              std::string::npos);
    // A location without a picture gets the place's size.
    EXPECT_EQ(box_of(svg, "/system/power_supply(0)").w, 135);
}

// The element of a path, from its opening to the end of its line.
std::string element_of(const std::string &svg, const std::string &path)
{
    const std::size_t at = svg.find("<g id=\"" + svg_id(path) + "\"");
    return at == std::string::npos ? "" : svg.substr(at, svg.find('\n', at) - at);
}

bool mirrored(const std::string &element)
{
    return element.find("matrix(-1") != std::string::npos ||
           element.find("scale(-1") != std::string::npos;
}

// Mirroring twice gives the picture the right way round: an "-inv" picture
// inside an "-inv" board is drawn unmirrored, a plain one mirrored.
TEST_F(SvgTest, AMirroredPictureInAMirroredContainerIsDrawnUnmirrored)
{
    devtree_node *b6 = devtree_getchild(devtree_getchild(root, "slot(6)"), "board(6)");
    ASSERT_NE(b6, nullptr);
    add(b6, "inv", {{"image_name", "paroli-card-inv"}, {"pdistr", "paroli-1"}});
    add(b6, "plain", {{"image_name", "paroli-card"}, {"pdistr", "paroli-1"}});
    const std::string svg = draw("Tavo-Kell-630", root);
    const std::string inv = element_of(svg, "/system/slot(6)/board(6)/inv");
    const std::string plain = element_of(svg, "/system/slot(6)/board(6)/plain");
    ASSERT_NE(inv, "");
    ASSERT_NE(plain, "");
    EXPECT_FALSE(mirrored(inv)) << inv;
    EXPECT_TRUE(mirrored(plain)) << plain;
    EXPECT_TRUE(mirrored(element_of(svg, "/system/slot(6)/board(6)")));
}

TEST_F(SvgTest, HiddenModulesAreTranslucentAndDashed)
{
    const std::string svg = draw("Tavo-Kell-630", root);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        svg, m, std::regex("class=\"hidden_fibmod\"[^>]*opacity=\"0.4\"><title>[^<]*</title>"
                           "<rect [^>]*stroke-dasharray")));
}

TEST_F(SvgTest, WhatCannotBePlacedIsInTheLegendEscaped)
{
    const std::string svg = draw("Tavo-Kell-630", root);
    EXPECT_NE(svg.find("<text id=\"" + svg_id("/system/odd<&\">") +
                       "\" class=\"legend-entry\""),
              std::string::npos);
    EXPECT_NE(svg.find("/system/odd&lt;&amp;&quot;&gt;: picture &quot;mystery&quot; unknown"),
              std::string::npos);
    EXPECT_NE(svg.find("/system/lost: location nowhere-9 unknown in the chassis"),
              std::string::npos);
    EXPECT_EQ(svg.find("odd<"), std::string::npos);
    EXPECT_EQ(svg, draw("Tavo-Kell-630", root));
}

TEST_F(SvgTest, AnUnknownPlatformListsEveryNode)
{
    testing::internal::CaptureStderr();
    const std::string svg = draw("Other", root);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "cfgreader: no pictures for the platform \"Other\"\n");
    EXPECT_NE(svg.find("/system/keyswitch: no places for this platform"), std::string::npos);
    EXPECT_NE(svg.find("/system/slot(7)/board(7)/led(1): its container is not placed"),
              std::string::npos);
}

TEST(SvgId, EscapesEveryByteOutsideTheNameSet)
{
    EXPECT_EQ(svg_id("/system/board(2)"), "n_2fsystem_2fboard_282_29");
    EXPECT_EQ(svg_id("a_b"), "na_5fb");
    EXPECT_NE(svg_id("a_b"), svg_id("a/b"));
}

// Every picture name and location key the plug-in gives has its entry.
TEST(DefaultPictures, HoldTheVocabulary)
{
    const auto &t = cfgreader::default_pictures();
    for (const char *name :
         {"chassis", "cpu-board", "pci-bay", "cpci-bay", "cpci-bay-inv", "kli-cpci-bay",
          "kli-cpci-bay-inv", "cpu-unit", "dimm", "led-green", "led-yellow", "led-off",
          "keyswitch-normal", "keyswitch-diag", "keyswitch-secure", "cd-drive", "4mm-tape",
          "8mm-tape", "xfb-card", "sbus-card-qsen", "sbus-card-mwsc", "sbus-card-fddisas",
          "sbus-card-mqx", "sbus-card-atm155f", "sbus-card-gfxq", "sbus-card-isdn",
          "sbus-card-fibchan", "fibmod", "half_fibmod", "hidden_fibmod", "paroli-card",
          "paroli-card-inv"})
        EXPECT_TRUE(t.pictures.count(name)) << name;
    EXPECT_TRUE(t.pictures.at("paroli-card-inv").mirrored);
    EXPECT_TRUE(t.pictures.at("hidden_fibmod").hidden);
    const auto &io = t.layouts.at("io-board");
    for (const char *key : {"led-3", "sbus-card-slot-13", "fibmod-a", "fibmod-b", "half-fibmod-b",
                            "half-fibmod-b-left", "paroli-1", "XPA-XFB"})
        EXPECT_TRUE(io.count(key)) << key;
    EXPECT_TRUE(t.layouts.at("cpu-board").count("dimm-3-7"));
    EXPECT_TRUE(t.layouts.at("fibchan-card").count("opxh-2"));
    for (const char *model : {"Tavo-Kell-210", "Tavo-Kell-420", "Tavo-Kell-425", "Tavo-Kell-630"})
        for (const char *key : {"slot-0", "slot-6", "keyswitch-diag", "cd-drive-2", "4mm-tape-1",
                                "8mm-tape-1", "power-supply-slot-1", "fan-slot-1"})
            EXPECT_TRUE(t.models.at(model).places.count(key)) << model << " " << key;
}

struct BadTable {
    const char *what;
    std::string text;
    const char *message;
};

void PrintTo(const BadTable &c, std::ostream *os)
{
    *os << c.what;
}

// An object nested n deep under "generic".
std::string nested(int n)
{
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
        FAIL() << "accepted";
    } catch (const cfgreader::TableError &e) {
        EXPECT_STREQ(e.what(), GetParam().message);
    }
}

#define BASE(pics, models)                                                                      \
    "{\"generic\": {\"kind\": \"generic\", \"fill\": \"#999\"}, \"pictures\": " pics            \
    ", \"layouts\": {}, \"models\": " models "}"

INSTANTIATE_TEST_SUITE_P(
    Svg, BadTables,
    testing::Values(
        BadTable{"not_json", "{", "(table): not a JSON object"},
        BadTable{"no_fill", BASE("{\"a\": {\"kind\": \"led\"}}", "{}"),
                 "pictures.a: missing \"fill\""},
        BadTable{"mirror_of_nothing", BASE("{\"a-inv\": {\"mirror_of\": \"a\"}}", "{}"),
                 "pictures.a-inv.mirror_of: no plain picture \"a\""},
        BadTable{"huge_size", BASE("{\"a\": {\"kind\": \"led\", \"fill\": \"#0f0\", \"w\": 1e9}}", "{}"),
                 "pictures.a.w: not an integer from 0 to 100000"},
        BadTable{"negative_size",
                 BASE("{\"a\": {\"kind\": \"led\", \"fill\": \"#0f0\", \"h\": -5}}", "{}"),
                 "pictures.a.h: not an integer from 0 to 100000"},
        BadTable{"negative_view_width",
                 BASE("{}", "{\"M\": {\"views\": [{\"name\": \"front\", \"w\": -199990}], "
                            "\"places\": []}}"),
                 "models.M.views[0].w: not an integer from 0 to 100000"},
        BadTable{"unknown_key",
                 BASE("{\"a\": {\"kind\": \"led\", \"fill\": \"#0f0\", \"onload\": \"x()\"}}",
                      "{}"),
                 "pictures.a.onload: unknown key"},
        BadTable{"unknown_key_at_the_top", "{\"onload\": 1}", "onload: unknown key"},
        BadTable{"unknown_format",
                 "{\"format\": \"cfgmorvantis-pictures 2\", \"generic\": {\"kind\": "
                 "\"generic\", \"fill\": \"#999\"}, \"pictures\": {}, \"layouts\": {}, "
                 "\"models\": {}}",
                 "format: not \"cfgmorvantis-pictures 1\""},
        BadTable{"deep_nesting", nested(100000), "(table): nested deeper than 16 levels"},
        BadTable{"place_without_view",
                 BASE("{}", "{\"M\": {\"views\": [], \"places\": [{\"key\": \"slot-1\"}]}}"),
                 "models.M.places[0]: missing \"view\""},
        BadTable{"endless_range",
                 BASE("{}", "{\"M\": {\"views\": [], \"places\": [{\"key\": \"s-\", \"view\": "
                            "\"front\", \"from\": 0, \"to\": 100000}]}}"),
                 "models.M.places[0]: \"from\"..\"to\" must hold 1 to 256 numbers"}),
    mvtest::case_name<BadTable>);

}  // namespace
