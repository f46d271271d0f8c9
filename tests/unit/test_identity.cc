// SPDX-License-Identifier: MIT
// The machine vector and platform identity.
#include <gtest/gtest.h>

#include "morvantis.h"
#include "mvtest.h"

namespace {

using Identity = mvtest::HostTest;

// The whole string is compared: a change of case, a trailing space, an extra suffix or a shortened
// name each turns a served name into 0. A null name is a legal argument and gives 0, as the empty
// string does.
TEST_F(Identity, MatchesTheFamilyAndTheListedModelsExactly)
{
    const struct {
        const char *name;
        int served;
    } cases[] = {
        {"QXAR,Morvantis", 1},
        {"QXAR,Tavo-Kell", 1},
        {"Plexa-Enterprise-Morvantis-MD", 1},
        {"Plexa-Enterprise-Morvantis-SP", 1},
        {"Plexa-Enterprise-Morvantis-DS", 1},
        {"Plexa-Enterprise-Morvantis-ME", 1},
        {"QXAR,Tavo-Kell-420", 0},
        {"QXAR,Morvantis ", 0},
        {"qxar,morvantis", 0},
        {"QXAR,Tavo", 0},
        {"Plexa-Enterprise-Morvantis", 0},
        {"", 0},
        {nullptr, 0},
    };
    // The last case has a null name, so the failure message prints a substitute text; streaming a
    // null char pointer is undefined.
    for (const auto &c : cases)
        EXPECT_EQ(match_platform_morvantis(c.name), c.served) << (c.name ? c.name : "(null)");
}

TEST_F(Identity, RecordsThePlatformNameOnce)
{
    mvtest::use_machine(R"({"sysinfo_platform": "QXAR,Morvantis", "prom": {"name": "r"}})");
    set_platform_morvantis(0);
    ASSERT_NE(platform, nullptr);
    EXPECT_STREQ(platform, "QXAR,Morvantis");

    // Already set: no system call (it would fail here and end the process)
    // and the name stays as it was.
    mvtest::use_machine(R"({"prom": {"name": "r"}})");
    // The pointer comparison shows that the name was not replaced by a new copy, and the text
    // comparison that the old buffer was not overwritten.
    char *before = platform;
    set_platform_morvantis(0);
    EXPECT_EQ(platform, before);
    EXPECT_STREQ(platform, "QXAR,Morvantis");
}

TEST_F(Identity, ReportsAndEndsTheProcess)
{
    // In this style the child process runs the test again from its start up to the statement that
    // should exit, so each case must set its machine inside the loop before EXPECT_EXIT.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        const char *machine;
        int arg;
        const char *message;
    } cases[] = {
        {R"({"sysinfo_platform": "QXAR,Other", "prom": {"name": "r"}})", 1,
         "^cfgreader: QXAR,Other not a supported platform\n$"},
        {R"({"prom": {"name": "r"}})", 1, "^cfgreader: sysinfo\\(get platform\\)\\.\n$"},
        {R"({"prom": {"name": "r"}})", 0, "^cfgreader: sysinfo\\(get platform\\)\\.\n$"},
    };
    for (const auto &c : cases) {
        mvtest::use_machine(c.machine);
        // The exit happens in the child, so platform stays unset here and the next case starts
        // from the same state. The pattern is matched against the child's stderr, and its anchors
        // ask for that one message with nothing before or after it.
        EXPECT_EXIT(set_platform_morvantis(c.arg), ::testing::ExitedWithCode(cfghost::error_status),
                    c.message);
    }
}

TEST_F(Identity, MachineVectorSlots)
{
    // MACHINEVEC_SLOTS sizes the table: a larger value would fill the added entries with null, and
    // a smaller one would not compile. The casts serve only to compare addresses; a call would
    // first need the real signature back.
    const machinevec_fn expected[MACHINEVEC_SLOTS] = {
        reinterpret_cast<machinevec_fn>(&match_platform_morvantis),
        reinterpret_cast<machinevec_fn>(&set_platform_morvantis),
        reinterpret_cast<machinevec_fn>(&init_platform_morvantis),
        reinterpret_cast<machinevec_fn>(&copy_properties_morvantis),
        reinterpret_cast<machinevec_fn>(&assign_instances_morvantis),
        reinterpret_cast<machinevec_fn>(&find_failed_parts_morvantis),
        reinterpret_cast<machinevec_fn>(&attach_root_info_morvantis),
        reinterpret_cast<machinevec_fn>(&get_numslots_morvantis),
        reinterpret_cast<machinevec_fn>(&process_pti_morvantis),
        reinterpret_cast<machinevec_fn>(&preprocess_tree_morvantis),
        reinterpret_cast<machinevec_fn>(&postprocess_tree_morvantis),
        reinterpret_cast<machinevec_fn>(&walk_prom_tree_morvantis),
        reinterpret_cast<machinevec_fn>(&show_props_morvantis),
        reinterpret_cast<machinevec_fn>(&attach_memory_groups_morvantis),
        nullptr,
        reinterpret_cast<machinevec_fn>(&set_board_types_morvantis),
        reinterpret_cast<machinevec_fn>(&attach_pvdata_morvantis),
        reinterpret_cast<machinevec_fn>(&get_velmor_port_morvantis),
        reinterpret_cast<machinevec_fn>(&prom_changed_morvantis),
    };
    // Slots are reported counting from 1, so the null entry at index 14 appears as slot 15.
    for (int i = 0; i < MACHINEVEC_SLOTS; ++i)
        EXPECT_EQ(machinevec[i], expected[i]) << "slot " << i + 1;
    // This function is not among the expected entries, so it is called directly.
    EXPECT_EQ(get_group_size_morvantis(7, 9), 0);
}

TEST_F(Identity, EmptySlotsChangeNothing)
{
    mvtest::use_machine(R"({"sysinfo_platform": "QXAR,Morvantis", "prom": {"name": "r"}})");
    set_platform_morvantis(0);
    // A board is inserted first so that the list is not empty: a hook that added, dropped or
    // replaced a board would then show in the list head or in br_next.
    board_rec *board = insert_board(3);
    const char *name = platform;
    const int flag = prom_changed;
    init_platform_morvantis();
    find_failed_parts_morvantis(1);
    get_numslots_morvantis();
    attach_memory_groups_morvantis(1, 2);
    EXPECT_EQ(platform, name);
    EXPECT_STREQ(platform, "QXAR,Morvantis");
    EXPECT_EQ(board_list, board);
    EXPECT_EQ(board->br_next, nullptr);
    EXPECT_EQ(banner_name, nullptr);
    EXPECT_EQ(prom_changed, flag);
}

}  // namespace
