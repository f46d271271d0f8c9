// SPDX-License-Identifier: MIT
// Firmware walk: board numbers from port ids, the clock, the banner, the
// moving of board nodes out of the tree, and the frame-buffer board test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "morvantis.h"
#include "mvtest.h"

namespace {

using Chain = std::vector<std::string>;

using FwWalk = mvtest::HostTest;

// The marker "<no board>" keeps a missing board apart from a board whose node list is empty, which
// would give an empty chain. It also lets callers compare without testing find_board for null
// themselves.
Chain board_chain(int num)
{
    board_rec *br = find_board(num);
    return br != nullptr ? mvtest::prom_chain(br->br_nodes) : Chain{"<no board>"};
}

// ---- port id to board ------------------------------------------------------------

struct PortCase {
    const char *portid;  // JSON value
    int board;           // -1: the node stays in the tree
};

class PortIdBoard : public FwWalk, public ::testing::WithParamInterface<PortCase> {};

// The root is the only node here, so the walk returns null once that root has moved to a board,
// and returns the root itself when it has no usable number.
TEST_P(PortIdBoard, NodeJoinsTheBoardOfItsAgent)
{
    const PortCase &c = GetParam();
    prom_node *pn = walk_firmware(std::string(R"({"prom": {"name": "cpu", "props": {"portid": )") +
                                  c.portid + "}}}");
    if (c.board < 0) {
        ASSERT_NE(pn, nullptr);
        EXPECT_EQ(get_board_num_morvantis(pn), -1);
        // A node without a number must not leave an empty board record behind, so the list as a
        // whole is checked, not one board.
        EXPECT_EQ(board_list, nullptr);
        return;
    }
    EXPECT_EQ(pn, nullptr);
    // This has to be an ASSERT: if the board were missing, the chain would be "<no board>" and the
    // test would stop here, before the next line dereferences the result of find_board.
    ASSERT_EQ(board_chain(c.board), Chain{"cpu"});
    EXPECT_EQ(get_board_num_morvantis(find_board(c.board)->br_nodes), c.board);
}

// The expected boards fit an agent taken from the low five bits of the id. Up to agent 23 there
// are four agents to a board, so 23 / 4 = 5. From 24 on there are two, so 31 gives 6 + (31 - 24) /
// 2 = 9. Both edges of that change, 23 and 24, are listed. A value of three bytes or of none is no
// port id at all.
INSTANTIATE_TEST_SUITE_P(
    Agents, PortIdBoard,
    ::testing::Values(PortCase{"0", 0}, PortCase{"37", 1},  // 0x25: agent 5
                      PortCase{"23", 5}, PortCase{"24", 6}, PortCase{"25", 6}, PortCase{"31", 9},
                      PortCase{"504", 6},  // 0x1f8: agent 24
                      PortCase{R"({"bytes": "000009"})", -1}, PortCase{R"({"bytes": ""})", -1}),
    [](const auto &info) {
        const PortCase &c = info.param;
        return mvtest::name_of(std::string("portid ") + c.portid +
                               (c.board < 0 ? " stays" : " board " + std::to_string(c.board)));
    });

// Here the property is absent altogether, where the cases above have one of the wrong size. Both
// must end in -1.
TEST_F(FwWalk, NodeWithoutPortidHasNoBoard)
{
    prom_node *pn = walk_firmware(R"({"prom": {"name": "cpu"}})");
    ASSERT_NE(pn, nullptr);
    EXPECT_EQ(get_board_num_morvantis(pn), -1);
}

// ---- clock ------------------------------------------------------------------------------

struct ClockCase {
    const char *value;  // JSON value of the root's "clock-frequency"
    const char *text;   // the clock recorded; a child carries 2 MHz
};

class Clock : public FwWalk, public ::testing::WithParamInterface<ClockCase> {};

// The child's clock shows whether the root's was accepted: "2 MHz" can only come from the child,
// so any other text means the root's value was taken first.
TEST_P(Clock, FirstClockRoundedToNearestMhz)
{
    walk_firmware(std::string(R"({"prom": {"name": "root", "props": {"clock-frequency": )") +
                  GetParam().value +
                  R"(}, "children": [{"name": "n", "props": {"clock-frequency": 2000000}}]}})");
    EXPECT_STREQ(sys_clock_freq, GetParam().text);
}

// Rounding is to the nearest million with halves going up: 150499999 stays at 150 and 150500000
// becomes 151. Zero is a valid clock and still blocks the child's value. For 2147483647, adding
// the half million in a signed 32-bit integer would overflow, yet 2147 is expected.
INSTANTIATE_TEST_SUITE_P(
    Values, Clock,
    ::testing::Values(ClockCase{"149999999", "150 MHz"}, ClockCase{"150499999", "150 MHz"},
                      ClockCase{"150500000", "151 MHz"}, ClockCase{"0", "0 MHz"},
                      // no wrap to a negative value near 2^31
                      ClockCase{"2147483647", "2147 MHz"},
                      // a short value counts as no clock
                      ClockCase{R"({"bytes": "0000"})", "2 MHz"}),
    [](const auto &info) {
        return mvtest::name_of(std::string(info.param.value) + " gives " + info.param.text);
    });

// ---- banner -----------------------------------------------------------------------------

struct BannerCase {
    const char *what;
    const char *json;
    const char *banner;    // null: none recorded
    const char *platform;  // expected; the host starts with "QXAR,Tavo-Kell"
};

class Banner : public FwWalk, public ::testing::WithParamInterface<BannerCase> {};

TEST_P(Banner, FirstBannerSetsThePlatform)
{
    // The platform is set before the walk because the walk may replace it. It is a heap copy, as
    // the host's other texts are, not a literal.
    platform = cfstrdup("QXAR,Tavo-Kell");
    walk_firmware(GetParam().json);
    if (GetParam().banner == nullptr)
        EXPECT_EQ(banner_name, nullptr);
    else
        EXPECT_STREQ(banner_name, GetParam().banner);
    EXPECT_STREQ(platform, GetParam().platform);
}

// Recording a banner and recognising it are separate steps. "Tavo Kell 630 " with its trailing
// blank is recorded but matches no known name, so the platform stays, and the child's exact "Tavo
// Kell 630" comes too late to change it. The single byte without a closing NUL must be read by its
// size, giving "T".
INSTANTIATE_TEST_SUITE_P(
    Cases, Banner,
    ::testing::Values(
        BannerCase{"known banner",
                   R"({"prom": {"name": "root", "props": {"banner-name": "Tavo Kell 420"}}})",
                   "Tavo Kell 420", "Tavo-Kell-420"},
        BannerCase{"first banner wins over a later known one",
                   R"({"prom": {"name": "root", "props": {"banner-name": "Tavo Kell 425"},
                    "children": [{"name": "n", "props": {"banner-name": "Tavo Kell 210"}}]}})",
                   "Tavo Kell 425", "Tavo-Kell-425"},
        BannerCase{"unknown banner keeps the platform",
                   R"({"prom": {"name": "root", "props": {"banner-name": "Tavo Kell 630 "},
                    "children": [{"name": "n", "props": {"banner-name": "Tavo Kell 630"}}]}})",
                   "Tavo Kell 630 ", "QXAR,Tavo-Kell"},
        BannerCase{"later node sets the banner the root lacks", R"({"prom": {"name": "root",
                    "children": [{"name": "n", "props": {"banner-name": "Tavo Kell 630"}}]}})",
                   "Tavo Kell 630", "Tavo-Kell-630"},
        BannerCase{"unterminated banner",
                   R"({"prom": {"name": "root", "props": {"banner-name": {"bytes": "54"}}}})", "T",
                   "QXAR,Tavo-Kell"},
        BannerCase{"no banner", R"({"prom": {"name": "root"}})", nullptr, "QXAR,Tavo-Kell"}),
    mvtest::case_name<BannerCase>);

// ---- grouping ----------------------------------------------------------------------------

struct GroupCase {
    const char *what;
    std::string children;
    Chain tree;  // the root's children after the walk
    // The board looked up after the walk. Where no board should come into being, nodes holds "<no
    // board>".
    int board;
    Chain nodes;  // the board's nodes, newest first
};

class Grouping : public FwWalk, public ::testing::WithParamInterface<GroupCase> {};

// Each case checks both sides of a move: the node is gone from the root's children, with the
// remaining ones still linked in order, and it is present in the board's list.
TEST_P(Grouping, BoardNodesLeaveTheTree)
{
    const GroupCase &c = GetParam();
    prom_node *root = walk_firmware_children(c.children);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(mvtest::prom_chain(root->pn_child), c.tree);
    EXPECT_EQ(root->pn_sibling, nullptr);
    EXPECT_EQ(board_chain(c.board), c.nodes);
}

// The ids are chosen to share boards: 8 / 4 and 9 / 4 both give board 2. The node without a port
// id stays in the tree and serves as a neighbour when links are cut.
constexpr const char *cpu8 = R"({"name": "cpu8", "props": {"portid": 8}})";
constexpr const char *cpu9 = R"({"name": "cpu9", "props": {"portid": 9}})";
constexpr const char *mem = R"({"name": "mem"})";
constexpr const char *ioc12 = R"({"name": "ioc", "props": {"portid": 12}})";
// Frame buffers and pci nodes are placed by "xpa-portid", two ids to a board, so 6 / 2 gives board
// 3, the same board that port id 12 gives the ioc node.
constexpr const char *xfb6 = R"({"name": "QXAR,xfb", "props": {"xpa-portid": 6}})";

// Builds the inside of a JSON array, so the comma goes between parts and never before the first
// one. The result is a string of its own, which is why GroupCase holds its children as
// std::string.
std::string join(std::initializer_list<const char *> parts)
{
    std::string s;
    for (const char *p : parts)
        s += (s.empty() ? "" : ", ") + std::string(p);
    return s;
}

// First, last, middle and all children are moved in turn because each cuts a different link. A pci
// node may create its board, but a frame buffer only joins one that exists, so ioc is listed ahead
// of it. It also stays in the tree if that board already has two sbus nodes, or if its port pair
// is too short.
INSTANTIATE_TEST_SUITE_P(
    Cases, Grouping,
    ::testing::Values(
        GroupCase{"first child", join({cpu9, mem}), {"mem"}, 2, {"cpu9"}},
        GroupCase{"last child", join({mem, cpu9}), {"mem"}, 2, {"cpu9"}},
        GroupCase{
            "middle child", join({mem, cpu9, R"({"name": "end"})"}), {"mem", "end"}, 2, {"cpu9"}},
        GroupCase{"two of one board", join({cpu8, mem, cpu9}), {"mem"}, 2, {"cpu9", "cpu8"}},
        GroupCase{"all grouped", join({cpu8, cpu9}), {}, 2, {"cpu9", "cpu8"}},
        GroupCase{"central", join({mem, R"({"name": "central"})"}), {"mem"}, 16, {"central"}},
        GroupCase{
            "pci by port pair", R"({"name": "pci", "props": {"xpa-portid": 7}})", {}, 3, {"pci"}},
        GroupCase{"pci without port pair", R"({"name": "pci"})", {"pci"}, 3, {"<no board>"}},
        GroupCase{"pci with short port pair",
                  R"({"name": "pci", "props": {"xpa-portid": {"bytes": "07"}}})",
                  {"pci"},
                  3,
                  {"<no board>"}},
        GroupCase{"xfb on a board", join({ioc12, xfb6}), {}, 3, {"QXAR,xfb", "ioc"}},
        GroupCase{
            "xfb with one sbus",
            join({R"({"name": "ioc", "props": {"portid": 12}, "children": [{"name": "sbus"}]})",
                  xfb6}),
            {},
            3,
            {"QXAR,xfb", "ioc"}},
        GroupCase{"xfb without board", xfb6, {"QXAR,xfb"}, 3, {"<no board>"}},
        GroupCase{"xfb on a board with two sbus",
                  join({R"({"name": "ioc", "props": {"portid": 12},
                            "children": [{"name": "sbus"}, {"name": "sbus"}]})",
                        xfb6}),
                  {"QXAR,xfb"},
                  3,
                  {"ioc"}},
        GroupCase{
            "xfb with short port pair",
            join({ioc12, R"({"name": "QXAR,xfb", "props": {"xpa-portid": {"bytes": "0006"}}})"}),
            {"QXAR,xfb"},
            3,
            {"ioc"}},
        GroupCase{"no name", R"({"props": {"xpa-portid": 6}})", {"<none>"}, 3, {"<no board>"}}),
    [](const auto &info) {
        // Test names may hold only letters, digits and underscores, so "two of one board" becomes
        // "two_of_one_board". Two descriptions that differ only in punctuation would collide. The
        // cast matters because isalnum is undefined for negative char values.
        std::string n = info.param.what;
        for (char &ch : n)
            if (!isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return n;
    });

TEST_F(FwWalk, GroupedNodeKeepsItsSubtree)
{
    prom_node *root = walk_firmware_children(
        R"({"name": "cpu", "props": {"portid": 9}, "children": [{"name": "cache"}, {"name": "fpu"}]})");
    board_rec *br = find_board(2);
    ASSERT_NE(br, nullptr);
    prom_node *cpu = br->br_nodes;
    // The parent link is kept after the move although the root no longer lists the node, so
    // following pn_parent and then pn_child does not lead back to it.
    EXPECT_EQ(cpu->pn_parent, root);
    EXPECT_EQ(root->pn_child, nullptr);
    EXPECT_EQ(mvtest::prom_chain(cpu->pn_child), (Chain{"cache", "fpu"}));
    EXPECT_EQ(cpu->pn_child->pn_parent, cpu);
}

// No node here carries a port id, so nothing is moved and the links are those the walk itself
// builds, including the parent link of a second child.
TEST_F(FwWalk, TreeLinksParentsAndChildren)
{
    prom_node *root =
        walk_firmware_children(R"({"name": "a", "children": [{"name": "a1"}]}, {"name": "b"})");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->pn_parent, nullptr);
    prom_node *a = root->pn_child;
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(mvtest::prom_chain(a), (Chain{"a", "b"}));
    EXPECT_EQ(a->pn_parent, root);
    EXPECT_EQ(a->pn_sibling->pn_parent, root);
    EXPECT_EQ(mvtest::prom_chain(a->pn_child), Chain{"a1"});
    EXPECT_EQ(a->pn_child->pn_parent, a);
}

// ---- a port pair required but missing ----------------------------------------------------

class MissingPortPair : public FwWalk, public ::testing::WithParamInterface<const char *> {};

// The walk leaves such a node in the tree, so the failing call is made directly with -1 as the
// board number. EXPECT_EXIT runs it in a child process, which leaves this process's state intact,
// and matches the pattern against standard error, hence the escaped parentheses.
TEST_P(MissingPortPair, EndsTheProcess)
{
    prom_node *pn = walk_firmware(GetParam());
    ASSERT_NE(pn, nullptr);
    EXPECT_EXIT(add_prom_node_morvantis(pn, -1), ::testing::ExitedWithCode(2),
                "add_node\\(\\) no xpa-portid property");
}

INSTANTIATE_TEST_SUITE_P(
    Nodes, MissingPortPair,
    ::testing::Values(
        R"({"prom": {"name": "pci"}})",
        R"({"prom": {"name": "QXAR,xfb", "props": {"xpa-portid": {"bytes": "01"}}}})"),
    [](const auto &info) {
        // Names go by position, since the parameters are raw JSON. Reordering the values would
        // swap the names, and a third value would repeat the second name, which GoogleTest
        // rejects.
        return info.index == 0 ? "pci_without_port_id" : "xfb_with_short_xpa_portid";
    });

// ---- frame-buffer board test --------------------------------------------------------------

struct XfbCase {
    const char *what;
    const char *children;
    int expected;  // really_xfb(3)
};

class ReallyXfb : public FwWalk, public ::testing::WithParamInterface<XfbCase> {};

// Despite the count, the answer is a yes or no: 1 when board 3 exists with fewer than two sbus
// nodes, otherwise 0.
TEST_P(ReallyXfb, CountsSbusNodesOfTheBoard)
{
    walk_firmware_children(GetParam().children);
    EXPECT_EQ(really_xfb(3), GetParam().expected);
}

// Port id 8 belongs to board 2, so board 3 is missing in the first case. In the last, 13 / 4 = 3
// puts an sbus node directly on the board beside ioc, whose child is the other one. Both must be
// counted, so the search has to cover the board's own nodes as well as their children.
INSTANTIATE_TEST_SUITE_P(
    Boards, ReallyXfb,
    ::testing::Values(
        XfbCase{"no board 3", R"({"name": "other", "props": {"portid": 8}})", 0},
        XfbCase{"board node alone", R"({"name": "ioc", "props": {"portid": 12}})", 1},
        XfbCase{"one sbus",
                R"({"name": "ioc", "props": {"portid": 12}, "children": [{"name": "sbus"}]})", 1},
        XfbCase{"second sbus a board node itself",
                R"({"name": "ioc", "props": {"portid": 12}, "children": [{"name": "sbus"}]},
                   {"name": "sbus", "props": {"portid": 13}})",
                0}),
    mvtest::case_name<XfbCase>);

}  // namespace
