// SPDX-License-Identifier: MIT
// The reader host's services: device tree, firmware cursor and searches,
// boards, hash tables, file reading, path-to-instance order, storage arrays,
// allocation helpers and error exits.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "mvtest.h"

namespace {

using mvtest::child_names;
using mvtest::PropList;
using mvtest::props_of;

class Host : public mvtest::HostTest {
  public:
    int load(const std::string &json) { return load_firmware(json); }
};

// ---- device tree -----------------------------------------------------------

TEST_F(Host, PropertiesKeepInsertionOrderAndReplaceInPlace)
{
    rootp_cur = cfghost::new_devtree_root("system");
    devtree_node *n = rootp_cur;
    devtree_addprop(n, "a", "1");
    devtree_addprop(n, "b", "2");
    devtree_addprop(n, "c", "3");
    devtree_addprop(n, "b", "two");
    // A node's own value handed back to it must survive the replacement.
    devtree_addprop(n, "c", devtree_getprop(n, "c")->dp_value);
    EXPECT_EQ(props_of(n), (PropList{{"a", "1"}, {"b", "two"}, {"c", "3"}}));
    EXPECT_EQ(devtree_getprop(n, "d"), nullptr);

    // The plug-in may swap a value for its own malloc'ed text.
    devtree_prop *p = devtree_getprop(n, "a");
    free(p->dp_value);
    p->dp_value = strdup("x");

    devtree_delprop(n, devtree_getprop(n, "b"));
    devtree_prop stranger{nullptr, nullptr, nullptr};
    devtree_delprop(n, &stranger);
    EXPECT_EQ(props_of(n), (PropList{{"a", "x"}, {"c", "3"}}));
    devtree_delprop(n, devtree_getprop(n, "a"));
    devtree_delprop(n, devtree_getprop(n, "c"));
    EXPECT_EQ(n->dt_props, nullptr);
}

TEST_F(Host, ChildrenAppendRemoveAndFind)
{
    rootp_cur = cfghost::new_devtree_root("system");
    char name[] = "slot(1)";
    devtree_node *s1 = insert_devtree_node(rootp_cur, 0, name);
    name[5] = '2';  // the node keeps its own copy
    devtree_node *s2 = insert_devtree_node(rootp_cur, 0, name);
    devtree_node *s3 = insert_devtree_node(rootp_cur, 0, "slot(3)");
    devtree_node *b2 = insert_devtree_node(s2, 0, "board(2)");
    devtree_addprop(insert_devtree_node(b2, 0, "cpu"), "reg", "0,0");
    EXPECT_EQ(child_names(rootp_cur), (std::vector<std::string>{"slot(1)", "slot(2)", "slot(3)"}));
    EXPECT_EQ(devtree_getchild(rootp_cur, "slot(2)"), s2);
    EXPECT_EQ(devtree_getchild(rootp_cur, "slot"), nullptr);
    EXPECT_EQ(devtree_getchild(s1, "slot(2)"), nullptr);

    remove_devtree(s2);  // a middle child with a subtree
    EXPECT_EQ(child_names(rootp_cur), (std::vector<std::string>{"slot(1)", "slot(3)"}));
    EXPECT_EQ(s1->dt_sibling, s3);
    remove_devtree(s3);  // the last child
    remove_devtree(s1);  // the only one left
    EXPECT_EQ(rootp_cur->dt_child, nullptr);
    mvtest::check_devtree(rootp_cur);
}

// Appends after removals keep the order: the host's tail and sibling links
// follow every detach, and a long property list finds, replaces and deletes
// through its index exactly as a short one does.
TEST_F(Host, AppendsAfterRemovalsAndLongPropertyLists)
{
    rootp_cur = cfghost::new_devtree_root("system");
    std::vector<devtree_node *> kids;
    for (int i = 0; i < 5; ++i)
        kids.push_back(insert_devtree_node(rootp_cur, 0, std::to_string(i).c_str()));
    remove_devtree(kids[4]);  // the last: the next append goes after 3
    remove_devtree(kids[0]);  // the first
    remove_devtree(kids[2]);  // a middle one
    insert_devtree_node(rootp_cur, 0, "5");
    EXPECT_EQ(child_names(rootp_cur), (std::vector<std::string>{"1", "3", "5"}));
    remove_devtree(kids[1]);
    remove_devtree(kids[3]);
    remove_devtree(rootp_cur->dt_child);
    insert_devtree_node(rootp_cur, 0, "6");
    EXPECT_EQ(child_names(rootp_cur), (std::vector<std::string>{"6"}));

    devtree_node *n = insert_devtree_node(rootp_cur, 0, "many");
    PropList want;
    for (int i = 0; i < 40; ++i) {
        std::string k = "p" + std::to_string(i);
        devtree_addprop(n, k.c_str(), k.c_str());
        want.emplace_back(k, k);
    }
    devtree_addprop(n, "p7", "seven");
    want[7].second = "seven";
    devtree_delprop(n, devtree_getprop(n, "p39"));  // the last
    devtree_delprop(n, devtree_getprop(n, "p0"));   // the first
    want.pop_back();
    want.erase(want.begin());
    EXPECT_EQ(devtree_getprop(n, "p0"), nullptr);
    EXPECT_EQ(devtree_getprop(n, "p20")->dp_value, std::string("p20"));
    devtree_addprop(n, "tail", "t");
    devtree_addprop(n, "p0", "again");
    want.emplace_back("tail", "t");
    want.emplace_back("p0", "again");
    EXPECT_EQ(props_of(n), want);
    mvtest::check_devtree(rootp_cur);
}

// A long list's index through many growths, deletions and re-additions finds
// what the list holds, as a plain model of it says; a property appended as
// new is refused under a name the list has, and the count of appended
// properties follows the list.
TEST_F(Host, ALongPropertyListsIndexFollowsTheList)
{
    rootp_cur = cfghost::new_devtree_root("system");
    devtree_node *n = insert_devtree_node(rootp_cur, 0, "wide");
    std::map<std::string, std::string> model;
    constexpr int count = 5000;
    for (int i = 0; i < count; ++i) {
        const std::string k = "p" + std::to_string(i);
        ASSERT_TRUE(cfghost::add_new_prop(n, k.c_str(), k));
        model[k] = k;
    }
    for (int i = 0; i < count; i += 3) {
        const std::string k = "p" + std::to_string(i);
        devtree_delprop(n, devtree_getprop(n, k.c_str()));
        model.erase(k);
    }
    for (int i = 0; i < count; i += 6) {
        const std::string k = "p" + std::to_string(i);
        devtree_addprop(n, k.c_str(), "again");
        model[k] = "again";
    }
    EXPECT_FALSE(cfghost::add_new_prop(n, "p1", "twice"));
    EXPECT_FALSE(cfghost::add_new_prop(n, "p6", "twice"));
    EXPECT_TRUE(cfghost::add_new_prop(n, "p3", "back"));
    model["p3"] = "back";
    for (int i = 0; i < count + 10; ++i) {
        const std::string k = "p" + std::to_string(i);
        const devtree_prop *p = devtree_getprop(n, k.c_str());
        auto it = model.find(k);
        ASSERT_EQ(p != nullptr, it != model.end()) << k;
        if (p != nullptr) {
            EXPECT_EQ(p->dp_value, it->second) << k;
        }
    }
    EXPECT_EQ(props_of(n).size(), model.size());
    EXPECT_EQ(cfghost::appended_props(n), model.size());
    mvtest::check_devtree(rootp_cur);
}

// The shape check names what a plug-in that edits links by hand would break.
TEST_F(Host, TreeFaultsNameBrokenLinks)
{
    rootp_cur = cfghost::new_devtree_root("system");
    devtree_node *a = insert_devtree_node(rootp_cur, 0, "a");
    devtree_node *b = insert_devtree_node(rootp_cur, 0, "b");
    insert_devtree_node(a, 0, "a1");
    EXPECT_EQ(cfghost::tree_faults(rootp_cur), std::vector<std::string>{});

    b->dt_parent = a;
    EXPECT_EQ(cfghost::tree_faults(rootp_cur),
              std::vector<std::string>{"b: parent link does not name its parent"});
    b->dt_parent = rootp_cur;

    // Dropping the last child behind the host's back leaves its tail link stale.
    a->dt_sibling = nullptr;
    std::vector<std::string> faults = cfghost::tree_faults(rootp_cur);
    EXPECT_NE(std::find(faults.begin(), faults.end(), "system: last-child link is stale"),
              faults.end());
    a->dt_sibling = b;

    // A sibling chain that loops back is reported, not followed forever.
    b->dt_sibling = a;
    faults = cfghost::tree_faults(rootp_cur);
    EXPECT_NE(std::find(faults.begin(), faults.end(), "a: reachable twice"), faults.end());
    b->dt_sibling = nullptr;
    EXPECT_EQ(cfghost::tree_faults(rootp_cur), std::vector<std::string>{});
}

TEST_F(Host, InternedNamesAndNumbers)
{
    const char *d = make_devname("board", "12");
    const char *i = itoa(-305);
    EXPECT_STREQ(d, "board(12)");
    EXPECT_STREQ(i, "-305");
    EXPECT_STREQ(itoa(0), "0");
    EXPECT_STREQ(d, "board(12)");  // still valid after later calls
}

// ---- firmware ----------------------------------------------------------------

mvsim::Bytes bytes(std::initializer_list<unsigned char> b)
{
    return b;
}

// root(1) { a(2) { a1(3) }, <unnamed>(4), c(5) }
const char *const sample_json = R"({"prom": {
    "name": "root", "props": {"banner-name": "T"},
    "children": [
        {"name": "a", "props": {"portid": 9, "empty": {"bytes": ""}}, "children": [{"name": "a1"}]},
        {"props": {"reg": {"bytes": "010203"}}},
        {"name": "c"}]}})";

const mvsim::PromNode &fw_root()
{
    return mvsim::current().prom;
}

TEST_F(Host, CursorNumbersDepthFirstAndMoves)
{
    EXPECT_EQ(cfghost::firmware_root_id(), 0);
    ASSERT_EQ(load_firmware(sample_json), 1);
    const struct {
        int (*step)(int);
        int from, to;
    } moves[] = {
        {child, 1, 2}, {child, 2, 3}, {child, 3, 0}, {next, 3, 0},  {next, 2, 4},  {next, 4, 5},
        {next, 5, 0},  {next, 1, 0},  {child, 4, 0}, {child, 0, 0}, {next, 99, 0},
    };
    for (const auto &m : moves)
        EXPECT_EQ(m.step(m.from), m.to) << "from " << m.from;
    EXPECT_EQ(cfghost::firmware_node(3), &fw_root().children[0].children[0]);
    EXPECT_EQ(cfghost::firmware_node(6), nullptr);

    // The cursor stays on the last non-zero answer.
    EXPECT_EQ(next(2), 4);
    EXPECT_EQ(child(4), 0);
    root_node = static_cast<prom_node *>(cfcalloc(sizeof(prom_node)));
    dump_node(root_node);
    EXPECT_EQ(cfghost::firmware_node_of(root_node), &fw_root().children[1]);
    prom_node stranger{};
    EXPECT_EQ(cfghost::firmware_node_of(&stranger), nullptr);
}

std::vector<std::pair<std::string, mvsim::Bytes>> dumped(const prom_node *pn)
{
    std::vector<std::pair<std::string, mvsim::Bytes>> out;
    for (const prom_prop *pp = pn->pn_props; pp != nullptr; pp = pp->pp_next) {
        const prop_buf *n = pp->pp_name, *v = pp->pp_value;
        EXPECT_EQ(n->pb_data[n->pb_size - 1], '\0');
        out.emplace_back(reinterpret_cast<const char *>(n->pb_data),
                         mvsim::Bytes(v->pb_data, v->pb_data + v->pb_size));
    }
    return out;
}

TEST_F(Host, DumpNodePutsNameFirstWithExactSizes)
{
    root_node = static_cast<prom_node *>(cfcalloc(sizeof(prom_node)));
    prom_node *a = static_cast<prom_node *>(cfcalloc(sizeof(prom_node)));
    root_node->pn_child = a;
    dump_node(root_node);  // no firmware yet
    EXPECT_EQ(root_node->pn_props, nullptr);

    ASSERT_EQ(load_firmware(sample_json), 1);
    dump_node(root_node);
    ASSERT_EQ(child(1), 2);
    dump_node(a);
    dump_node(a);  // a second dump replaces the list
    using D = std::vector<std::pair<std::string, mvsim::Bytes>>;
    EXPECT_EQ(dumped(root_node),
              (D{{"name", bytes({'r', 'o', 'o', 't', 0})}, {"banner-name", bytes({'T', 0})}}));
    EXPECT_EQ(dumped(a),
              (D{{"name", bytes({'a', 0})}, {"portid", bytes({0, 0, 0, 9})}, {"empty", {}}}));
    EXPECT_EQ(cfghost::firmware_node_of(a), &fw_root().children[0]);
    EXPECT_EQ(find_prop(a, "portid"), a->pn_props->pp_next);
    EXPECT_EQ(find_prop(a, "port"), nullptr);

    prom_node *unnamed = static_cast<prom_node *>(cfcalloc(sizeof(prom_node)));
    a->pn_sibling = unnamed;
    ASSERT_EQ(next(2), 4);
    dump_node(unnamed);
    EXPECT_EQ(dumped(unnamed), (D{{"reg", bytes({1, 2, 3})}}));
}

// A firmware record to build by hand: its name, its device_type (or none)
// and its children.
struct FirmwareNode {
    const char *name;
    const char *type;
    std::vector<FirmwareNode> kids;
};

prom_prop *text_prop(const char *name, const char *value)
{
    auto buf = [](const char *s) {
        size_t n = strlen(s) + 1;
        auto *b = static_cast<prop_buf *>(cfcalloc(sizeof(prop_buf) + n));
        b->pb_size = static_cast<int32_t>(n);
        memcpy(b->pb_data, s, n);
        return b;
    };
    auto *pp = static_cast<prom_prop *>(cfcalloc(sizeof(prom_prop)));
    pp->pp_name = buf(name);
    pp->pp_value = buf(value);
    return pp;
}

prom_node *build(const FirmwareNode &node, prom_node *parent)
{
    auto *pn = static_cast<prom_node *>(cfcalloc(sizeof(prom_node)));
    pn->pn_parent = parent;
    pn->pn_props = text_prop("name", node.name);
    if (node.type != nullptr)
        pn->pn_props->pp_next = text_prop("device_type", node.type);
    prom_node **link = &pn->pn_child;
    for (const FirmwareNode &kid : node.kids) {
        *link = build(kid, pn);
        link = &(*link)->pn_sibling;
    }
    return pn;
}

// A board's nodes keep their firmware parent but are no longer among its
// children: the search goes from one board node to the next, never back into
// the firmware tree.
TEST_F(Host, NextNodeStaysInsideABoard)
{
    // top { sbus#t }; board list: a { sbus#a }, b (sbus), both with parent top.
    root_node = build({"top", nullptr, {{"sbus", nullptr, {}}}}, nullptr);
    prom_node *a = build({"a", nullptr, {{"sbus", nullptr, {}}}}, root_node);
    prom_node *b = build({"sbus", nullptr, {}}, root_node);
    a->pn_sibling = b;
    EXPECT_EQ(dev_find_node(a, "sbus"), a->pn_child);
    EXPECT_EQ(dev_next_node(a->pn_child, "sbus"), b);
    EXPECT_EQ(dev_next_node(b, "sbus"), nullptr);
    b->pn_sibling = nullptr;
    cfghost::free_prom_tree(a);
}

TEST_F(Host, SearchesStayInsideTheirScope)
{
    // top { brd { x { sbus#1 }, sbus#2, y { sbus#3 } }, sbus#4 }
    root_node = build({"top",
                       nullptr,
                       {{"brd",
                         nullptr,
                         {{"x", nullptr, {{"sbus", "io", {}}}},
                          {"sbus", nullptr, {}},
                          {"y", "io", {{"sbus", nullptr, {}}}}}},
                        {"sbus", nullptr, {}}}},
                      nullptr);
    prom_node *brd = root_node->pn_child, *x = brd->pn_child, *s1 = x->pn_child;
    prom_node *s2 = x->pn_sibling, *y = s2->pn_sibling, *s3 = y->pn_child, *s4 = brd->pn_sibling;
    const struct {
        prom_node *got, *want;
    } cases[] = {
        {dev_find_node(root_node, "sbus"), s1},
        {dev_find_node(x, "x"), x},
        {dev_find_node(s2, "sbus"), s2},
        {dev_find_node(y, "sbus"), s3},
        {dev_find_node(root_node, "sbu"), nullptr},
        {dev_next_node(s1, "sbus"), s2},  // on after x, its parent
        {dev_next_node(x, "sbus"), s1},
        {dev_next_node(s2, "sbus"), s3},
        {dev_next_node(s3, "sbus"), s4},  // on after y, then after brd
        {dev_next_node(s4, "sbus"), nullptr},
        {dev_next_node(brd, "sbus"), s1},
        {dev_next_node(nullptr, "sbus"), nullptr},
        {dev_find_type(root_node, "io"), s1},
        {dev_find_type(s2, "io"), y},
        {dev_find_type(s4, "io"), nullptr},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;
}

TEST_F(Host, BoardsAppendAtTheTail)
{
    for (int num : {3, 1, 16})
        insert_board(num);
    std::vector<int> order;
    for (board_rec *b = board_list; b != nullptr; b = b->br_next)
        order.push_back(b->br_num);
    EXPECT_EQ(order, (std::vector<int>{3, 1, 16}));
    board_rec *b1 = find_board(1);
    ASSERT_EQ(b1, board_list->br_next);
    EXPECT_EQ(b1->br_nodes, nullptr);
    EXPECT_EQ(find_board(2), nullptr);
    b1->br_type_name = cfstrdup("CPU");
    b1->br_nodes = build({"cpu", nullptr, {{"cache", nullptr, {}}}}, nullptr);
}

// ---- hash tables -------------------------------------------------------------

TEST_F(Host, HashKeysCompareTextAndNumber)
{
    EXPECT_EQ(h_create(-1), nullptr);
    h_table *t = h_create(0);
    ASSERT_NE(t, nullptr);
    int e[5];
    // Keys compare by their texts, not by where the texts lie.
    char text[] = "sd";
    ASSERT_EQ(h_enter(t, makekey_ni(text, 1), &e[0], 0), 1);
    EXPECT_EQ(h_enter(t, makekey_ni("sd", 2), &e[1], 0), 1);
    EXPECT_EQ(h_enter(t, makekey_ni(nullptr, 1), &e[2], 0), 1);
    EXPECT_EQ(h_enter(t, makekey_ni("sd", 1), &e[3], 0), 1);  // already present: the first stays
    const struct {
        const char *text;
        int num;
        void *want;
    } cases[] = {
        {"sd", 1, &e[0]},  {"sd", 2, &e[1]},   {nullptr, 1, &e[2]}, {"sx", 1, nullptr},
        {"s", 1, nullptr}, {"sd", 3, nullptr}, {"", 1, nullptr},    {nullptr, 2, nullptr},
    };
    for (const auto &c : cases)
        EXPECT_EQ(h_lookup(t, makekey_ni(c.text, c.num)), c.want)
            << (c.text ? c.text : "(null)") << "," << c.num;
    EXPECT_EQ(h_enter(nullptr, makekey_ni("sd", 1), &e[4], 0), 0);
    // Entered after the first look-up: found, and a repeated key keeps its first entry.
    EXPECT_EQ(h_enter(t, makekey_ni("sd", 3), &e[4], 0), 1);
    EXPECT_EQ(h_enter(t, makekey_ni("sd", 2), &e[0], 0), 1);
    EXPECT_EQ(h_lookup(t, makekey_ni("sd", 3)), &e[4]);
    EXPECT_EQ(h_lookup(t, makekey_ni("sd", 2)), &e[1]);
    h_destroy(t);
}

// Families of keys that weak hashes pile onto neighbouring places of a
// linearly probed index: dense instance numbers of one driver or of a few,
// numbers that differ only in their high bits or are multiples of a power of
// two, and texts that differ in a single byte, in one word of a long text,
// or only by their length, or that spell their own number.
struct KeyFamily {
    const char *name;
    std::function<std::pair<std::string, int>(int)> key;  // the i-th key
    bool absent_text = false;                             // every text absent
};

std::string hex(int i)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x", static_cast<unsigned>(i));
    return buf;
}

const KeyFamily key_families[] = {
    {"DenseOneDriver",
     [](int i) {
         return std::pair{std::string("sd"), 1001 + i};
     }},
    {"DenseThreeDrivers",
     [](int i) {
         const char *driver = i % 3 == 0 ? "sd" : i % 3 == 1 ? "eri" : "st";
         return std::pair{std::string(driver), 1001 + i / 3};
     }},
    {"HighBitsOnly",
     [](int i) {
         return std::pair{std::string("glm"), static_cast<int>(static_cast<unsigned>(i) << 15)};
     }},
    {"MultiplesOfTheIndexSize",
     [](int i) {
         return std::pair{std::string("glm"), i * 4096};
     }},
    {"NegativeNumbers",
     [](int i) {
         return std::pair{std::string("st"), -i};
     }},
    {"AbsentTexts",
     [](int i) {
         return std::pair{std::string(), i};
     },
     true},
    {"EmptyTexts",
     [](int i) {
         return std::pair{std::string(), i};
     }},
    {"PathsWithAUnitAddress",
     [](int i) {
         return std::pair{"/pci@1f,700000/scsi@2/sd@" + hex(i) + ",0", 0};
     }},
    {"OneByteApart",
     [](int i) {
         std::string s(400, '\xff');
         s[static_cast<std::size_t>(i % 400)] = static_cast<char>(1 + i / 400);
         return std::pair{s, 0};
     }},
    {"OneWordOfALongText",
     [](int i) {
         std::string s(200, '/');
         char word[16];
         std::snprintf(word, sizeof word, "%08x", static_cast<unsigned>(i));
         std::memcpy(&s[100], word, 8);
         return std::pair{s, 0};
     }},
    {"LengthOnly",
     [](int i) {
         return std::pair{std::string(static_cast<std::size_t>(i % 4096), 'x'), i / 4096};
     }},
    {"TextSpellsTheNumber",
     [](int i) {
         return std::pair{std::to_string(i), i};
     }},
};

void PrintTo(const KeyFamily &f, std::ostream *os)
{
    *os << f.name;
}

class HashKeys : public ::testing::TestWithParam<KeyFamily> {};

TEST_P(HashKeys, KeysScatterOverTheIndex)
{
    constexpr int count = 100000;
    const KeyFamily &family = GetParam();
    std::vector<std::string> texts;
    std::vector<int> nums;
    for (int i = 0; i < count; ++i) {
        auto [text, num] = family.key(i);
        texts.push_back(std::move(text));
        nums.push_back(num);
    }
    auto key = [&](int i) {
        const auto n = static_cast<std::size_t>(i);
        return makekey_ni(family.absent_text ? nullptr : texts[n].c_str(), nums[n]);
    };
    auto entry = [&](int i) { return &nums[static_cast<std::size_t>(i)]; };
    // Half of the keys are indexed at the first look-up, the rest one by one.
    h_table *t = h_create(count / 2);
    ASSERT_NE(t, nullptr);
    for (int i = 0; i < count / 2; ++i)
        ASSERT_EQ(h_enter(t, key(i), entry(i), 0), 1);
    EXPECT_EQ(h_lookup(t, key(0)), entry(0));
    for (int i = count / 2; i < count; ++i)
        ASSERT_EQ(h_enter(t, key(i), entry(i), 0), 1);
    for (int i = 0; i < count; i += 997)
        EXPECT_EQ(h_lookup(t, key(i)), entry(i)) << i;

    // A hash that scatters keeps a linear probe at a load of at most one half
    // to about 1.5 places on average, and no key far from its place.
    const cfghost::ProbeLengths p = cfghost::probe_lengths(t);
    EXPECT_EQ(p.keys, static_cast<std::size_t>(count));
    EXPECT_LE(static_cast<double>(p.total) / static_cast<double>(p.keys), 2.0);
    EXPECT_LE(p.longest, 64u);
    h_destroy(t);
}

INSTANTIATE_TEST_SUITE_P(Families, HashKeys, ::testing::ValuesIn(key_families),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- files and path-to-instance records --------------------------------------

TEST_F(Host, ReadFileCountsLines)
{
    const struct {
        std::string content;
        int result, lines;
    } cases[] = {
        {"a\nbc\n", 5, 2},
        {"a\nbc", 4, 2},
        {"\n\n", 2, 2},
        {"x", 1, 1},
        {std::string("x\0y\n", 4), 4, 1},
        {"", 0, 0},
    };
    const std::string path = ::testing::TempDir() + "test_host_read_file.txt";
    for (const auto &c : cases) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.content;
        file_buf buf{};
        EXPECT_EQ(read_file(path.c_str(), &buf), c.result) << c.content;
        EXPECT_EQ(buf.fb_lines, c.lines) << c.content;
        if (c.result > 0) {
            ASSERT_NE(buf.fb_text, nullptr);
            EXPECT_EQ(std::string(buf.fb_text, static_cast<size_t>(buf.fb_size)), c.content);
            EXPECT_EQ(buf.fb_text[buf.fb_size], '\0');
        } else {
            EXPECT_EQ(buf.fb_text, nullptr);
        }
        free(buf.fb_text);
    }
    std::remove(path.c_str());
    file_buf buf{};
    EXPECT_EQ(read_file(path.c_str(), &buf), -1);
    EXPECT_EQ(read_file(nullptr, &buf), -1);
    EXPECT_EQ(read_file(::testing::TempDir().c_str(), &buf), -1);
    // A path through a plain file names no file either (ENOTDIR), as a
    // missing one does: no end of the run.
    std::ofstream(path) << "a\n";
    EXPECT_EQ(read_file((path + "/path_to_inst").c_str(), &buf), -1);
    std::remove(path.c_str());
    // A FIFO without a writer would block an ordinary open for good.
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    EXPECT_EQ(read_file(path.c_str(), &buf), -1);
    std::remove(path.c_str());
    EXPECT_EQ(buf.fb_text, nullptr);
}

// The plug-in sizes its records by the line count: a file read in many
// steps counts every line, a line across two steps once, and a last line
// without its newline.
TEST_F(Host, ReadFileCountsTheLinesOfAFileOfManyReadSteps)
{
    std::string text;
    int lines = 0;
    for (int i = 0; text.size() < (1u << 20) + 7; ++i, ++lines)
        text += std::string(static_cast<std::size_t>(i % 97), 'x') + "\n";
    text += "last";
    ++lines;
    const std::string path = ::testing::TempDir() + "test_host_many_lines.txt";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    file_buf buf{};
    EXPECT_EQ(read_file(path.c_str(), &buf), static_cast<int>(text.size()));
    EXPECT_EQ(buf.fb_lines, lines);
    ASSERT_NE(buf.fb_text, nullptr);
    EXPECT_TRUE(std::string(buf.fb_text, static_cast<std::size_t>(buf.fb_size)) == text);
    free(buf.fb_text);
    std::remove(path.c_str());
}

// Files are read up to 64 MiB and no further: one byte more is no file.
TEST_F(Host, ReadFileTakesTheLimitAndRefusesOneByteMore)
{
    const std::string path = ::testing::TempDir() + "test_host_limit.txt";
    for (const std::size_t size : {std::size_t{64} << 20, (std::size_t{64} << 20) + 1}) {
        {
            std::ofstream(path, std::ios::trunc).close();
        }
        ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(size)), 0);  // sparse
        file_buf buf{};
        const bool within = size <= (std::size_t{64} << 20);
        EXPECT_EQ(read_file(path.c_str(), &buf), within ? static_cast<int>(size) : -1) << size;
        EXPECT_EQ(buf.fb_lines, within ? 1 : 0) << size;
        EXPECT_EQ(buf.fb_text != nullptr, within) << size;
        free(buf.fb_text);
    }
    std::remove(path.c_str());
}

// A /proc file says it is empty and holds more: all of it is read, its
// lines counted as it grows.
TEST_F(Host, ReadFileReadsAFileLongerThanItsSize)
{
    {
        file_buf buf{};
        ASSERT_GT(read_file("/proc/self/status", &buf), 0);
        std::ifstream in("/proc/self/status", std::ios::binary);
        const std::string whole((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        EXPECT_EQ(buf.fb_lines, std::count(whole.begin(), whole.end(), '\n'));
        free(buf.fb_text);
    }
    for (const char *path : {"/proc/self/cmdline", "/proc/self/environ"}) {
        std::ifstream in(path, std::ios::binary);
        const std::string whole((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        ASSERT_GT(whole.size(), 0u) << path;
        struct stat st {};
        ASSERT_EQ(stat(path, &st), 0);
        ASSERT_LT(static_cast<std::size_t>(st.st_size), whole.size()) << path;
        file_buf buf{};
        EXPECT_EQ(read_file(path, &buf), static_cast<int>(whole.size())) << path;
        ASSERT_NE(buf.fb_text, nullptr);
        EXPECT_EQ(std::string(buf.fb_text, static_cast<std::size_t>(buf.fb_size)), whole) << path;
        free(buf.fb_text);
    }
}

// So many keys that some of their 32-bit hashes coincide: each still finds
// its own entry.
TEST_F(Host, KeysOfEqualHashAreKeptApart)
{
    constexpr int n = 300000;
    h_table *t = h_create(n);
    ASSERT_NE(t, nullptr);
    std::vector<std::string> texts;
    texts.reserve(n);
    for (int i = 0; i < n; ++i)
        texts.push_back("/pci@" + std::to_string(i));
    std::vector<int> entries(n);
    for (int i = 0; i < n; ++i)
        ASSERT_EQ(h_enter(t, makekey_ni(texts[i].c_str(), 7), &entries[i], 0), 1);
    int wrong = 0;
    for (int i = 0; i < n; ++i)
        wrong += h_lookup(t, makekey_ni(texts[i].c_str(), 7)) != &entries[i];
    EXPECT_EQ(wrong, 0);
    h_destroy(t);
}

// Key texts that end exactly at the end of a block of the table's text
// store, and one byte past it (the sanitizer build sees a write past a
// block).
TEST_F(Host, KeyTextsAtTheEndOfATextBlock)
{
    constexpr std::size_t block = 64u << 10;
    for (std::size_t len = block - 120; len <= block - 90; ++len) {
        h_table *t = h_create(4);
        ASSERT_NE(t, nullptr);
        const std::string first(100, 'a'), second(len, 'b'), third = "c";
        int e[3];
        ASSERT_EQ(h_enter(t, makekey_ni(first.c_str(), 0), &e[0], 0), 1);
        ASSERT_EQ(h_enter(t, makekey_ni(second.c_str(), 0), &e[1], 0), 1);
        ASSERT_EQ(h_enter(t, makekey_ni(third.c_str(), 0), &e[2], 0), 1);
        EXPECT_EQ(h_lookup(t, makekey_ni(first.c_str(), 0)), &e[0]) << len;
        EXPECT_EQ(h_lookup(t, makekey_ni(second.c_str(), 0)), &e[1]) << len;
        EXPECT_EQ(h_lookup(t, makekey_ni(third.c_str(), 0)), &e[2]) << len;
        h_destroy(t);
    }
}

pti_entry *pti(const char *driver, int inst, const char *path)
{
    pti_entry *e = mvtest::pti_record(path, driver, inst, "pci");
    e->pti_flags = PTI_CLAIMED;
    return e;
}

TEST_F(Host, PtiOrderFlagsAndRelease)
{
    std::vector<pti_entry *> made = {
        pti("sd", 1, "/b"),    pti("sd", 0, "/z"), pti(nullptr, 5, "/n"),
        pti("fb", 9, "/a"),    pti("sd", 1, "/a"), pti("sd", -1, "/q"),
        pti("\xc3x", 0, "/h"), pti("s", 7, "/p"),  // bytes compare unsigned; a prefix first
    };
    pinfolist = static_cast<pti_entry **>(cfcalloc((made.size() + 1) * sizeof(pti_entry *)));
    std::copy(made.begin(), made.end(), pinfolist);
    pti_entries = static_cast<int>(made.size());
    qsort(pinfolist, made.size(), sizeof(pti_entry *), pticmp_di);
    std::vector<pti_entry *> want = {made[2], made[3], made[7], made[5],
                                     made[1], made[4], made[0], made[6]};
    EXPECT_EQ(std::vector<pti_entry *>(pinfolist, pinfolist + made.size()), want);

    clear_pti_flags();
    for (pti_entry *e : made)
        EXPECT_EQ(e->pti_flags, 0);
    pti_by_ni = h_create(4);
    pti_by_nbs = h_create(4);
    free_pti_data();
    EXPECT_EQ(pinfolist, nullptr);
    EXPECT_EQ(pti_entries, 0);
    EXPECT_EQ(pti_by_ni, nullptr);
    EXPECT_EQ(pti_by_nbs, nullptr);
    clear_pti_flags();  // no index: nothing to do
}

// ---- storage arrays ------------------------------------------------------------

TEST_F(Host, StorageArraysAndVelmor)
{
    EXPECT_EQ(find_storage_by_prop("m", "p"), nullptr);
    EXPECT_EQ(check_velmor_status(), 0);
    cfghost::set_storage({{"m1", "p1"}, {"m2", "p2"}}, true);
    EXPECT_EQ(check_velmor_status(), 1);
    storage_info *si = find_storage_by_prop("m2", "p2");
    ASSERT_NE(si, nullptr);
    EXPECT_EQ(find_storage_by_prop("m2", "p2"), si);
    for (auto [m, p] : std::vector<std::pair<const char *, const char *>>{
             {"m1", "p2"}, {"m2", nullptr}, {nullptr, "p1"}, {"m", "p1"}})
        EXPECT_EQ(find_storage_by_prop(m, p), nullptr)
            << (m ? m : "(null)") << "/" << (p ? p : "(null)");

    rootp_cur = cfghost::new_devtree_root("system");
    devtree_node *n = insert_devtree_node(rootp_cur, 0, "QLGC,isp(4,0)");
    si->attach_fn(n);
    attach_velmor(n, "/pci@1c,0/QLGC,isp@4,0");
    EXPECT_EQ(props_of(n),
              (PropList{{"storage-attached", "yes"}, {"velmor-path", "/pci@1c,0/QLGC,isp@4,0"}}));
    using Calls = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(cfghost::velmor_calls(), (Calls{{"QLGC,isp(4,0)", "/pci@1c,0/QLGC,isp@4,0"}}));

    cfghost::reset();
    EXPECT_TRUE(cfghost::velmor_calls().empty());
    EXPECT_EQ(check_velmor_status(), 0);
    EXPECT_EQ(find_storage_by_prop("m2", "p2"), nullptr);
}

// ---- helpers, reset and exits -------------------------------------------------

TEST_F(Host, AllocationAndListHelpers)
{
    EXPECT_EQ(cfstrdup(nullptr), nullptr);
    EXPECT_EQ(cfstrndup(nullptr, 3), nullptr);
    char *s = cfstrndup("abcdef", 3);
    char *t = cfstrndup("ab", 9);
    EXPECT_STREQ(s, "abc");
    EXPECT_STREQ(t, "ab");
    free(s);
    free(t);
    void *z = cfcalloc(0);
    EXPECT_NE(z, nullptr);
    free(z);

    const char *const list[] = {"board", "power_supply", nullptr};
    const struct {
        const char *const *list;
        const char *s;
        int want;
    } cases[] = {
        {list, "board", 1},  {list, "power_supply", 1}, {list, "boar", 0},
        {list, "boards", 0}, {list, nullptr, 0},        {nullptr, "board", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(strinlist(c.list, c.s) != 0, c.want != 0) << (c.s ? c.s : "(null)");
}

// Every global of the host set, as after a pass: texts, firmware, boards, a
// device tree with a made name, and a path-to-instance index of one record.
void fill_host(Host &t)
{
    banner_name = cfstrdup("Tavo Kell 420");
    platform = cfstrdup("Tavo-Kell-420");
    sys_clock_freq = cfstrdup("150 MHz");
    ptifile = cfstrdup("/etc/path_to_inst");
    t.load(sample_json);
    root_node = build({"root", nullptr, {{"a", nullptr, {}}}}, nullptr);
    insert_board(2)->br_nodes = build({"cpu", nullptr, {}}, root_node);
    rootp_cur = cfghost::new_devtree_root("system");
    insert_devtree_node(rootp_cur, 0, make_devname("slot", itoa(2)));
    pinfolist = static_cast<pti_entry **>(cfcalloc(2 * sizeof(pti_entry *)));
    pinfolist[0] = pti("sd", 0, "/a");
    pti_entries = 1;
}

// What a pass leaves is gone: the texts, the firmware, the boards, the tree.
void expect_pass_released()
{
    EXPECT_EQ(banner_name, nullptr);
    EXPECT_EQ(platform, nullptr);
    EXPECT_EQ(sys_clock_freq, nullptr);
    EXPECT_EQ(ptifile, nullptr);
    EXPECT_EQ(root_node, nullptr);
    EXPECT_EQ(board_list, nullptr);
    EXPECT_EQ(rootp_cur, nullptr);
    EXPECT_EQ(cfghost::firmware_root_id(), 0);
    EXPECT_EQ(cfghost::firmware_node(1), nullptr);
}

TEST_F(Host, ResetReleasesEverything)
{
    fill_host(*this);
    cfghost::reset();
    cfghost::reset();
    expect_pass_released();
    EXPECT_EQ(pinfolist, nullptr);
    EXPECT_EQ(pti_entries, 0);
}

// Between two passes the host releases what lives for one pass and keeps the
// path-to-instance index, claims and all (the plug-in's next read decides
// what becomes of it).
TEST_F(Host, APassReleaseKeepsThePathToInstanceIndex)
{
    fill_host(*this);
    pinfolist[0]->pti_flags = PTI_CLAIMED;
    pti_by_nbs = h_create(1);
    ASSERT_EQ(h_enter(pti_by_nbs, makekey_ni("/a", 0), pinfolist[0], 0), 1);
    pti_entry **index = pinfolist;

    cfghost::reset_pass();
    expect_pass_released();
    EXPECT_EQ(pinfolist, index);
    EXPECT_EQ(pti_entries, 1);
    EXPECT_EQ(pinfolist[0]->pti_flags, PTI_CLAIMED);
    EXPECT_EQ(h_lookup(pti_by_nbs, makekey_ni("/a", 0)), pinfolist[0]);

    // A tree handed over is the caller's: the release leaves it alone.
    rootp_cur = cfghost::new_devtree_root("system");
    devtree_node *kept = cfghost::take_devtree();
    EXPECT_EQ(rootp_cur, nullptr);
    cfghost::reset_pass();
    insert_devtree_node(kept, 0, "still-here");
    EXPECT_EQ(mvtest::child_names(kept), std::vector<std::string>{"still-here"});
    cfghost::free_devtree(kept);
}

using HostDeath = Host;

TEST_F(HostDeath, ExitsWithStatusAndMessage)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(do_exit(3), ::testing::ExitedWithCode(3), ::testing::Eq(""));
    EXPECT_EXIT(do_exit(_error("x %d\n", 5)), ::testing::ExitedWithCode(1),
                ::testing::Eq("cfgreader: x 5\n"));
    EXPECT_EXIT((_error2("no newline %s", "here"), do_exit(2)), ::testing::ExitedWithCode(2),
                ::testing::Eq("cfgreader: no newline here\n"));
}

// Taken for an absent file, a path-to-instance file that could not be opened
// for want of a descriptor would leave every "instance" out of a tree that
// is then reported whole.
TEST_F(HostDeath, AFileThatIsThereButCannotBeOpenedEndsTheRun)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string path = ::testing::TempDir() + "test_host_unopenable.txt";
    std::ofstream(path) << "\"/pci@8,0\" 0 \"pci\"\n";
    auto read_without_descriptors = [&path] {
        rlimit low{64, 64};
        setrlimit(RLIMIT_NOFILE, &low);
        while (open("/dev/null", O_RDONLY) >= 0) {
        }
        file_buf buf{};
        read_file(path.c_str(), &buf);
    };
    // What the sanitizers' own checks may add once no descriptor is left
    // comes after the line.
    EXPECT_EXIT(
        read_without_descriptors(), ::testing::ExitedWithCode(1),
        ::testing::StartsWith("cfgreader: cannot read " + path + ": Too many open files\n"));
    std::remove(path.c_str());
    // A name that leads nowhere is there and cannot be opened either.
    const std::string loop = ::testing::TempDir() + "test_host_loop";
    std::remove(loop.c_str());
    ASSERT_EQ(symlink(loop.c_str(), loop.c_str()), 0);
    file_buf buf{};
    EXPECT_EXIT(
        read_file(loop.c_str(), &buf), ::testing::ExitedWithCode(1),
        ::testing::Eq("cfgreader: cannot read " + loop + ": Too many levels of symbolic links\n"));
    std::remove(loop.c_str());
}

}  // namespace
