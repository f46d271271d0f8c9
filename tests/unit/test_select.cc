// SPDX-License-Identifier: MIT
// Selections of a finished tree: the class of every kind of node, what
// --board and --class show of a small domain, and the JSON printout of a
// selection (paths stay those of the whole tree).
#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "mvtest.h"
#include "output/printouts.h"
#include "tree/select.h"

namespace {

using cfgreader::NodeClass;
using cfgreader::Shown;
using cfgreader::TreePlace;
using mvtest::add_node;

// One row of the table. "what" has to be unique and made of letters, digits and underscores,
// because gtest accepts nothing else in the name of a parameterized case. "name" may be null, as
// the last row shows.
struct ClassCase {
    const char *what;
    const char *name;
    TreePlace where;
    NodeClass want;
};

class ClassOf : public ::testing::TestWithParam<ClassCase> {};

TEST_P(ClassOf, FollowsTheTable)
{
    const ClassCase &c = GetParam();
    // The name goes in as the table has it, so class_of has to cope with a null pointer: a
    // nameless node in a board is expected to be io.
    EXPECT_EQ(cfgreader::class_of(c.name, c.where), c.want);
}

// Rows come in pairs where the place decides: "pci" is io in a board but system at the top, and
// "slot(4)" at the top is a board while "slot(1)" inside a board is io. For other names the class
// holds in both places, as the two "QXAR,xfb" rows check.
const ClassCase class_cases[] = {
    {"root", "system", TreePlace::root, NodeClass::system},
    {"slot_of_the_root", "slot(4)", TreePlace::top, NodeClass::board},
    {"board_of_a_slot", "board(4)", TreePlace::in_slot, NodeClass::board},
    {"slot_named_node_in_a_board", "slot(1)", TreePlace::in_board, NodeClass::io},
    {"board_named_node_outside", "board(1)", TreePlace::top, NodeClass::system},
    {"processor", "cpu-unit", TreePlace::in_board, NodeClass::cpu},
    {"processor_not_renamed", "QXAR,PlexaSPARC-IV", TreePlace::top, NodeClass::cpu},
    {"memory_controller", "memory-controller(8,400000)", TreePlace::in_board, NodeClass::memory},
    {"firmware_memory_controller", "QXAR,memory-controller", TreePlace::top, NodeClass::memory},
    {"dimm", "dimm(6)", TreePlace::in_board, NodeClass::memory},
    {"memory_board_status", "simm-status(8)", TreePlace::in_board, NodeClass::memory},
    {"led", "led(3)", TreePlace::in_board, NodeClass::led},
    {"link_chip", "kli(IB8)", TreePlace::in_board, NodeClass::link},
    {"link_card", "paroli(IB8/PAR0)", TreePlace::in_board, NodeClass::link},
    {"frame_buffer_on_a_board", "QXAR,xfb", TreePlace::in_board, NodeClass::display},
    {"frame_buffer_outside", "QXAR,xfb", TreePlace::top, NodeClass::display},
    {"power_supply", "power_supply(0)", TreePlace::top, NodeClass::power},
    {"power_input", "ac", TreePlace::outside, NodeClass::power},
    {"peripheral_power", "peripheral_PS(1)", TreePlace::top, NodeClass::power},
    {"fan_tray", "fan_tray(2)", TreePlace::top, NodeClass::power},
    {"keyswitch", "keyswitch", TreePlace::top, NodeClass::power},
    {"central_board", "central", TreePlace::in_board, NodeClass::system},
    {"bus_on_a_board", "pci", TreePlace::in_board, NodeClass::io},
    {"disk", "disk(0)", TreePlace::in_board, NodeClass::io},
    {"bus_outside_boards", "pci", TreePlace::top, NodeClass::system},
    {"firmware_node", "firmware", TreePlace::top, NodeClass::system},
    {"nameless_in_a_board", nullptr, TreePlace::in_board, NodeClass::io},
};
INSTANTIATE_TEST_SUITE_P(Nodes, ClassOf, ::testing::ValuesIn(class_cases),
                         mvtest::case_name<ClassCase>);

TEST(ClassNames, AreKnownAndListed)
{
    // The lookup is case-sensitive and gives an empty optional for a name it doesn't know, so
    // "Memory" is no class although "memory" is.
    EXPECT_EQ(cfgreader::class_named("memory"), NodeClass::memory);
    EXPECT_EQ(cfgreader::class_named("Memory"), std::nullopt);
    // The whole text is compared, so a new class, or a change in the order of the list, has to be
    // made here too.
    EXPECT_EQ(cfgreader::class_list(), "board, cpu, memory, io, led, link, display, power, system");
}

// Tests choose nodes with pick() and compare the outcome through shown_names(), which turns a
// selection into a flat list that can be written down in the test.
class SelectTest : public mvtest::HostTest {
  protected:
    // system: firmware, power_supply(0)/ac, slot(2)/board(2) SB2 with a
    // processor, a controller with a DIMM and an LED, slot(6)/board(6) IB6
    // with two buses named alike (a disk below the first, an LED below the
    // second) and an LED.
    void SetUp() override
    {
        HostTest::SetUp();
        root = cfghost::new_devtree_root("system");
        rootp_cur = root;
        add_node(root, "firmware");
        // add_node returns the node it made, so a nested call builds a parent and its child in one
        // statement; the inner call is the parent.
        add_node(add_node(root, "power_supply(0)", {{"reg", "0,0"}}), "ac");
        devtree_node *b2 = add_node(add_node(root, "slot(2)"), "board(2)", {{"label_name", "SB2"}});
        add_node(b2, "cpu-unit", {{"reg", "1,0"}});
        add_node(add_node(b2, "memory-controller(8,400000)"), "dimm(0)");
        add_node(b2, "led(1)", {{"state", "on"}});
        devtree_node *b6 = add_node(add_node(root, "slot(6)"), "board(6)", {{"label_name", "IB6"}});
        // The two buses have no "reg" to tell them apart. With the disk under one and the LED
        // under the other, a selection of LEDs drops the first bus and keeps the second, which is
        // what the path test needs.
        add_node(add_node(b6, "pci"), "disk");
        add_node(add_node(b6, "pci"), "led(9)", {{"state", "off"}});
        add_node(b6, "led(1)", {{"state", "on"}});
    }

    // An empty list of boards or classes sets no limit of that kind. Names of boards that aren't
    // found are reported only if the caller passes a vector for them.
    cfgreader::Shown pick(std::vector<std::string> boards, std::vector<NodeClass> classes,
                          std::vector<std::string> *unmatched = nullptr)
    {
        return cfgreader::select(root, {std::move(boards), std::move(classes)}, unmatched);
    }

    // The names of the shown nodes in tree order, indented by depth.
    std::vector<std::string> shown_names(const Shown &s)
    {
        std::vector<std::string> names;
        visit(s, root, s.root(), 0, names);
        return names;
    }

    devtree_node *root = nullptr;

  private:
    // A node's part is worked out from its parent's, so the walk has to go down from the root and
    // hand each part on. A child whose part is none is skipped with its whole subtree. The depth
    // becomes leading spaces: board(2), two levels below the root, is listed as "  board(2)".
    void visit(const Shown &s, const devtree_node *n, Shown::Part part, int depth,
               std::vector<std::string> &names)
    {
        names.push_back(std::string(static_cast<std::size_t>(depth), ' ') + n->dt_name);
        for (const devtree_node *c = n->dt_child; c != nullptr; c = c->dt_sibling)
            if (Shown::Part p = s.part(c, part); p != Shown::Part::none)
                visit(s, c, p, depth + 1, names);
    }
};

TEST_F(SelectTest, NothingSelectedShowsEverything)
{
    Shown s = pick({}, {});
    EXPECT_TRUE(s.everything());
    // The count is the whole tree of SetUp: the root, firmware, two nodes for the power supply,
    // six from slot(2) down and seven from slot(6) down, 17 together. A node added to SetUp
    // changes it.
    EXPECT_EQ(shown_names(s).size(), 17u);
    EXPECT_TRUE(s.shows_board(6));
}

TEST_F(SelectTest, WhatEachSelectionShows)
{
    // "names" is the expected result of shown_names(), spaces included, and "board_nums" lists
    // which of the boards 2 and 6 the selection has to report as shown.
    struct Case {
        const char *what;
        std::vector<std::string> boards;
        std::vector<NodeClass> classes;
        std::vector<std::string> names;
        std::vector<int> board_nums;
    } cases[] = {
        {"memory: controllers and DIMMs with their ancestors",
         {},
         {NodeClass::memory},
         {"system", " slot(2)", "  board(2)", "   memory-controller(8,400000)", "    dimm(0)"},
         {2}},
        {"led: every LED, the bus that holds one too",
         {},
         {NodeClass::led},
         {"system", " slot(2)", "  board(2)", "   led(1)", " slot(6)", "  board(6)", "   pci",
          "    led(9)", "   led(1)"},
         {2, 6}},
        {"board: slots and boards alone",
         {},
         {NodeClass::board},
         {"system", " slot(2)", "  board(2)", " slot(6)", "  board(6)"},
         {2, 6}},
        {"power and system outside the boards",
         {},
         {NodeClass::power, NodeClass::system},
         {"system", " firmware", " power_supply(0)", "  ac"},
         {}},
        {"a board by label: the root with that slot whole",
         {"SB2"},
         {},
         {"system", " slot(2)", "  board(2)", "   cpu-unit", "   memory-controller(8,400000)",
          "    dimm(0)", "   led(1)"},
         {2}},
        {"a board by number and a class: what both select",
         {"6"},
         {NodeClass::led},
         {"system", " slot(6)", "  board(6)", "   pci", "    led(9)", "   led(1)"},
         {6}},
        {"a class no node has: the root alone", {}, {NodeClass::display}, {"system"}, {}},
    };
    for (const Case &c : cases) {
        // A fresh vector for every case, so that a name left over from one selection can't fail
        // the next.
        std::vector<std::string> unmatched;
        Shown s = pick(c.boards, c.classes, &unmatched);
        EXPECT_FALSE(s.everything()) << c.what;
        EXPECT_EQ(shown_names(s), c.names) << c.what;
        // Both boards are asked about in every case, so the one left out is checked as well: for
        // "SB2", board 2 must be shown and board 6 must not.
        for (int n : {2, 6})
            EXPECT_EQ(s.shows_board(n),
                      std::find(c.board_nums.begin(), c.board_nums.end(), n) != c.board_nums.end())
                << c.what << ", board " << n;
        // The boards asked for all exist here. The display case also checks that a class without
        // nodes isn't reported as unmatched.
        EXPECT_TRUE(unmatched.empty()) << c.what;
    }
}

// Siblings that share a name share a class, but a node of the same name in
// another place has its own: a bus just after a board's bus, outside the
// boards, is "system", not "io".
TEST_F(SelectTest, AClassFollowsTheNodesPlaceNotOnlyItsName)
{
    add_node(add_node(add_node(root, "slot(8)"), "board(8)"), "pci");
    add_node(root, "pci");
    EXPECT_EQ(shown_names(pick({}, {NodeClass::system})),
              (std::vector<std::string>{"system", " firmware", " pci"}));
    // Board 2 is missing because it holds no node of class io. Under the second bus of board 6 the
    // LED is left out, since its class is led even though its parent is shown.
    EXPECT_EQ(shown_names(pick({}, {NodeClass::io})),
              (std::vector<std::string>{"system", " slot(6)", "  board(6)", "   pci", "    disk",
                                        "   pci", " slot(8)", "  board(8)", "   pci"}));
    // The boards a class is found on, asked without the nodes.
    Shown boards =
        cfgreader::select(root, {{}, {NodeClass::system}}, nullptr, cfgreader::Need::boards);
    // Board 8 holds just a pci, which is io in that place. The pci of class system beside slot(8)
    // must not make the board count as one that holds the class.
    EXPECT_FALSE(boards.shows_board(8));
}

TEST_F(SelectTest, BoardsTheTreeDoesNotHoldAreNamed)
{
    std::vector<std::string> unmatched;
    // "SB2" and "02" both mean board 2, "5" is no board of this tree, and "sb6" equals neither of
    // the labels SB2 and IB6.
    Shown s = pick({"5", "SB2", "sb6", "02"}, {}, &unmatched);
    // A number is the board's number, whatever its leading zeros; a label is
    // compared as it is written.
    EXPECT_EQ(unmatched, (std::vector<std::string>{"5", "sb6"}));
    // Board 2 chosen twice is shown once: the root, slot(2), board(2), the processor, the
    // controller, the DIMM and the LED make 7.
    EXPECT_EQ(shown_names(s).size(), 7u);
}

TEST_F(SelectTest, JsonOfASelectionKeepsTheWholeTreesPaths)
{
    std::FILE *f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    cfgreader::Sink sink(f);
    cfgreader::Result r{"p", nullptr, nullptr, nullptr, root};
    cfgreader::print_json(sink, r, pick({}, {NodeClass::led}));
    // The sink has to hand its text to the file before the file is rewound and read; otherwise the
    // parser below could get a part of it.
    ASSERT_TRUE(sink.flush());
    std::rewind(f);
    std::string text;
    // "c" is an int so that EOF stays distinct from the byte 0xff.
    for (int c; (c = std::fgetc(f)) != EOF;)
        text += static_cast<char>(c);
    std::fclose(f);
    auto doc = nlohmann::ordered_json::parse(text);
    // Indexes count the shown children only. Firmware and the power supply are gone, so slot(2) is
    // child 0 of the root and slot(6) is child 1; its first child is board(6).
    const auto &board6 = doc["tree"]["children"][1]["children"][0];
    ASSERT_EQ(board6["children"].size(), 2u);
    // The first bus is not shown, but the second is still the second.
    EXPECT_EQ(board6["children"][0]["path"], "/system/slot(6)/board(6)/pci#2");
    EXPECT_EQ(board6["children"][0]["children"][0]["path"],
              "/system/slot(6)/board(6)/pci#2/led(9)");
    EXPECT_EQ(board6["children"][1]["path"], "/system/slot(6)/board(6)/led(1)");
}

}  // namespace
