// SPDX-License-Identifier: MIT
// The platform root of a run, the descriptors the run needs, and the signals that end it.
#include "session/run_root.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include "host_setup.h"
#include "options.h"
#include "output/status.h"
#include "toolbox/signals_blocked.h"

namespace cfgreader {

namespace {

// The platform root lives until the process ends, also when the plug-in
// ends it through do_exit: it is removed by an exit handler.
std::unique_ptr<mvsim::PlatformRoot> the_root;

// Signals that end a run.  From before the platform root exists until it is
// gone they are either blocked or handled by remove_root_and_die.  Faults are
// left to the default action and to the sanitizers.  SIGPIPE is not among
// them: it is ignored, so that a closed pipe shows as EPIPE on the write and
// ends the run with exit_output like any other output that cannot be written;
// SIGXFSZ likewise, so that a file-size limit shows as EFBIG.
constexpr int ending_signals[] = {SIGABRT, SIGINT, SIGTERM, SIGHUP, SIGQUIT};

sigset_t ending_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : ending_signals)
        sigaddset(&set, sig);
    return set;
}

// Holds the ending signals back for a scope.
class EndingsBlocked : public toolbox::SignalsBlocked {
  public:
    EndingsBlocked() : SignalsBlocked(ending_set()) {}
};

// Async-signal-safe only: the root is removed through its descriptor with
// system calls alone, and then the signal takes its default course.
void remove_root_and_die(int sig)
{
    int saved_errno = errno;
    mvsim::remove_platform_root_now();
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
}

// Removes the root, if there is one still; false after one line on
// standard error.
bool remove_root()
{
    EndingsBlocked blocked;
    if (!the_root)
        return true;
    const std::string why = the_root->remove();
    the_root.reset();
    if (why.empty())
        return true;
    std::fprintf(stderr, "cfgreader: %s\n", why.c_str());
    return false;
}

// Runs at exit (do_exit, or a return from main that did not pass through
// end_run) before the static objects are destroyed.
void remove_root_at_exit()
{
    remove_root();
}

void release_run()
{
    cfghost::reset();
    mvsim::clear_current();
}

// How many descriptors the run that opts asks for holds open at most at
// once, besides those the process started with.
int run_descriptors(const Options &opts)
{
    // The platform root's folder, and the two its remover holds from the
    // start, for the whole run.
    int n = 3;
    // Making or rebuilding the root holds a folder and one inside it at a
    // time; a pass holds the device folder's listing and the folder to
    // change back to, else one file or library at a time; between the
    // states of a changing domain, a description is read one file at a time.
    n += 2;
    // --diff: a description side runs in a process of its own (see
    // plan_descriptors) and prints a document to its pipe.
    if (!opts.diff_sides.empty())
        return n + 2;
    // The printout's stream: the -o file, or for a document a descriptor of
    // standard output (which then carries the plug-in's lines to standard
    // error).  Without a document the -o file is held until the root is
    // made, then moved onto standard output.
    const bool document =
        !opts.diff_sides.empty() || (opts.mode != Mode::text && opts.mode != Mode::prom);
    if (document || (!opts.output_file.empty() && opts.output_file != "-"))
        n += 1;
    // --watch: its signal descriptor and its inotify descriptor.
    if (opts.watch)
        n += 2;
    // --png: the renderer's libraries load on a thread of their own, one
    // file at a time, while the run goes on.
    if (opts.mode == Mode::png)
        n += 1;
    return n;
}

// Descriptors open below limit; the limit itself when not one more can be
// opened.
long open_descriptors(long limit)
{
    DIR *d = opendir("/proc/self/fd");
    if (d == nullptr)
        return errno == EMFILE || errno == ENFILE ? limit : 0;
    long n = 0;
    while (const dirent *e = readdir(d)) {
        char *end = nullptr;
        const long fd = std::strtol(e->d_name, &end, 10);
        if (end != e->d_name && *end == '\0' && fd < limit && fd != dirfd(d))
            ++n;
    }
    closedir(d);
    return n;
}

// What plan_descriptors found: the limit, and what the run needs below it.
struct DescriptorPlan {
    bool planned = false;
    long limit = 0;
    long needed = 0;
};
DescriptorPlan plan;

// Empty when the limit leaves the run what it needs.
std::string descriptor_shortage()
{
    if (!plan.planned || plan.needed <= plan.limit)
        return {};
    return "too few file descriptors for the run: it needs " + std::to_string(plan.needed) +
           " open at once, and the limit is " + std::to_string(plan.limit) + " (ulimit -n)";
}

}  // namespace

bool descriptors_suffice()
{
    const std::string why = descriptor_shortage();
    return why.empty() || (fail(why), false);
}

void plan_descriptors(const Options &opts)
{
    rlimit r{};
    if (getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == RLIM_INFINITY ||
        r.rlim_cur > static_cast<rlim_t>(INT_MAX))
        return;
    plan.limit = static_cast<long>(r.rlim_cur);
    const long open = open_descriptors(plan.limit);
    plan.needed = open + run_descriptors(opts);
    if (!opts.diff_sides.empty()) {
        // A side's process keeps the standard streams and its printout's
        // pipe alone; this program meanwhile holds the output file, both
        // printouts' pipes and the second side's standard error.
        plan.needed = std::max(open + 4, long{STDERR_FILENO + 1 + run_descriptors(opts)});
    }
    plan.planned = true;
}

void set_signal_dispositions()
{
    EndingsBlocked blocked;
    handle_ending_signals();
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
}

void make_run_root(const mvsim::Machine &m)
{
    if (std::string why = descriptor_shortage(); !why.empty())
        throw std::runtime_error(why);
    EndingsBlocked blocked;
    the_root = std::make_unique<mvsim::PlatformRoot>(m);
    std::atexit(remove_root_at_exit);
}

int end_run(int status)
{
    if (!remove_root() && status == exit_ok)
        return exit_failure;
    return status;
}

mvsim::PlatformRoot &run_root()
{
    return *the_root;
}

void set_run_machine(mvsim::Machine m)
{
    mvsim::set_current(std::move(m));
    // The reset first brings every store of the host into being, so that
    // none is destroyed before the handler runs.
    cfghost::reset();
    std::atexit(release_run);
}

}  // namespace cfgreader
