// SPDX-License-Identifier: MIT
// Instance assignment: unit-address formatters, device paths built from the
// tree, claims on the path-to-instance index, renaming of nodes not found,
// and the storage-controller hand-off.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "morvantis.h"
#include "mvtest.h"

namespace {

using Props = std::vector<std::pair<std::string, std::string>>;

// One record of the index to be built: the full device path, the driver name and the instance
// number.
struct IndexLine {
    const char *path;
    const char *driver;
    int instance;
};

// Each test adds nodes below root, fills the index if it needs one, calls walk() and then reads
// names, labels and properties from the same nodes.
class Instances : public mvtest::HostTest {
  protected:
    void SetUp() override
    {
        HostTest::SetUp();
        // root and rootp_cur must name the same tree. A test that resets the host in its body has
        // to create the root again and set both.
        root = cfghost::new_devtree_root("system");
        rootp_cur = root;  // the host's reset releases the tree
    }

    static devtree_node *add(devtree_node *parent, const char *name, const Props &props = {})
    {
        devtree_node *n = insert_devtree_node(parent, 0, name);
        for (const auto &[k, v] : props)
            devtree_addprop(n, k.c_str(), v.c_str());
        return n;
    }

    // Fills the host's index the way the path-to-instance reader leaves it.
    static void index(const std::vector<IndexLine> &lines)
    {
        pti_by_nbs = h_create(16);
        // The list gets one slot more than there are lines, and the loop leaves that last slot
        // alone.
        pinfolist = static_cast<pti_entry **>(cfcalloc((lines.size() + 1) * sizeof(pti_entry *)));
        for (std::size_t i = 0; i < lines.size(); ++i) {
            pti_entry *e = mvtest::pti_record(lines[i].path, lines[i].driver, lines[i].instance);
            // The key is the path with 0 as its second part, and entry() must build it the same
            // way to find the record. ASSERT_NE also requires this helper to return void.
            ASSERT_NE(h_enter(pti_by_nbs, makekey_ni(e->pti_path, 0), e, 0), 0);
            pinfolist[i] = e;
        }
        pti_entries = static_cast<int>(lines.size());
    }

    // A test that dereferences the result must have put that exact path into the index before.
    static pti_entry *entry(const char *path)
    {
        return static_cast<pti_entry *>(h_lookup(pti_by_nbs, makekey_ni(path, 0)));
    }

    void walk() { assign_instances_morvantis(root, 0); }

    // Turns a null label into readable text, so that tests can compare strings and still tell a
    // missing label from an empty one.
    static std::string label(const devtree_node *n) { return n->dt_label ? n->dt_label : "<none>"; }

    devtree_node *root = nullptr;
};

// ---- formatters ---------------------------------------------------------------------------------

struct FormatCase {
    unit_address_fn fmt;
    uint32_t first, second;
    // This is the size told to the formatter; the buffer in the test is 32 bytes, so no case may
    // give more.
    std::size_t outsize;
    const char *text;
};

// GoogleTest finds this overload through the namespace of the struct. Without it a failure would
// show the raw bytes of the case.
void PrintTo(const FormatCase &c, std::ostream *os)
{
    *os << (c.fmt == doreg_pci ? "pci " : "normal ") << c.first << "," << c.second << " in "
        << c.outsize;
}

class Formatters : public ::testing::TestWithParam<FormatCase> {};

TEST_P(Formatters, WriteTheUnitAddressWithinTheBuffer)
{
    const FormatCase &c = GetParam();
    char buf[32];
    // The fill character makes writes visible: every byte from outsize to the end must still be
    // '#' after the call.
    std::memset(buf, '#', sizeof buf);
    c.fmt(buf, c.outsize, c.first, c.second);
    EXPECT_STREQ(buf, c.text);
    for (std::size_t i = c.outsize; i < sizeof buf; ++i)
        ASSERT_EQ(buf[i], '#') << "written past the buffer at " << i;
}

// The normal form prints both numbers in hex, the second without bit 23: 8388625 is 0x800011 and
// gives 11. The PCI form takes the device from bits 11 to 15 and the function from bits 8 to 10,
// and drops a function of 0: 0x900 gives 1,1 and 0x800 gives 1. In the last case 0xF900 would be
// "1f,1", but three bytes hold only "1f" and the NUL.
INSTANTIATE_TEST_SUITE_P(
    Cases, Formatters,
    ::testing::Values(FormatCase{doreg_normal, 0x18, 8388625, 32, "18,11"},  // bit 23 masked
                      FormatCase{doreg_normal, 0, 0, 32, "0,0"},
                      FormatCase{doreg_normal, 0xFFFFFFFF, 0xFFFFFFFF, 32, "ffffffff,7fffff"},
                      FormatCase{doreg_normal, 0x1C8, 5, 4, "1c8"},  // cut, NUL inside
                      FormatCase{doreg_pci, 0x800, 7, 32, "1"},      // second unused
                      FormatCase{doreg_pci, 0x900, 0, 32, "1,1"},
                      FormatCase{doreg_pci, 0x1000, 0, 32, "2"},
                      FormatCase{doreg_pci, 0xFFFF, 0, 32, "1f,7"},
                      FormatCase{doreg_pci, 0x100FF, 0, 32, "0"},  // bits outside both fields
                      FormatCase{doreg_pci, 0xF900, 0, 3, "1f"}),
    [](const auto &info) {
        const FormatCase &c = info.param;
        std::ostringstream name;
        // Test names may hold only letters, digits and underscores and must be unique, so the name
        // is built from the formatter and all three inputs. The stream returns to decimal for the
        // size, or 32 would read as 20.
        name << (c.fmt == doreg_pci ? "pci_" : "normal_") << std::hex << c.first << "_" << c.second
             << std::dec << "_in_" << c.outsize;
        return name.str();
    });

// With size 0 there is no room even for the NUL, so the first byte must stay as it was.
TEST(FormattersEdge, ZeroSizeWritesNothing)
{
    char buf[2] = {'#', '#'};
    doreg_normal(buf, 0, 1, 1);
    doreg_pci(buf, 0, 0x900, 0);
    EXPECT_EQ(buf[0], '#');
}

// ---- unit addresses of nodes not in the index
// ----------------------------------------------------

struct AddressCase {
    const char *what;
    bool under_pci;  // child of a "pci" node with port id 24
    const char *name;
    Props props;
    const char *path;     // recorded as the second name
    const char *renamed;  // the new name
};

void PrintTo(const AddressCase &c, std::ostream *os)
{
    *os << c.what;
}

class Address : public Instances, public ::testing::WithParamInterface<AddressCase> {};

// No index is filled here, so no node can be found in it. Such a node gets its path as label and
// its unit address in parentheses after its name, and no instance property.
TEST_P(Address, NodeIsNamedAfterItsUnitAddress)
{
    const AddressCase &c = GetParam();
    SCOPED_TRACE(c.what);
    devtree_node *parent = root;
    if (c.under_pci)
        parent = add(root, "pci", {{"portid", "24"}});
    devtree_node *n = add(parent, c.name, c.props);
    walk();
    EXPECT_EQ(label(n), c.path);
    EXPECT_STREQ(n->dt_name, c.renamed);
    EXPECT_EQ(mvtest::prop(n, "instance"), "<absent>");
}

// Numbers are read as decimal and printed in hex, so reg 1024 becomes 400. The first number comes
// from xpa-portid, then xpa-mid, then portid, and from reg only if none is there; the second comes
// from reg or is 0. Below pci the three names scsi, QXAR,enx and QXAR,enq ignore port ids: with
// xpa-mid 4096 and reg 2304, network becomes network@2 but QXAR,enx becomes QXAR,enx@1,1. The new
// name drops a second number of 0, so /mc@9,0 gives mc(9).
const AddressCase address_cases[] = {
    {"port id wins over reg, bit 23 masked",
     false,
     "mc",
     {{"portid", "24"}, {"reg", "1024,8388625"}},
     "/mc@18,11",
     "mc(18,11)"},
    {"reg alone", false, "mc", {{"reg", "1024,5"}}, "/mc@400,5", "mc(400,5)"},
    {"port id alone, second 0", false, "mc", {{"portid", "9"}}, "/mc@9,0", "mc(9)"},
    {"xpa-portid before xpa-mid",
     false,
     "n",
     {{"portid", "9"}, {"xpa-mid", "4"}, {"xpa-portid", "3"}},
     "/n@3,0",
     "n(3)"},
    {"xpa-mid before portid", false, "n", {{"portid", "9"}, {"xpa-mid", "4"}}, "/n@4,0", "n(4)"},
    {"reg without comma", false, "n", {{"reg", "7"}}, "/n@7,0", "n(7)"},
    {"reg of 2^32-1 read unsigned",
     false,
     "n",
     {{"reg", "4294967295,16"}},
     "/n@ffffffff,10",
     "n(ffffffff,10)"},
    {"negative text as two's complement",
     false,
     "n",
     {{"reg", "-1,0"}},
     "/n@ffffffff,0",
     "n(ffffffff)"},
    {"scsi outside pci uses its port id",
     false,
     "scsi",
     {{"xpa-mid", "4"}, {"reg", "2304,0"}},
     "/scsi@4,0",
     "scsi(4)"},
    {"pci device and function",
     true,
     "network",
     {{"reg", "2304,0"}},
     "/pci@18,0/network@1,1",
     "network(1,1)"},
    {"pci device only", true, "network", {{"reg", "2048,0"}}, "/pci@18,0/network@1", "network(1)"},
    {"pci child with port id",
     true,
     "network",
     {{"xpa-mid", "4096"}, {"reg", "2304,0"}},
     "/pci@18,0/network@2",
     "network(2)"},
    {"QXAR,enx below pci uses reg",
     true,
     "QXAR,enx",
     {{"xpa-mid", "4096"}, {"reg", "2304,0"}},
     "/pci@18,0/QXAR,enx@1,1",
     "QXAR,enx(1,1)"},
    {"QXAR,enq below pci uses reg",
     true,
     "QXAR,enq",
     {{"portid", "4096"}, {"reg", "2048,0"}},
     "/pci@18,0/QXAR,enq@1",
     "QXAR,enq(1)"},
    {"scsi below pci uses reg",
     true,
     "scsi",
     {{"xpa-portid", "4096"}, {"reg", "2304,0"}},
     "/pci@18,0/scsi@1,1",
     "scsi(1,1)"},
};

INSTANTIATE_TEST_SUITE_P(Cases, Address, ::testing::ValuesIn(address_cases),
                         mvtest::case_name<AddressCase>);

// The parent is renamed to pci(18) in the same walk, yet its child must still be formatted as a
// PCI device. With the normal formatter, reg 2304,0 would give network@900,0 instead of
// network@1,1.
TEST_F(Instances, PciNodeKeepsItsChildFormatterAfterRename)
{
    devtree_node *pci = add(root, "pci", {{"portid", "24"}});
    devtree_node *net = add(pci, "network", {{"reg", "2304,0"}});
    walk();
    EXPECT_STREQ(pci->dt_name, "pci(18)");
    EXPECT_EQ(label(net), "/pci@18,0/network@1,1");
}

// ---- index claims ------------------------------------------------------------------------------

TEST_F(Instances, FoundNodeTakesInstanceAndDriver)
{
    // The child's record stands before its parent's, so the result must not depend on index order.
    // A node that is found keeps its plain name and takes the driver as label, in contrast to one
    // that is not found.
    index({{"/pci@18,0/network@1,1", "drv", 2}, {"/pci@18,0", "pcib", 0}});
    devtree_node *pci = add(root, "pci", {{"portid", "24"}});
    devtree_node *net = add(pci, "network", {{"reg", "2304,0"}});
    walk();
    EXPECT_STREQ(pci->dt_name, "pci");
    EXPECT_EQ(label(pci), "pcib");
    EXPECT_EQ(mvtest::prop(pci, "instance"), "0");
    EXPECT_STREQ(net->dt_name, "network");
    EXPECT_EQ(label(net), "drv");
    EXPECT_EQ(mvtest::prop(net, "instance"), "2");
    EXPECT_EQ(entry("/pci@18,0/network@1,1")->pti_flags, PTI_CLAIMED);
}

TEST_F(Instances, SecondNodeWithTheSamePathGetsNothing)
{
    index({{"/mc@9,0", "mc", 5}});
    devtree_node *a = add(root, "mc", {{"portid", "9"}});
    // Both nodes format to /mc@9,0, one from its port id with a second number of 0 and one from
    // reg. The first node walked claims the record; the second is neither numbered nor treated as
    // not found, so it keeps its name and has no label.
    devtree_node *b = add(root, "mc", {{"reg", "9,0"}});
    walk();
    EXPECT_EQ(mvtest::prop(a, "instance"), "5");
    EXPECT_EQ(label(a), "mc");
    EXPECT_EQ(mvtest::prop(b, "instance"), "<absent>");
    EXPECT_EQ(label(b), "<none>");
    EXPECT_STREQ(b->dt_name, "mc");
}

TEST_F(Instances, SecondWalkFindsTheClaimAndKeepsEarlierNames)
{
    index({{"/mc@9,0", "mc", 5}});
    devtree_node *a = add(root, "mc", {{"portid", "9"}});
    devtree_node *b = add(root, "disk", {{"reg", "3,0"}});
    walk();
    // On the second pass the record is already claimed, so the first node must keep its 5. The
    // other node now has a parenthesis in its name, which stops it from being renamed again.
    walk();
    EXPECT_EQ(mvtest::prop(a, "instance"), "5");
    EXPECT_STREQ(b->dt_name, "disk(3)");  // not renamed twice
    EXPECT_EQ(label(b), "/disk@3,0");
}

TEST_F(Instances, SkippedSubtreesGetNothing)
{
    for (const char *name : {"cpu-unit", "QXAR,xfb", "QXAR,xfb,card"}) {
        SCOPED_TRACE(name);
        // Each pass needs a host without the tree and index of the pass before, so root, rootp_cur
        // and the index are all built anew.
        cfghost::reset();
        root = cfghost::new_devtree_root("system");
        rootp_cur = root;
        index({{"/n@1,0", "n", 1}, {"/n@1,0/c@2,0", "c", 2}});
        devtree_node *n = add(root, name, {{"portid", "1"}});
        // The child has an address of its own and would become c(2) if the walk went below the
        // skipped node, so its unchanged name shows that the whole subtree is left out.
        devtree_node *c = add(n, "c", {{"portid", "2"}});
        walk();
        EXPECT_STREQ(n->dt_name, name);
        EXPECT_EQ(label(n), "<none>");
        EXPECT_STREQ(c->dt_name, "c");
        EXPECT_EQ(label(c), "<none>");
        EXPECT_EQ(mvtest::prop(c, "instance"), "<absent>");
    }
}

TEST_F(Instances, NodeWithoutAddressPassesItsParentPathOn)
{
    index({{"/mc@9,0", "mc", 3}});
    devtree_node *slot = add(root, "slot(2)");
    devtree_node *board = add(slot, "board(2)");
    // Slot and board have no address and add nothing to the path, so this node is looked up as
    // /mc@9,0 directly below the root. Its sibling with port id 10 is not in the index and gets
    // /dev@a,0.
    devtree_node *mc = add(board, "mc", {{"portid", "9"}});
    devtree_node *other = add(board, "dev", {{"portid", "10"}});
    walk();
    EXPECT_EQ(mvtest::prop(mc, "instance"), "3");
    EXPECT_EQ(label(other), "/dev@a,0");
    for (devtree_node *n : {root, slot, board}) {
        EXPECT_EQ(label(n), "<none>");
        EXPECT_EQ(n->dt_props, nullptr);
    }
    EXPECT_STREQ(board->dt_name, "board(2)");
}

TEST_F(Instances, NameWithParenthesisIsKept)
{
    devtree_node *n = add(root, "disk(3)", {{"reg", "3,0"}});
    // The label is set beforehand because the reg value would otherwise yield the path /disk@3,0:
    // both the name and an existing label must survive.
    n->dt_label = cfstrdup("/earlier");
    walk();
    EXPECT_STREQ(n->dt_name, "disk(3)");
    EXPECT_EQ(label(n), "/earlier");
}

// Describes whether the host reports arrays, whether the node is in the index, the node's name
// after the walk and the number of hand-offs expected.
struct VelmorCase {
    bool arrays;
    bool in_index;
    const char *name_after;
    size_t calls;
};

void PrintTo(const VelmorCase &c, std::ostream *os)
{
    *os << "arrays " << c.arrays << ", indexed " << c.in_index;
}

class Velmor : public Instances, public ::testing::WithParamInterface<VelmorCase> {};

TEST_P(Velmor, StorageControllerIsHandedOver)
{
    const VelmorCase &c = GetParam();
    cfghost::set_storage({}, c.arrays);
    if (c.in_index)
        index({{"/QLGC,isp@4,0", "isp", 0}});
    devtree_node *n = add(root, "QLGC,isp", {{"reg", "4,0"}});
    // This second node shares the name prefix but must not be handed over; the exact call count
    // would show it.
    add(root, "QLGC,other", {{"reg", "5,0"}});
    walk();
    EXPECT_STREQ(n->dt_name, c.name_after);
    // The hand-off sees the node after it was named: the first value is the new name, or the old
    // one if the node was in the index. The second is the device path in both cases. Without
    // arrays the node is still renamed, but no call is made.
    const auto &calls = cfghost::velmor_calls();
    ASSERT_EQ(calls.size(), c.calls);
    // With no calls expected the vector is empty, so its first element must not be read.
    if (c.calls != 0) {
        EXPECT_EQ(calls[0].first, c.name_after);
        EXPECT_EQ(calls[0].second, "/QLGC,isp@4,0");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Velmor,
                         ::testing::Values(VelmorCase{true, false, "QLGC,isp(4)", 1},
                                           VelmorCase{true, true, "QLGC,isp", 1},
                                           VelmorCase{false, false, "QLGC,isp(4)", 0}),
                         [](const auto &info) {
                             return std::string(info.param.arrays ? "arrays" : "no_arrays") +
                                    (info.param.in_index ? "_indexed" : "_not_indexed");
                         });

TEST_F(Instances, OverlongComponentsAndPathsAreCut)
{
    const std::string long_name(100, 'x');
    // With "@1,0" added, this name is 64 characters long, one more than a component holds, so the
    // cut removes just the final 0.
    const std::string name60(60, 'y');
    devtree_node *a = add(root, long_name.c_str(), {{"portid", "1"}});
    devtree_node *deep = root;
    std::string full;
    for (int i = 0; i < 6; ++i) {
        deep = add(deep, name60.c_str(), {{"portid", "1"}});
        full += "/" + name60 + "@1,0";
    }
    walk();
    // The component holds 63 characters: the name fills it before its '@'.
    EXPECT_EQ(label(a), "/" + long_name.substr(0, 63));
    // Each level adds 1 + 63 characters until the path holds 255.
    std::string cut;
    // Each level adds 64 characters with its slash, so four levels make 256 and already pass the
    // limit of 255. The two levels below add nothing more, and the deepest label is the first 255
    // characters.
    for (int i = 0; i < 6; ++i)
        cut += "/" + (name60 + "@1,0").substr(0, 63);
    EXPECT_EQ(label(deep), cut.substr(0, 255));
    mvtest::check_devtree(root);
}

}  // namespace
