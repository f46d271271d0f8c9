// SPDX-License-Identifier: MIT
// The pre- and post-processing walks: the rows of each walk, the nodes they
// hand to the LED, frame-buffer, interconnect, DIMM and physical-view modules
// (replaced at link time by recorders below), removal and pruning, and long
// sibling chains.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "morvantis.h"
#include "mvtest.h"

namespace {

using mvtest::case_name;
using Props = std::vector<std::pair<std::string, std::string>>;
using Names = std::vector<std::string>;

// What the walks handed over, in order ("leds board(2)", "pv cpu-unit"...).
std::vector<std::string> calls;
// Turned off by the tests with a million siblings, so that calls does not grow by a string for
// each node; SetUp turns it on again.
bool recording = true;
// Goes up on each picture call even while recording is off, which lets the long-chain tests still
// count visits.
long pvdata_calls = 0;

void record(const std::string &what)
{
    if (recording)
        calls.push_back(what);
}

// Building a std::string from a null pointer is undefined, so a node without a name gets a
// placeholder.
std::string name_of(const devtree_node *n)
{
    return n->dt_name != nullptr ? n->dt_name : "<null>";
}

}  // namespace

// The modules the walks hand nodes to, replaced by recorders that act like
// them where the walk depends on what they do.
extern "C" {

// The linker's --wrap option sends calls for a symbol to its __wrap_ name, which must have C
// linkage to match. The text holds "type-int" as it stood at the time of the call, so a test can
// tell whether the board had its type before its LEDs were asked for.
devtree_node *__wrap_attach_board_led_morvantis(devtree_node *board)
{
    record("leds " + name_of(board) + " type-int=" + mvtest::prop(board, "type-int"));
    return board;
}

devtree_node *__wrap_read_xfb_driver_info_morvantis(devtree_node *node, int portid)
{
    record("xfb " + name_of(node) + " " + std::to_string(portid));
    return node;
}

// Renames the chip and adds a link card; a child the walk renames shows
// that the walk went into the children added here.
devtree_node *__wrap_get_kli_info(devtree_node *node)
{
    // Recorded before the rename, so the calls list shows the name the walk matched, "QXAR,kli",
    // and not "kli(2)".
    record("kli " + name_of(node));
    // The node owns its name on the heap: the old one is freed before the pointer is replaced by a
    // fresh copy.
    std::free(node->dt_name);
    node->dt_name = cfstrdup("kli(2)");
    // Goes behind the children the chip already has, so a controller present before the call stays
    // first.
    insert_devtree_node(node, 0, "QXAR,fcd");
    return node;
}

// Makes three DIMM nodes below the controller, as the memory module does.
void __wrap_attach_dimm_info_morvantis(devtree_node *node)
{
    record("dimms " + name_of(node));
    for (int i = 0; i < 3; ++i) {
        // The index goes into both the name and the property: for 0 the node is dimm(0) with
        // "dimm#" 0.
        devtree_node *d = insert_devtree_node(node, 0, make_devname("dimm", itoa(i)));
        devtree_addprop(d, "dimm#", itoa(i));
    }
}

// Gives a CD drive its picture, so that a picture is seen to keep a leaf.
devtree_node *__wrap_attach_pvdata_morvantis(devtree_node *node)
{
    // Counted outside record, which does nothing while recording is off.
    ++pvdata_calls;
    record("pv " + name_of(node));
    // A childless node without properties is pruned, so this one property decides whether the
    // drive stays. It works only because the walk asks for the picture before it decides on
    // pruning.
    if (mv::begins(node->dt_name, "cdrom"))
        devtree_addprop(node, "image_name", "cd-drive");
    return node;
}

}  // extern "C"

namespace {

// Adds the node behind its siblings and its properties in list order. Both orders matter, since
// the tests compare child names and property lists in sequence.
devtree_node *add(devtree_node *parent, const char *name, const Props &props = {})
{
    devtree_node *n = insert_devtree_node(parent, 0, name);
    for (const auto &[k, v] : props)
        devtree_addprop(n, k.c_str(), v.c_str());
    return n;
}

// Gives each test an empty root named "system" and cleared recorders. The recorders live at
// namespace scope and would otherwise carry calls from one test into the next.
class Walks : public mvtest::HostTest {
  protected:
    void SetUp() override
    {
        HostTest::SetUp();
        calls.clear();
        recording = true;
        pvdata_calls = 0;
        root = cfghost::new_devtree_root("system");
        rootp_cur = root;  // the host's reset releases the tree
    }

    static std::string label(const devtree_node *n) { return n->dt_label ? n->dt_label : "<none>"; }

    devtree_node *root = nullptr;
};

// ---- pre-processing: processors -----------------------------------------------------------------

struct CpuCase {
    const char *what;
    const char *name;
    Props props;
    // Compared as a whole list, so a property that should not have been added fails the case as
    // surely as a missing or misplaced one.
    Props expected;  // the node's properties after the walk, in order
};

// GoogleTest finds this by argument-dependent lookup and prints the case's text in place of the
// raw bytes of the struct.
void PrintTo(const CpuCase &c, std::ostream *os)
{
    *os << c.what;
}

// Walks already brings in the GoogleTest base class, so only the parameter interface is added;
// TestWithParam would bring in that base a second time.
class Processor : public Walks, public ::testing::WithParamInterface<CpuCase> {};

TEST_P(Processor, GetsItsTextsAndTheNameCpuUnit)
{
    const CpuCase &c = GetParam();
    // The board's "board#" is what the walk copies to the processor, as the last property of each
    // expected list.
    devtree_node *board = add(root, "board(2)", {{"board#", "2"}});
    devtree_node *cpu = add(board, c.name, c.props);
    walk_pp_tree_morvantis(root);
    EXPECT_EQ(name_of(cpu), "cpu-unit");
    EXPECT_EQ(mvtest::props_of(cpu), c.expected);
    mvtest::check_devtree(root);
}

// Cache sizes are rewritten in place, and the new properties follow in a fixed order. The unit is
// the port id's remainder by 4 with C's sign rule: 9 gives P1, -5 gives P-1 and -8 gives P0.
// Without a port id neither "unit" nor "processor-id" appears. Instruction and data caches are in
// KB, 24576 / 1024 = 24.0; the external cache is in MB, where 1048575 / 1048576 rounds to 1.0.
// "x-Dravik-y" shows that the processor name may stand anywhere in the node name.
INSTANTIATE_TEST_SUITE_P(
    Cases, Processor,
    ::testing::Values(
        CpuCase{"caches and port",
                "QXAR,PlexaSPARC-III",
                {{"portid", "9"}, {"icache-size", "32768"}, {"ecache-size", "8388608"}},
                {{"portid", "9"},
                 {"icache-size", "32.0 KB"},
                 {"ecache-size", "8.0 MB"},
                 {"unit", "P1"},
                 {"processor-id", "9"},
                 {"model", "QXAR,PlexaSPARC-III"},
                 {"board#", "2"}}},
        CpuCase{"sizes rounded",
                "QXAR,Dravik",
                {{"icache-size", "24576"}, {"dcache-size", "65536"}, {"ecache-size", "1048575"}},
                {{"icache-size", "24.0 KB"},
                 {"dcache-size", "64.0 KB"},
                 {"ecache-size", "1.0 MB"},
                 {"model", "QXAR,Dravik"},
                 {"board#", "2"}}},
        // 1073741886 / 1024 is 1048576.06 in double precision; in single
        // precision the dividend is already 2^30.
        CpuCase{"single precision",
                "PlexaSPARC",
                {{"icache-size", "1073741886"}},
                {{"icache-size", "1048576.0 KB"}, {"model", "PlexaSPARC"}, {"board#", "2"}}},
        CpuCase{"negative port id",
                "x-Dravik-y",
                {{"portid", "-5"}},
                {{"portid", "-5"},
                 {"unit", "P-1"},
                 {"processor-id", "-5"},
                 {"model", "x-Dravik-y"},
                 {"board#", "2"}}},
        CpuCase{"port id on the fourth agent",
                "PlexaSPARC",
                {{"portid", "-8"}},
                {{"portid", "-8"},
                 {"unit", "P0"},
                 {"processor-id", "-8"},
                 {"model", "PlexaSPARC"},
                 {"board#", "2"}}}),
    case_name<CpuCase>);

TEST_F(Walks, ProcessorBelowANodeWithoutBoardNumberGetsNone)
{
    // The parent has no "board#", so the processor must get no such property at all, not an empty
    // one; the model is then all it gains.
    devtree_node *cpu = add(add(root, "cmp"), "QXAR,PlexaSPARC-IV");
    walk_pp_tree_morvantis(root);
    EXPECT_EQ(mvtest::props_of(cpu), (Props{{"model", "QXAR,PlexaSPARC-IV"}}));
}

// ---- pre-processing: the other rows
// ---------------------------------------------------------------

struct PreCase {
    const char *what;
    const char *name;
    Props props;
    Names children;  // of the parent, after the walk
    // Must match exactly and in order; an empty list means that no module was called for the node.
    std::vector<std::string> calls;
    // A disk board is removed by the walk, so its "xpa-mid" can only be seen on the parent it was
    // handed to.
    std::string parent_mid;  // the parent's "xpa-mid" after the walk
};

void PrintTo(const PreCase &c, std::ostream *os)
{
    *os << c.what;
}

class PreRow : public Walks, public ::testing::WithParamInterface<PreCase> {};

TEST_P(PreRow, NodeIsTreatedByTheFirstRowThatMatches)
{
    const PreCase &c = GetParam();
    devtree_node *parent = add(root, "parent");
    // The returned pointer is not kept, because several rows remove the node; the checks go
    // through the parent instead.
    add(parent, c.name, c.props);
    walk_pp_tree_morvantis(root);
    EXPECT_EQ(mvtest::child_names(parent), c.children);
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(mvtest::prop(parent, "xpa-mid"), c.parent_mid);
    mvtest::check_devtree(root);
}

// The text mvtest::prop gives for a property the node does not have.
const char *absent = "<absent>";

// "board-Dravik" fits both the board row and the processor row; it keeps its name and goes to the
// LED module, so the board row comes first. Boards match by prefix, whereas the near misses
// "QXAR,fcd0", "QXAR,xfb1" and "zs0" stay untouched because those rows want the whole name. A
// frame buffer is handed over only with "xpa-portid"; a plain "portid" does not count.
INSTANTIATE_TEST_SUITE_P(
    Rows, PreRow,
    ::testing::Values(
        PreCase{"board",
                "board(2)",
                {{"type-int", "2"}},
                {"board(2)"},
                {"leds board(2) type-int=2"},
                absent},
        PreCase{"board before processor",
                "board-Dravik",
                {},
                {"board-Dravik"},
                {"leds board-Dravik type-int=<absent>"},
                absent},
        PreCase{"fibre disk", "QXAR,fcd", {}, {"fcd"}, {}, absent},
        PreCase{"fibre disk name must be whole", "QXAR,fcd0", {}, {"QXAR,fcd0"}, {}, absent},
        PreCase{
            "memory controller", "QXAR,memory-controller", {}, {"memory-controller"}, {}, absent},
        PreCase{"frame buffer",
                "QXAR,xfb",
                {{"xpa-portid", "27"}},
                {"QXAR,xfb"},
                {"xfb QXAR,xfb 27"},
                absent},
        PreCase{
            "frame buffer without port", "QXAR,xfb", {{"portid", "27"}}, {"QXAR,xfb"}, {}, absent},
        PreCase{"frame buffer name must be whole",
                "QXAR,xfb1",
                {{"xpa-portid", "27"}},
                {"QXAR,xfb1"},
                {},
                absent},
        PreCase{"link chip", "QXAR,kli", {}, {"kli(2)"}, {"kli QXAR,kli"}, absent},
        PreCase{"disk board", "disk-board", {{"xpa-mid", "5"}}, {}, {}, "5"},
        PreCase{"disk board without mid", "disk-board", {}, {}, {}, absent},
        PreCase{"serial", "zs", {}, {}, {}, absent},
        PreCase{"hot-swap controller", "mvhsc", {{"reg", "1,0"}}, {}, {}, absent},
        PreCase{"serial name must be whole", "zs0", {}, {"zs0"}, {}, absent}),
    case_name<PreCase>);

TEST_F(Walks, PreprocessingVisitsNodeThenChildrenThenSiblings)
{
    devtree_node *a = add(root, "board(a)");
    add(a, "board(a1)");
    // No row matches "x", and the walk must still go below it to reach board(a2).
    add(add(a, "x"), "board(a2)");
    add(root, "board(b)");
    walk_pp_tree_morvantis(root);
    EXPECT_EQ(calls, (std::vector<std::string>{
                         "leds board(a) type-int=<absent>", "leds board(a1) type-int=<absent>",
                         "leds board(a2) type-int=<absent>", "leds board(b) type-int=<absent>"}));
}

TEST_F(Walks, SiblingAfterDiskBoardIsNotTestedButItsChildrenAndLaterSiblingsAre)
{
    devtree_node *io = add(root, "io");
    // This node goes, and the walk moves on past the sibling that takes its place. A stripped name
    // tells which nodes were tested: the first fcd keeps "QXAR,fcd", while its child and the next
    // sibling both become "fcd".
    add(io, "disk-board", {{"xpa-mid", "7"}});
    devtree_node *fcd = add(io, "QXAR,fcd");
    add(fcd, "QXAR,fcd");
    add(io, "QXAR,fcd");
    walk_pp_tree_morvantis(root);
    EXPECT_EQ(mvtest::child_names(io), (Names{"QXAR,fcd", "fcd"}));
    EXPECT_EQ(mvtest::child_names(fcd), (Names{"fcd"}));
    EXPECT_EQ(mvtest::prop(io, "xpa-mid"), "7");
    mvtest::check_devtree(root);
}

TEST_F(Walks, DiskBoardAtTheEndOfItsChainEndsThatLevel)
{
    devtree_node *io = add(root, "io");
    add(io, "QXAR,fcd");
    // With no sibling behind the removed node the walk has nothing to step to; it must end this
    // level and still go on to the memory controller beside io.
    add(io, "disk-board");
    add(root, "QXAR,memory-controller");
    walk_pp_tree_morvantis(root);
    EXPECT_EQ(mvtest::child_names(io), (Names{"fcd"}));
    EXPECT_EQ(mvtest::child_names(root), (Names{"io", "memory-controller"}));
}

TEST_F(Walks, SiblingAfterRemovedSerialNodesIsTested)
{
    devtree_node *io = add(root, "io");
    // The removed nodes stand at the head of the chain and twice in a row in its middle. Unlike
    // after a disk board, the node that follows each of them is tested, so both fibre disks lose
    // their prefix.
    add(io, "zs");
    add(io, "QXAR,fcd");
    add(io, "zs");
    add(io, "mvhsc");
    add(io, "QXAR,fcd");
    walk_pp_tree_morvantis(root);
    EXPECT_EQ(mvtest::child_names(io), (Names{"fcd", "fcd"}));
    mvtest::check_devtree(root);
}

TEST_F(Walks, ChildrenThatTheLinkChipGainsAreWalked)
{
    // The pointer stays good through the walk, since the recorder replaces the chip's name and not
    // the node.
    devtree_node *kli = add(root, "QXAR,kli");
    add(kli, "QXAR,memory-controller");
    walk_pp_tree_morvantis(root);
    EXPECT_EQ(calls, (std::vector<std::string>{"kli QXAR,kli"}));
    // The second child exists only since the recorder added it as "QXAR,fcd"; its short name
    // proves that the children were read after the call.
    EXPECT_EQ(mvtest::child_names(kli), (Names{"memory-controller", "fcd"}));
    mvtest::check_devtree(root);
}

TEST_F(Walks, PreprocessingGivesBoardsTheirPropertiesBeforeTheWalk)
{
    // The attachment point D0.SB2 describes the board in slot 2. The test itself gives that board
    // neither "type-int" nor "board#", so both must come from the preprocessing.
    mvtest::use_machine(R"({"prom": {"name": "root"}, "attachment_points": [
        {"logical_id": "D0.SB2", "type": "CPU_Board", "condition": 1, "receptacle": 3,
         "occupant": 5}]})");
    devtree_node *slot = add(root, "slot(2)");
    devtree_node *board = add(slot, "board(2)");
    devtree_node *cpu = add(board, "QXAR,PlexaSPARC-III", {{"portid", "9"}});
    // Captured only to keep the printed text out of the test's output; the result is dropped.
    mvtest::capture_stdout([&] { preprocess_tree_morvantis(root); });
    // The recorder saw the type already in place, so the boards were annotated before the walk
    // began.
    EXPECT_EQ(calls, (std::vector<std::string>{"leds board(2) type-int=2"}));
    EXPECT_EQ(mvtest::prop(cpu, "board#"), "2");
    EXPECT_EQ(mvtest::prop(cpu, "unit"), "P1");
    // A null root must be accepted, and the tree that is still current must stay intact.
    preprocess_tree_morvantis(nullptr);
    mvtest::check_devtree(root);
}

// ---- post-processing: hot-pluggable units and board types ---------------------------------------

struct HpuCase {
    const char *what;
    const char *name;
    Props props;
    const char *hpu;
};

void PrintTo(const HpuCase &c, std::ostream *os)
{
    *os << c.what;
}

class Hpu : public Walks, public ::testing::WithParamInterface<HpuCase> {};

TEST_P(Hpu, UnitIsMarkedByItsNameAndBoardType)
{
    const HpuCase &c = GetParam();
    // The cases carry properties even where no mark is due, because a bare childless node would be
    // pruned and n would point to a node that is gone.
    devtree_node *n = add(root, c.name, c.props);
    postprocess_tree_morvantis(root);
    EXPECT_EQ(mvtest::prop(n, "hpu"), c.hpu);
    mvtest::check_devtree(root);
}

// Only type 8 gives "no"; types 2 and 7 give "yes", and "8x" counts as 8 because reading stops at
// the first non-digit. Power and peripheral supplies are marked from their names alone. The prefix
// must be complete and lead the name: neither "xboard" nor "power" gets a mark.
INSTANTIATE_TEST_SUITE_P(
    Cases, Hpu,
    ::testing::Values(HpuCase{"clock board", "board(5)", {{"type-int", "8"}}, "no"},
                      HpuCase{"cpu board", "board(2)", {{"type-int", "2"}}, "yes"},
                      HpuCase{"board itself", "board", {{"type-int", "7"}}, "yes"},
                      HpuCase{
                          "type read as leading digits", "board(1)", {{"type-int", "8x"}}, "no"},
                      HpuCase{"power supply", "power_supply0", {{"unit#", "0"}}, "yes"},
                      HpuCase{"peripheral supply", "peripheral_PS1", {{"unit#", "1"}}, "yes"},
                      HpuCase{"prefix must lead", "xboard", {{"type-int", "2"}}, "<absent>"},
                      HpuCase{"other node", "power", {{"reg", "1,0"}}, "<absent>"}),
    case_name<HpuCase>);

TEST_F(Walks, BoardWithoutTypeIsReportedAndKeptAndThePassGoesOn)
{
    devtree_node *board = add(root, "board(4)", {{"board-num", "4"}});
    // Comes after the faulty board, so its picture call shows that the pass was not broken off.
    add(root, "fan", {{"unit#", "1"}});
    ::testing::internal::CaptureStderr();
    postprocess_tree_morvantis(root);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "postprocess_tree_morvantis: board(4) has no \"type-int\"; left as it is\n");
    // The board is still marked as a hot-pluggable unit; a missing type only brings the message.
    EXPECT_EQ(mvtest::props_of(board), (Props{{"board-num", "4"}, {"hpu", "yes"}}));
    EXPECT_EQ(calls, (std::vector<std::string>{"pv system", "pv board(4)", "pv fan"}));
    mvtest::check_devtree(root);
}

// ---- post-processing: memory controllers and DIMMs
// ------------------------------------------------

TEST_F(Walks, DimmsAreMadeBeforeTheControllerIsDrawnThenLabelledAndVisited)
{
    devtree_node *board = add(root, "board(1)", {{"type-int", "2"}});
    devtree_node *mc = add(board, "memory-controller(1d,0)", {{"portid", "29"}});
    postprocess_tree_morvantis(root);
    // The DIMMs come first because the picture of the controller is asked for with its children in
    // place. They are made during the visit, yet they get their own picture calls afterwards, as
    // children do.
    EXPECT_EQ(calls, (std::vector<std::string>{
                         "pv system", "pv board(1)", "dimms memory-controller(1d,0)",
                         "pv memory-controller(1d,0)", "pv dimm(0)", "pv dimm(1)", "pv dimm(2)"}));
    ASSERT_EQ(mvtest::child_names(mc), (Names{"dimm(0)", "dimm(1)", "dimm(2)"}));
    // The label joins the parent's name and the DIMM's own with a dot; the third child is dimm(2).
    EXPECT_EQ(label(mc->dt_child->dt_sibling->dt_sibling), "memory-controller(1d,0).dimm(2)");
    mvtest::check_devtree(root);
}

TEST_F(Walks, DimmLabelThatDoesNotFitIsNotGiven)
{
    std::string name(250, 'm');
    devtree_node *mc = add(root, name.c_str(), {{"portid", "1"}});
    // The dot and "dimm(0)" add 8 characters to the parent's name, which makes 258 where 255 are
    // allowed.
    devtree_node *fits = add(mc, "dimm(0)", {{"dimm#", "0"}});  // 250 + 8 = 258
    devtree_node *edge = add(root, std::string(247, 'c').c_str(), {{"reg", "0"}});
    devtree_node *exact = add(edge, "dimm(1)", {{"dimm#", "1"}});  // 247 + 8 = 255
    // One more than the room holds with its NUL: cut, so not given.
    const std::string room(248, 'r');
    // 248 + 8 = 256 characters, the shortest label that is refused; together with the 255 above it
    // pins the limit from both sides.
    devtree_node *over = add(add(root, room.c_str(), {{"reg", "0"}}), "dimm(2)", {{"dimm#", "2"}});
    ::testing::internal::CaptureStderr();
    postprocess_tree_morvantis(root);
    std::string err = ::testing::internal::GetCapturedStderr();
    // A label that is too long is not cut to fit: dt_label stays null.
    EXPECT_EQ(label(fits), "<none>");
    EXPECT_EQ(label(exact), std::string(247, 'c') + ".dimm(1)");
    EXPECT_EQ(label(over), "<none>");
    // One message for each refused label, in the order of the walk, and none for the label of
    // exactly 255 characters.
    EXPECT_EQ(err, "postprocess_tree_morvantis: label of dimm(0) below " + name +
                       " is longer than 255 characters; left without it\n"
                       "postprocess_tree_morvantis: label of dimm(2) below " +
                       room + " is longer than 255 characters; left without it\n");
}

TEST_F(Walks, DimmOutsideTheTreeStopsTheProcess)
{
    // A DIMM's label needs the name of its parent, and this node has none.
    devtree_node *lone = cfghost::new_devtree_root("dimm(0)");
    // The statement runs in a child process, so the node is still there in this one.
    EXPECT_DEATH(postprocess_tree_morvantis(lone), "assertion failed");
    // rootp_cur still points to the fixture's root, so the host's reset would not reach this
    // separate tree.
    cfghost::free_devtree(lone);
}

// ---- post-processing: storage arrays
// -------------------------------------------------------------

TEST_F(Walks, StorageNodeIsHandedOverAndNeitherAnnotatedNorPrunedNorDescended)
{
    cfghost::set_storage({{"QXAR,Velmor-4000", "QXAR,Velmor"}}, false);
    // The name starts like a power supply, which would earn an "hpu" mark. The full property list
    // below shows that the storage check comes before that one.
    devtree_node *ses = add(root, "power_supply-ses",
                            {{"machine", "QXAR,Velmor-4000"}, {"platform", "QXAR,Velmor"}});
    add(ses, "memory-controller");  // empty: pruned and given DIMMs if it were walked
    // Its machine is not among those given to set_storage.
    devtree_node *other =
        add(root, "board(3)", {{"machine", "QXAR,Other"}, {"platform", "QXAR,Velmor"}});
    // Bare and childless, so it would be pruned if the walk went below the board.
    add(other, "leaf");
    add(root, "fan", {{"unit#", "0"}});
    postprocess_tree_morvantis(root);
    EXPECT_EQ(mvtest::props_of(ses), (Props{{"machine", "QXAR,Velmor-4000"},
                                            {"platform", "QXAR,Velmor"},
                                            {"storage-attached", "yes"}}));
    EXPECT_EQ(mvtest::child_names(ses), (Names{"memory-controller"}));
    // Without a record the node is still a storage node.
    EXPECT_EQ(mvtest::prop(other, "hpu"), "<absent>");
    EXPECT_EQ(mvtest::child_names(other), (Names{"leaf"}));
    // Neither storage node nor its children ask for a picture, while the fan behind them does: the
    // walk skips the subtree and not the rest of the chain.
    EXPECT_EQ(calls, (std::vector<std::string>{"pv system", "pv fan"}));
    mvtest::check_devtree(root);
}

TEST_F(Walks, RootIsNeverAStorageNode)
{
    cfghost::set_storage({{"m", "p"}}, false);
    // These two properties match the record and would make any other node a storage node. Were the
    // root taken for one, the walk would end there and the fan would get no picture.
    devtree_addprop(root, "machine", "m");
    devtree_addprop(root, "platform", "p");
    add(root, "fan", {{"unit#", "0"}});
    postprocess_tree_morvantis(root);
    EXPECT_EQ(mvtest::prop(root, "storage-attached"), "<absent>");
    EXPECT_EQ(calls, (std::vector<std::string>{"pv system", "pv fan"}));
}

// ---- post-processing: pruning
// ---------------------------------------------------------------------

struct PruneCase {
    const char *what;
    std::function<void(devtree_node *)> build;  // below the root
    Names left;                                 // the root's children after the walk
    // Looked at only if the root has a child left; an empty list then says that this child has
    // lost or never had children.
    Names grandchildren;                        // of the first child left
};

void PrintTo(const PruneCase &c, std::ostream *os)
{
    *os << c.what;
}

class Prune : public Walks, public ::testing::WithParamInterface<PruneCase> {};

TEST_P(Prune, LeavesThatCarryNothingGoFromTheBottomUp)
{
    const PruneCase &c = GetParam();
    // Each build function adds its nodes without handing them back, since the walk may release
    // them.
    c.build(root);
    postprocess_tree_morvantis(root);
    EXPECT_EQ(mvtest::child_names(root), c.left);
    // In several cases nothing is left below the root, and then there is no first child to ask.
    if (root->dt_child != nullptr) {
        EXPECT_EQ(mvtest::child_names(root->dt_child), c.grandchildren);
    }
    mvtest::check_devtree(root);
}

PruneCase prune_case(const char *what, std::function<void(devtree_node *)> build, Names left,
                     Names grandchildren = {})
{
    return {what, std::move(build), std::move(left), std::move(grandchildren)};
}

// A node named exactly "pci" stays if it has "instance" or a child left; "reg" alone does not save
// it. Other nodes stay if they have a property or a child left, hence "pcix" with only "reg"
// remains.
INSTANTIATE_TEST_SUITE_P(
    Cases, Prune,
    ::testing::Values(prune_case("pci with instance",
                                 [](devtree_node *r) {
                                     add(r, "pci", {{"instance", "0"}});
                                 },
                                 {"pci"}),
                      prune_case("pci without instance",
                                 [](devtree_node *r) {
                                     add(r, "pci", {{"reg", "1024,0"}});
                                 },
                                 {}),
                      prune_case("pci whose children all went",
                                 [](devtree_node *r) {
                                     devtree_node *pci = add(r, "pci", {{"reg", "1024,0"}});
                                     add(pci, "a");
                                     // Two levels deep, so c must go before b, and both a and b
                                     // before pci is judged; a decision made on the way down would
                                     // still see children and keep all the parents.
                                     add(add(pci, "b"), "c");
                                 },
                                 {}),
                      prune_case("pci with instance whose children all went",
                                 [](devtree_node *r) {
                                     devtree_node *pci = add(r, "pci", {{"instance", "1"}});
                                     // The child goes, but "instance" still holds the parent.
                                     add(pci, "a");
                                 },
                                 {"pci"}),
                      prune_case("pci with a child left",
                                 [](devtree_node *r) {
                                     devtree_node *pci = add(r, "pci");
                                     // The child has a property and stays, which keeps a parent
                                     // that has none itself.
                                     add(pci, "network", {{"instance", "3"}});
                                 },
                                 {"pci"}, {"network"}),
                      prune_case("childless with properties",
                                 [](devtree_node *r) {
                                     add(r, "pcix", {{"reg", "1,0"}});
                                 },
                                 {"pcix"}),
                      prune_case("childless without properties",
                                 [](devtree_node *r) {
                                     add(r, "aliases");
                                     add(r, "options");
                                 },
                                 {}),
                      prune_case("parent whose children all went",
                                 [](devtree_node *r) {
                                     devtree_node *bus = add(r, "bus");
                                     add(bus, "a");
                                     add(bus, "b");
                                     // Stands behind a parent that is removed after its children,
                                     // so the walk must still find the next sibling.
                                     add(r, "keep", {{"reg", "0"}});
                                 },
                                 {"keep"}),
                      prune_case("leaf that got its picture",
                                 [](devtree_node *r) { add(add(r, "bus"), "cdrom"); }, {"bus"},
                                 {"cdrom"})),
    case_name<PruneCase>);

TEST_F(Walks, RootStaysWhenEverythingBelowItGoes)
{
    // The root has no properties either, so once this branch is gone it looks like any prunable
    // leaf; it must stay, as rootp_cur still points to it.
    add(add(root, "options"), "x");
    postprocess_tree_morvantis(root);
    EXPECT_EQ(rootp_cur, root);
    EXPECT_EQ(root->dt_child, nullptr);
    // Nodes that end up pruned were visited first: pruning is decided after the picture call and
    // after the children.
    EXPECT_EQ(calls, (std::vector<std::string>{"pv system", "pv options", "pv x"}));
}

TEST_F(Walks, PostprocessingVisitsNodeThenChildrenThenSiblings)
{
    // The "reg" on each node keeps pruning out of this test, which is about order alone.
    devtree_node *a = add(root, "a", {{"reg", "0"}});
    add(add(a, "a1", {{"reg", "0"}}), "a2", {{"reg", "0"}});
    add(root, "b", {{"reg", "0"}});
    postprocess_tree_morvantis(root);
    EXPECT_EQ(calls, (std::vector<std::string>{"pv system", "pv a", "pv a1", "pv a2", "pv b"}));
}

// ---- long sibling chains
// -------------------------------------------------------------------------

constexpr long chain_length = 1000000;

// Appends n children below parent; the host appends in constant time.
void chain(devtree_node *parent, long n, const char *name, const char *prop)
{
    for (long i = 0; i < n; ++i) {
        devtree_node *c = insert_devtree_node(parent, 0, name);
        // Null leaves the nodes bare, which makes them prunable; a property name makes them stay.
        if (prop != nullptr)
            devtree_addprop(c, prop, "0");
    }
}

// Follows the chain in a loop and makes no list of names, so a million nodes cost neither stack
// nor strings.
long count_named(const devtree_node *parent, const char *name)
{
    long n = 0;
    for (const devtree_node *c = parent->dt_child; c != nullptr; c = c->dt_sibling)
        n += mv::eq(c->dt_name, name) ? 1 : 0;
    return n;
}

TEST_F(Walks, MillionSiblingsAreWalkedByBothWalks)
{
    recording = false;
    devtree_node *bus = add(root, "bus");
    // A walk that called itself for the next sibling would need a million stack frames here. "reg"
    // keeps the nodes, so both walks have to cross the full chain.
    chain(bus, chain_length, "QXAR,fcd", "reg");
    walk_pp_tree_morvantis(root);
    EXPECT_EQ(count_named(bus, "fcd"), chain_length);
    mvtest::check_devtree(root);
    postprocess_tree_morvantis(root);
    // The two beyond the chain are the root and bus.
    EXPECT_EQ(pvdata_calls, chain_length + 2);
    EXPECT_EQ(count_named(bus, "fcd"), chain_length);
    mvtest::check_devtree(root);
}

TEST_F(Walks, MillionRemovedOrPrunedSiblingsGo)
{
    recording = false;
    devtree_node *serial = add(root, "serial", {{"reg", "0"}});
    chain(serial, chain_length, "zs", nullptr);
    // Sits behind a million removed nodes; its shortened name shows that the walk got to the end
    // of the chain.
    add(serial, "QXAR,fcd");
    walk_pp_tree_morvantis(root);
    EXPECT_EQ(mvtest::child_names(serial), (Names{"fcd"}));

    // Added after the first walk, so that only the second one meets this chain.
    devtree_node *bus = add(root, "bus", {{"reg", "0"}});
    chain(bus, chain_length, "leaf", nullptr);
    postprocess_tree_morvantis(root);
    // The four beyond the chain are the root, serial, its fcd and bus. The fcd has no properties
    // and is pruned, but only after it was counted.
    EXPECT_EQ(pvdata_calls, chain_length + 4);
    EXPECT_EQ(bus->dt_child, nullptr);
    // Both parents have lost their children by now and stay because of their "reg".
    EXPECT_EQ(mvtest::child_names(root), (Names{"serial", "bus"}));
    mvtest::check_devtree(root);
}

}  // namespace
