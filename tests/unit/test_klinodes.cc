// SPDX-License-Identifier: MIT
// The chip node of the device tree: its name from the board label, its count
// of optical modules and one child per module in use, with the route's
// member where one runs over the link.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kli_machines.h"
#include "kliklrsm.h"
#include "mvtest.h"

namespace {

using klitest::chip;
using klitest::controller;
using klitest::route;
using mvtest::case_name;
using mvtest::PropList;

// A plain copy of one child node, so that a node's whole child list can be compared in one
// EXPECT_EQ. The name is compared first, then the properties with their values.
struct Child {
    std::string name;
    PropList props;
    bool operator==(const Child &) const = default;
};

// gtest finds this printer by argument lookup, so it has to stay in the namespace of Child.
// Without it a failed comparison would not show the properties by name.
void PrintTo(const Child &c, std::ostream *os)
{
    *os << c.name << " {";
    for (const auto &[k, v] : c.props)
        *os << " " << k << "=" << v;
    *os << " }";
}

// The properties of a paroli child on link `link` with index k.
PropList paroli(int k, int link, const char *status, const char *member = nullptr)
{
    // k counts the modules that were made while link is the chip's own link number, and the two
    // part ways once a link is left out. The second module on link 2 has paroliid "1", localportid
    // "2" and remoteportid "12".
    PropList p = {{"fru", "yes"},
                  {"paroliid", std::to_string(k)},
                  {"localportid", std::to_string(link)},
                  {"validity", "VALID"},
                  {"status", status},
                  {"remoteportid", std::to_string(10 + link)}};
    // The member goes after the fixed properties, and only when one is given. A link without a
    // route must lack the property, not carry an empty one.
    if (member != nullptr)
        p.emplace_back("remotemembername", member);
    return p;
}

// One board and chip setup with the node expected from it. The first fields describe the input,
// while name, props and children are what get_kli_info must leave behind.
struct NodeCase {
    const char *what;
    // JSON objects for the chips and routes. A case with several of them joins them with ", "
    // itself.
    std::string kstats;
    // The library's configuration as JSON, left empty for the case that has no library.
    std::string klrsmconf;
    const char *label;  // null: the board has no "label_name"
    // Null leaves the property off the chip node, and the case then expects no "portid" and no
    // children.
    const char *portid;
    std::string name;
    PropList props;
    std::vector<Child> children;
};

void PrintTo(const NodeCase &c, std::ostream *os)
{
    *os << c.what;
}

// Holds the platform root as a member, so that it outlives the test body and is released in a
// fixed order.
class KliNode : public mvtest::HostTest, public ::testing::WithParamInterface<NodeCase> {
  protected:
    // Undoes the setup backwards: the chip data goes first, then the platform root made before it,
    // and the base class last.
    void TearDown() override
    {
        free_kli_klrsm_data();
        root_.reset();
        HostTest::TearDown();
    }
    std::unique_ptr<mvsim::PlatformRoot> root_;
};

TEST_P(KliNode, ChipNodeAndItsModules)
{
    const NodeCase &c = GetParam();
    mvtest::use_machine(klitest::machine(c.kstats, c.klrsmconf));
    // Built from the current machine, so use_machine has to run before this line.
    root_ = std::make_unique<mvsim::PlatformRoot>(mvsim::current());
    rootp_cur = cfghost::new_devtree_root("system");
    // The path is system, slot(6), board(6), chip. The label is set on the board, so the function
    // under test has to find it on the chip node's parent.
    devtree_node *slot = insert_devtree_node(rootp_cur, 0, "slot(6)");
    devtree_node *board = insert_devtree_node(slot, 0, "board(6)");
    if (c.label != nullptr)
        devtree_addprop(board, "label_name", c.label);
    devtree_node *node = insert_devtree_node(board, 0, "QXAR,kli");
    if (c.portid != nullptr)
        devtree_addprop(node, "portid", c.portid);

    // The call must hand back the node it was given, having changed it in place. With a label
    // "IB6" the name "QXAR,kli" becomes "kli(IB6)", and without a label it stays.
    EXPECT_EQ(get_kli_info(node), node);
    EXPECT_EQ(std::string(node->dt_name), c.name);
    EXPECT_EQ(mvtest::props_of(node), c.props);
    std::vector<Child> children;
    // Following the sibling links keeps the tree's order, so the comparison also fails when the
    // right children come in the wrong order.
    for (devtree_node *ch = node->dt_child; ch != nullptr; ch = ch->dt_sibling)
        children.push_back({ch->dt_name, mvtest::props_of(ch)});
    EXPECT_EQ(children, c.children);
    // Checked while the platform root still exists, so it is the call itself that has to let go of
    // the library, not the teardown.
    EXPECT_FALSE(klitest::library_loaded(*root_));
    mvtest::check_devtree(rootp_cur);
}

const std::string conf0 = R"({"controllers": [)" + controller(0) + "]}";
// The three numbers are the states of links 0, 1 and 2. States 0, 1, 0 give "parolis" 3 and two
// children. States 2, 1, 0 give "parolis" 2 and one child on link 2, because a link in state 2 is
// not counted. The cases expect no child for link 1, whether its state is 1 or 0.
const std::string up_down_up = chip(0, 0, 29, {0, 1, 0});
const PropList portid29 = {{"portid", "29"}};
const std::vector<Child> two_children = {{"paroli(IB6/PAR0)", paroli(0, 0, "LINK UP")},
                                         {"paroli(IB6/PAR1)", paroli(1, 2, "LINK UP")}};
// Cut to 250 characters, the label makes a chip name of 4 + 250 + 1 = 255. The children use the
// same cut label. The case keeps only a pointer into this string, so it has to live as long as the
// cases do.
const std::string long_label(300, 'L');

// In "route_over_link_2" both m1 and m2 run over link 2 of port 29, and the first one gives the
// member. Link 0 gets none, since m1 uses link 0 of port 28 only. In "first_matching_chip_only"
// the chip without a controller is passed over, and the next one with port 29 is used although a
// third would match too.
INSTANTIATE_TEST_SUITE_P(
    Cases, KliNode,
    ::testing::Values(
        NodeCase{"board_without_label", up_down_up, conf0, nullptr, "29", "QXAR,kli", portid29, {}},
        NodeCase{"no_library", up_down_up, "", "IB6", "29", "kli(IB6)", portid29, {}},
        NodeCase{"chip_without_controller",
                 chip(0, -1, 29, {0, 1, 0}),
                 conf0,
                 "IB6",
                 "29",
                 "kli(IB6)",
                 portid29,
                 {}},
        NodeCase{"node_without_portid", up_down_up, conf0, "IB6", nullptr, "kli(IB6)", {}, {}},
        NodeCase{"no_chip_with_the_portid",
                 up_down_up,
                 conf0,
                 "IB6",
                 "28",
                 "kli(IB6)",
                 {{"portid", "28"}},
                 {}},
        NodeCase{"links_0_and_2_up",
                 up_down_up,
                 conf0,
                 "IB6",
                 "29",
                 "kli(IB6)",
                 {{"portid", "29"}, {"parolis", "3"}},
                 two_children},
        NodeCase{"link_0_not_present",
                 chip(0, 0, 29, {2, 1, 0}),
                 conf0,
                 "IB6",
                 "29",
                 "kli(IB6)",
                 {{"portid", "29"}, {"parolis", "2"}},
                 {{"paroli(IB6/PAR0)", paroli(0, 2, "LINK UP")}}},
        NodeCase{"other_states_make_modules",
                 chip(0, 0, 29, {7, 0, std::nullopt}),
                 conf0,
                 "IB6",
                 "29",
                 "kli(IB6)",
                 {{"portid", "29"}, {"parolis", "3"}},
                 {{"paroli(IB6/PAR0)", paroli(0, 0, "UNKNOWN")},
                  {"paroli(IB6/PAR1)", paroli(1, 2, "UNKNOWN")}}},
        NodeCase{"controllers_without_members",
                 up_down_up + ", " + route(0, "m1", 0, {{29, {2}}}),
                 conf0,
                 "IB6",
                 "29",
                 "kli(IB6)",
                 {{"portid", "29"}, {"parolis", "3"}},
                 two_children},
        NodeCase{"route_over_link_2",
                 up_down_up + ", " + route(0, "m1", 0, {{28, {0}}, {29, {1, 2}}}) + ", " +
                     route(0, "m2", 0, {{29, {2}}}),
                 R"({"controllers": [)" + controller(0, {"m1", "m2"}) + "]}",
                 "IB6",
                 "29",
                 "kli(IB6)",
                 {{"portid", "29"}, {"parolis", "3"}},
                 {{"paroli(IB6/PAR0)", paroli(0, 0, "LINK UP")},
                  {"paroli(IB6/PAR1)", paroli(1, 2, "LINK UP", "m1")}}},
        NodeCase{"route_of_another_controller",
                 up_down_up + ", " + chip(1, 1, 29, {2, 2, 2}) + ", " +
                     route(1, "m1", 0, {{29, {0}}}),
                 R"({"controllers": [)" + controller(0) + ", " + controller(1, {"m1"}) + "]}",
                 "IB6",
                 "29",
                 "kli(IB6)",
                 {{"portid", "29"}, {"parolis", "3"}},
                 two_children},
        NodeCase{"first_matching_chip_only",
                 chip(0, -1, 29, {0, 0, 0}) + ", " + chip(1, 1, 29, {0, 1, 2}) + ", " +
                     chip(2, 2, 29, {0, 0, 0}),
                 R"({"controllers": [)" + controller(1) + ", " + controller(2) + "]}",
                 "IB6",
                 "29",
                 "kli(IB6)",
                 {{"portid", "29"}, {"parolis", "2"}},
                 {{"paroli(IB6/PAR0)", paroli(0, 0, "LINK UP")}}},
        NodeCase{"long_label_cut_to_fit",
                 up_down_up,
                 conf0,
                 long_label.c_str(),
                 "29",
                 "kli(" + std::string(250, 'L') + ")",
                 {{"portid", "29"}, {"parolis", "3"}},
                 {{"paroli(" + std::string(250, 'L') + "/PAR0)", paroli(0, 0, "LINK UP")},
                  {"paroli(" + std::string(250, 'L') + "/PAR1)", paroli(1, 2, "LINK UP")}}}),
    case_name<NodeCase>);

}  // namespace
