// SPDX-License-Identifier: MIT
// Chassis-level properties of the device-tree root: picture, view points,
// clock and a failed system control board.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "morvantis.h"
#include "mvtest.h"

namespace {

using mvtest::PropList;

// Checks which properties attach_root_info_morvantis puts on the root of a device tree. Each case
// sets the globals platform and sys_clock_freq, optionally loads a firmware tree and imports it
// into root_node, and only then creates the root and attaches to it, since the call itself is
// handed nothing but that root. The resulting property list is compared whole and in order with
// the one in the case table.
class RootInfo : public mvtest::HostTest {
  protected:
    // Imports the firmware node at id and its subtree as the firmware walk
    // would leave them in the tree.
    static prom_node *import(int id, prom_node *parent)
    {
        auto *pn = static_cast<prom_node *>(cfcalloc(sizeof(prom_node)));
        pn->pn_parent = parent;
        dump_node(pn);
        // Points at the slot for the next node: first the parent's pn_child, then the pn_sibling
        // of the node just added. Children a and b thus end as pn_child = a and a's pn_sibling =
        // b, in firmware order and without a special case for the first.
        prom_node **link = &pn->pn_child;
        // An id of 0 ends the list, so a leaf never enters the loop. Each child's whole subtree is
        // imported before the next sibling is asked for.
        for (int c = child(id); c != 0; c = next(c)) {
            *link = import(c, pn);
            link = &(*link)->pn_sibling;
        }
        return pn;
    }
};

struct RootCase {
    const char *what;
    const char *platform;  // null: unset
    const char *clock;     // null: unset
    std::string prom;      // firmware root as JSON; empty: none
    PropList props;
};

void PrintTo(const RootCase &c, std::ostream *os)
{
    *os << c.what;
}

class RootProps : public RootInfo, public ::testing::WithParamInterface<RootCase> {};

TEST_P(RootProps, RootGetsChassisProperties)
{
    const RootCase &c = GetParam();
    SCOPED_TRACE(c.what);
    platform = cfstrdup(c.platform);
    sys_clock_freq = cfstrdup(c.clock);
    if (!c.prom.empty()) {
        // The case holds only the root node's JSON, so it is wrapped under "prom" here. The
        // returned id is where the import starts, with no parent above it.
        const int id = load_firmware(R"({"prom": )" + c.prom + "}");
        root_node = import(id, nullptr);
    }
    rootp_cur = cfghost::new_devtree_root("system");
    attach_root_info_morvantis(rootp_cur);
    EXPECT_EQ(mvtest::props_of(rootp_cur), c.props);
}

// These lists and the long status below must stay above the case table, which copies them during
// initialisation in order of definition.
const PropList front = {{"view_points", "front"}, {"image_name", "chassis"}};
const PropList front_rear = {{"view_points", "front rear"}, {"image_name", "chassis"}};

// Appends, so the extra properties are expected after the view points and the picture.
PropList with(PropList base, const PropList &more)
{
    base.insert(base.end(), more.begin(), more.end());
    return base;
}

// A "cpu" node always comes first, so the search has to get past a sibling before it reaches the
// node under test.
std::string tree_with(const std::string &children)
{
    return R"({"name": "root", "children": [{"name": "cpu"}, )" + children + "]}";
}

// Longer than what fits: the text "System control board failed: " takes 29 of the 255 characters
// kept, which leaves room for 226 of these 300.
const std::string long_status(300, 's');

// A failure is reported only for an "unknown" node that has a status, at whatever depth the cases
// place it. The board number is separate: a two-byte board# loses just "board-failed", while the
// failure code and status stay. The model name must match in full, as "Tavo-Kell-4250" gets both
// view points although it begins with the front-only name.
const RootCase root_cases[] = {
    {"front-only model", "Tavo-Kell-425", nullptr, "", front},
    {"other model", "Tavo-Kell-420", nullptr, "", front_rear},
    {"no platform", nullptr, nullptr, "", front_rear},
    {"exact model name only", "Tavo-Kell-4250", nullptr, "", front_rear},
    {"clock", "Tavo-Kell-630", "150 MHz", "",
     with(front_rear, {{"System_clock_frequency", "150 MHz"}})},
    {"firmware without unknown", "Tavo-Kell-420", nullptr, tree_with(R"({"name": "mem"})"),
     front_rear},
    {"failed board", "Tavo-Kell-420", "150 MHz",
     tree_with(R"({"name": "unknown", "props": {"status": "T", "board#": 0}})"),
     with(front_rear, {{"System_clock_frequency", "150 MHz"},
                       {"failure_code", "System control board failed: T"},
                       {"status", "failure detected"},
                       {"board-failed", "0"}})},
    {"found below a child, no board#", "Tavo-Kell-420", nullptr,
     tree_with(R"({"name": "a", "children": [{"name": "unknown", "props": {"status": "bad"}}]})"),
     with(front_rear,
          {{"failure_code", "System control board failed: bad"}, {"status", "failure detected"}})},
    {"unknown without status", "Tavo-Kell-420", nullptr,
     tree_with(R"({"name": "unknown", "props": {"board#": 1}})"), front_rear},
    {"short board#", "Tavo-Kell-420", nullptr,
     tree_with(R"({"name": "unknown", "props": {"status": "T", "board#": {"bytes": "0001"}}})"),
     with(front_rear,
          {{"failure_code", "System control board failed: T"}, {"status", "failure detected"}})},
    {"long status is cut", "Tavo-Kell-420", nullptr,
     tree_with(R"({"name": "unknown", "props": {"status": ")" + long_status +
               R"(", "board#": 7}})"),
     with(front_rear,
          {{"failure_code", ("System control board failed: " + long_status).substr(0, 255)},
           {"status", "failure detected"},
           {"board-failed", "7"}})},
};

INSTANTIATE_TEST_SUITE_P(Cases, RootProps, ::testing::ValuesIn(root_cases),
                         mvtest::case_name<RootCase>);

}  // namespace
