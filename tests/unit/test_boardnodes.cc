// SPDX-License-Identifier: MIT
// Board nodes of the device tree get their attachment point's type,
// condition and label; the tree's shape is checked.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>

#include "morvantis.h"
#include "mvtest.h"

namespace {

using mvtest::PropList;

using mvtest::case_name;

// One attachment point of the machine description.
std::string ap(const std::string &id, const std::string &type, int condition)
{
    // The id and type go into the JSON text as they stand, so neither may hold a quote or a
    // backslash. The condition is written as a bare number, and the rows below pair it with its
    // printed word: 0 UNKNOWN, 1 OK, 2 FAILING, 3 FAILED, 4 UNUSABLE.
    return R"({"logical_id": ")" + id + R"(", "physical_id": "/platform/dr:)" + id +
           R"(", "class": "board", "receptacle": 3, "occupant": 5, "condition": )" +
           std::to_string(condition) + R"(, "busy": 0, "status_time": 0, "info": "", "type": ")" +
           type + R"("})";
}

// Shared ground of the board tests: a test first sets the machine's attachment points, then builds
// a host tree, runs add_p2fwq_morvantis on it and looks a board up again by its number.
class BoardNodes : public mvtest::HostTest {
  protected:
    void use_points(const std::string &points)
    {
        // The points are pasted between the brackets, so a caller with several must put the commas
        // in itself; an empty string gives an empty list.
        mvtest::use_machine(R"({"prom": {"name": "root"}, "attachment_points": [)" + points + "]}");
    }
    // A host tree: root "system" with slot(N)/board(N) for every number.
    devtree_node *tree(std::initializer_list<int> boards)
    {
        rootp_cur = cfghost::new_devtree_root("system");
        for (int n : boards) {
            // Slots keep the order of insertion, so tree({4, 1}) yields slot(4) before slot(1).
            devtree_node *slot = insert_devtree_node(rootp_cur, 0, make_devname("slot", itoa(n)));
            insert_devtree_node(slot, 0, make_devname("board", itoa(n)));
        }
        return rootp_cur;
    }
    // Goes down by name, slot(n) and then board(n), so the position of a slot does not matter. A
    // missing slot gives null instead of a lookup below a null node.
    static devtree_node *board(devtree_node *root, int n)
    {
        devtree_node *slot = devtree_getchild(root, make_devname("slot", itoa(n)));
        return slot != nullptr ? devtree_getchild(slot, make_devname("board", itoa(n))) : nullptr;
    }
};

// What a board carries even when no attachment point matches it. Both number properties hold the
// same decimal text, so board 3 has "3" twice.
PropList common(int n)
{
    std::string s = std::to_string(n);
    return {{"board-num", s}, {"board#", s}, {"hot-pluggable", "yes"}};
}

// Takes its first list by value, so the caller's list stays as it was. The additions go at the
// end, and their order counts when the lists are compared.
PropList with(PropList a, const PropList &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One board and the whole list of properties it must end up with, in order; an empty list means
// that the board gets none.
struct RowCase {
    const char *what;
    std::string points;
    int board;
    PropList props;
};

class BoardRow : public BoardNodes, public ::testing::WithParamInterface<RowCase> {};

TEST_P(BoardRow, BoardGetsThePropertiesOfItsType)
{
    const RowCase &c = GetParam();
    use_points(c.points);
    devtree_node *root = tree({c.board});
    mvtest::capture_stdout([&] { add_p2fwq_morvantis(root); });
    // The full list is compared, so a property too many or in the wrong place fails as well as a
    // missing one. The root must stay without properties.
    EXPECT_EQ(mvtest::props_of(board(root, c.board)), c.props);
    EXPECT_TRUE(mvtest::props_of(root).empty());
    mvtest::check_devtree(root);
}

// Type names are cut to 11 characters: "PCI_I/O_Board" shows as "PCI_I/O_Boa", while "CPU_Board"
// fits. The fallback texts for unknown types are not cut, and the SB or IB of the id picks between
// them. A point counts only if its id is the plain board id with the same number, so SB3 does
// nothing for board 5 and "SB2::cpu0" nothing for board 2. Board 10 lies beyond the single digits
// and gets not even the common properties.
INSTANTIATE_TEST_SUITE_P(
    Types, BoardRow,
    ::testing::Values(RowCase{"cpu board", ap("SB3", "CPU_Board", 1), 3,
                              with(common(3), {{"type", "CPU_Board"},
                                               {"type-int", "2"},
                                               {"memory_size", "0 MB"},
                                               {"condition", "OK"},
                                               {"label_name", "SB3"}})},
                      RowCase{"pci io board", ap("IB6", "PCI_I/O_Board", 0), 6,
                              with(common(6), {{"type", "PCI_I/O_Boa"},
                                               {"type-int", "7"},
                                               {"condition", "UNKNOWN"},
                                               {"label_name", "IB6"}})},
                      RowCase{"cpci io board", ap("IB7", "CPCI_I/O_Board", 2), 7,
                              with(common(7), {{"type", "CPCI_I/O_Bo"},
                                               {"type-int", "7"},
                                               {"condition", "FAILING"},
                                               {"label_name", "IB7"}})},
                      RowCase{"link board", ap("IB8", "Kell_Link/CX", 3), 8,
                              with(common(8), {{"type", "Kell_Link/C"},
                                               {"type-int", "6"},
                                               {"condition", "FAILED"},
                                               {"label_name", "IB8"}})},
                      RowCase{"unknown system board", ap("SB0", "memory", 4), 0,
                              with(common(0), {{"type", "unknown cpu/memory board"},
                                               {"type-int", "2"},
                                               {"memory_size", "0 MB"},
                                               {"condition", "UNUSABLE"},
                                               {"label_name", "SB0"}})},
                      RowCase{"unknown io board", ap("IB9", "other", 1), 9,
                              with(common(9), {{"type", "unknown IO board"},
                                               {"type-int", "7"},
                                               {"condition", "OK"},
                                               {"label_name", "IB9"}})},
                      RowCase{"no attachment point", ap("SB3", "CPU_Board", 1), 5, common(5)},
                      RowCase{"component only", ap("SB2::cpu0", "cpu", 1), 2, common(2)},
                      RowCase{"board above nine", ap("SB3", "CPU_Board", 1), 10, {}}),
    case_name<RowCase>);

TEST_F(BoardNodes, EveryShownBoardIsVisitedAndOthersSkipped)
{
    // The points come as 1, 4 and the slots as 4, 1, so a match by position instead of by number
    // would swap the labels.
    use_points(ap("SB1", "CPU_Board", 1) + ", " + ap("IB4", "PCI_I/O_Board", 1));
    devtree_node *root = tree({4, 1});
    mvtest::capture_stdout([&] { add_p2fwq_morvantis(root); });
    EXPECT_EQ(mvtest::prop(board(root, 1), "label_name"), "SB1");
    EXPECT_EQ(mvtest::prop(board(root, 4), "label_name"), "IB4");
    EXPECT_EQ(mvtest::child_names(root), (std::vector<std::string>{"slot(4)", "slot(1)"}));
}

TEST_F(BoardNodes, FailedInventoryLeavesTheCommonProperties)
{
    // With no attachment_points key the board must end up like one without a match: common
    // properties, but no type, condition or label.
    mvtest::use_machine(R"({"prom": {"name": "root"}})");
    devtree_node *root = tree({2});
    mvtest::capture_stdout([&] { add_p2fwq_morvantis(root); });
    EXPECT_EQ(mvtest::props_of(board(root, 2)), common(2));
}

// ---- the shape of the host's tree ---------------------------------------------------------

struct ShapeCase {
    const char *what;
    // A builder instead of a finished tree, because the parameters are made before a fixture is
    // set up; the test calls it in its own body.
    std::function<devtree_node *()> build;
};

class TreeShape : public BoardNodes, public ::testing::WithParamInterface<ShapeCase> {};

TEST_P(TreeShape, BrokenShapeStopsTheProcess)
{
    use_points(ap("SB3", "CPU_Board", 1));
    // Built outside the death check, so a crash while building cannot pass for the expected one.
    // EXPECT_DEATH runs only its statement in a child process and matches the message on that
    // child's stderr.
    devtree_node *root = GetParam().build();
    EXPECT_DEATH(add_p2fwq_morvantis(root), "assertion failed");
}

// A free function, since the builders in the parameter list stand outside the fixture and cannot
// use its tree(). Child names are given complete, such as "board(3)", and keep their order; an
// empty list leaves the slot bare.
devtree_node *slot_with(int n, std::initializer_list<const char *> children)
{
    rootp_cur = cfghost::new_devtree_root("system");
    devtree_node *slot = insert_devtree_node(rootp_cur, 0, make_devname("slot", itoa(n)));
    for (const char *c : children)
        insert_devtree_node(slot, 0, c);
    return rootp_cur;
}

// Each case breaks one rule: the root is named system, and the first child of slot(N) is board(N).
// Slot 12 shows that the shape is checked even for numbers above nine, whose boards get no
// properties.
INSTANTIATE_TEST_SUITE_P(
    Broken, TreeShape,
    ::testing::Values(ShapeCase{"root not system",
                                [] {
                                    rootp_cur = cfghost::new_devtree_root("root");
                                    return rootp_cur;
                                }},
                      ShapeCase{"slot without board", [] { return slot_with(3, {}); }},
                      ShapeCase{"slot with another board",
                                [] { return slot_with(3, {"board(4)"}); }},
                      ShapeCase{"board not first",
                                [] {
                                    // The right board is present but stands second, which is
                                    // already enough to stop the process.
                                    return slot_with(3, {"fan", "board(3)"});
                                }},
                      ShapeCase{"high slot without board", [] { return slot_with(12, {}); }}),
    case_name<ShapeCase>);

TEST_F(BoardNodes, SoundShapePasses)
{
    use_points(ap("SB3", "CPU_Board", 1));
    devtree_node *root = slot_with(3, {"board(3)", "fan"});
    // A child of the root that is no slot is allowed, as is the fan that follows the board in its
    // slot.
    insert_devtree_node(root, 0, "other");
    mvtest::capture_stdout([&] { add_p2fwq_morvantis(root); });
    EXPECT_EQ(mvtest::prop(board(root, 3), "type"), "CPU_Board");
}

}  // namespace
