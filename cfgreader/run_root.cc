// SPDX-License-Identifier: MIT
#include "run_root.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "host_internal.h"
#include "options.h"
#include "signals_blocked.h"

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
class EndingsBlocked : public SignalsBlocked {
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

}  // namespace

void set_signal_dispositions()
{
    EndingsBlocked blocked;
    handle_ending_signals();
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
}

void make_run_root(const mvsim::Machine &m)
{
    {
        EndingsBlocked blocked;
        the_root = std::make_unique<mvsim::PlatformRoot>(m);
        std::atexit(remove_root_at_exit);
    }
    // The plug-in and the stand-ins take a missing file for an absent
    // device, so a pass that ran out of descriptors would print a wrong tree
    // as if it were whole.  A pass holds at most the document's stream, the
    // device folder's listing (two) and one file or library at a time; what
    // the loader opens comes on top.  Too few free refuses the run instead.
    constexpr int needed = 6;
    int held[needed];
    int got = 0;
    int err = 0;
    for (; got < needed; ++got)
        if ((held[got] = ::open("/", O_PATH | O_CLOEXEC)) < 0) {
            err = errno;
            break;
        }
    for (int i = 0; i < got; ++i)
        ::close(held[i]);
    if (got < needed)
        throw std::runtime_error("too few file descriptors left for the run (" +
                                 std::to_string(needed) + " needed): " + std::strerror(err));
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
