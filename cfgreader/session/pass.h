/* SPDX-License-Identifier: MIT */
// The plug-in as the host loads it, and one pass of it over the current
// machine: the slots in the order the plug-in relies on.
#ifndef CFGREADER_SESSION_PASS_H
#define CFGREADER_SESSION_PASS_H

#include <string>

#include "machine.h"
#include "output/printouts.h"
#include "output/sink.h"
#include <cfgmorvantis/machvec.h>

namespace cfgreader {

// The plug-in as the host sees it: the table and the exported variable it
// sets.  Once load_plugin has checked it, it stays loaded until the process
// ends: its module state is released with the process, and a process forked
// later finds it loaded.
struct Plugin {
    void *handle = nullptr;
    machinevec_fn *vec = nullptr;
    const char **device_dir_name = nullptr;

    template <typename Fn> Fn slot(machinevec_slot s) const
    {
        return reinterpret_cast<Fn>(vec[s - 1]);
    }
};

// Whether the host gives a board of the board list its slot(N) and board(N)
// nodes ("host.show_boards").
bool board_shown(const mvsim::Machine &m, int board);

// The plug-in by its soname in the library folder, as the install lays it
// out beside the program's folder.
std::string default_plugin_path();

// Opens the plug-in and checks every slot the host calls (slot 15 is empty on
// this platform); false with the loader's reason in err, the plug-in closed
// again and p as it was.
bool load_plugin(const std::string &path, Plugin &p, std::string &err);

// Hands the host's services what the machine sets up for a pass: the device
// folder and the path-to-instance file of the platform root, the storage
// arrays, the firmware tree.
void prepare_host(const Plugin &p, const mvsim::Machine &m, const std::string &devices_dir,
                  const std::string &pti_file);

// Platform identity, the firmware walk and board typing: the slots up to the
// point where the firmware tree and the board list are complete.  A platform
// the plug-in does not serve ends the run with its report and the host's
// advice after it.  The plug-in is initialised on its first pass only.
void import_firmware(const Plugin &p, bool first_pass);

// Whether the plug-in serves a platform name (null: none), as slot 1 answers.
bool platform_served(const Plugin &p, const char *name);

// Whether the plug-in serves the platform name the shipped descriptions use,
// named: advice for a description whose name is not served.
std::string shipped_platform_advice(const Plugin &p);

// The firmware walk and board typing alone (slots 12 and 16).
void walk_firmware(const Plugin &p);

// The same walk over m's firmware tree, with nothing else of the host set up
// and no platform root: what --check asks of the plug-in.
void walk_firmware_alone(const Plugin &p, const mvsim::Machine &m);

// The firmware tree and each board's nodes through the plug-in's display.
void show_prom(const Plugin &p, Sink &out);

// The device tree built from the firmware and the plug-in's passes over it,
// up to the finished tree.  Returns what the firmware-change slot answered
// after the pre-processing, asked with no node: whether the number of board
// attachment points differs from the last pass's (or this is the first pass
// of a domain with boards).  Nothing of the tree was built from an earlier
// firmware, so nothing is handed to it to remove.
bool build_tree(const Plugin &p, const mvsim::Machine &m);

// The finished tree's shape checked, when the test suites ask for it
// (MV_CHECK_TREE=1); false after one line a fault.
bool tree_checked();

// The host's globals after a pass.
Result pass_result();

// Brings the host's services back to their start once a run is done with
// them: every tree, table and text they hold released.  The plug-in stays
// loaded: its module state is released with the process.
void release_host();

}  // namespace cfgreader

#endif
