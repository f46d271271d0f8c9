// SPDX-License-Identifier: MIT
// The machine vector and platform identity.
#include <sys/systeminfo.h>

#include "morvantis.h"

namespace {

// Builds the table through which this platform's handlers are reached, and decides which machine
// names they serve. The match handler only answers 1 or 0, while the set handler stores the
// system's platform name in the shared global platform or ends the process. Handlers with no work
// here are empty functions, so their slots still hold something callable.
constexpr std::string_view family_morvantis = "QXAR,Morvantis";
constexpr std::string_view family_tavo_kell = "QXAR,Tavo-Kell";

// The platform name from the system; a failed call ends the process.
void read_platform_name(char *buf, long size)
{
    if (sysinfo(SI_PLATFORM, buf, size) == -1)
        do_exit(_error("sysinfo(get platform).\n"));
}

}  // namespace

// Address constants, so that the table is initialised data, not start-up code.
#define slot(f) reinterpret_cast<machinevec_fn>(&f)

extern "C" {

const char *const image_name = "image_name";
const char *const view_points = "view_points";
const char *const pdistr = "pdistr";

// strinlist gets no count, so the closing null marks the end; new names go before it.
const char *const supported_platforms[] = {
    "Plexa-Enterprise-Morvantis-MD",
    "Plexa-Enterprise-Morvantis-SP",
    "Plexa-Enterprise-Morvantis-DS",
    "Plexa-Enterprise-Morvantis-ME",
    nullptr,
};

// Position is the contract: slot n sits at index n-1, so slot 16 is machinevec[15]. The cast hides
// each handler's signature from the compiler, so a caller must convert back to the exact type.
machinevec_fn machinevec[MACHINEVEC_SLOTS] = {
    slot(match_platform_morvantis),        // 1
    slot(set_platform_morvantis),          // 2
    slot(init_platform_morvantis),         // 3
    slot(copy_properties_morvantis),       // 4
    slot(assign_instances_morvantis),      // 5
    slot(find_failed_parts_morvantis),     // 6
    slot(attach_root_info_morvantis),      // 7
    slot(get_numslots_morvantis),          // 8
    slot(process_pti_morvantis),           // 9
    slot(preprocess_tree_morvantis),       // 10
    slot(postprocess_tree_morvantis),      // 11
    slot(walk_prom_tree_morvantis),        // 12
    slot(show_props_morvantis),            // 13
    slot(attach_memory_groups_morvantis),  // 14
    nullptr,                               // 15: empty on this platform
    slot(set_board_types_morvantis),       // 16
    slot(attach_pvdata_morvantis),         // 17
    slot(get_velmor_port_morvantis),       // 18
    slot(prom_changed_morvantis),          // 19
};

int match_platform_morvantis(const char *name)
{
    if (mv::eq(name, family_morvantis))
        return 1;
    if (mv::eq(name, family_tavo_kell))
        return 1;
    return strinlist(supported_platforms, name) != 0 ? 1 : 0;
}

void set_platform_morvantis(int unsupported)
{
    char buf[256];

    if (unsupported != 0) {
        read_platform_name(buf, sizeof buf);
        do_exit(_error("%s not a supported platform\n", buf));
    }
    // A name already set is kept, so a repeated call neither replaces nor leaks it.
    if (platform != nullptr)
        return;
    read_platform_name(buf, sizeof buf);
    // buf ends with this call, so platform needs its own copy; attach_root_info_morvantis compares
    // it later.
    platform = cfstrdup(buf);
}

// Slots that have nothing to do on this platform.
void init_platform_morvantis(void) {}
void find_failed_parts_morvantis(long) {}
void get_numslots_morvantis(void) {}
void attach_memory_groups_morvantis(long, long) {}
// Has no slot in machinevec, so it is reached by name.
int get_group_size_morvantis(long, long)
{
    return 0;
}

}  // extern "C"
