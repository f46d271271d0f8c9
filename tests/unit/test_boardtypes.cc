// SPDX-License-Identifier: MIT
// Board types judged from the firmware nodes of each board, and the
// printout of the firmware tree.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "morvantis.h"
#include "mvtest.h"

namespace {

using FwTest = mvtest::HostTest;

using mvtest::case_name;

// ---- board types ------------------------------------------------------------------

struct TypeCase {
    const char *what;
    const char *children;  // nodes of board 2 (port ids 8 and 9) unless board says otherwise
    // The cases expect port ids 8 and 9 on board 2, and "xpa-portid" 4 on board 2 as well. A
    // "central" node has no port id and is looked up on board 16.
    int board;
    // Checked beside the text because two codes share one text: 2 (a cpu node) and 3 (simm-status)
    // both read "cpu/memory".
    int code;
    const char *text;
};

// Two bases, because the host fixture is a plain one without a parameter; WithParamInterface adds
// GetParam() to it.
class BoardType : public FwTest, public ::testing::WithParamInterface<TypeCase> {};

// Runs one row of the table: the nodes are walked into boards, the boards are typed, and the board
// named by the row is compared by code and by text.
TEST_P(BoardType, FirstRuleThatHoldsGivesTheType)
{
    const TypeCase &c = GetParam();
    // The text is a comma-separated run of JSON objects without brackets, so one row can put
    // several nodes on the same board.
    walk_firmware_children(c.children);
    set_board_types_morvantis();
    board_rec *br = find_board(c.board);
    // Stops the test here when the walk made no such board; the next lines dereference the
    // pointer.
    ASSERT_NE(br, nullptr);
    EXPECT_EQ(br->br_type, c.code);
    EXPECT_STREQ(br->br_type_name, c.text);
}

// The rows named "before" put two matching nodes on one board and so fix the order of the rules:
// cpu, simm-status, clock, pci, disk. In "cpu and pci" the pci node came last and heads the board,
// yet cpu still wins, so the rule order counts and not the node order. A bcx gives type 6 through
// board-type "dual-pci"; any other bcx gets 6 only when a pci node is there too, otherwise 1.
INSTANTIATE_TEST_SUITE_P(
    Rules, BoardType,
    ::testing::Values(
        TypeCase{"cpu", R"({"name": "c", "props": {"portid": 8, "device_type": "cpu"}})", 2, 2,
                 "cpu/memory"},
        TypeCase{"cpu below a board node",
                 R"({"name": "b", "props": {"portid": 8},
                     "children": [{"name": "c", "props": {"device_type": "cpu"}}]})",
                 2, 2, "cpu/memory"},
        TypeCase{"cpu and pci",
                 R"({"name": "c", "props": {"portid": 8, "device_type": "cpu"}},
                    {"name": "pci", "props": {"portid": 9}})",
                 2, 2, "cpu/memory"},
        TypeCase{"cpu before simm status",
                 R"({"name": "simm-status", "props": {"portid": 8}},
                    {"name": "c", "props": {"portid": 9, "device_type": "cpu"}})",
                 2, 2, "cpu/memory"},
        TypeCase{"simm status", R"({"name": "simm-status", "props": {"portid": 8}})", 2, 3,
                 "cpu/memory"},
        TypeCase{"simm status before clock",
                 R"({"name": "clock-board", "props": {"portid": 8}},
                    {"name": "simm-status", "props": {"portid": 9}})",
                 2, 3, "cpu/memory"},
        TypeCase{"central", R"({"name": "central"})", 16, 8, "clock"},
        TypeCase{"clock board", R"({"name": "clock-board", "props": {"portid": 8}})", 2, 8,
                 "clock"},
        TypeCase{"clock before pci",
                 R"({"name": "pci", "props": {"portid": 8}},
                    {"name": "clock-board", "props": {"portid": 9}})",
                 2, 8, "clock"},
        TypeCase{"dual pci bcx",
                 R"({"name": "bcx", "props": {"portid": 8, "board-type": "dual-pci"}})", 2, 6,
                 "pci I/O"},
        TypeCase{"other bcx with pci",
                 R"({"name": "bcx", "props": {"portid": 8, "board-type": "single-pci"},
                     "children": [{"name": "pci"}]})",
                 2, 6, "pci I/O"},
        TypeCase{"other bcx",
                 R"({"name": "bcx", "props": {"portid": 8, "board-type": "single-pci"}})", 2, 1,
                 "unknown"},
        TypeCase{"bcx without board type", R"({"name": "bcx", "props": {"portid": 8}})", 2, 1,
                 "unknown"},
        // the newest node heads the board, so the single-pci bcx is found first
        TypeCase{"only the first bcx counts",
                 R"({"name": "bcx", "props": {"portid": 8, "board-type": "dual-pci"}},
                    {"name": "bcx", "props": {"portid": 9, "board-type": "single-pci"}})",
                 2, 1, "unknown"},
        // depth-first: the bcx below the newest node comes before the older
        // node beside it, which a breadth-first search would find first
        TypeCase{"the first bcx depth first counts",
                 R"({"name": "bcx", "props": {"portid": 8, "board-type": "single-pci"}},
                    {"name": "x", "props": {"portid": 9},
                     "children": [{"name": "bcx", "props": {"board-type": "dual-pci"}}]})",
                 2, 6, "pci I/O"},
        TypeCase{"pci", R"({"name": "pci", "props": {"xpa-portid": 4}})", 2, 6, "pci I/O"},
        TypeCase{"pci before disk board",
                 R"({"name": "disk-board", "props": {"portid": 8}},
                    {"name": "pci", "props": {"portid": 9}})",
                 2, 6, "pci I/O"},
        TypeCase{"disk board", R"({"name": "disk-board", "props": {"portid": 8}})", 2, 7, "disk"},
        TypeCase{"nothing known", R"({"name": "x", "props": {"portid": 8, "device_type": "io"}})",
                 2, 1, "unknown"}),
    case_name<TypeCase>);

// Typing may run again on boards that already have a type, and the result must then follow the
// nodes of the moment, with nothing left over from the first run.
TEST_F(FwTest, SecondTypingReplacesTheFirst)
{
    // Port id 8 lands on board 2 and port id 12 on board 3, so the two nodes sit on different
    // boards.
    walk_firmware_children(R"({"name": "c", "props": {"portid": 8, "device_type": "cpu"}},
                              {"name": "disk-board", "props": {"portid": 12}})");
    // This run leaves the cpu type on board 2 and the disk type on board 3, the values the second
    // run has to overwrite.
    set_board_types_morvantis();
    board_rec *b2 = find_board(2), *b3 = find_board(3);
    ASSERT_NE(b2, nullptr);
    ASSERT_NE(b3, nullptr);
    // Swapping the list heads moves the nodes to the other board without a second walk; the board
    // records keep their places and their old types, so the pointers b2 and b3 stay usable.
    std::swap(b2->br_nodes, b3->br_nodes);
    set_board_types_morvantis();
    // Code and text are both checked on both boards, since a run that renewed just one of the two
    // fields would leave a mixed record.
    EXPECT_EQ(b2->br_type, 7);
    EXPECT_STREQ(b2->br_type_name, "disk");
    EXPECT_EQ(b3->br_type, 2);
    EXPECT_STREQ(b3->br_type_name, "cpu/memory");
}

// ---- property display -----------------------------------------------------------------

struct ShowCase {
    const char *what;
    // A whole machine description with its "prom" key, unlike the bare child list of TypeCase. It
    // is a std::string because one row is put together at run time around 300 letters.
    std::string json;
    int board;  // -1: show the firmware root, else the first node of this board
    // Blanks before the name of the first node; each level below adds one. A continued line starts
    // with a tab, the same blanks and one separator: with indent 2 that is a tab and three blanks
    // before d.
    int indent;
    // Compared byte for byte, so the blank and backslash that end a full line are part of it.
    std::string out;
};

class Display : public FwTest, public ::testing::WithParamInterface<ShowCase> {};

// Shows the whole tree or the first node of one board, and compares what arrives at standard
// output with the row's text.
TEST_P(Display, PrintsNodesAndChosenProperties)
{
    const ShowCase &c = GetParam();
    // The walk returns the root and also sorts the nodes into boards, so find_board works below
    // without any typing.
    prom_node *root = walk_firmware(c.json);
    prom_node *shown = root;
    if (c.board >= 0) {
        ASSERT_NE(find_board(c.board), nullptr);
        // The head of the board's list, which is the newest node on that board; the assertion
        // above keeps a missing board from being dereferenced.
        shown = find_board(c.board)->br_nodes;
    }
    // Each node reaches the descriptor as it is shown: the printout is flushed
    // by the plug-in, not by the test.
    EXPECT_EQ(mvtest::stdout_reached([&] { show_props_morvantis(shown, c.indent); }), c.out);
}

// A line holds three properties, then breaks: the seven of node "a" come out as 3, 3 and 1. Values
// change form by property: reg 448 is shown as 0x1c0, -1 as 0xffffffff, and a clock of 150000000
// or 150499999 as 150. Properties outside the chosen ones appear by name with "...". A node
// without a name ends the listing, so its children and later siblings are missing too. A text of
// 300 letters is cut to 255.
INSTANTIATE_TEST_SUITE_P(
    Cases, Display,
    ::testing::Values(
        ShowCase{"processor",
                 R"({"prom": {"name": "cpu", "props": {"device_type": "cpu", "reg": [448, 0],
                     "portid": 9, "clock-frequency": 150000000}}})",
                 2, 0,
                 "cpu device_type=\"cpu\" reg=\"0x1c0\" portid=\"...\" \\\n"
                 "\t clock-frequency=\"150\"\n"},
        ShowCase{"tree",
                 R"({"prom": {"name": "root", "props": {"banner-name": "Tavo Kell 420"},
                     "children": [
                       {"name": "a", "props": {"board#": 3, "model": "m",
                        "compatible": ["first", "second"], "status": "okay", "size": -1,
                        "device-id": 7, "alias": "x"}},
                       {"name": "b", "children": [{"name": "c"}]}]}})",
                 -1, 0,
                 "root banner-name=\"Tavo Kell 420\"\n"
                 " a board#=\"3\" model=\"m\" compatible=\"first\" \\\n"
                 "\t  status=\"okay\" size=\"-1\" device-id=\"7\" \\\n"
                 "\t  alias=\"x\"\n"
                 " b\n"
                 "  c\n"},
        ShowCase{"indented",
                 R"({"prom": {"name": "n", "props": {"a": 1, "b": 2, "c": 3, "d": 4}}})", -1, 2,
                 "  n a=\"...\" b=\"...\" c=\"...\" \\\n"
                 "\t   d=\"...\"\n"},
        ShowCase{"node without name hides the rest",
                 R"({"prom": {"name": "root", "children": [{"name": "a"},
                     {"props": {"model": "x"}, "children": [{"name": "hidden"}]},
                     {"name": "after"}]}})",
                 -1, 0, "root\n a\n"},
        ShowCase{"root without name", R"({"prom": {"props": {"model": "x"}}})", -1, 0, ""},
        ShowCase{"numbers and bounded texts",
                 R"({"prom": {"name": "n", "props": {"reg": -1, "xpa-mid": {"bytes": "0001"},
                     "chip": {"bytes": "414243"}, "clock-frequency": 150499999,
                     "xpa-portid": -7, "model": ""}}})",
                 -1, 0,
                 "n reg=\"0xffffffff\" xpa-mid=\"...\" chip=\"ABC\" \\\n"
                 "\t clock-frequency=\"150\" xpa-portid=\"-7\" model=\"\"\n"},
        // Terminal controls, a line break and a forged line reach the
        // printout escaped, as the text printout escapes them; DEL and the
        // bytes of a two-byte letter too.
        ShowCase{"firmware texts escaped",
                 R"({"prom": {"name": "a\u001b]0;title\u0007\u001b[2J\nforged key=\"v\"",
                     "props": {"model": "x\r\ny\u007f\u00e9\\", "odd\u001bname": 1}}})",
                 -1, 0,
                 R"(a\x1b]0;title\x07\x1b[2J\x0aforged key=\"v\" model="x\x0d\x0ay\x7f\xc3\xa9\\" )"
                 R"(odd\x1bname="...")"
                 "\n"},
        ShowCase{"long text is cut",
                 R"({"prom": {"name": "n", "props": {"model": ")" + std::string(300, 'x') +
                     R"("}}})",
                 -1, 0, "n model=\"" + std::string(255, 'x') + "\"\n"}),
    case_name<ShowCase>);

// A null node is a permitted argument: the call returns and prints nothing, not even a line break.
TEST_F(FwTest, NullNodeShowsNothing)
{
    EXPECT_EQ(mvtest::capture_stdout([] { show_props_morvantis(nullptr, 0); }), "");
}

}  // namespace
