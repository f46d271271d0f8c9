#include "driver.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/systeminfo.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <pthread.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <vector>

#include "host_internal.h"
#include "machine.h"
#include "machvec.h"
#include "platform_root.h"
#include "svg.h"

namespace cfgreader {

namespace {

const char *const stdin_source = "(stdin)";

// The platform root lives until the process ends, also when the plug-in
// ends it through do_exit: it is removed by an exit handler.
std::unique_ptr<mvsim::PlatformRoot> run_root;
std::string devices_path;

// Signals that end a run.  From before the platform root exists until it is
// gone they are either blocked or handled by remove_root_and_die.  Faults are
// left to the default action and to the sanitizers.  SIGPIPE is not among
// them: it is ignored, so that a closed pipe shows as EPIPE on the write and
// ends the run with exit_output like any other output that cannot be written.
// Where the platform root keeps its path, for the handler to read without a
// call into another library; empty once the folder is gone.
const char *volatile root_storage = nullptr;

constexpr int ending_signals[] = {SIGABRT, SIGINT, SIGTERM, SIGHUP, SIGQUIT};

sigset_t ending_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : ending_signals)
        sigaddset(&set, sig);
    return set;
}

// Holds the ending signals back for its lifetime; one that arrives meanwhile
// is delivered when it ends.
class EndingsBlocked {
  public:
    EndingsBlocked()
    {
        sigset_t set = ending_set();
        pthread_sigmask(SIG_BLOCK, &set, &old_);
    }
    ~EndingsBlocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    EndingsBlocked(const EndingsBlocked &) = delete;
    EndingsBlocked &operator=(const EndingsBlocked &) = delete;

  private:
    sigset_t old_;
};

// Async-signal-safe only: the path lives in a static array of the platform
// root's own, rm runs in a child made with _Fork (no fork handlers), and then
// the signal takes its default course.
void remove_root_and_die(int sig)
{
    int saved_errno = errno;
    const char *root = root_storage;
    if (root != nullptr && root[0] != '\0') {
        pid_t pid = _Fork();
        if (pid == 0) {
            char *argv[] = {const_cast<char *>("rm"), const_cast<char *>("-rf"),
                            const_cast<char *>("--"), const_cast<char *>(root), nullptr};
            char *envp[] = {nullptr};
            execve("/bin/rm", argv, envp);
            _exit(127);
        }
        if (pid > 0)
            while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
    }
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    // Delivered with the default action as soon as the handler returns.
    raise(sig);
    errno = saved_errno;
}

// A signal that the run was started with ignored (nohup) stays ignored;
// abort() overrides an ignored SIGABRT, so that one is always handled.
void handle_ending_signals()
{
    struct sigaction sa {};
    sa.sa_handler = remove_root_and_die;
    sa.sa_mask = ending_set();
    for (int sig : ending_signals) {
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN && sig != SIGABRT)
            continue;
        sigaction(sig, &sa, nullptr);
    }
    signal(SIGPIPE, SIG_IGN);
}

// Runs at exit (return from main or do_exit) before the static objects are
// destroyed.
void remove_root_at_exit()
{
    EndingsBlocked blocked;
    run_root.reset();
}

void make_run_root(const mvsim::Machine &m)
{
    EndingsBlocked blocked;
    handle_ending_signals();
    run_root = std::make_unique<mvsim::PlatformRoot>(m);
    root_storage = mvsim::platform_root_path();
    std::atexit(remove_root_at_exit);
}

void release_run()
{
    cfghost::reset();
    mvsim::clear_current();
}

int fail(const std::string &what, int status = exit_failure)
{
    std::fprintf(stderr, "cfgreader: %s\n", what.c_str());
    return status;
}

// Descriptions on standard input are bounded as files are.
constexpr std::size_t max_stdin_size = 64u << 20;

mvsim::Machine load_stdin()
{
    std::string text;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw mvsim::LoadError(std::string("cannot read: ") + std::strerror(errno));
        if (n == 0)
            break;
        if (text.size() + static_cast<std::size_t>(n) > max_stdin_size)
            throw mvsim::LoadError("cannot read: larger than " +
                                   std::to_string(max_stdin_size >> 20) + " MiB");
        text.append(buf, static_cast<std::size_t>(n));
    }
    // Files the description names are then found from the current folder.
    return mvsim::parse_machine(text, stdin_source, ".");
}

mvsim::Machine load(const std::string &file)
{
    if (file.empty())
        return mvsim::default_machine();
    if (file == "-")
        return load_stdin();
    return mvsim::load_machine_file(file);
}

// Where the printout goes and how its failure is told.
struct Destination {
    std::string name;  // "the output", or the -o file
    int fd = -1;       // the -o file, or -1 for standard output
};

int output_failed(const Destination &d, int err)
{
    return fail("cannot write " + d.name + (err != 0 ? std::string(": ") + std::strerror(err) : ""),
                exit_output);
}

// Ends a printout on its own stream: flushed, checked and closed.
int finish(Sink &out, const Destination &d)
{
    bool ok = out.flush();
    int err = out.error();
    errno = 0;
    if (std::fclose(out.file()) != 0 && ok) {
        ok = false;
        err = errno;
    }
    return ok ? exit_ok : output_failed(d, err);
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

// The loader's reason for the last failure; a symbol that is there but null
// leaves none.
std::string loader_reason()
{
    const char *e = dlerror();
    return e != nullptr ? e : "the symbol is null";
}

// Checks every slot the host calls; slot 15 is empty on this platform.
bool load_plugin(const std::string &path, Plugin &p, std::string &err)
{
    p.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (p.handle == nullptr) {
        err = "cannot load plug-in " + path + ": " + loader_reason();
        return false;
    }
    dlerror();
    p.vec = static_cast<machinevec_fn *>(dlsym(p.handle, "machinevec"));
    if (p.vec == nullptr) {
        err = path + ": no machinevec table: " + loader_reason();
        return false;
    }
    for (int s = 1; s <= MACHINEVEC_SLOTS; ++s) {
        if (s != MV_EMPTY_15 && p.vec[s - 1] == nullptr) {
            err = path + ": machinevec slot " + std::to_string(s) + " is empty";
            return false;
        }
    }
    dlerror();
    p.device_dir_name = static_cast<const char **>(dlsym(p.handle, "device_dir_name"));
    if (p.device_dir_name == nullptr) {
        err = path + ": no device_dir_name: " + loader_reason();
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

}  // namespace

int finish_stdout()
{
    static const Destination out{"the output", -1};
    Sink s(stdout);
    return finish(s, out);
}

int run(const Options &opts)
{
    mvsim::Machine machine;
    const std::string source = opts.machine_file.empty() ? "(default)"
                               : opts.machine_file == "-" ? stdin_source
                                                          : opts.machine_file;
    try {
        machine = load(opts.machine_file);
    } catch (const mvsim::LoadError &e) {
        std::fprintf(stderr, "cfgreader: %s: %s\n", source.c_str(), e.what());
        return exit_usage;
    }
    // The embedded picture table is parsed only for a picture.
    const PictureTable *pictures = opts.mode == Mode::svg ? &default_pictures() : nullptr;
    PictureTable own_pictures;
    if (opts.mode == Mode::svg && !opts.pictures_file.empty()) {
        std::ifstream in(opts.pictures_file, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        try {
            if (!in)
                throw TableError("cannot read the file");
            own_pictures = load_pictures(text.str());
        } catch (const TableError &e) {
            std::fprintf(stderr, "cfgreader: %s: %s\n", opts.pictures_file.c_str(), e.what());
            return exit_usage;
        }
        pictures = &own_pictures;
    }
    mvsim::set_current(std::move(machine));
    const mvsim::Machine &m = mvsim::current();
    // A plug-in that ends the run through do_exit leaves the host's trees,
    // tables and texts behind, and the machine: they are released at exit.
    // The reset first brings every store of the host into being, so that
    // none is destroyed before the handler runs.
    cfghost::reset();
    std::atexit(release_run);

    // The output file is made once the description is known to be good and
    // before anything runs, so that a run whose printout could not be kept
    // does not start.  A run that fails later leaves what was written so far.
    Destination dest{"the output", -1};
    if (!opts.output_file.empty()) {
        dest.name = opts.output_file;
        dest.fd = ::open(opts.output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (dest.fd < 0)
            return output_failed(dest, errno);
    }

    try {
        make_run_root(m);
    } catch (const std::exception &e) {
        return fail(e.what());
    }

    Plugin p;
    std::string err;
    if (!load_plugin(opts.plugin_path.empty() ? default_plugin_path() : opts.plugin_path, p, err))
        return fail(err, exit_plugin);

    // While a document (JSON, SVG) is written, the plug-in's printouts go to
    // standard error; the other printouts are the plug-in's own and the
    // host's together, so an output file takes the place of standard output.
    std::FILE *out = stdout;
    std::fflush(stdout);
    if (opts.mode == Mode::json || opts.mode == Mode::svg) {
        int fd = dest.fd >= 0 ? dest.fd : dup(STDOUT_FILENO);
        if (fd < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0 || (out = fdopen(fd, "w")) == nullptr)
            return fail("cannot set up standard output");
    } else if (dest.fd >= 0) {
        if (dup2(dest.fd, STDOUT_FILENO) < 0)
            return output_failed(dest, errno);
        ::close(dest.fd);
    }
    Sink sink(out);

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
        show_prom(p, sink);
        cfghost::reset();
        return finish(sink, dest);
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
    // The test suites have the finished tree's shape checked after every pass.
    if (const char *check = std::getenv("MV_CHECK_TREE"); check != nullptr && *check == '1') {
        std::vector<std::string> faults = cfghost::tree_faults(rootp_cur);
        for (const std::string &f : faults)
            std::fprintf(stderr, "cfgreader: tree check: %s\n", f.c_str());
        if (!faults.empty())
            return exit_failure;
    }

    Result r{platform, banner_name, sys_clock_freq, board_list, rootp_cur};
    if (opts.mode == Mode::json) {
        print_json(sink, r);
    } else if (opts.mode == Mode::brief) {
        print_short(sink, r);
    } else if (opts.mode == Mode::svg) {
        print_svg(out, platform, rootp_cur, *pictures);
        sink.note_stdio();
    } else {
        print_text(sink, r);
    }
    int status = finish(sink, dest);
    // What the plug-in printed while a document was written went to standard
    // error; only the printout's own stream decides the status.
    if (out != stdout)
        std::fflush(stdout);
    // The plug-in stays loaded: its module state is released with the process.
    cfghost::reset();
    return status;
}

}  // namespace cfgreader
