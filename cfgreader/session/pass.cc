// SPDX-License-Identifier: MIT
// The plug-in loaded and checked, and one pass of it over the current machine.
#include "session/pass.h"

#include <dlfcn.h>
#include <sys/systeminfo.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host_setup.h"
#include "host_tree.h"

namespace cfgreader {

namespace {

// A library opened with dlopen, closed when its holder ends unless it is
// released.
struct LibraryClose {
    void operator()(void *handle) const { dlclose(handle); }
};
using LibraryHandle = std::unique_ptr<void, LibraryClose>;

// The loader's reason for the last failure, without the "PATH: " it puts
// before a reason about the object itself (the message names the path once
// already); a symbol that is there but null leaves none.
std::string loader_reason(const std::string &path)
{
    const char *e = dlerror();
    if (e == nullptr)
        return "the symbol is null";
    std::string_view reason(e);
    if (reason.size() > path.size() + 2 && reason.substr(0, path.size()) == path &&
        reason.substr(path.size(), 2) == ": ")
        reason.remove_prefix(path.size() + 2);
    return std::string(reason);
}

const char *firmware_name(prom_node *pn)
{
    const mvsim::PromNode *fw = cfghost::firmware_node_of(pn);
    return fw != nullptr && fw->name ? fw->name->c_str() : "(noname)";
}

void add_devprops(devtree_node *dn, prom_node *pn)
{
    if (const mvsim::PromNode *fw = cfghost::firmware_node_of(pn))
        for (const auto &[name, value] : fw->devprops)
            devtree_addprop(dn, name.c_str(), value.c_str());
}

// One device node for pn and, below it, the nodes of pn's children.
void build_node(mv_copy_properties_fn copy_properties, devtree_node *parent, prom_node *pn)
{
    devtree_node *dn = insert_devtree_node(parent, 0, firmware_name(pn));
    add_devprops(dn, pn);
    copy_properties(dn, pn);
    for (prom_node *c = pn->pn_child; c != nullptr; c = c->pn_sibling)
        build_node(copy_properties, dn, c);
}

// Root "system" made from the firmware root; the firmware nodes that stayed in
// the tree below it; then slot(N) with board(N) and the board's nodes, in
// firmware order, for every board shown.
void build_devtree(const Plugin &p, const mvsim::Machine &m)
{
    auto copy_properties = p.slot<mv_copy_properties_fn>(MV_COPY_PROPERTIES);
    devtree_node *sys = cfghost::new_devtree_root("system");
    rootp_cur = sys;
    if (m.host.total_memory)
        devtree_addprop(sys, "total_memory", m.host.total_memory->c_str());
    if (root_node != nullptr) {
        add_devprops(sys, root_node);
        copy_properties(sys, root_node);
        for (prom_node *c = root_node->pn_child; c != nullptr; c = c->pn_sibling)
            build_node(copy_properties, sys, c);
    }
    for (board_rec *b = board_list; b != nullptr; b = b->br_next) {
        if (!board_shown(m, b->br_num))
            continue;
        const char *num = itoa(b->br_num);
        devtree_node *slot = insert_devtree_node(sys, 0, make_devname("slot", num));
        devtree_node *board = insert_devtree_node(slot, 0, make_devname("board", num));
        auto props = m.host.board_props.find(b->br_num);
        if (props != m.host.board_props.end())
            for (const auto &[name, value] : props->second)
                devtree_addprop(board, name.c_str(), value.c_str());
        std::vector<prom_node *> nodes;
        for (prom_node *pn = b->br_nodes; pn != nullptr; pn = pn->pn_sibling)
            nodes.push_back(pn);
        for (auto it = nodes.rbegin(); it != nodes.rend(); ++it)
            build_node(copy_properties, board, *it);
    }
}

}  // namespace

bool board_shown(const mvsim::Machine &m, int board)
{
    if (!m.host.show_boards)
        return true;
    const auto &b = *m.host.show_boards;
    return std::find(b.begin(), b.end(), board) != b.end();
}

std::string default_plugin_path()
{
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // CFGREADER_PLUGIN is the plug-in's soname in the library folder,
    // relative to the program's folder, as the install lays them out.  The
    // path is left as joined: the dynamic loader tells search folders apart
    // by their text, and the plug-in's run path, from a folder named so,
    // then reads as the program's, whose folder it has searched already.
    if (ec)
        return std::filesystem::path(CFGREADER_PLUGIN).filename().string();
    return (exe.parent_path() / CFGREADER_PLUGIN).string();
}

bool load_plugin(const std::string &path, Plugin &p, std::string &err)
{
    // Closed on every way out but the last, after the loader's reason is read.
    LibraryHandle lib(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
    if (!lib) {
        err = "cannot load plug-in " + path + ": " + loader_reason(path);
        return false;
    }
    dlerror();
    auto *vec = static_cast<machinevec_fn *>(dlsym(lib.get(), "machinevec"));
    if (vec == nullptr) {
        err = path + ": no machinevec table: " + loader_reason(path);
        return false;
    }
    for (int s = 1; s <= MACHINEVEC_SLOTS; ++s) {
        if (s != MV_EMPTY_15 && vec[s - 1] == nullptr) {
            err = path + ": machinevec slot " + std::to_string(s) + " is empty";
            return false;
        }
    }
    dlerror();
    auto *device_dir_name = static_cast<const char **>(dlsym(lib.get(), "device_dir_name"));
    if (device_dir_name == nullptr) {
        err = path + ": no device_dir_name: " + loader_reason(path);
        return false;
    }
    p.vec = vec;
    p.device_dir_name = device_dir_name;
    p.handle = lib.release();
    return true;
}

void prepare_host(const Plugin &p, const mvsim::Machine &m, const std::string &devices_dir,
                  const std::string &pti_file)
{
    // The plug-in keeps the pointer: the text must outlive the pass.
    static std::string devices;
    devices = devices_dir;
    *p.device_dir_name = devices.c_str();
    ptifile = cfstrdup(pti_file.c_str());
    cfghost::set_storage(m.host.storage, m.host.velmor);
    cfghost::set_firmware(&m.prom);
}

bool platform_served(const Plugin &p, const char *name)
{
    return p.slot<mv_match_platform_fn>(MV_MATCH_PLATFORM)(name) != 0;
}

std::string shipped_platform_advice(const Plugin &p)
{
    // The name the shipped descriptions use, as the embedded one has it; the
    // plug-in itself says whether it serves it.
    const std::optional<std::string> shipped = mvsim::default_machine().sysinfo_platform;
    if (!shipped)
        return "no shipped description names a platform";
    const bool served = platform_served(p, shipped->c_str());
    std::string what = served ? "the plug-in serves \"" : "the plug-in does not serve \"";
    what += escaped(*shipped);
    what += served ? "\"" : "\" either";
    what += ", the name the shipped descriptions use";
    return what;
}

void import_firmware(const Plugin &p, bool first_pass)
{
    char name[256];
    bool have_name = sysinfo(SI_PLATFORM, name, sizeof name) != -1;
    const bool served = platform_served(p, have_name ? name : nullptr);
    // Not served, the plug-in ends the run; the host's advice follows its report.
    if (!served)
        cfghost::set_exit_note((have_name ? "the host passed the platform name \"" + escaped(name) +
                                                "\" (the description's \"sysinfo_platform\")"
                                          : std::string("sysinfo failed (the description has no "
                                                        "\"sysinfo_platform\")")) +
                               "; " + shipped_platform_advice(p));
    p.slot<mv_set_platform_fn>(MV_SET_PLATFORM)(served ? 0 : 1);
    cfghost::set_exit_note({});
    if (first_pass)
        p.slot<mv_init_platform_fn>(MV_INIT_PLATFORM)();
    walk_firmware(p);
}

void walk_firmware(const Plugin &p)
{
    root_node =
        p.slot<mv_walk_prom_tree_fn>(MV_WALK_PROM_TREE)(nullptr, cfghost::firmware_root_id(), 0);
    p.slot<mv_set_board_types_fn>(MV_SET_BOARD_TYPES)();
}

void walk_firmware_alone(const Plugin &p, const mvsim::Machine &m)
{
    cfghost::set_firmware(&m.prom);
    walk_firmware(p);
}

// The plug-in prints on standard output; the host's lines go between its
// printouts, flushed so that the two keep their order.
void show_prom(const Plugin &p, Sink &out)
{
    auto show = p.slot<mv_show_props_fn>(MV_SHOW_PROPS);
    show(root_node, 0);
    // A failed printout of the plug-in's stops the loop at the host's next
    // line, whose own write failure then gives the reason.
    for (board_rec *b = board_list; b != nullptr && out.error() == 0; b = b->br_next) {
        out.put("board " + std::to_string(b->br_num) + ": " +
                (b->br_type_name ? b->br_type_name : "(none)") + "\n");
        out.flush();
        show(b->br_nodes, 1);
    }
}

bool build_tree(const Plugin &p, const mvsim::Machine &m)
{
    build_devtree(p, m);
    p.slot<mv_get_numslots_fn>(MV_GET_NUMSLOTS)();
    p.slot<mv_process_pti_fn>(MV_PROCESS_PTI)(0);
    p.slot<mv_preprocess_tree_fn>(MV_PREPROCESS_TREE)(rootp_cur);
    const bool changed = p.slot<mv_prom_changed_fn>(MV_PROM_CHANGED)(nullptr) != 0;
    p.slot<mv_assign_instances_fn>(MV_ASSIGN_INSTANCES)(rootp_cur, 0);
    p.slot<mv_postprocess_tree_fn>(MV_POSTPROCESS_TREE)(rootp_cur);
    p.slot<mv_find_failed_parts_fn>(MV_FIND_FAILED_PARTS)(0);
    p.slot<mv_attach_memory_groups_fn>(MV_ATTACH_MEMORY_GROUPS)(0, 0);
    p.slot<mv_attach_root_info_fn>(MV_ATTACH_ROOT_INFO)(rootp_cur);
    std::fflush(stdout);
    return changed;
}

bool tree_checked()
{
    const char *check = std::getenv("MV_CHECK_TREE");
    if (check == nullptr || *check != '1')
        return true;
    std::vector<std::string> faults = cfghost::tree_faults(rootp_cur);
    for (const std::string &f : faults)
        std::fprintf(stderr, "cfgreader: tree check: %s\n", f.c_str());
    return faults.empty();
}

Result pass_result()
{
    return Result{platform, banner_name, sys_clock_freq, board_list, rootp_cur};
}

void release_host()
{
    cfghost::reset();
}

}  // namespace cfgreader
