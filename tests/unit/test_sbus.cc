// SPDX-License-Identifier: MIT
// SBus cards grouped by slot and pictured once per slot, the optical modules
// of fibre-channel cards, and the container link of drawn nodes.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "morvantis.h"
#include "mvtest.h"

namespace {

using mvtest::case_name;
using mvtest::PropList;

// An SBus child: name, "reg" (null: none), and whether it has a child.
struct Child {
    const char *name;
    const char *reg;
    bool has_child = false;
};

// The tree has the shape the attach functions climb through: a card's container link goes from the
// card over the bus, which has no picture, to the board, which has one.
class Sbus : public mvtest::HostTest {
  protected:
    // system / board(4) (pictured) / sbus(1f,0) / the children, each with
    // one grandchild when asked.
    devtree_node *bus(const std::vector<Child> &kids)
    {
        rootp_cur = cfghost::new_devtree_root("system");
        devtree_node *board = insert_devtree_node(rootp_cur, 0, "board(4)");
        // The picture on the board ends the walk of the container link here. Without it the root
        // would be marked as well.
        devtree_addprop(board, "image_name", "cpu-board");
        devtree_node *sbus = insert_devtree_node(board, 0, "sbus(1f,0)");
        for (const Child &c : kids) {
            // Children must keep the order of the list, because the expected properties are
            // matched to them by position.
            devtree_node *n = insert_devtree_node(sbus, 0, c.name);
            // A null reg leaves the property out altogether, which is a different input from an
            // empty value.
            if (c.reg != nullptr)
                devtree_addprop(n, "reg", c.reg);
            if (c.has_child)
                insert_devtree_node(n, 0, "sd");
        }
        return sbus;
    }
    // Properties of each child of the bus, "reg" left out.
    static std::vector<PropList> added(devtree_node *sbus)
    {
        // A child that gained nothing still contributes an empty list, so entry i always belongs
        // to child i. "reg" is skipped because the fixture put it there itself.
        std::vector<PropList> out;
        for (devtree_node *n = sbus->dt_child; n != nullptr; n = n->dt_sibling) {
            PropList p;
            for (auto &kv : mvtest::props_of(n))
                if (kv.first != "reg")
                    p.push_back(kv);
            out.push_back(p);
        }
        return out;
    }
};

// The order of the three entries is part of the expectation: picture, place, container link.
PropList card(const char *picture, int slot)
{
    return {{"image_name", picture},
            {"pdistr", "sbus-card-slot-" + std::to_string(slot)},
            {"pv_parent", "board"}};
}

// Puts "reg" in front, since the fixture adds it before the card is given anything else.
PropList with_reg(const char *reg, const PropList &p)
{
    PropList out = {{"reg", reg}};
    out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Puts the container link last, behind place and picture. The list is taken by value, so the
// caller's copy stays unchanged.
PropList with_pv(PropList p)
{
    p.emplace_back("pv_parent", "board");
    return p;
}

// ---- the slot table -----------------------------------------------------------------------

struct SlotCase {
    const char *what;
    std::vector<Child> kids;
    // An empty list means the child must gain no property, as for an ethernet node that shares its
    // slot with a card.
    std::vector<PropList> props;  // per child, in order
};

void PrintTo(const SlotCase &c, std::ostream *os)
{
    *os << c.what;
}

class SbusSlots : public Sbus, public ::testing::WithParamInterface<SlotCase> {};

TEST_P(SbusSlots, OnePicturePerOccupiedSlot)
{
    const SlotCase &c = GetParam();
    devtree_node *sbus = bus(c.kids);
    // The call hands back the node it was given, which is the first child and not the bus.
    EXPECT_EQ(attach_sbus_images_morvantis(sbus->dt_child), sbus->dt_child);
    EXPECT_EQ(added(sbus), c.props);
    mvtest::check_devtree(rootp_cur);
}

// Slots 0 to 13 take part; -1 and 14 are ignored. One child per slot carries the picture, the last
// one that counts as a card: with dma at 3,0 and QLGC,isp at 3,1 only the second gets one.
// Ethernet and buffer nodes get none themselves but change that of an unnamed card type: foo alone
// in slot 5 has an empty picture, while foo with either of them in slot 5 has sbus-card-qsen,
// before or after it. Only the exact fibre names are dropped when they have no modules; QXAR,opxh
// is handled like an unknown card.
const SlotCase slot_cases[] = {
    {"scsi with ethernet sibling",
     {{"QXAR,skz", "3,0"}, {"QXAR,enx", "3,8c00000"}},
     {card("sbus-card-qsen", 3), {}}},
    {"ethernet and buffer only", {{"QXAR,enx", "5,0"}, {"nabuffer", "5,1"}}, {{}, {}}},
    {"unknown card in slot 1", {{"foo", "1,0"}}, {card("sbus-card-qsen", 1)}},
    {"unknown card in slot 0", {{"foo", "0,0"}}, {card("sbus-card-qsen", 0)}},
    {"unknown card in slot 5", {{"foo", "5,0"}}, {card("", 5)}},
    {"unknown card in slot 5 with ethernet",
     {{"foo", "5,0"}, {"QXAR,enx", "5,1"}},
     {card("sbus-card-qsen", 5), {}}},
    {"unknown card in slot 5 after a buffer",
     {{"nabuffer", "5,0"}, {"foo", "5,1"}},
     {{}, card("sbus-card-qsen", 5)}},
    {"ethernet of another slot does not count",
     {{"foo", "5,0"}, {"QXAR,enx", "6,0"}},
     {card("", 5), {}}},
    {"slot 13 is on the bus", {{"mqx", "13,0"}}, {card("sbus-card-mqx", 13)}},
    {"slot 14 is ignored", {{"QXAR,skz", "14,0"}}, {{}}},
    {"negative slot is ignored", {{"QXAR,skz", "-1,0"}}, {{}}},
    {"node without reg is ignored", {{"QXAR,skz", nullptr}}, {{}}},
    {"later card of a slot replaces the earlier",
     {{"dma", "3,0"}, {"QLGC,isp", "3,1"}},
     {{}, card("sbus-card-mwsc", 3)}},
    {"several slots",
     {{"xk", "7,0"}, {"foo", "2,0"}},
     {card("sbus-card-atm155f", 7), card("sbus-card-qsen", 2)}},
    {"fibre controller without modules is ignored",
     {{"QXAR,opx", "1,0"}, {"opx", "4,0"}},
     {{}, {}}},
    {"longer fibre name without modules is an ordinary card",
     {{"QXAR,opxh", "4,0"}, {"opx2", "1,0"}},
     {card("", 4), card("sbus-card-qsen", 1)}},
};

INSTANTIATE_TEST_SUITE_P(Slots, SbusSlots, ::testing::ValuesIn(slot_cases), case_name<SlotCase>);

// ---- the card pictures --------------------------------------------------------------------

struct PickCase {
    const char *what;
    const char *name;
    // Matters only when the name is not recognised: slots 0 to 2 then give sbus-card-qsen, and the
    // higher slots tried here write nothing.
    int slot;
    const char *picture;  // "sentinel": nothing written
};

void PrintTo(const PickCase &c, std::ostream *os)
{
    *os << c.what;
}

// Needs no device tree, so it does not build on the Sbus fixture.
class SbusPick : public ::testing::TestWithParam<PickCase> {};

TEST_P(SbusPick, CardPictureByName)
{
    const PickCase &c = GetParam();
    // The filling tells "nothing written" apart from "empty string written", which a zeroed buffer
    // could not.
    char picture[128] = "sentinel";
    // For C strings EXPECT_EQ compares pointers, so this demands the very pointer passed in, null
    // included. The contents of the buffer are compared as text on the next line.
    EXPECT_EQ(pick_an_sbus_card_image_morvantis(c.name, picture, sizeof picture, c.slot), c.name);
    EXPECT_STREQ(picture, c.picture);
}

// The recognised names use slot 5 or 9, where the fallback writes nothing, so the picture can only
// come from the name. Matching goes by prefix: QLGC,isp2 gets the picture of QLGC,isp.
INSTANTIATE_TEST_SUITE_P(Cards, SbusPick,
                         ::testing::Values(PickCase{"scsi", "QXAR,skz", 5, "sbus-card-qsen"},
                                           PickCase{"dma", "dma", 5, "sbus-card-qsen"},
                                           PickCase{"isp", "QLGC,isp", 5, "sbus-card-mwsc"},
                                           PickCase{"fddi", "vq", 5, "sbus-card-fddisas"},
                                           PickCase{"mqx", "mqx", 5, "sbus-card-mqx"},
                                           PickCase{"atm", "xk", 5, "sbus-card-atm155f"},
                                           PickCase{"gfxq", "gfxq", 5, "sbus-card-gfxq"},
                                           PickCase{"isdn", "QXAR,TelQe", 5, "sbus-card-isdn"},
                                           PickCase{"prefix suffices", "QLGC,isp2", 9,
                                                    "sbus-card-mwsc"},
                                           PickCase{"other slot 0", "foo", 0, "sbus-card-qsen"},
                                           PickCase{"other slot 2", "foo", 2, "sbus-card-qsen"},
                                           PickCase{"other slot 3", "foo", 3, "sentinel"},
                                           PickCase{"other slot 13", "foo", 13, "sentinel"},
                                           PickCase{"unnamed slot 1", nullptr, 1, "sbus-card-qsen"},
                                           PickCase{"unnamed slot 4", nullptr, 4, "sentinel"}),
                         case_name<PickCase>);

TEST(SbusPickBuffer, PictureIsCutToTheBuffer)
{
    // Six bytes hold five characters and the terminator, so sbus-card-gfxq is cut to "sbus-".
    char picture[6] = "xxxxx";
    pick_an_sbus_card_image_morvantis("gfxq", picture, sizeof picture, 5);
    EXPECT_STREQ(picture, "sbus-");
}

// ---- fibre-channel cards and their modules ----------------------------------------------

// A module of a fibre-channel card: its slot-num (null: none) and whether it
// has children of its own.
struct Module {
    const char *slot_num;
    bool has_child;
};

// The helpers return the card, but attaching starts from the first child of the bus; the tests get
// there through dt_parent->dt_child, which also covers the cards inserted before it.
class Fibre : public Sbus {
  protected:
    // A fibre-channel card in the given slot with these modules, after the
    // other children of the bus.
    devtree_node *card_with(const char *name, int slot, const std::vector<Module> &mods,
                            const std::vector<Child> &others = {})
    {
        // The other children go in first, so the fibre card is the last on the bus.
        devtree_node *sbus = bus(others);
        devtree_node *c = insert_devtree_node(sbus, 0, name);
        // Only the number before the comma varies: slot 13 becomes "13,0".
        devtree_addprop(c, "reg", (std::to_string(slot) + ",0").c_str());
        for (const Module &m : mods) {
            devtree_node *n = insert_devtree_node(c, 0, "fibmod");
            // A null slot number leaves the property out, so the module is there but can't be
            // placed by number.
            if (m.slot_num != nullptr)
                devtree_addprop(n, "slot-num", m.slot_num);
            if (m.has_child)
                insert_devtree_node(n, 0, "ssd");
        }
        return c;
    }
    // Unlike added(), this leaves nothing out. It therefore shows that "slot-num" is gone from a
    // module that was handled and still there on one that was passed over.
    static std::vector<PropList> modules(devtree_node *card)
    {
        std::vector<PropList> out;
        for (devtree_node *m = card->dt_child; m != nullptr; m = m->dt_sibling)
            out.push_back(mvtest::props_of(m));
        return out;
    }
};

// Place comes before picture here, the reverse of the order in card(), because the modules get
// their properties in that order.
PropList place(const char *where, const char *picture)
{
    return {{"pdistr", where}, {"image_name", picture}};
}

TEST_F(Fibre, CardOfAnOrdinarySlotAndItsModules)
{
    // The five modules cover the choices in turn: number 0 goes to opxh-1, while 1 and also 7 go
    // to opxh-2. The childless one is passed over and keeps its slot-num, and the one without a
    // number gains nothing.
    devtree_node *c = card_with(
        "QXAR,opx", 4, {{"0", true}, {"1", true}, {"7", true}, {"0", false}, {nullptr, true}});
    attach_sbus_images_morvantis(c->dt_parent->dt_child);
    EXPECT_EQ(mvtest::props_of(c), with_reg("4,0", card("sbus-card-fibchan", 4)));
    EXPECT_EQ(modules(c), (std::vector<PropList>{place("opxh-1", "fibmod"),
                                                 place("opxh-2", "fibmod"),
                                                 place("opxh-2", "fibmod"),
                                                 {{"slot-num", "0"}},
                                                 {}}));
    mvtest::check_devtree(rootp_cur);
}

TEST_F(Fibre, ShortNameCardWithModules)
{
    // The short name must lead to the same card picture as the long one once there is a module
    // with a child.
    devtree_node *c = card_with("opx", 6, {{"1", true}});
    attach_sbus_images_morvantis(c->dt_parent->dt_child);
    EXPECT_EQ(mvtest::props_of(c), with_reg("6,0", card("sbus-card-fibchan", 6)));
    EXPECT_EQ(modules(c), (std::vector<PropList>{place("opxh-2", "fibmod")}));
}

// The slot-13 controller is drawn by the board; its modules are placed by
// what the cards of slots 1 and 2 cover.
struct Slot13Case {
    const char *what;
    std::vector<Child> others;  // further children of the bus
    // Both module lists are written without the container link, which the test adds with with_pv.
    PropList module0;
    PropList module1;
};

void PrintTo(const Slot13Case &c, std::ostream *os)
{
    *os << c.what;
}

class FibreSlot13 : public Fibre, public ::testing::WithParamInterface<Slot13Case> {};

TEST_P(FibreSlot13, ModulesOfTheOnBoardController)
{
    const Slot13Case &c = GetParam();
    // Modules 0 and 1 are the two that have a place. Module 2 is there to show that another number
    // gets only the container link.
    devtree_node *card =
        card_with("QXAR,opx", 13, {{"0", true}, {"1", true}, {"2", true}}, c.others);
    attach_sbus_images_morvantis(card->dt_parent->dt_child);
    const PropList board = {{"pv_parent", "board"}};
    EXPECT_EQ(modules(card),
              (std::vector<PropList>{with_pv(c.module0), with_pv(c.module1), board}));
    // The controller gets no picture of its own, only the mark of a node
    // its modules are drawn through.
    EXPECT_EQ(mvtest::props_of(card), (PropList{{"reg", "13,0"}, {"image_name", "-"}}));
}

// What counts is whether something sits in slot 1 or 2, not whether it is pictured: ethernet and
// buffer nodes have no picture but still cover the modules. A fibre controller without modules
// leaves its slot free, and slot 3 has no influence. With slot 2 alone, module 0 is hidden and
// module 1 is drawn as its left half.
INSTANTIATE_TEST_SUITE_P(Occupancy, FibreSlot13,
                         ::testing::Values(Slot13Case{"neither slot",
                                                      {},
                                                      place("fibmod-a", "fibmod"),
                                                      place("fibmod-b", "fibmod")},
                                           Slot13Case{"slot 1 only",
                                                      {{"foo", "1,0"}},
                                                      place("fibmod-a", "fibmod"),
                                                      place("half-fibmod-b", "half_fibmod")},
                                           Slot13Case{"slot 2 only",
                                                      {{"foo", "2,0"}},
                                                      place("fibmod-a", "hidden_fibmod"),
                                                      place("half-fibmod-b-left", "half_fibmod")},
                                           Slot13Case{"both slots",
                                                      {{"foo", "1,0"}, {"QXAR,skz", "2,0"}},
                                                      place("fibmod-a", "hidden_fibmod"),
                                                      place("fibmod-b", "hidden_fibmod")},
                                           Slot13Case{"ethernet counts as occupied",
                                                      {{"QXAR,enx", "1,0"}, {"nabuffer", "2,0"}},
                                                      place("fibmod-a", "hidden_fibmod"),
                                                      place("fibmod-b", "hidden_fibmod")},
                                           Slot13Case{"empty fibre controller does not count",
                                                      {{"QXAR,opx", "1,0"}},
                                                      place("fibmod-a", "fibmod"),
                                                      place("fibmod-b", "fibmod")},
                                           Slot13Case{"slot 3 does not count",
                                                      {{"foo", "3,0"}},
                                                      place("fibmod-a", "fibmod"),
                                                      place("fibmod-b", "fibmod")}),
                         case_name<Slot13Case>);

// The module table on its own, masks beyond the two slots included.
struct ModuleCase {
    const char *what;
    const char *slot_num;
    // Which slots are covered. Compared with the occupancy cases above, 2 gives the result of slot
    // 1 alone, 1 that of slot 2 alone, 3 that of both and 0 that of neither.
    int mask;
    PropList props;
};

void PrintTo(const ModuleCase &c, std::ostream *os)
{
    *os << c.what;
}

class Slot13Table : public Sbus, public ::testing::WithParamInterface<ModuleCase> {};

TEST_P(Slot13Table, ModulePlaceAndPicture)
{
    const ModuleCase &c = GetParam();
    rootp_cur = cfghost::new_devtree_root("system");
    // The module hangs directly below the root here, so a picture on the root is enough to end the
    // container walk.
    devtree_addprop(rootp_cur, "image_name", "chassis");
    devtree_node *m = insert_devtree_node(rootp_cur, 0, "fibmod");
    // The slot number is passed as an argument and never set on the node, so it does not appear in
    // the expected lists.
    attach_fibmod_image_in_slot13_morvantis(m, c.slot_num, c.mask);
    EXPECT_EQ(mvtest::props_of(m), c.props);
}

// Module 0 depends only on the lowest bit: masks 1 and 3 hide it, 0 and 2 do not. Module 1 needs
// one of the masks 0 to 3; with 5 it gets no place, although the lowest bit is set. The slot
// number must match in full, so "10" is not taken for "1". The container link is expected in each
// row, also where nothing is placed.
INSTANTIATE_TEST_SUITE_P(
    Rows, Slot13Table,
    ::testing::Values(
        ModuleCase{"0 mask 1", "0", 1, with_pv(place("fibmod-a", "hidden_fibmod"))},
        ModuleCase{"0 mask 3", "0", 3, with_pv(place("fibmod-a", "hidden_fibmod"))},
        ModuleCase{"0 mask 0", "0", 0, with_pv(place("fibmod-a", "fibmod"))},
        ModuleCase{"0 mask 2", "0", 2, with_pv(place("fibmod-a", "fibmod"))},
        ModuleCase{"1 mask 1", "1", 1, with_pv(place("half-fibmod-b-left", "half_fibmod"))},
        ModuleCase{"1 mask 2", "1", 2, with_pv(place("half-fibmod-b", "half_fibmod"))},
        ModuleCase{"1 mask 3", "1", 3, with_pv(place("fibmod-b", "hidden_fibmod"))},
        ModuleCase{"1 mask 0", "1", 0, with_pv(place("fibmod-b", "fibmod"))},
        ModuleCase{"1 mask 5", "1", 5, with_pv({})},
        ModuleCase{"other slot num", "2", 3, with_pv({})},
        ModuleCase{"longer slot num", "10", 0, with_pv({})},
        ModuleCase{"no slot num", nullptr, 0, with_pv({})}),
    case_name<ModuleCase>);

// ---- container links ------------------------------------------------------------------------

class PvParent : public mvtest::HostTest {
  protected:
    // system / a / b / node, with the pictures given (null: none).
    devtree_node *chain(const char *root_pic, const char *a_pic, const char *b_pic)
    {
        rootp_cur = cfghost::new_devtree_root("system");
        devtree_node *a = insert_devtree_node(rootp_cur, 0, "a");
        devtree_node *b = insert_devtree_node(a, 0, "b");
        // Both arrays run from the root downwards and are matched by index. Null leaves the node
        // without image_name, while "" sets an empty one, and the walk treats the two differently.
        const char *pics[] = {root_pic, a_pic, b_pic};
        devtree_node *nodes[] = {rootp_cur, a, b};
        for (int i = 0; i < 3; ++i)
            if (pics[i] != nullptr)
                devtree_addprop(nodes[i], "image_name", pics[i]);
        return insert_devtree_node(b, 0, "node");
    }
    static std::string pic(devtree_node *n) { return mvtest::prop(n, "image_name"); }
};

TEST_F(PvParent, PicturedParentEndsTheWalk)
{
    devtree_node *n = chain(nullptr, nullptr, "sbus-card-qsen");
    // The parent already has a picture, so only the node itself changes. The bare nodes above the
    // parent must stay without one.
    add_pvparent_prop(n, "board");
    EXPECT_EQ(mvtest::props_of(n), (PropList{{"pv_parent", "board"}}));
    EXPECT_EQ(mvtest::props_of(n->dt_parent), (PropList{{"image_name", "sbus-card-qsen"}}));
    EXPECT_EQ(pic(n->dt_parent->dt_parent), "<absent>");
    EXPECT_EQ(pic(rootp_cur), "<absent>");
}

TEST_F(PvParent, NoPicturedAncestorMarksAllUpToTheRoot)
{
    devtree_node *n = chain(nullptr, nullptr, nullptr);
    // The link holds the name passed in, whichever node the walk ends at. With no picture on the
    // way, b, a and the root are each marked "-".
    add_pvparent_prop(n, "system");
    EXPECT_EQ(mvtest::props_of(n), (PropList{{"pv_parent", "system"}}));
    EXPECT_EQ(pic(n->dt_parent), "-");
    EXPECT_EQ(pic(n->dt_parent->dt_parent), "-");
    EXPECT_EQ(pic(rootp_cur), "-");
}

TEST_F(PvParent, AnyPictureValueEndsTheWalk)
{
    // The empty picture on a is the point of this case: b gets the mark, a keeps its empty value
    // and ends the walk, and the root is not reached.
    devtree_node *n = chain("chassis", "", nullptr);
    add_pvparent_prop(n, "board");
    EXPECT_EQ(pic(n->dt_parent), "-");
    EXPECT_EQ(mvtest::props_of(n->dt_parent->dt_parent), (PropList{{"image_name", ""}}));
    EXPECT_EQ(pic(rootp_cur), "chassis");
}

}  // namespace
