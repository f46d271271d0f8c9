// SPDX-License-Identifier: MIT
// Physical-view data by node kind: pictures, places in the container's
// picture and container links, and nodes that lack a property their kind
// reads.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "morvantis.h"
#include "mvtest.h"

namespace {

using mvtest::case_name;
using mvtest::PropList;

// A node to build: name, properties, children.
struct N {
    std::string name;
    PropList props;
    std::vector<N> kids;
};

devtree_node *build(devtree_node *parent, const N &n)
{
    devtree_node *d = insert_devtree_node(parent, 0, n.name.c_str());
    // Properties are added in the order given, which matters because the tests compare property
    // lists in order.
    for (const auto &[k, v] : n.props)
        devtree_addprop(d, k.c_str(), v.c_str());
    for (const N &k : n.kids)
        build(d, k);
    return d;
}

// First node of that name, depth first.
devtree_node *find(devtree_node *n, const std::string &name)
{
    // Starts with n and its later siblings, and searches a node's children before moving on, so
    // with repeated names the first in tree order wins. Unnamed nodes cannot match but are still
    // searched below. Returns null when nothing matches.
    for (; n != nullptr; n = n->dt_sibling) {
        if (n->dt_name != nullptr && name == n->dt_name)
            return n;
        if (devtree_node *f = find(n->dt_child, name))
            return f;
    }
    return nullptr;
}

// Below the root: slot(N)/board(N) with the board's properties and children.
N on_board(int num, PropList board_props, std::vector<N> kids)
{
    const std::string s = std::to_string(num);
    // The number goes into the node names alone. A "board-num" property exists only if the caller
    // lists it in board_props, which lets a case give a board whose name and number differ.
    return {"slot(" + s + ")", {}, {{"board(" + s + ")", std::move(board_props), std::move(kids)}}};
}

// Base of the tests here. tree() builds the input and sets the platform; attach() runs the
// function on one node and reports the difference it made.
class PvData : public mvtest::HostTest {
  protected:
    // Builds the tree below a root "system" with the platform set (null:
    // unset) and returns the node named target.
    devtree_node *tree(const char *plat, const std::vector<N> &top, const std::string &target)
    {
        platform = cfstrdup(plat);
        rootp_cur = cfghost::new_devtree_root("system");
        for (const N &n : top)
            build(rootp_cur, n);
        devtree_node *t = find(rootp_cur, target);
        // ASSERT cannot be used in a function that returns a value, so a missing target is
        // recorded here and null goes back to the caller, which has to check it before use.
        EXPECT_NE(t, nullptr) << target;
        return t;
    }
    // Attaches the node's data and returns what was added to its properties
    // (the ones it had must stay as they were) and what went to stderr.
    static PropList attach(devtree_node *n, std::string *err)
    {
        // The new properties are expected behind the old ones. For a keyswitch with "position" the
        // list grows from one entry to three: the first is compared with this snapshot and the
        // last two are returned.
        const PropList before = mvtest::props_of(n);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(attach_pvdata_morvantis(n), n);
        *err = ::testing::internal::GetCapturedStderr();
        PropList after = mvtest::props_of(n);
        EXPECT_GE(after.size(), before.size());
        // Without this exit, a shrunken list would put the iterators below past its end.
        if (after.size() < before.size())
            return after;
        EXPECT_EQ(PropList(after.begin(), after.begin() + static_cast<long>(before.size())),
                  before);
        return PropList(after.begin() + static_cast<long>(before.size()), after.end());
    }
};

// The added list holds the new properties alone, in the order in which they are attached; an empty
// list means that the node is left as it was.
struct RowCase {
    const char *what;
    const char *platform;  // null: unset
    std::vector<N> top;    // below the root
    const char *target;    // the node attached
    PropList added;
};

// googletest prints a parameter through this overload, found by its argument's type; otherwise the
// bytes of the struct would appear in the output.
void PrintTo(const RowCase &c, std::ostream *os)
{
    *os << c.what;
}

class PvRow : public PvData, public ::testing::WithParamInterface<RowCase> {};

TEST_P(PvRow, NodeGetsThePropertiesOfItsKind)
{
    const RowCase &c = GetParam();
    devtree_node *n = tree(c.platform, c.top, c.target);
    ASSERT_NE(n, nullptr);
    std::string err;
    EXPECT_EQ(attach(n, &err), c.added);
    // A node that has the properties its kind reads must cause no message; PvMissing covers the
    // other side.
    EXPECT_EQ(err, "");
    mvtest::check_devtree(rootp_cur);
}

constexpr const char *k420 = "Tavo-Kell-420";
// In the rows, a platform that begins with this name turns the picture of cpci and link boards 6
// and 8, while board 7 and the cpu and pci boards stay upright. "Tavo-Kell-630-XL" therefore
// counts as this model and "Tavo-Kell-63" does not.
constexpr const char *k630 = "Tavo-Kell-630";

// A board of that type and number text alone below the root.
RowCase board_case(const char *what, const char *plat, const char *type, const char *num,
                   PropList added)
{
    // The node is called plain "board", so its own name gives no number and "board-num" has to
    // supply it. The number is passed as text because the place copies it as written: "06" on the
    // 630 gives slot-06, yet counts as 6 when the picture is turned.
    return {what,
            plat,
            {{std::string("slot(") + num + ")",
              {},
              {{"board", {{"type", type}, {"board-num", num}}, {}}}}},
            "board",
            std::move(added)};
}

// A single node below the root.
RowCase lone(const char *what, const char *name, PropList props, PropList added)
{
    // The name serves both as the node to build and as the target to find. The platform is the
    // 420, on which the rows expect no turned pictures.
    return {what, k420, {{name, std::move(props), {}}}, name, std::move(added)};
}

const PropList cpu_board(const char *num)
{
    return {{"image_name", "cpu-board"},
            {"view_points", "top"},
            {"pdistr", std::string("slot-") + num}};
}

PropList pic(const char *picture, const char *place)
{
    return {{"image_name", picture}, {"pdistr", place}};
}

PropList with(PropList a, const PropList &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Target 5 on a board numbered 1 is one of the combinations that give "pv_parent"; other tape
// cases change or leave out parts of this list.
const PropList tape_props = {
    {"device_type", "tape drive"}, {"model", "HP 4mm DDS"}, {"target", "5"}};

// A tape drive below board(num) through a SCSI controller.
RowCase tape_case(const char *what, PropList props, const char *num, PropList added)
{
    // The board node is named board(1) whatever num says, so the row for board 2 differs in
    // "board-num" alone and shows that the property decides. The drive lies three levels below its
    // board, so the board is not simply its parent. In the rows, targets 0 and 5 on board 1 give
    // "pv_parent" and target 3 does not.
    return {what,
            k420,
            {on_board(1, {{"board-num", num}}, {{"pci", {}, {{"scsi", {}, {{"st", props, {}}}}}}})},
            "st",
            std::move(added)};
}

RowCase led_case(const char *what, const char *num, const char *state, PropList added)
{
    // The node is always led(x), so number and state come from the properties. In the rows an LED
    // that is off gets led-off; when on, 1 and 3 are green, 2 is yellow and 4 gets a place but no
    // picture. The number 12 ends up as led-1 with the picture of LED 1.
    return {
        what,
        k420,
        {on_board(3, {{"board-num", "3"}}, {{"led(x)", {{"state", state}, {"led-num", num}}, {}}})},
        "led(x)",
        std::move(added)};
}

RowCase paroli_case(const char *what, const char *plat, int board, PropList added)
{
    // The card lies two levels below the board, with the link chip between. Its picture is turned
    // by the number of that board, 6 or 8 on the 630, while its place comes from its own
    // "paroliid".
    const std::string s = std::to_string(board);
    return {what,
            plat,
            {on_board(board, {{"board-num", s}},
                      {{"kli(IB" + s + ")", {}, {{"paroli(x)", {{"paroliid", "1"}}, {}}}}})},
            "paroli(x)",
            std::move(added)};
}

const PropList paroli_added = {
    {"image_name", "paroli-card"}, {"pdistr", "paroli-1"}, {"pv_parent", "board"}};
const PropList paroli_inv_added = {
    {"image_name", "paroli-card-inv"}, {"pdistr", "paroli-1"}, {"pv_parent", "board"}};

// An image_name of "-" stands for a node without a picture of its own, such as a slot that holds a
// board; an empty slot gets nothing. In a dimm's place the first number derives from the
// controller's "portid", 9 giving 1 and 12 giving 0, and the second is its own "dimm#", not the
// number in its name. Rows such as "st0", "ac0" and "keyswitch0" guard against matching those
// names by prefix, whereas cdrom0 counts as cdrom.
const RowCase row_cases[] = {
    // slots
    {"slot with board", k420, {on_board(2, {}, {})}, "slot(2)", {{"image_name", "-"}}},
    {"empty slot", k420, {{"slot(2)", {}, {}}}, "slot(2)", {}},
    // boards
    board_case("cpu board", k420, "CPU_Board", "2", cpu_board("2")),
    board_case("cpu board 6 on 630 stays upright", k630, "CPU_Board", "6", cpu_board("6")),
    board_case("pci board 6 on 630 stays upright", k630, "PCI_I/O_Boa", "6",
               {{"image_name", "pci-bay"}, {"pdistr", "slot-6"}}),
    board_case("pci board 8 on 630 stays upright", k630, "PCI_I/O_Boa", "8",
               {{"image_name", "pci-bay"}, {"pdistr", "slot-8"}}),
    board_case("cpci board 6 on 630", k630, "CPCI_I/O_Bo", "6",
               {{"image_name", "cpci-bay-inv"}, {"pdistr", "slot-6"}}),
    board_case("cpci board 8 on 630", k630, "CPCI_I/O_Board", "8",
               {{"image_name", "cpci-bay-inv"}, {"pdistr", "slot-8"}}),
    board_case("cpci board 7 on 630", k630, "CPCI_I/O_Bo", "7",
               {{"image_name", "cpci-bay"}, {"pdistr", "slot-7"}}),
    board_case("cpci board 6 on 420", k420, "CPCI_I/O_Bo", "6",
               {{"image_name", "cpci-bay"}, {"pdistr", "slot-6"}}),
    board_case("cpci board 6 platform unset", nullptr, "CPCI_I/O_Bo", "6",
               {{"image_name", "cpci-bay"}, {"pdistr", "slot-6"}}),
    board_case("cpci board 6 platform beginning with 630", "Tavo-Kell-630-XL", "CPCI_I/O_Bo", "6",
               {{"image_name", "cpci-bay-inv"}, {"pdistr", "slot-6"}}),
    board_case("cpci board 6 platform shorter than 630", "Tavo-Kell-63", "CPCI_I/O_Bo", "6",
               {{"image_name", "cpci-bay"}, {"pdistr", "slot-6"}}),
    board_case("link board 8 on 630", k630, "Kell_Link/C", "8",
               {{"image_name", "kli-cpci-bay-inv"}, {"pdistr", "slot-8"}}),
    board_case("link board 6 on 630", k630, "Kell_Link/C", "6",
               {{"image_name", "kli-cpci-bay-inv"}, {"pdistr", "slot-6"}}),
    board_case("link board 7 on 630", k630, "Kell_Link/C", "7",
               {{"image_name", "kli-cpci-bay"}, {"pdistr", "slot-7"}}),
    board_case("link board 8 on 425", "Tavo-Kell-425", "Kell_Link/C", "8",
               {{"image_name", "kli-cpci-bay"}, {"pdistr", "slot-8"}}),
    board_case("place is the number text", k630, "CPCI_I/O_Bo", "06",
               {{"image_name", "cpci-bay-inv"}, {"pdistr", "slot-06"}}),
    board_case("unknown board type", k420, "unknown IO board", "3", {{"pdistr", "slot-3"}}),
    // processors and memory
    lone("cpu unit", "cpu-unit", {{"unit", "P1"}}, pic("cpu-unit", "cpu-unit-P1")),
    lone("memory controller", "memory-controller(1c,0)", {}, {{"image_name", "-"}}),
    lone("controller not yet renamed", "memory-controller", {}, {}),
    {"dimm of portid 9",
     k420,
     {{"memory-controller(9,0)", {{"portid", "9"}}, {{"dimm(5)", {{"dimm#", "6"}}, {}}}}},
     "dimm(5)",
     pic("dimm", "dimm-1-6")},
    {"dimm of portid 12",
     k420,
     {{"memory-controller(c,0)", {{"portid", "12"}}, {{"dimm(0)", {{"dimm#", "0"}}, {}}}}},
     "dimm(0)",
     pic("dimm", "dimm-0-0")},
    // power and cooling
    lone("power supply", "power_supply0", {{"unit#", "2"}}, {{"pdistr", "power-supply-slot-2"}}),
    lone("fan tray", "fan_tray1", {{"unit#", "3"}}, {{"pdistr", "fan-slot-3"}}),
    // keyswitch
    lone("keyswitch normal", "keyswitch", {{"position", "Normal"}},
         pic("keyswitch-normal", "keyswitch-normal")),
    lone("keyswitch diag", "keyswitch", {{"position", "Diag mode"}},
         pic("keyswitch-diag", "keyswitch-diag")),
    lone("keyswitch secure", "keyswitch", {{"position", "Secure"}},
         pic("keyswitch-secure", "keyswitch-secure")),
    lone("keyswitch other position", "keyswitch", {{"position", "Off"}}, {}),
    lone("keyswitch longer name", "keyswitch0", {{"position", "Normal"}}, {}),
    // tape drives
    tape_case("4mm tape target 5 board 1", tape_props, "1",
              with(pic("4mm-tape", "4mm-tape-1"), {{"pv_parent", "system"}})),
    tape_case("8mm tape target 0 board 1",
              {{"device_type", "tape drive"}, {"model", "8mm Exabyte"}, {"target", "0"}}, "1",
              with(pic("8mm-tape", "8mm-tape-1"), {{"pv_parent", "system"}})),
    tape_case("other tape target 5 board 1",
              {{"device_type", "tape drive"}, {"model", "DLT"}, {"target", "5"}}, "1",
              {{"pv_parent", "system"}}),
    tape_case("4mm tape target 3",
              {{"device_type", "tape drive"}, {"model", "4mm"}, {"target", "3"}}, "1",
              pic("4mm-tape", "4mm-tape-1")),
    tape_case("4mm tape on board 2", tape_props, "2", pic("4mm-tape", "4mm-tape-1")),
    tape_case("not a tape drive", {{"device_type", "disk"}, {"model", "4mm"}, {"target", "5"}}, "1",
              {}),
    {"tape drive without board",
     k420,
     {{"st", tape_props, {}}},
     "st",
     pic("4mm-tape", "4mm-tape-1")},
    lone("st with longer name", "st0", tape_props, {}),
    // CD drives
    lone("cdrom", "cdrom", {}, with(pic("cd-drive", "cd-drive-2"), {{"pv_parent", "system"}})),
    lone("cdrom0", "cdrom0", {}, with(pic("cd-drive", "cd-drive-2"), {{"pv_parent", "system"}})),
    lone("cdrom1", "cdrom1", {}, {}),
    // LEDs
    led_case("led 1 off", "1", "off", pic("led-off", "led-1")),
    led_case("led 1 on", "1", "on", pic("led-green", "led-1")),
    led_case("led 2 on", "2", "on", pic("led-yellow", "led-2")),
    led_case("led 3 on", "3", "on", pic("led-green", "led-3")),
    led_case("led 4 on", "4", "on", {{"pdistr", "led-4"}}),
    led_case("led 4 off", "4", "off", pic("led-off", "led-4")),
    led_case("led 12 on", "12", "on", pic("led-green", "led-1")),
    // frame buffers, link chips and cards, alarms
    lone("frame buffer", "QXAR,xfb", {},
         with(pic("xfb-card", "XPA-XFB"), {{"pv_parent", "board"}})),
    lone("link chip", "kli(IB6)", {}, {{"image_name", "-"}}),
    paroli_case("link card board 6 on 630", k630, 6, paroli_inv_added),
    paroli_case("link card board 8 on 630", k630, 8, paroli_inv_added),
    paroli_case("link card board 7 on 630", k630, 7, paroli_added),
    paroli_case("link card board 6 on 420", k420, 6, paroli_added),
    paroli_case("link card platform unset", nullptr, 6, paroli_added),
    lone("ac", "ac", {}, {{"pv_ancestor_alarm", "true"}}),
    lone("ac0", "ac0", {}, {}),
    lone("other node", "pci", {{"instance", "0"}}, {}),
};

INSTANTIATE_TEST_SUITE_P(Rows, PvRow, ::testing::ValuesIn(row_cases), case_name<RowCase>);

TEST_F(PvData, NullNodeIsReturned)
{
    EXPECT_EQ(attach_pvdata_morvantis(nullptr), nullptr);
}

TEST_F(PvData, UnnamedNodeGetsNothing)
{
    // A node named "ac" would get a property, so an empty result is due to the missing name. The
    // pointer is saved and put back to leave the tree as it was built.
    devtree_node *n = tree(k420, {{"ac", {}, {}}}, "ac");
    char *name = n->dt_name;
    n->dt_name = nullptr;
    std::string err;
    EXPECT_EQ(attach(n, &err), PropList{});
    n->dt_name = name;
    EXPECT_EQ(err, "");
}

// Containers of a drawn node that have no picture of their own are marked
// as drawn through.
TEST_F(PvData, CdDriveMarksItsPicturelessAncestors)
{
    devtree_node *n = tree(k420, {{"pci", {}, {{"ide", {}, {{"cdrom", {}, {}}}}}}}, "cdrom");
    // The drive alone is attached; the marks checked below are put on its containers, up to the
    // root, by this one call.
    attach_pvdata_morvantis(n);
    EXPECT_EQ(mvtest::prop(find(rootp_cur, "ide"), "image_name"), "-");
    EXPECT_EQ(mvtest::prop(find(rootp_cur, "pci"), "image_name"), "-");
    EXPECT_EQ(mvtest::prop(rootp_cur, "image_name"), "-");
}

TEST_F(PvData, SbusNodeHandsItsCardsOn)
{
    devtree_node *sbus =
        tree(k420, {{"sbus(1f,0)", {}, {{"QXAR,skz", {{"reg", "3,0"}}, {}}}}}, "sbus(1f,0)");
    // The bus is the node attached, not the card, so the card's properties must come from this
    // call. The slot is the number before the comma in "reg": "3,0" gives slot 3.
    attach_pvdata_morvantis(sbus);
    EXPECT_EQ(mvtest::props_of(find(rootp_cur, "QXAR,skz")),
              (PropList{{"reg", "3,0"},
                        {"image_name", "sbus-card-qsen"},
                        {"pdistr", "sbus-card-slot-3"},
                        {"pv_parent", "board"}}));
    // The bus itself only lies between the card and its board.
    EXPECT_EQ(mvtest::props_of(sbus), (PropList{{"image_name", "-"}}));
}

TEST_F(PvData, SbusWithoutChildrenGetsNothing)
{
    devtree_node *sbus = tree(k420, {{"sbus(1f,0)", {}, {}}}, "sbus(1f,0)");
    std::string err;
    EXPECT_EQ(attach(sbus, &err), PropList{});
}

// The model name comes from the firmware banner; only the exact banner of
// the large cabinet turns its boards.
struct BannerCase {
    const char *what;
    const char *banner;
    const char *picture;
};

void PrintTo(const BannerCase &c, std::ostream *os)
{
    *os << c.what;
}

class PvBanner : public PvData, public ::testing::WithParamInterface<BannerCase> {};

TEST_P(PvBanner, BoardPictureFollowsTheBanner)
{
    // The platform is not set by hand as in tree(); the banner is what differs between the cases.
    // It is pasted into the JSON unescaped, so a case must not use quotes or backslashes in it.
    walk_firmware(std::string(R"({"prom": {"name": "root", "props": {"banner-name": ")") +
                  GetParam().banner + R"("}}})");
    rootp_cur = cfghost::new_devtree_root("system");
    // Board 6 is used because its picture is turned on the large cabinet; with board 7 the cases
    // could not be told apart.
    devtree_node *b =
        build(rootp_cur, {"board(6)", {{"type", "CPCI_I/O_Bo"}, {"board-num", "6"}}, {}});
    attach_pvdata_morvantis(b);
    EXPECT_EQ(mvtest::prop(b, "image_name"), GetParam().picture);
}

// One trailing blank is enough to lose the match, unlike a platform name, where a longer text
// beginning with the 630 name still matches.
INSTANTIATE_TEST_SUITE_P(
    Banners, PvBanner,
    ::testing::Values(BannerCase{"large cabinet", "Tavo Kell 630", "cpci-bay-inv"},
                      BannerCase{"other model", "Tavo Kell 420", "cpci-bay"},
                      BannerCase{"banner with trailing blank", "Tavo Kell 630 ", "cpci-bay"}),
    case_name<BannerCase>);

// ---- nodes without a property their kind reads ------------------------------------------

struct MissingCase {
    const char *what;
    std::vector<N> top;
    const char *target;
    PropList added;                       // what the node still gets
    std::vector<std::string> in_message;  // texts the one line must name
};

void PrintTo(const MissingCase &c, std::ostream *os)
{
    *os << c.what;
}

class PvMissing : public PvData, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(PvMissing, OneLineAndWhatCanStillBeGiven)
{
    const MissingCase &c = GetParam();
    // The platform is the 630 throughout, so a number wrongly taken from the name would show:
    // board(6) without "board-num" would be turned, and the rows expect it upright.
    devtree_node *n = tree(k630, c.top, c.target);
    ASSERT_NE(n, nullptr);
    std::string err;
    EXPECT_EQ(attach(n, &err), c.added);
    // Must come before the next check. For an empty text find() returns npos and size() - 1 wraps
    // round to the same value, so the comparison would pass without a message.
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
    for (const std::string &t : c.in_message)
        EXPECT_NE(err.find(t), std::string::npos) << t << " in " << err;
    mvtest::check_devtree(rootp_cur);
}

std::vector<N> lone_node(const char *name, PropList props)
{
    return {{name, std::move(props), {}}};
}

std::vector<N> board_of(const char *name, PropList board_props, std::vector<N> kids)
{
    // The slot is slot(6) even for board(1); the tests rely on the board's "board-num", not on
    // this name.
    return {{"slot(6)", {}, {{name, std::move(board_props), std::move(kids)}}}};
}

// What does not depend on the missing property must still be attached. A tape without "target"
// keeps its picture but gets no "pv_parent"; without "model" it is the other way round. An LED
// that is on needs its number to choose a colour, one that is off does not. If the property is
// missing from a container, the message names that container as well as the node.
const MissingCase missing_cases[] = {
    {"board without type",
     board_of("board(6)", {{"board-num", "6"}}, {}),
     "board(6)",
     {{"pdistr", "slot-6"}},
     {"board(6)", "\"type\""}},
    {"cpci board without number",
     board_of("board(6)", {{"type", "CPCI_I/O_Bo"}}, {}),
     "board(6)",
     {{"image_name", "cpci-bay"}},
     {"board(6)", "\"board-num\""}},
    {"cpu board without number",
     board_of("board(6)", {{"type", "CPU_Board"}}, {}),
     "board(6)",
     {{"image_name", "cpu-board"}, {"view_points", "top"}},
     {"board(6)", "\"board-num\""}},
    {"cpu unit without unit",
     lone_node("cpu-unit", {}),
     "cpu-unit",
     {{"image_name", "cpu-unit"}},
     {"cpu-unit", "\"unit\""}},
    {"dimm without number",
     {{"memory-controller(9,0)", {{"portid", "9"}}, {{"dimm(1)", {}, {}}}}},
     "dimm(1)",
     {{"image_name", "dimm"}},
     {"dimm(1)", "\"dimm#\""}},
    {"dimm whose controller has no portid",
     {{"memory-controller(9,0)", {}, {{"dimm(1)", {{"dimm#", "1"}}, {}}}}},
     "dimm(1)",
     {{"image_name", "dimm"}},
     {"dimm(1)", "memory-controller(9,0)", "\"portid\""}},
    {"power supply without unit",
     lone_node("power_supply0", {}),
     "power_supply0",
     {},
     {"power_supply0", "\"unit#\""}},
    {"fan tray without unit",
     lone_node("fan_tray0", {}),
     "fan_tray0",
     {},
     {"fan_tray0", "\"unit#\""}},
    {"keyswitch without position",
     lone_node("keyswitch", {}),
     "keyswitch",
     {},
     {"keyswitch", "\"position\""}},
    {"tape without device type",
     lone_node("st", {{"model", "4mm"}, {"target", "5"}}),
     "st",
     {},
     {"st", "\"device_type\""}},
    {"tape without model",
     board_of("board(1)", {{"board-num", "1"}},
              {{"st", {{"device_type", "tape drive"}, {"target", "5"}}, {}}}),
     "st",
     {{"pv_parent", "system"}},
     {"st", "\"model\""}},
    {"tape without target",
     board_of("board(1)", {{"board-num", "1"}},
              {{"st", {{"device_type", "tape drive"}, {"model", "4mm"}}, {}}}),
     "st",
     pic("4mm-tape", "4mm-tape-1"),
     {"st", "\"target\""}},
    {"tape whose board has no number",
     board_of("board(1)", {}, {{"st", tape_props, {}}}),
     "st",
     pic("4mm-tape", "4mm-tape-1"),
     {"st", "board(1)", "\"board-num\""}},
    {"led without number",
     lone_node("led(1)", {{"state", "on"}}),
     "led(1)",
     {},
     {"led(1)", "\"led-num\""}},
    {"off led without number",
     lone_node("led(1)", {{"state", "off"}}),
     "led(1)",
     {{"image_name", "led-off"}},
     {"led(1)", "\"led-num\""}},
    {"led without state",
     lone_node("led(2)", {{"led-num", "2"}}),
     "led(2)",
     {{"pdistr", "led-2"}},
     {"led(2)", "\"state\""}},
    {"link card without id",
     board_of("board(6)", {{"board-num", "6"}}, {{"kli(IB6)", {}, {{"paroli(x)", {}, {}}}}}),
     "paroli(x)",
     {{"image_name", "paroli-card-inv"}, {"pv_parent", "board"}},
     {"paroli(x)", "\"paroliid\""}},
    {"link card whose board has no number",
     board_of("board(6)", {}, {{"kli(IB6)", {}, {{"paroli(x)", {{"paroliid", "0"}}, {}}}}}),
     "paroli(x)",
     with(pic("paroli-card", "paroli-0"), {{"pv_parent", "board"}}),
     {"paroli(x)", "board(6)", "\"board-num\""}},
    {"link card without a board",
     lone_node("paroli(x)", {{"paroliid", "0"}}),
     "paroli(x)",
     with(pic("paroli-card", "paroli-0"), {{"pv_parent", "board"}}),
     {"paroli(x)", "\"board-num\""}},
};

INSTANTIATE_TEST_SUITE_P(Missing, PvMissing, ::testing::ValuesIn(missing_cases),
                         case_name<MissingCase>);

// What the post-processing does: every node of the tree in turn.
void attach_all(devtree_node *n)
{
    // The loop runs along the siblings and the recursion goes down, so a node is attached before
    // its children.
    for (; n != nullptr; n = n->dt_sibling) {
        attach_pvdata_morvantis(n);
        attach_all(n->dt_child);
    }
}

TEST_F(PvData, PassGoesOnAfterABareBoard)
{
    // board(2) has no "type"; its child and the later slot come after it in the pass and show that
    // it went on. The node returned by tree() is not needed here.
    tree(k420,
         {on_board(2, {{"board-num", "2"}}, {{"cpu-unit", {{"unit", "P0"}}, {}}}),
          on_board(3, {{"type", "CPU_Board"}, {"board-num", "3"}}, {})},
         "board(2)");
    ::testing::internal::CaptureStderr();
    attach_all(rootp_cur);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The whole output is compared, so a message from another node would also fail the test.
    EXPECT_EQ(err, "attach_pvdata_morvantis: board(2) has no \"type\"\n");
    EXPECT_EQ(mvtest::props_of(find(rootp_cur, "board(2)")),
              (PropList{{"board-num", "2"}, {"pdistr", "slot-2"}}));
    EXPECT_EQ(mvtest::props_of(find(rootp_cur, "cpu-unit")),
              with({{"unit", "P0"}}, pic("cpu-unit", "cpu-unit-P0")));
    EXPECT_EQ(mvtest::props_of(find(rootp_cur, "board(3)")),
              with({{"type", "CPU_Board"}, {"board-num", "3"}}, cpu_board("3")));
    mvtest::check_devtree(rootp_cur);
}

// A copied text too long for the value is cut, never written past.
TEST_F(PvData, LongCopiedTextIsCut)
{
    const std::string unit(300, 'u');
    devtree_node *n = tree(k420, {{"cpu-unit", {{"unit", unit}}, {}}}, "cpu-unit");
    attach_pvdata_morvantis(n);
    // The prefix "cpu-unit-" has 9 characters, so 118 of the 300 copied ones are kept; 127
    // characters and a terminating NUL make 128 bytes.
    EXPECT_EQ(mvtest::prop(n, "pdistr"), ("cpu-unit-" + unit).substr(0, 127));
}

}  // namespace
