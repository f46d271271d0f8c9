#include "driver.h"

#include <dlfcn.h>
#include <sys/systeminfo.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <vector>

#include "host_internal.h"
#include "machine.h"
#include "machvec.h"
#include "platform_root.h"

namespace cfgreader {

namespace {

// The platform root lives until the process ends, also when the plug-in
// ends it through do_exit: static objects are destroyed by exit().
std::unique_ptr<mvsim::PlatformRoot> run_root;
std::string devices_path;

// A run that is killed or aborts still removes its platform root: the handler
// runs rm on the folder (fork and exec are safe in a signal handler), then
// lets the signal take its course.  Faults are left to the default action
// and to the sanitizers.
std::string root_to_remove;
char *rm_argv[] = {const_cast<char *>("rm"), const_cast<char *>("-rf"), nullptr, nullptr};

void remove_root_and_die(int sig)
{
    pid_t pid = fork();
    if (pid == 0) {
        char *envp[] = {nullptr};
        execve("/bin/rm", rm_argv, envp);
        _exit(127);
    }
    if (pid > 0)
        waitpid(pid, nullptr, 0);
    signal(sig, SIG_DFL);
    raise(sig);
}

void remove_root_on_signals(const std::string &root)
{
    root_to_remove = root;
    rm_argv[2] = root_to_remove.data();
    for (int sig : {SIGABRT, SIGINT, SIGTERM, SIGHUP})
        signal(sig, remove_root_and_die);
}

void release_run()
{
    cfghost::reset();
    mvsim::clear_current();
}

int fail(const std::string &what)
{
    std::fprintf(stderr, "cfgreader: %s\n", what.c_str());
    return exit_failure;
}

std::string default_plugin_path()
{
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return "libcfgmorvantis.so";
    return (exe.parent_path().parent_path() / "lib" / "libcfgmorvantis.so").string();
}

// The plug-in as the host sees it: the table and the exported variables it sets.
struct Plugin {
    void *handle = nullptr;
    machinevec_fn *vec = nullptr;
    const char **device_dir_name = nullptr;

    template <typename Fn> Fn slot(machinevec_slot s) const
    {
        return reinterpret_cast<Fn>(vec[s - 1]);
    }
};

// Checks every slot the host calls; slot 15 is empty on this platform.
bool load_plugin(const std::string &path, Plugin &p, std::string &err)
{
    p.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (p.handle == nullptr) {
        const char *e = dlerror();
        err = "cannot load plug-in " + path + ": " + (e ? e : "unknown error");
        return false;
    }
    p.vec = static_cast<machinevec_fn *>(dlsym(p.handle, "machinevec"));
    if (p.vec == nullptr) {
        err = path + ": no machinevec table";
        return false;
    }
    for (int s = 1; s <= MACHINEVEC_SLOTS; ++s) {
        if (s != MV_EMPTY_15 && p.vec[s - 1] == nullptr) {
            err = path + ": machinevec slot " + std::to_string(s) + " is empty";
            return false;
        }
    }
    p.device_dir_name = static_cast<const char **>(dlsym(p.handle, "device_dir_name"));
    if (p.device_dir_name == nullptr) {
        err = path + ": no device_dir_name";
        return false;
    }
    return true;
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
void build_node(const Plugin &p, devtree_node *parent, prom_node *pn)
{
    auto copy_properties = p.slot<mv_copy_properties_fn>(MV_COPY_PROPERTIES);
    devtree_node *dn = insert_devtree_node(parent, 0, firmware_name(pn));
    add_devprops(dn, pn);
    copy_properties(dn, pn);
    for (prom_node *c = pn->pn_child; c != nullptr; c = c->pn_sibling)
        build_node(p, dn, c);
}

bool shown(const mvsim::Machine &m, int board)
{
    if (!m.host.show_boards)
        return true;
    const auto &b = *m.host.show_boards;
    return std::find(b.begin(), b.end(), board) != b.end();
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
            build_node(p, sys, c);
    }
    for (board_rec *b = board_list; b != nullptr; b = b->br_next) {
        if (!shown(m, b->br_num))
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
            build_node(p, board, *it);
    }
}

void show_prom(const Plugin &p)
{
    auto show = p.slot<mv_show_props_fn>(MV_SHOW_PROPS);
    show(root_node, 0);
    for (board_rec *b = board_list; b != nullptr; b = b->br_next) {
        std::printf("board %d: %s\n", b->br_num, b->br_type_name ? b->br_type_name : "(none)");
        std::fflush(stdout);
        show(b->br_nodes, 1);
    }
}

}  // namespace

int run(const Options &opts)
{
    mvsim::Machine machine;
    const std::string source = opts.machine_file.empty() ? "(default)" : opts.machine_file;
    try {
        machine = opts.machine_file.empty() ? mvsim::default_machine()
                                            : mvsim::load_machine_file(opts.machine_file);
    } catch (const mvsim::LoadError &e) {
        std::fprintf(stderr, "cfgreader: %s: %s\n", source.c_str(), e.what());
        return exit_usage;
    }
    mvsim::set_current(std::move(machine));
    const mvsim::Machine &m = mvsim::current();
    // A plug-in that ends the run through do_exit leaves the host's trees,
    // tables and texts behind, and the machine: they are released at exit.
    // The reset first brings every store of the host into being, so that
    // none is destroyed before the handler runs.
    cfghost::reset();
    std::atexit(release_run);

    try {
        run_root = std::make_unique<mvsim::PlatformRoot>(m);
        remove_root_on_signals(run_root->path());
    } catch (const std::exception &e) {
        return fail(e.what());
    }

    Plugin p;
    std::string err;
    if (!load_plugin(opts.plugin_path.empty() ? default_plugin_path() : opts.plugin_path, p, err))
        return fail(err);

    // While JSON goes to standard output, the plug-in's printouts go to
    // standard error.
    std::FILE *out = stdout;
    if (opts.mode == Mode::json) {
        std::fflush(stdout);
        int fd = dup(STDOUT_FILENO);
        if (fd < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0 || (out = fdopen(fd, "w")) == nullptr)
            return fail("cannot set up standard output");
    }

    devices_path = run_root->devices_dir();
    *p.device_dir_name = devices_path.c_str();
    ptifile = cfstrdup(run_root->pti_file().c_str());
    cfghost::set_storage(m.host.storage, m.host.velmor);
    cfghost::set_firmware(&m.prom);

    // Platform identity.
    char name[256];
    bool have_name = sysinfo(SI_PLATFORM, name, sizeof name) != -1;
    int served = p.slot<mv_match_platform_fn>(MV_MATCH_PLATFORM)(have_name ? name : nullptr);
    p.slot<mv_set_platform_fn>(MV_SET_PLATFORM)(served == 0 ? 1 : 0);
    p.slot<mv_init_platform_fn>(MV_INIT_PLATFORM)();

    // Firmware import and board typing.
    root_node =
        p.slot<mv_walk_prom_tree_fn>(MV_WALK_PROM_TREE)(nullptr, cfghost::firmware_root_id(), 0);
    p.slot<mv_set_board_types_fn>(MV_SET_BOARD_TYPES)();
    if (opts.mode == Mode::prom) {
        show_prom(p);
        cfghost::reset();
        return exit_ok;
    }

    // The device tree and the plug-in's passes over it, in the order it relies on.
    build_devtree(p, m);
    p.slot<mv_get_numslots_fn>(MV_GET_NUMSLOTS)();
    p.slot<mv_process_pti_fn>(MV_PROCESS_PTI)(0);
    p.slot<mv_preprocess_tree_fn>(MV_PREPROCESS_TREE)(rootp_cur);
    p.slot<mv_assign_instances_fn>(MV_ASSIGN_INSTANCES)(rootp_cur, 0);
    p.slot<mv_postprocess_tree_fn>(MV_POSTPROCESS_TREE)(rootp_cur);
    p.slot<mv_find_failed_parts_fn>(MV_FIND_FAILED_PARTS)(0);
    p.slot<mv_attach_memory_groups_fn>(MV_ATTACH_MEMORY_GROUPS)(0, 0);
    p.slot<mv_attach_root_info_fn>(MV_ATTACH_ROOT_INFO)(rootp_cur);
    std::fflush(stdout);

    Result r{platform, banner_name, sys_clock_freq, board_list, rootp_cur};
    if (opts.mode == Mode::json)
        print_json(out, r);
    else
        print_text(out, r);
    std::fflush(out);
    if (out != stdout)
        std::fclose(out);
    // The plug-in stays loaded: its module state is released with the process.
    cfghost::reset();
    return exit_ok;
}

}  // namespace cfgreader
