// SPDX-License-Identifier: MIT
// Memory controllers' logical-bank registers decoded into DIMM nodes, board
// and system memory totals, and the bank-status texts read back through the
// address that the property copy wrote.
#include <gtest/gtest.h>

#include <libdevinfo.h>

#include <cinttypes>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "mvtest.h"
#include "status_morvantis.h"

namespace {

using mvtest::case_name;
using mvtest::PropList;

// ---- register decoding ---------------------------------------------------------------------

struct RegCase {
    const char *what;
    // The raw 64-bit register word; its top bit marks the bank as valid.
    uint64_t reg;
    // Expected even for an invalid bank, since the interleave is decoded without looking at the
    // valid bit.
    uint32_t interleave;
    // Zero when the valid bit is clear, whatever the other bits say.
    uint32_t mb;
};

void PrintTo(const RegCase &c, std::ostream *os)
{
    *os << c.what;
}

// Needs no host fixture, because both decoders are given nothing but the register word.
class Register : public ::testing::TestWithParam<RegCase> {};

TEST_P(Register, GivesInterleaveAndLogicalBankSize)
{
    EXPECT_EQ(logical_bank_interleave(GetParam().reg), GetParam().interleave);
    EXPECT_EQ(logical_bank_mb(GetParam().reg), GetParam().mb);
}

// The rows agree with interleave = 16 - (bits 17 to 14) and size = (upper mask + 1) * 64 MB /
// interleave, the upper mask starting at bit 41. In the first row bits 17 to 14 are 14 and the
// mask is 15, giving interleave 2 and 16 * 64 / 2 = 512 MB. The largest bank has mask 4095 and
// interleave 1: 4096 * 64 = 262144 MB.
const RegCase reg_cases[] = {
    {"upper mask 15 interleave 2", 0x8000'1E00'0003'8000, 2, 512},
    {"upper mask 15 interleave 1", 0x8000'1E00'0003'C000, 1, 1024},
    {"upper mask 31 interleave 4", 0x8000'3E00'0003'0000, 4, 512},
    {"smallest bank", 0x8000'0000'0003'C000, 1, 64},
    {"largest bank", 0x801F'FE00'0003'C000, 1, 262144},
    {"interleave 16", 0x8000'1E00'0000'0000, 16, 64},
    {"bits 19 and 18 do not count", 0x8000'1E00'000F'8000, 2, 512},
    {"invalid bank", 0x0000'1E00'0003'C000, 1, 0},
    {"invalid bank with every other bit", 0x7FFF'FFFF'FFFF'FFFF, 1, 0},
};

INSTANTIATE_TEST_SUITE_P(Worked, Register, ::testing::ValuesIn(reg_cases), case_name<RegCase>);

// ---- controllers -----------------------------------------------------------------------------

const std::string r512 = "\"0x8000_1E00_0003_8000\"";   // interleave 2
// The quotes are part of these strings, because regs() joins them into JSON as they are.
const std::string r1024 = "\"0x8000_1E00_0003_C000\"";  // interleave 1
// The same word as r1024 but for the valid bit, so a decoder that ignored that bit would count
// 1024 MB.
const std::string empty = "\"0x0000_1E00_0003_C000\"";  // valid bit clear
// Each text carries the number of its logical bank, so the text found on a DIMM shows which bank
// it was taken from.
const std::string four_status = R"(["s0", "s1", "s2", "s3"])";

// Fewer than four words make a short register property; the missing banks are then expected to
// count as empty.
std::string regs(const std::vector<std::string> &words)
{
    std::string s = "[";
    for (std::size_t i = 0; i < words.size(); ++i)
        s += (i ? ", " : "") + words[i];
    return s + "]";
}

// A firmware memory controller; status is its "bank-status" JSON value, or
// empty for none.
std::string fw_controller(int portid, const std::string &status)
{
    // The port id is what ties this firmware node to the snapshot controller that holds the
    // registers.
    std::string props = R"("portid": )" + std::to_string(portid);
    if (!status.empty())
        props += R"(, "bank-status": )" + status;
    return R"({"name": "memory-controller", "props": {)" + props + "}}";
}

// A snapshot memory controller; regs is its register property's JSON value.
std::string di_controller(int portid, const std::string &regs_json)
{
    // The port id goes under the firmware properties and the registers under the driver
    // properties, which are separate lists in a snapshot.
    return R"({"name": "memory-controller", "prom_props": {"portid": )" + std::to_string(portid) +
           R"(}, "props": {"logical-bank-ma-regs": )" + regs_json + "}}";
}

class Dimms : public mvtest::HostTest {
  protected:
    void TearDown() override
    {
        // Checked before the base fixture cleans up, so the state seen is what
        // attach_dimm_info_morvantis left behind.
        expect_released();
        HostTest::TearDown();
    }

    // Walks the firmware (root with the given children) and makes the
    // device-tree root with "total_memory".
    void load(const std::string &fw_children, const std::string &di_children,
              bool total_memory = true)
    {
        // One JSON document supplies both sides: the firmware nodes that fw_node() searches and
        // the tree from which the snapshot is taken.
        walk_firmware(R"({"prom": {"name": "root", "children": [)" + fw_children +
                      R"(]}, "devinfo": {"root": {"name": "/", "children": [)" + di_children +
                      "]}}}");
        // Comes before any call of board(), which hangs its slots below rootp_cur.
        rootp_cur = cfghost::new_devtree_root("system");
        if (total_memory)
            devtree_addprop(rootp_cur, "total_memory", "0 MB");
    }

    // board(N) below slot(N), made once, with "memory_size" "0 MB" unless told.
    static devtree_node *board(int n, bool memory_size = true)
    {
        // Looks before inserting, so repeated calls with the same number return the same node and
        // a test can read back totals through board(2).
        devtree_node *slot = devtree_getchild(rootp_cur, make_devname("slot", itoa(n)));
        if (slot == nullptr)
            slot = insert_devtree_node(rootp_cur, 0, make_devname("slot", itoa(n)));
        devtree_node *b = devtree_getchild(slot, make_devname("board", itoa(n)));
        if (b == nullptr) {
            b = insert_devtree_node(slot, 0, make_devname("board", itoa(n)));
            // The flag matters only in the call that creates the board; later calls return the
            // node as it is.
            if (memory_size)
                devtree_addprop(b, "memory_size", "0 MB");
        }
        return b;
    }

    // Searches the sibling list of each board record, not the children of those nodes, and returns
    // null when no port id matches.
    static prom_node *fw_node(int portid)
    {
        for (board_rec *br = board_list; br != nullptr; br = br->br_next)
            for (prom_node *pn = br->br_nodes; pn != nullptr; pn = pn->pn_sibling) {
                uint32_t c = 0;
                // cell_at must succeed before c is compared; otherwise a node without a port id
                // would pass for port 0, the value c starts with.
                if (mv::cell_at(mv::value_of(find_prop(pn, "portid")), 0, &c) &&
                    c == static_cast<uint32_t>(portid))
                    return pn;
            }
        return nullptr;
    }

    // The device node of the firmware controller with this port id, below
    // the given holder, with the properties the copy gives it.
    static devtree_node *controller(devtree_node *holder, int portid)
    {
        devtree_node *dn = insert_devtree_node(holder, 0, "memory-controller");
        prom_node *pn = fw_node(portid);
        // Only an EXPECT, since a function that returns a value cannot use ASSERT; the copy does
        // nothing with a null node, so the test goes on to fail cleanly.
        EXPECT_NE(pn, nullptr) << "no firmware controller " << portid;
        // This step gives the device node its "portid" and the "bank-status" address, both of
        // which attach_dimm_info_morvantis reads.
        copy_properties_morvantis(dn, pn);
        return dn;
    }

    // attach_dimm_info_morvantis with standard error captured.
    static std::string attach(devtree_node *ctrl)
    {
        ::testing::internal::CaptureStderr();
        // Returning the messages lets a test demand an exact text, or an empty string when nothing
        // may be reported.
        attach_dimm_info_morvantis(ctrl);
        return ::testing::internal::GetCapturedStderr();
    }

    // Snapshot, firmware handle and register array must be gone and their globals reset after each
    // attach, also when it found no controller or made no DIMMs.
    static void expect_released()
    {
        EXPECT_EQ(mv_devinfo_live_snapshots(), 0);
        EXPECT_EQ(mv_devinfo_live_prom_handles(), 0);
        EXPECT_EQ(ma_reg_arr, nullptr);
        EXPECT_EQ(di_root_node_mvt, DI_NODE_NIL);
        EXPECT_EQ(ph, DI_PROM_HANDLE_NIL);
    }
};

// Each DIMM of a controller as "name:value,value,...", in child order.
std::vector<std::string> dimms(const devtree_node *ctrl)
{
    // A DIMM reads like "dimm(0):256 MB,9,1024 MB,0,0,s2". Property names are left out, and one
    // test below checks them separately.
    std::vector<std::string> out;
    for (const devtree_node *c = ctrl->dt_child; c != nullptr; c = c->dt_sibling) {
        std::string s = std::string(c->dt_name) + ":";
        bool first = true;
        for (const auto &[k, v] : mvtest::props_of(c)) {
            // A missing property simply shortens the list, so a DIMM without a status has five
            // values instead of six.
            s += (first ? "" : ",") + v;
            first = false;
        }
        out.push_back(s);
    }
    return out;
}

struct BankCase {
    const char *what;
    std::string regs;  // the register property's JSON value
    // In child order: the DIMMs of physical bank 0 come first, then those of bank 1.
    std::vector<std::string> want;
    // One text serves for both places because each starts at "0 MB" and only one controller is
    // attached.
    const char *memory;  // board "memory_size" and root "total_memory" after
    // The whole of standard error, so an empty string means that no message is allowed.
    std::string err;
};

void PrintTo(const BankCase &c, std::ostream *os)
{
    *os << c.what;
}

class Banks : public Dimms, public ::testing::WithParamInterface<BankCase> {};

TEST_P(Banks, MakeTheDimmsOfEachPhysicalBank)
{
    const BankCase &c = GetParam();
    load(fw_controller(9, four_status), di_controller(9, c.regs));
    devtree_node *ctrl = controller(board(2), 9);
    // Runs first, because the DIMMs and totals checked below are its results.
    EXPECT_EQ(attach(ctrl), c.err);
    EXPECT_EQ(dimms(ctrl), c.want);
    EXPECT_EQ(mvtest::prop(board(2), "memory_size"), c.memory);
    EXPECT_EQ(mvtest::prop(rootp_cur, "total_memory"), c.memory);
    mvtest::check_devtree(rootp_cur);
}

// Expected when only the first logical bank of a pair is valid. The reverse case, with only the
// second one valid, stays silent.
const char *const open0 = "attach_dimm_info_morvantis: portid 9: logical bank 2 is empty, physical "
                          "bank 0 has the DIMMs of logical bank 0 alone\n";
const char *const open1 = "attach_dimm_info_morvantis: portid 9: logical bank 3 is empty, physical "
                          "bank 1 has the DIMMs of logical bank 1 alone\n";

// Physical bank k pairs logical banks k and k + 2. Four words of 512 MB give each physical bank
// 1024 MB in four DIMMs of 256 MB; a pair with one valid bank gives two DIMMs. The status is that
// of bank k + 2, or of bank k when that one is valid alone. In the odd row, 64 / 16 = 4 MB and 64
// / 10 = 6 MB add up to 10 MB, and 10 / 4 is cut to 2 MB per DIMM. A partial last word counts as
// an empty bank.
const BankCase bank_cases[] = {
    {"all four banks valid",
     regs({r512, r512, r512, r512}),
     {"dimm(0):256 MB,9,1024 MB,0,0,s2", "dimm(2):256 MB,9,1024 MB,0,2,s2",
      "dimm(4):256 MB,9,1024 MB,0,4,s2", "dimm(6):256 MB,9,1024 MB,0,6,s2",
      "dimm(1):256 MB,9,1024 MB,1,1,s3", "dimm(3):256 MB,9,1024 MB,1,3,s3",
      "dimm(5):256 MB,9,1024 MB,1,5,s3", "dimm(7):256 MB,9,1024 MB,1,7,s3"},
     "2048 MB",
     ""},
    {"banks 0 and 1 empty",
     regs({empty, empty, r1024, r1024}),
     {"dimm(0):512 MB,9,1024 MB,0,0,s2", "dimm(2):512 MB,9,1024 MB,0,2,s2",
      "dimm(1):512 MB,9,1024 MB,1,1,s3", "dimm(3):512 MB,9,1024 MB,1,3,s3"},
     "2048 MB",
     ""},
    {"second bank of a pair alone",
     regs({empty, empty, r512, empty}),
     {"dimm(0):256 MB,9,512 MB,0,0,s2", "dimm(2):256 MB,9,512 MB,0,2,s2"},
     "512 MB",
     ""},
    {"first bank of a pair alone",
     regs({r512, empty, empty, empty}),
     {"dimm(0):256 MB,9,512 MB,0,0,s0", "dimm(2):256 MB,9,512 MB,0,2,s0"},
     "512 MB",
     open0},
    {"first banks of both pairs alone",
     regs({r512, r1024, empty, empty}),
     {"dimm(0):256 MB,9,512 MB,0,0,s0", "dimm(2):256 MB,9,512 MB,0,2,s0",
      "dimm(1):512 MB,9,1024 MB,1,1,s1", "dimm(3):512 MB,9,1024 MB,1,3,s1"},
     "1536 MB",
     std::string(open0) + open1},
    {"every bank empty", regs({empty, empty, empty, empty}), {}, "0 MB", ""},
    {"odd interleave stays within the bank's places",
     regs({"\"0x8000_0000_0000_0000\"", empty, "\"0x8000_0000_0001_8000\"", empty}),
     {"dimm(0):2 MB,9,10 MB,0,0,s2", "dimm(2):2 MB,9,10 MB,0,2,s2", "dimm(4):2 MB,9,10 MB,0,4,s2",
      "dimm(6):2 MB,9,10 MB,0,6,s2"},
     "10 MB",
     ""},
    {"two words",
     regs({r512, r512}),
     {"dimm(0):256 MB,9,512 MB,0,0,s0", "dimm(2):256 MB,9,512 MB,0,2,s0",
      "dimm(1):256 MB,9,512 MB,1,1,s1", "dimm(3):256 MB,9,512 MB,1,3,s1"},
     "1024 MB",
     std::string(
         "attach_dimm_info_morvantis: logical-bank-ma-regs of portid 9 holds 16 bytes for 4 "
         "banks: the banks past its end are taken as empty\n") +
         open0 + open1},
    {"a word and a half",
     R"({"bytes": "80001E00000380008000"})",
     {"dimm(0):256 MB,9,512 MB,0,0,s0", "dimm(2):256 MB,9,512 MB,0,2,s0"},
     "512 MB",
     std::string(
         "attach_dimm_info_morvantis: logical-bank-ma-regs of portid 9 holds 10 bytes for 4 "
         "banks: the banks past its end are taken as empty\n") +
         open0},
};

INSTANTIATE_TEST_SUITE_P(Decode, Banks, ::testing::ValuesIn(bank_cases), case_name<BankCase>);

TEST_F(Dimms, DimmNodeCarriesItsPropertiesInOrder)
{
    load(fw_controller(9, four_status), di_controller(9, regs({r512, r512, r512, r512})));
    devtree_node *ctrl = controller(board(2), 9);
    attach(ctrl);
    // Asserted so that a missing node ends the test here and is not passed on to props_of.
    ASSERT_NE(mvtest::child_named(ctrl, "dimm(5)"), nullptr);
    // Number 5 is 2 * 2 + 1, the third place of physical bank 1, so its status comes from logical
    // bank 3.
    EXPECT_EQ(mvtest::props_of(mvtest::child_named(ctrl, "dimm(5)")),
              (PropList{{"dimm-size", "256 MB"},
                        {"portid", "9"},
                        {"bank-size", "1024 MB"},
                        {"physical-bank#", "1"},
                        {"dimm#", "5"},
                        {"bank-status", "s3"}}));
}

TEST_F(Dimms, TotalsAccumulateAcrossControllersOfOneBoard)
{
    load(fw_controller(0, four_status) + ", " + fw_controller(1, four_status) + ", " +
             fw_controller(4, four_status),
         di_controller(0, regs({r1024, empty, r512, empty})) + ", " +
             di_controller(1, regs({r512, empty, empty, empty})) + ", " +
             di_controller(4, regs({r512, empty, r512, empty})));
    devtree_node *a = controller(board(0), 0);
    devtree_node *b = controller(board(0), 1);
    devtree_node *other = controller(board(1), 4);
    // Replaces the "0 MB" from load(), to show that memory is added to the value found and does
    // not overwrite it.
    devtree_addprop(rootp_cur, "total_memory", "100 MB");
    attach(a);
    EXPECT_EQ(dimms(a).size(), 4u);
    // Controller 0 has 1024 + 512 = 1536 MB, and the total becomes 100 + 1536 = 1636 MB.
    EXPECT_EQ(mvtest::prop(board(0), "memory_size"), "1536 MB");
    EXPECT_EQ(mvtest::prop(rootp_cur, "total_memory"), "1636 MB");
    attach(b);
    // The second controller of the same board adds 512 MB, while board 1 keeps its "0 MB".
    EXPECT_EQ(mvtest::prop(board(0), "memory_size"), "2048 MB");
    EXPECT_EQ(mvtest::prop(board(1), "memory_size"), "0 MB");
    attach(other);
    EXPECT_EQ(mvtest::prop(board(1), "memory_size"), "1024 MB");
    EXPECT_EQ(mvtest::prop(board(0), "memory_size"), "2048 MB");
    // 100 + 1536 + 512 + 1024 = 3172 MB over the three controllers.
    EXPECT_EQ(mvtest::prop(rootp_cur, "total_memory"), "3172 MB");
    mvtest::check_devtree(rootp_cur);
}

TEST_F(Dimms, ControllerWithoutItsPortInTheSnapshotGetsNothing)
{
    // The snapshot has port 8 and a node of another name with port 9.
    load(fw_controller(9, four_status),
         di_controller(8, regs({r512, r512, r512, r512})) +
             R"(, {"name": "memory-controller-x", "prom_props": {"portid": 9}, )" +
             R"("props": {"logical-bank-ma-regs": )" + regs({r512, r512, r512, r512}) + "}}");
    devtree_node *ctrl = controller(board(2), 9);
    // A controller unknown to the snapshot is passed over silently. Both the exact name and the
    // port id have to match, so neither decoy may supply registers.
    EXPECT_EQ(attach(ctrl), "");
    EXPECT_EQ(ctrl->dt_child, nullptr);
    EXPECT_EQ(mvtest::prop(board(2), "memory_size"), "0 MB");
    EXPECT_EQ(mvtest::prop(rootp_cur, "total_memory"), "0 MB");
}

// Port 9 appears three times: nested with 512 + 512 MB, then with 1024 + 1024 MB, then without
// registers. The expected 2048 MB shows that a later match replaces an earlier one, but a match
// without the register property does not. The controller with a port id of two bytes has no usable
// cell and is passed over.
TEST_F(Dimms, SnapshotLookupFindsNestedControllersAndTheLastMatchWins)
{
    load(fw_controller(9, four_status),
         R"({"name": "a", "children": [{"name": "b", "children": [)" +
             di_controller(9, regs({r512, empty, r512, empty})) + "]}]}, " +
             R"({"name": "memory-controller", "prom_props": {"portid": {"bytes": "0000"}}}, )" +
             di_controller(9, regs({r1024, empty, r1024, empty})) + ", " +
             R"({"name": "memory-controller", "prom_props": {"portid": 9}, "props": {}})");
    devtree_node *ctrl = controller(board(2), 9);
    attach(ctrl);
    EXPECT_EQ(mvtest::prop(rootp_cur, "total_memory"), "2048 MB");
}

TEST_F(Dimms, EmptyOrMissingRegisterPropertyGivesNothing)
{
    load(fw_controller(9, four_status) + ", " + fw_controller(10, four_status),
         R"({"name": "memory-controller", "prom_props": {"portid": 9},)"
         R"( "props": {"logical-bank-ma-regs": {"bytes": ""}}}, )"
         R"({"name": "memory-controller", "prom_props": {"portid": 10}, "props": {"x": 1}})");
    devtree_node *a = controller(board(2), 9);
    devtree_node *b = controller(board(2), 10);
    // The order in which the two calls run is unspecified, which does no harm as both must return
    // an empty string.
    EXPECT_EQ(attach(a) + attach(b), "");
    EXPECT_EQ(a->dt_child, nullptr);
    EXPECT_EQ(b->dt_child, nullptr);
    EXPECT_EQ(mvtest::prop(rootp_cur, "total_memory"), "0 MB");
}

TEST_F(Dimms, ControllerWithoutPortidIsReportedAndSkipped)
{
    // The snapshot has port 0 on purpose: a missing port id read as 0 would match it and produce
    // DIMMs.
    load(fw_controller(9, four_status), di_controller(0, regs({r512, r512, r512, r512})));
    // Inserted directly and not through controller(), so no properties are copied and the node has
    // no "portid".
    devtree_node *ctrl = insert_devtree_node(board(2), 0, "memory-controller");
    EXPECT_EQ(attach(ctrl),
              "attach_dimm_info_morvantis: memory-controller has no usable \"portid\": no DIMMs\n");
    EXPECT_EQ(ctrl->dt_child, nullptr);
    EXPECT_EQ(mvtest::prop(rootp_cur, "total_memory"), "0 MB");
}

// A name from the firmware reaches standard error escaped.
TEST_F(Dimms, NamesInMessagesAreEscaped)
{
    load(fw_controller(9, four_status), di_controller(0, regs({r512, r512, r512, r512})));
    // Holds an escape byte, a newline and quotes. Unescaped, the newline would start a second line
    // that looks like a separate message.
    devtree_node *ctrl = insert_devtree_node(board(2), 0, "mc\x1b[2J\nforged \"x\"");
    EXPECT_EQ(attach(ctrl), "attach_dimm_info_morvantis: mc\\x1b[2J\\x0aforged \\\"x\\\" has no "
                            "usable \"portid\": no DIMMs\n");
}

TEST_F(Dimms, BoardWithoutMemorySizeIsLeftAloneAndTheTotalStillGrows)
{
    load(fw_controller(9, four_status), di_controller(9, regs({r512, r512, r512, r512})));
    // This has to be the first call for board 2, because the property can be left out only when
    // the node is created.
    devtree_node *ctrl = controller(board(2, false), 9);
    EXPECT_EQ(attach(ctrl), "attach_dimm_info_morvantis: board(2) has no \"memory_size\": the 2048 "
                            "MB of portid 9 are not added to it\n");
    EXPECT_EQ(dimms(ctrl).size(), 8u);
    // The missing property must not be created; the memory is still counted on the root.
    EXPECT_EQ(mvtest::prop(board(2), "memory_size"), "<absent>");
    EXPECT_EQ(mvtest::prop(rootp_cur, "total_memory"), "2048 MB");
}

// Every ancestor is walked: a controller below a node that is no board
// still adds its memory to the board above.
TEST_F(Dimms, MemoryBelowANodeThatIsNoBoardCountsOnTheBoardAbove)
{
    load(fw_controller(9, four_status), di_controller(9, regs({r512, r512, r512, r512})));
    // Puts a level between board and controller, so looking at the direct parent alone would miss
    // the board.
    devtree_node *bridge = insert_devtree_node(board(2), 0, "bridge");
    devtree_node *ctrl = controller(bridge, 9);
    EXPECT_EQ(attach(ctrl), "");
    EXPECT_EQ(mvtest::prop(board(2), "memory_size"), "2048 MB");
    EXPECT_EQ(mvtest::prop(rootp_cur, "total_memory"), "2048 MB");
}

// Sums stop at the end of their range instead of wrapping round.
TEST_F(Dimms, MemorySumsSaturate)
{
    load(fw_controller(9, four_status), di_controller(9, regs({r512, r512, r512, r512})));
    devtree_node *ctrl = controller(board(2), 9);
    // Only 807 below the largest signed 64-bit value, so adding 2048 has to stop at
    // 9223372036854775807.
    devtree_addprop(board(2), "memory_size", "9223372036854775000 MB");
    // Already at the limit, so the sum must stay exactly as it is.
    devtree_addprop(rootp_cur, "total_memory", "9223372036854775807 MB");
    attach(ctrl);
    EXPECT_EQ(mvtest::prop(board(2), "memory_size"), "9223372036854775807 MB");
    EXPECT_EQ(mvtest::prop(rootp_cur, "total_memory"), "9223372036854775807 MB");
}

TEST_F(Dimms, RootWithoutTotalMemoryIsLeftAlone)
{
    // The last argument leaves "total_memory" out, and attaching must not add it to the root.
    load(fw_controller(9, four_status), di_controller(9, regs({r512, r512, r512, r512})), false);
    devtree_node *ctrl = controller(board(2), 9);
    attach(ctrl);
    EXPECT_EQ(mvtest::prop(board(2), "memory_size"), "2048 MB");
    EXPECT_EQ(mvtest::prop(rootp_cur, "total_memory"), "<absent>");
}

// ---- bank-status texts ---------------------------------------------------------------------

enum class Address { as_copied, zero, unknown, text };
// The text mvtest::prop gives for a property that is not there, which keeps it apart from a status
// that is present but empty.
const char *const none = "<absent>";

struct StatusCase {
    const char *what;
    std::string firmware;  // the firmware "bank-status" JSON value, empty for none
    // Selects what replaces the copied "bank-status" address before the attach; as_copied keeps
    // it.
    Address address;
    // Indexed by physical bank: every DIMM of one bank has the same status.
    std::vector<std::string> want;  // status of physical bank 0 and 1
    std::string err;
};

void PrintTo(const StatusCase &c, std::ostream *os)
{
    *os << c.what;
}

class Status : public Dimms, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(Status, DimmsCarryTheTextOfTheirSecondLogicalBank)
{
    const StatusCase &c = GetParam();
    load(fw_controller(9, c.firmware), di_controller(9, regs({r512, r512, r512, r512})));
    devtree_node *ctrl = controller(board(2), 9);
    // The property is overwritten after controller() has copied it, so the firmware value stays
    // intact and only the address text is changed.
    switch (c.address) {
    case Address::as_copied:
        break;
    case Address::zero:
        devtree_addprop(ctrl, "bank-status", "0");
        break;
    case Address::unknown:
        // A well-formed address that belongs to no firmware value; it must be looked up and
        // refused, not read.
        devtree_addprop(ctrl, "bank-status", "10");
        break;
    case Address::text:
        // Starts with valid digits, so a parser that ignored trailing characters would accept it
        // as an address.
        devtree_addprop(ctrl, "bank-status", "12zz");
        break;
    }
    EXPECT_EQ(attach(ctrl), c.err);
    // A bad or missing status costs the DIMMs only that property: all eight are still made and
    // their memory is counted.
    ASSERT_EQ(dimms(ctrl).size(), 8u);
    for (int k = 0; k < 2; ++k)
        for (int j = 0; j < 4; ++j) {
            // Numbers alternate between the physical banks: k = 1 and j = 2 give dimm(5).
            const devtree_node *d =
                mvtest::child_named(ctrl, "dimm(" + std::to_string(2 * j + k) + ")");
            ASSERT_NE(d, nullptr);
            EXPECT_EQ(mvtest::prop(d, "bank-status"), c.want[static_cast<std::size_t>(k)]);
        }
    EXPECT_EQ(mvtest::prop(rootp_cur, "total_memory"), "2048 MB");
}

// Every bank is valid here, so only the texts of logical banks 2 and 3 reach the DIMMs. With three
// texts, bank 1 has no entry to use and its DIMMs go without. A last text lacking its NUL ends
// with the value, and a status of 300 characters must arrive uncut. Four empty texts are a full
// list, so they give empty statuses and no message.
const StatusCase status_cases[] = {
    {"four texts", four_status, Address::as_copied, {"s2", "s3"}, ""},
    {"longer texts",
     R"(["ok", "ok", "disabled", "failed-bank"])",
     Address::as_copied,
     {"disabled", "failed-bank"},
     ""},
    {"empty texts", R"(["", "", "", ""])", Address::as_copied, {"", ""}, ""},
    {"text longer than a value buffer",
     R"(["s0", "s1", ")" + std::string(300, 'x') + R"(", "s3"])",
     Address::as_copied,
     {std::string(300, 'x'), "s3"},
     ""},
    {"last text without NUL",
     R"({"bytes": "733000733100733200733333"})",
     Address::as_copied,
     {"s2", "s33"},
     ""},
    {"three texts",
     R"(["s0", "s1", "s2"])",
     Address::as_copied,
     {"s2", none},
     "attach_dimm_info_morvantis: bank-status of portid 9 holds 3 texts for 4 banks: the DIMMs "
     "of the others carry no \"bank-status\"\n"},
    {"one text without NUL",
     R"({"bytes": "733073"})",
     Address::as_copied,
     {none, none},
     "attach_dimm_info_morvantis: bank-status of portid 9 holds 1 texts for 4 banks: the DIMMs "
     "of the others carry no \"bank-status\"\n"},
    {"no firmware value",
     "",
     Address::as_copied,
     {none, none},
     "attach_dimm_info_morvantis: memory controller of portid 9 has no \"bank-status\": its DIMMs "
     "carry none\n"},
    {"empty firmware value",
     R"({"bytes": ""})",
     Address::as_copied,
     {none, none},
     "attach_dimm_info_morvantis: memory controller of portid 9 has no \"bank-status\": its DIMMs "
     "carry none\n"},
    {"address zero",
     four_status,
     Address::zero,
     {none, none},
     "attach_dimm_info_morvantis: memory controller of portid 9 has no bank-status list (\"0\"): "
     "its DIMMs carry no \"bank-status\"\n"},
    {"address that is no number",
     four_status,
     Address::text,
     {none, none},
     "attach_dimm_info_morvantis: memory controller of portid 9 has no bank-status list "
     "(\"12zz\"): its DIMMs carry no \"bank-status\"\n"},
    {"address of nothing",
     four_status,
     Address::unknown,
     {none, none},
     "attach_dimm_info_morvantis: \"bank-status\" 10 of portid 9 names no firmware bank-status "
     "value: its DIMMs carry none\n"},
};

INSTANTIATE_TEST_SUITE_P(Texts, Status, ::testing::ValuesIn(status_cases), case_name<StatusCase>);

// The address is real firmware memory but belongs to "portid", so the lookup must accept only
// values of bank-status properties.
TEST_F(Dimms, AddressOfAnotherFirmwareValueIsNotRead)
{
    load(fw_controller(9, four_status), di_controller(9, regs({r512, r512, r512, r512})));
    devtree_node *ctrl = controller(board(2), 9);
    char buf[64];
    // Written in lower-case hexadecimal without a prefix, the form the property copy uses, so the
    // text itself is no reason to refuse it.
    std::snprintf(buf, sizeof buf, "%" PRIxPTR,
                  reinterpret_cast<uintptr_t>(find_prop(fw_node(9), "portid")->pp_value->pb_data));
    devtree_addprop(ctrl, "bank-status", buf);
    EXPECT_EQ(attach(ctrl), std::string("attach_dimm_info_morvantis: \"bank-status\" ") + buf +
                                " of portid 9 names no firmware bank-status value: its DIMMs "
                                "carry none\n");
    EXPECT_EQ(mvtest::prop(mvtest::child_named(ctrl, "dimm(0)"), "bank-status"), "<absent>");
}

// ---- failures that end the host -------------------------------------------------------------

using DimmsDeath = Dimms;

TEST_F(DimmsDeath, FailedSnapshotsEndTheHost)
{
    // In this style the child process runs the test again from its start instead of continuing
    // from a fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char *fail;
        // A pattern for the child's standard error, anchored at both ends so that any further
        // output fails the match.
        const char *message;
    } cases[] = {
        {"di_init", "^cfgreader: di_init fails\n$"},
        {"di_prom_init", "^cfgreader: di_prom_init\\(\\) failed\n$"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fail);
        // load() cannot be used because it always describes a device tree, while this machine
        // needs a "fail" entry in its place.
        walk_firmware(R"({"prom": {"name": "root", "children": [)" + fw_controller(9, four_status) +
                      R"(]}, "devinfo": {"fail": ")" + c.fail + R"("}})");
        rootp_cur = cfghost::new_devtree_root("system");
        devtree_node *ctrl = controller(board(2), 9);
        // The exit happens in the child, so the parent's globals are unchanged and the release
        // checks in TearDown still hold.
        EXPECT_EXIT(attach_dimm_info_morvantis(ctrl), ::testing::ExitedWithCode(1), c.message);
        // Clears the host between rounds, since the next one walks a new machine and builds its
        // own root and board.
        cfghost::reset();
    }
}

}  // namespace
