// SPDX-License-Identifier: MIT
// The stand-in device-information library: snapshots of the machine's
// "devinfo" tree, their properties, and their release.
#include <gtest/gtest.h>

#include <libdevinfo.h>

#include <string>
#include <vector>

#include "mvtest.h"

namespace {

// Snapshots of a small JSON machine are taken through the libdevinfo calls, walked by child and
// sibling links, and compared with the tree they came from. Driver properties are read from the
// node alone, whereas firmware properties also need a handle from di_prom_init. The tests pair
// each successful init with its fini, and TearDown checks that no snapshot or handle is still live
// before the base fixture cleans up.
class Devinfo : public mvtest::HostTest {
  protected:
    void TearDown() override
    {
        EXPECT_EQ(mv_devinfo_live_snapshots(), 0);
        EXPECT_EQ(mv_devinfo_live_prom_handles(), 0);
        HostTest::TearDown();
    }
};

// Node a has both kinds of property and a child, while b and the root have no properties, so the
// empty cases are covered by the same tree.
const char *const machine = R"({"prom": {"name": "root"}, "devinfo": {"root": {"name": "/",
  "children": [
    {"name": "a", "prom_props": {"portid": 9, "x": "t"}, "props": {"regs": ["0x0102_0304_0506_0708"], "n": 5},
     "children": [{"name": "a1"}]},
    {"name": "b"}]}}})";

// DI_PROM_PROP_NIL both starts the walk and ends it; each step passes the previous property to get
// the next one.
std::vector<std::string> prom_names(di_prom_handle_t h, di_node_t n)
{
    std::vector<std::string> out;
    for (di_prom_prop_t p = di_prom_prop_next(h, n, DI_PROM_PROP_NIL); p != DI_PROM_PROP_NIL;
         p = di_prom_prop_next(h, n, p))
        out.push_back(di_prom_prop_name(p));
    return out;
}

std::vector<std::string> prop_names(di_node_t n)
{
    std::vector<std::string> out;
    for (di_prop_t p = di_prop_next(n, DI_PROP_NIL); p != DI_PROP_NIL; p = di_prop_next(n, p))
        out.push_back(di_prop_name(p));
    return out;
}

TEST_F(Devinfo, SnapshotShowsTheTreeAndItsProperties)
{
    mvtest::use_machine(machine);
    di_node_t root = di_init("/", DINFOCPYALL);
    ASSERT_NE(root, DI_NODE_NIL);
    di_prom_handle_t h = di_prom_init();
    ASSERT_NE(h, DI_PROM_HANDLE_NIL);
    EXPECT_EQ(std::string(di_node_name(root)), "/");
    di_node_t a = di_child_node(root);
    ASSERT_NE(a, DI_NODE_NIL);
    EXPECT_EQ(std::string(di_node_name(a)), "a");
    EXPECT_EQ(std::string(di_node_name(di_child_node(a))), "a1");
    EXPECT_EQ(std::string(di_node_name(di_sibling_node(a))), "b");
    // The last sibling and a childless node both answer DI_NODE_NIL, which is what ends a tree
    // walk.
    EXPECT_EQ(di_sibling_node(di_sibling_node(a)), DI_NODE_NIL);
    EXPECT_EQ(di_child_node(di_sibling_node(a)), DI_NODE_NIL);

    EXPECT_EQ(prom_names(h, a), (std::vector<std::string>{"portid", "x"}));
    unsigned char *data = nullptr;
    // The call returns the length in bytes and points data at the value, so the length is asserted
    // before four bytes are read.
    ASSERT_EQ(di_prom_prop_data(di_prom_prop_next(h, a, DI_PROM_PROP_NIL), &data), 4);
    // A number becomes one four-byte cell with the high byte first: 9 is 0, 0, 0, 9.
    EXPECT_EQ(std::vector<unsigned char>(data, data + 4), (std::vector<unsigned char>{0, 0, 0, 9}));
    // Without a firmware handle the walk ends at once instead of failing.
    EXPECT_EQ(prom_names(DI_PROM_HANDLE_NIL, a), std::vector<std::string>{});

    EXPECT_EQ(prop_names(a), (std::vector<std::string>{"regs", "n"}));
    // The register string becomes eight bytes, high byte first, so data[0] is 1 and data[7] is 8.
    ASSERT_EQ(di_prop_lookup_bytes(DDI_DEV_T_ANY, a, "regs", &data), 8);
    EXPECT_EQ(data[0], 1);
    EXPECT_EQ(data[7], 8);
    // A missing property gives -1, which differs from the length 0 of an empty one.
    EXPECT_EQ(di_prop_lookup_bytes(DDI_DEV_T_ANY, a, "none", &data), -1);
    EXPECT_EQ(prop_names(root), std::vector<std::string>{});

    di_prom_fini(h);
    di_fini(root);
}

TEST_F(Devinfo, EachInitGivesAFreshSnapshotThatFiniReleases)
{
    mvtest::use_machine(machine);
    di_node_t one = di_init("/", DINFOCPYALL);
    di_node_t two = di_init("/", DINFOCPYALL);
    ASSERT_NE(one, DI_NODE_NIL);
    ASSERT_NE(two, DI_NODE_NIL);
    // The two snapshots are independent: releasing one must leave the nodes of the other readable,
    // as the check on two below shows.
    EXPECT_NE(one, two);
    EXPECT_EQ(mv_devinfo_live_snapshots(), 2);
    // Only a snapshot's root releases it, and only once.
    di_fini(di_child_node(one));
    EXPECT_EQ(mv_devinfo_live_snapshots(), 2);
    di_fini(one);
    // The second release of the same root must not lower the count again, or it would hide that
    // two is still live.
    di_fini(one);
    EXPECT_EQ(mv_devinfo_live_snapshots(), 1);
    EXPECT_EQ(std::string(di_node_name(di_child_node(two))), "a");
    di_fini(two);
    di_fini(DI_NODE_NIL);
}

TEST_F(Devinfo, FailuresAndDefaults)
{
    mvtest::use_machine(machine);
    // Only the path "/" gives a snapshot here; a path to an existing node below it fails just like
    // a null path.
    EXPECT_EQ(di_init("/a", DINFOCPYALL), DI_NODE_NIL);
    EXPECT_EQ(di_init(nullptr, DINFOCPYALL), DI_NODE_NIL);

    // Each "fail" value breaks one call only, so the other init is expected to work and its result
    // still has to be released.
    mvtest::use_machine(R"({"prom": {"name": "root"}, "devinfo": {"fail": "di_init"}})");
    EXPECT_EQ(di_init("/", DINFOCPYALL), DI_NODE_NIL);
    di_prom_handle_t h = di_prom_init();
    EXPECT_NE(h, DI_PROM_HANDLE_NIL);
    di_prom_fini(h);

    mvtest::use_machine(R"({"prom": {"name": "root"}, "devinfo": {"fail": "di_prom_init"}})");
    EXPECT_EQ(di_prom_init(), DI_PROM_HANDLE_NIL);
    di_node_t root = di_init("/", DINFOCPYALL);
    ASSERT_NE(root, DI_NODE_NIL);
    di_fini(root);

    // Without a section the snapshot is a root node alone.
    mvtest::use_machine(R"({"prom": {"name": "root"}})");
    root = di_init("/", DINFOCPYALL);
    ASSERT_NE(root, DI_NODE_NIL);
    EXPECT_EQ(std::string(di_node_name(root)), "/");
    EXPECT_EQ(di_child_node(root), DI_NODE_NIL);
    di_fini(root);
}

}  // namespace
