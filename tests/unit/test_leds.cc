// SPDX-License-Identifier: MIT
// LED nodes of the system and of the boards: states from the status snapshot
// or from a board's hot-plug condition.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "mvtest.h"
#include "status_morvantis.h"

namespace {

using mvtest::case_name;
using mvtest::PropList;

// Base of every test here. The snapshot buffer sys_kstat is a global that outlives a test, so it
// is zeroed on both sides of each one. Tests may therefore rely on zero status words and a zero
// validity word until they write their own.
class Leds : public mvtest::HostTest {
  protected:
    void SetUp() override
    {
        HostTest::SetUp();
        std::memset(sys_kstat, 0, kstat0_size);
        root = cfghost::new_devtree_root("system");
        // rootp_cur is global as well and must point at the tree this test builds, not at one from
        // an earlier test.
        rootp_cur = root;
    }
    void TearDown() override
    {
        std::memset(sys_kstat, 0, kstat0_size);
        HostTest::TearDown();
    }

    // Stores w with its most significant byte first, whatever the byte order of the host. For
    // example 112 becomes the bytes 0, 0, 0, 0x70. The four bytes from offset on must lie inside
    // sys_kstat, as nothing here checks the range.
    static void put_word(std::size_t offset, uint32_t w)
    {
        for (int i = 0; i < 4; ++i)
            sys_kstat[offset + static_cast<std::size_t>(i)] =
                static_cast<unsigned char>(w >> (24 - 8 * i));
    }
    static void put_board_word(int board, uint32_t w)
    {
        // Entries start at byte 1392 and are 224 bytes apart, with the LED word 32 bytes into
        // each. Board 5 gives 1392 + 1120 + 32 = 2544. The board must not be negative, because the
        // cast would turn it into a huge offset.
        put_word(1392 + 224 * static_cast<std::size_t>(board) + 32, w);
    }

    // A board node below the root with the given properties.
    devtree_node *board(const PropList &props)
    {
        // The name is the same for every board, whatever its "board-num". That is why the messages
        // expected further down all speak of board(0).
        devtree_node *b = insert_devtree_node(root, 0, "board(0)");
        for (const auto &[k, v] : props)
            devtree_addprop(b, k.c_str(), v.c_str());
        return b;
    }

    devtree_node *root = nullptr;
};

// The states of a holder's LED nodes in child order, as "led(3)=on".
std::vector<std::string> leds(const devtree_node *holder)
{
    std::vector<std::string> out;
    // Follows the sibling chain from the first child, so the order of the nodes is compared too. A
    // holder without children gives an empty vector.
    for (const devtree_node *c = holder->dt_child; c != nullptr; c = c->dt_sibling)
        out.push_back(std::string(c->dt_name) + "=" + mvtest::prop(c, "state"));
    return out;
}

// Arguments run from LED 3 down to LED 1, matching the child order that leds() reports.
std::vector<std::string> states(const char *s3, const char *s2, const char *s1)
{
    return {std::string("led(3)=") + s3, std::string("led(2)=") + s2, std::string("led(1)=") + s1};
}

// ---- board LEDs from the snapshot ------------------------------------------------------------

struct WordCase {
    const char *what;
    int board;
    const char *type_int;
    uint32_t word;
    std::vector<std::string> want;
};

// GoogleTest finds this overload through the namespace of the type, so it must stay beside
// WordCase. Failures then show the case name instead of a dump of bytes.
void PrintTo(const WordCase &c, std::ostream *os)
{
    *os << c.what;
}

class BoardWord : public Leds, public ::testing::WithParamInterface<WordCase> {};

TEST_P(BoardWord, DecodesTheBoardEntryByTheColumnOfItsType)
{
    const WordCase &c = GetParam();
    // The neighbouring entries hold the opposite bits, so a wrong entry or
    // offset shows.
    for (int n = 0; n < 28; ++n)
        put_board_word(n, ~c.word);
    // Must follow the loop, which also wrote the complement into this board's own entry.
    put_board_word(c.board, c.word);
    put_word(36, 0);  // the board path does not look at the validity word
    devtree_node *b = board({{"board-num", std::to_string(c.board)}, {"type-int", c.type_int}});
    EXPECT_EQ(attach_board_led_morvantis(b), b);
    EXPECT_EQ(leds(b), c.want);
    mvtest::check_devtree(root);
}

// Type 8 takes LEDs 3, 2 and 1 from bits 1, 2 and 4, the other types listed from bits 16, 32 and
// 64. LED 1 is inverted: a set bit means off. So 112 gives on, on, off for type 6, but off, off,
// on for type 8, whose three bits are all clear.
const WordCase word_cases[] = {
    {"zero word, other board", 2, "2", 0, states("off", "off", "on")},
    {"zero word, type 8", 2, "8", 0, states("off", "off", "on")},
    {"low bits, type 8", 3, "8", 7, states("on", "on", "off")},
    {"low bits, other board", 3, "7", 7, states("off", "off", "on")},
    {"high bits, type 8", 4, "8", 112, states("off", "off", "on")},
    {"high bits, other board", 4, "6", 112, states("on", "on", "off")},
    {"led 3 of type 8", 0, "8", 1, states("on", "off", "on")},
    {"led 2 of type 8", 0, "8", 2, states("off", "on", "on")},
    {"led 1 of type 8", 0, "8", 4, states("off", "off", "off")},
    {"led 3 of other board", 9, "2", 16, states("on", "off", "on")},
    {"led 2 of other board", 9, "2", 32, states("off", "on", "on")},
    {"led 1 of other board", 9, "2", 64, states("off", "off", "off")},
    {"last entry", 27, "2", 112, states("on", "on", "off")},
    {"central board", 16, "8", 3, states("on", "on", "on")},
};

INSTANTIATE_TEST_SUITE_P(Words, BoardWord, ::testing::ValuesIn(word_cases), case_name<WordCase>);

TEST_F(Leds, LedNodesCarryStateThenNumberInTheOrderThreeTwoOne)
{
    devtree_node *b = board({{"board-num", "1"}, {"type-int", "2"}});
    attach_board_led_morvantis(b);
    // An ASSERT, because the lines below follow the child and sibling pointers. With fewer than
    // three nodes they would dereference null.
    ASSERT_EQ(mvtest::child_names(b), (std::vector<std::string>{"led(3)", "led(2)", "led(1)"}));
    EXPECT_EQ(mvtest::props_of(b->dt_child), (PropList{{"state", "off"}, {"led-num", "3"}}));
    EXPECT_EQ(mvtest::props_of(b->dt_child->dt_sibling),
              (PropList{{"state", "off"}, {"led-num", "2"}}));
    EXPECT_EQ(mvtest::props_of(b->dt_child->dt_sibling->dt_sibling),
              (PropList{{"state", "on"}, {"led-num", "1"}}));
    // Each call adds three more.
    attach_board_led_morvantis(b);
    // The function does not look for LED nodes that already exist, so a caller that wants one set
    // must call it once per board node.
    EXPECT_EQ(mvtest::child_names(b).size(), 6u);
    mvtest::check_devtree(root);
}

// ---- the hot-plug override ---------------------------------------------------------------------

struct OverrideCase {
    const char *what;
    PropList extra;
    std::vector<std::string> want;
};

void PrintTo(const OverrideCase &c, std::ostream *os)
{
    *os << c.what;
}

class HotPlug : public Leds, public ::testing::WithParamInterface<OverrideCase> {};

TEST_P(HotPlug, BadConditionOfAHotPluggedBoardWinsOverTheSnapshot)
{
    // For type 2 the word 112 sets all three bits. The result differs from the override pattern in
    // LED 3 alone, so that LED tells which path was taken.
    put_board_word(5, 112);  // the snapshot path gives on, on, off
    PropList props = {{"board-num", "5"}, {"type-int", "2"}};
    props.insert(props.end(), GetParam().extra.begin(), GetParam().extra.end());
    devtree_node *b = board(props);
    attach_board_led_morvantis(b);
    EXPECT_EQ(leds(b), GetParam().want);
}

const auto snapshot = states("on", "on", "off");
const auto hot_plug = states("off", "on", "off");

// The override needs "hot-plugged" to be exactly "yes" and a "condition" that is present and not
// "OK". An empty condition counts as bad, while a missing one leaves the snapshot in charge.
const OverrideCase override_cases[] = {
    {"failed condition", {{"hot-plugged", "yes"}, {"condition", "failed"}}, hot_plug},
    {"empty condition", {{"hot-plugged", "yes"}, {"condition", ""}}, hot_plug},
    {"condition OK", {{"hot-plugged", "yes"}, {"condition", "OK"}}, snapshot},
    {"no condition", {{"hot-plugged", "yes"}}, snapshot},
    {"not hot plugged", {{"hot-plugged", "no"}, {"condition", "failed"}}, snapshot},
    {"hot plugged only by prefix", {{"hot-plugged", "yes!"}, {"condition", "failed"}}, snapshot},
    {"no hot-plugged", {{"condition", "failed"}}, snapshot},
};

INSTANTIATE_TEST_SUITE_P(Override, HotPlug, ::testing::ValuesIn(override_cases),
                         case_name<OverrideCase>);

TEST_F(Leds, HotPluggedBoardInBadConditionNeedsNoNumberOrType)
{
    // Without "board-num" and "type-int" the snapshot path would report an error and add nothing,
    // so the override has to be decided before either is read.
    devtree_node *b = board({{"hot-plugged", "yes"}, {"condition", "unusable"}});
    attach_board_led_morvantis(b);
    EXPECT_EQ(leds(b), hot_plug);
}

// ---- boards the snapshot cannot answer for --------------------------------------------------

struct BrokenCase {
    const char *what;
    PropList props;
    const char *message;
};

void PrintTo(const BrokenCase &c, std::ostream *os)
{
    *os << c.what;
}

class BrokenBoard : public Leds, public ::testing::WithParamInterface<BrokenCase> {};

TEST_P(BrokenBoard, GetsNoLedsAndOneLineOnStandardError)
{
    devtree_node *b = board(GetParam().props);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(attach_board_led_morvantis(b), b);
    // Ends the capture, so the text holds the output of the one call above and nothing from the
    // second board.
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(b->dt_child, nullptr);
    // Compares the whole text, so an extra line or a missing newline fails too.
    EXPECT_EQ(err, GetParam().message);
    // The pass goes on: the next board still gets its LEDs.
    devtree_node *good = board({{"board-num", "2"}, {"type-int", "2"}});
    attach_board_led_morvantis(good);
    EXPECT_EQ(leds(good), states("off", "off", "on"));
    mvtest::check_devtree(root);
}

// 28 and -1 parse as numbers and fail the range check, which has its own message. 4294967296 is
// 2^32 and would become 0, a valid board, if cut to 32 bits, so it must be refused while parsing.
const BrokenCase broken_cases[] = {
    {"no board number",
     {{"type-int", "2"}},
     "attach_board_led_morvantis: board(0) has no usable \"board-num\": no LEDs\n"},
    {"no type",
     {{"board-num", "3"}},
     "attach_board_led_morvantis: board(0) has no usable \"type-int\": no LEDs\n"},
    {"board past the entries",
     {{"board-num", "28"}, {"type-int", "2"}},
     "attach_board_led_morvantis: board(0): board 28 has no status entry (0 to 27): no LEDs\n"},
    {"negative board",
     {{"board-num", "-1"}, {"type-int", "2"}},
     "attach_board_led_morvantis: board(0): board -1 has no status entry (0 to 27): no LEDs\n"},
    {"board number beyond int",
     {{"board-num", "4294967296"}, {"type-int", "2"}},
     "attach_board_led_morvantis: board(0) has no usable \"board-num\": no LEDs\n"},
};

INSTANTIATE_TEST_SUITE_P(Broken, BrokenBoard, ::testing::ValuesIn(broken_cases),
                         case_name<BrokenCase>);

// ---- system LEDs ------------------------------------------------------------------------------

TEST_F(Leds, EmptySnapshotGivesNoSystemLedsAndAReportPerCall)
{
    ::testing::internal::CaptureStderr();
    // The validity word at byte 36 is still zero from SetUp. The second call shows that the report
    // is repeated, and the root comes back unchanged both times.
    EXPECT_EQ(set_sysleds_morvantis(root), root);
    EXPECT_EQ(set_sysleds_morvantis(root), root);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "cfgreader: sysled_info: sys kstats not ok\n"
              "cfgreader: sysled_info: sys kstats not ok\n");
    EXPECT_EQ(root->dt_child, nullptr);
    EXPECT_TRUE(mvtest::props_of(root).empty());
}

struct SysCase {
    const char *what;
    unsigned char bits;
    std::vector<std::string> want;
};

void PrintTo(const SysCase &c, std::ostream *os)
{
    *os << c.what;
}

class SystemLeds : public Leds, public ::testing::WithParamInterface<SysCase> {};

TEST_P(SystemLeds, DecodeByteZeroOfAValidSnapshot)
{
    // Only byte 37 becomes non-zero, so a check that looked at just the first or last byte of the
    // word would miss it.
    put_word(36, 0x00010000);  // any non-zero validity word
    sys_kstat[0] = GetParam().bits;
    // Bits beyond byte 0 are not system LED bits.
    sys_kstat[1] = 0xFF;
    // Byte 3 would hold the low bits if byte 0 were read as part of a big-endian word. Such a
    // reading would give on, on, off in every case.
    sys_kstat[3] = 0xFF;
    ::testing::internal::CaptureStderr();
    set_sysleds_morvantis(root);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(leds(root), GetParam().want);
    mvtest::check_devtree(root);
}

// Bits 1, 2 and 4 drive LEDs 3, 2 and 1, with LED 1 inverted as on the boards. So 3 lights all
// three, and 0xF8, whose low three bits are clear, reads like zero.
const SysCase sys_cases[] = {
    {"zero", 0, states("off", "off", "on")},
    {"led 1 bit", 4, states("off", "off", "off")},
    {"led 3 and 2 bits", 3, states("on", "on", "on")},
    {"all bits", 7, states("on", "on", "off")},
    {"upper bits ignored", 0xF8, states("off", "off", "on")},
};

INSTANTIATE_TEST_SUITE_P(Bits, SystemLeds, ::testing::ValuesIn(sys_cases), case_name<SysCase>);

}  // namespace
