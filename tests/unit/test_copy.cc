// SPDX-License-Identifier: MIT
// Property copy from firmware nodes, naming by unit address, and the removal
// of a node with its later siblings after a firmware change.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>

#include "morvantis.h"
#include "mvtest.h"

namespace {

using mvtest::PropList;

// Firmware nodes written as JSON are run through the copy, naming and removal functions, and the
// resulting device nodes are compared with what each case expects. Copy::copy() imports the JSON
// into fw, makes a fresh device root, sets the host globals root_node and rootp_cur, and only then
// copies. CopyRows and Naming run tables on this fixture, while Removal adds a small tree of its
// own. The global prom_changed is shared with the host code, so it is cleared before and after
// each test.
class Copy : public mvtest::HostTest {
  protected:
    void SetUp() override
    {
        HostTest::SetUp();
        prom_changed = 0;
    }
    void TearDown() override
    {
        // A flag left set would make the next prom_changed_morvantis call remove nodes in a test
        // that never asked for it.
        prom_changed = 0;
        HostTest::TearDown();
    }

    // Imports the firmware root of a machine and copies its properties to a
    // fresh device node.  The host keeps both, so its reset releases them.
    devtree_node *copy(const std::string &node_json)
    {
        // load_firmware has to come before dump_node, which fills fw from the machine loaded here.
        load_firmware(R"({"prom": )" + node_json + "}");
        fw = static_cast<prom_node *>(cfcalloc(sizeof(prom_node)));
        dump_node(fw);
        root_node = fw;
        devtree_node *dn = cfghost::new_devtree_root("dev");
        rootp_cur = dn;
        copy_properties_morvantis(dn, fw);
        return dn;
    }

    // Null until copy() has run; tests then use it to find the firmware value behind a copied
    // property.
    prom_node *fw = nullptr;
};

// ---- the copy rows ----------------------------------------------------------------------------

struct CopyCase {
    const char *what;
    std::string node;  // firmware node as JSON
    // The comparison covers order as well as content, and an empty list means that nothing may be
    // copied.
    PropList props;    // device properties in order
};

// GoogleTest finds this overload by argument-dependent lookup and prints the label instead of the
// raw bytes of the case.
void PrintTo(const CopyCase &c, std::ostream *os)
{
    *os << c.what;
}

class CopyRows : public Copy, public ::testing::WithParamInterface<CopyCase> {};

TEST_P(CopyRows, CopiesTheSelectedPropertiesAsText)
{
    SCOPED_TRACE(GetParam().what);
    EXPECT_EQ(mvtest::props_of(copy(GetParam().node)), GetParam().props);
}

// Both arguments are pasted into the JSON unescaped, so props must already be valid members:
// "width": 1 gives {"name": "n", "props": {"width": 1}}.
std::string node(const std::string &props, const char *name = "n")
{
    return std::string(R"({"name": ")") + name + R"(", "props": {)" + props + "}}";
}

// The xpa-mid rows agree with (first reg cell - 448) / 2 in unsigned 32-bit arithmetic: 456 gives
// 4, while 64 wraps to 4294966912 and gives 2147483456. First cells of 512 and 1024 give no
// xpa-mid. Cells print signed for board_type (-1) but unsigned in reg (4294967295). Several rows
// add a near miss, such as board-type, version or disk2-scsi-id, that must stay out of the result.
// A value under four bytes is no cell; in reg, a partial second cell counts as 0.
const CopyCase copy_cases[] = {
    {"stub text", node(R"("--stub--": "hello")"), {{"--stub--", "hello"}}},
    {"stub without NUL ends at its size",
     node(R"("--stub--": {"bytes": "414243"})"),
     {{"--stub--", "ABC"}}},
    {"stub empty", node(R"("--stub--": {"bytes": ""})"), {{"--stub--", ""}}},
    {"stub cut at 255",
     node(R"("--stub--": ")" + std::string(300, 'a') + "\""),
     {{"--stub--", std::string(255, 'a')}}},
    {"cache sizes",
     node(R"("icache-size": 65536, "ecache-size": 8388608, "dcache-size": 0, "l2-cache-sizes": 1)"),
     {{"icache-size", "65536"},
      {"ecache-size", "8388608"},
      {"dcache-size", "0"},
      {"l2-cache-sizes", "1"}}},
    {"ids signed",
     node(R"("portid": 9, "xpa-portid": 24, "board_type": -1, "board-type": 1)"),
     {{"portid", "9"}, {"xpa-portid", "24"}, {"board_type", "-1"}}},
    {"first cell only",
     node(R"("width": [1280, 7], "height": 1024)"),
     {{"width", "1280"}, {"height", "1024"}}},
    {"versions",
     node(R"("version#": 3, "fcode-version#": 2, "version": 1)"),
     {{"version#", "3"}, {"fcode-version#", "2"}}},
    {"disk ids",
     node(R"("disk0-scsi-id": 0, "disk1-scsi-id": 1, "disk2-scsi-id": 2)"),
     {{"disk0-scsi-id", "0"}, {"disk1-scsi-id", "1"}}},
    {"not copied", node(R"("device_type": "cpu", "model": "m", "compatible": ["a", "b"])"), {}},
    {"short cell", node(R"("portid": {"bytes": "000009"}, "width": {"bytes": ""})"), {}},
    {"reg plain", node(R"("reg": [1024, 5])"), {{"reg", "1024,5"}}},
    {"reg longer than two cells", node(R"("reg": [1024, 5, 7, 9])"), {{"reg", "1024,5"}}},
    {"reg of one cell", node(R"("reg": [1024])"), {{"reg", "1024,0"}}},
    {"reg under a cell", node(R"("reg": {"bytes": "000004"})"), {}},
    {"reg with a partial second cell",
     node(R"("reg": {"bytes": "00000200000005"})"),
     {{"reg", "512,0"}}},
    {"xpa-mid ahead of reg",
     node(R"("portid": 1, "reg": [456, 5])"),
     {{"portid", "1"}, {"xpa-mid", "4"}, {"reg", "456,5"}}},
    {"xpa-mid zero", node(R"("reg": [448, 0])"), {{"xpa-mid", "0"}, {"reg", "448,0"}}},
    {"no xpa-mid", node(R"("reg": [512, 0])"), {{"reg", "512,0"}}},
    {"xpa-mid wraps", node(R"("reg": [64, 0])"), {{"xpa-mid", "2147483456"}, {"reg", "64,0"}}},
    {"reg unsigned",
     node(R"("reg": [4294967295, 2147483648])"),
     {{"xpa-mid", "2147483423"}, {"reg", "4294967295,2147483648"}}},
    {"frame buffer keeps no reg",
     node(R"("xpa-portid": 5, "reg": [456, 0], "width": 1280, "height": 1024)", "QXAR,xfb"),
     {{"xpa-portid", "5"}, {"width", "1280"}, {"height", "1024"}}},
    {"only that exact name",
     node(R"("reg": [456, 0])", "QXAR,xfbx"),
     {{"xpa-mid", "4"}, {"reg", "456,0"}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, CopyRows, ::testing::ValuesIn(copy_cases),
                         mvtest::case_name<CopyCase>);

// Unlike the other properties, bank-status is copied as the hexadecimal address of the firmware
// bytes, so the text is valid only while the firmware node lives.
TEST_F(Copy, BankStatusCarriesTheAddressOfTheFirmwareBytes)
{
    devtree_node *dn = copy(node(R"("bank-status": ["ok", "failed"])"));
    prom_prop *pp = find_prop(fw, "bank-status");
    ASSERT_NE(pp, nullptr);
    const std::string text = mvtest::prop(dn, "bank-status");
    ASSERT_FALSE(text.empty());
    // Lower-case digits only, so there is no "0x" prefix; the next check rules out leading zeros
    // and a null address.
    EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos) << text;
    EXPECT_NE(text[0], '0');
    char *end = nullptr;
    const auto addr = static_cast<uintptr_t>(std::strtoull(text.c_str(), &end, 16));
    EXPECT_EQ(*end, '\0');
    // This must be an ASSERT, because the next statement reads memory through the parsed address.
    ASSERT_EQ(addr, reinterpret_cast<uintptr_t>(pp->pp_value->pb_data));
    // The length is explicit because the value holds NULs: "ok" and "failed" with their
    // terminators take 3 + 7 = 10 bytes.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(addr), 10),
              std::string("ok\0failed\0", 10));
}

TEST_F(Copy, EmptyBankStatusIsNotCopied)
{
    EXPECT_EQ(mvtest::prop(copy(node(R"("bank-status": {"bytes": ""})")), "bank-status"),
              "<absent>");
}

// The first copy leaves one property, and the two calls with a null argument must neither crash
// nor add to it.
TEST_F(Copy, NullArgumentsDoNothing)
{
    devtree_node *dn = copy(node(R"("portid": 9)"));
    copy_properties_morvantis(nullptr, fw);
    copy_properties_morvantis(dn, nullptr);
    EXPECT_EQ(mvtest::props_of(dn), (PropList{{"portid", "9"}}));
}

// ---- naming by unit address ---------------------------------------------------------------------

struct NameCase {
    // renamed is the whole expected name, not just the part added in brackets.
    std::string name, unit_address, renamed;
};

void PrintTo(const NameCase &c, std::ostream *os)
{
    *os << c.name << " @ " << c.unit_address;
}

class Naming : public Copy, public ::testing::WithParamInterface<NameCase> {};

TEST_P(Naming, NameTakesTheUnitAddress)
{
    devtree_node *dn = cfghost::new_devtree_root(GetParam().name.c_str());
    rootp_cur = dn;
    set_dtname_using_reg(dn, GetParam().unit_address.c_str());
    EXPECT_EQ(dn->dt_name, GetParam().renamed);
}

// A second part that reads as decimal zero is dropped: "3,0" gives (3), and "0,a0" gives (0)
// because no digits precede the a. A number too large for an integer still counts as nonzero and
// is kept as text. The last row shows the limit of 255 bytes: 252 letters leave room for "(1," and
// the rest is cut.
INSTANTIATE_TEST_SUITE_P(
    Cases, Naming,
    ::testing::Values(NameCase{"network", "1,1", "network(1,1)"},
                      NameCase{"network", "3,0", "network(3)"},
                      NameCase{"network", "1f", "network(1f)"},
                      NameCase{"network", "0,a0", "network(0)"},  // a0 is no decimal number
                      NameCase{"network", "1f,00", "network(1f)"},
                      NameCase{"network", "2,99999999999999999999",
                               "network(2,99999999999999999999)"},
                      NameCase{std::string(252, 'n'), "1,1", std::string(252, 'n') + "(1,"}),
    [](const auto &info) {
        const NameCase &c = info.param;
        // The name of 252 bytes is named by its length.
        std::string name = c.name.size() > 16 ? std::to_string(c.name.size()) + "_bytes" : c.name;
        // Several rows share the name "network", so the unit address is added to keep the test
        // names distinct, as GoogleTest requires.
        return mvtest::name_of(name + " at " + c.unit_address);
    });

// ---- removal after a firmware change
// --------------------------------------------------------------

class Removal : public Copy {
  protected:
    // Each of the four nodes gets a child of its own, so a removal has to deal with whole subtrees
    // and not just leaves.
    void SetUp() override
    {
        Copy::SetUp();
        root = cfghost::new_devtree_root("system");
        rootp_cur = root;
        for (const char *name : {"a", "b", "c", "d"})
            insert_devtree_node(insert_devtree_node(root, 0, name), 0, "child");
    }
    devtree_node *root = nullptr;
};

TEST_F(Removal, RemovesTheNodeAndItsLaterSiblings)
{
    // Starting at b removes b, c and d; earlier siblings stay, so a must still be linked correctly
    // under the root.
    remove_node_and_siblings_morvantis(mvtest::child_named(root, "b"));
    EXPECT_EQ(mvtest::child_names(root), std::vector<std::string>{"a"});
    mvtest::check_devtree(root);
    remove_node_and_siblings_morvantis(nullptr);
    // Removing from the first child empties the list, and the parent's dt_child must become null
    // rather than keep pointing at a released node.
    remove_node_and_siblings_morvantis(root->dt_child);
    EXPECT_EQ(root->dt_child, nullptr);
}

TEST_F(Removal, ChangeFlagRemovesOnce)
{
    // With the flag clear the call returns 0 and leaves the tree alone.
    EXPECT_EQ(prom_changed_morvantis(mvtest::child_named(root, "c")), 0);
    EXPECT_EQ(mvtest::child_names(root), (std::vector<std::string>{"a", "b", "c", "d"}));
    prom_changed = 1;
    // The return value 1 tells the caller that c is gone, so the pointer passed in must not be
    // used afterwards.
    EXPECT_EQ(prom_changed_morvantis(mvtest::child_named(root, "c")), 1);
    EXPECT_EQ(prom_changed, 0);
    EXPECT_EQ(mvtest::child_names(root), (std::vector<std::string>{"a", "b"}));
    // The previous call cleared the flag, so a second call removes nothing even though a is a
    // valid node.
    EXPECT_EQ(prom_changed_morvantis(mvtest::child_named(root, "a")), 0);
    EXPECT_EQ(mvtest::child_names(root), (std::vector<std::string>{"a", "b"}));
    mvtest::check_devtree(root);
}

// A null node still uses up the flag and returns 1, but all four children of the root remain.
TEST_F(Removal, ChangeFlagWithNullNodeIsConsumed)
{
    prom_changed = 1;
    EXPECT_EQ(prom_changed_morvantis(nullptr), 1);
    EXPECT_EQ(prom_changed, 0);
    EXPECT_EQ(mvtest::child_names(root).size(), 4u);
}

}  // namespace
