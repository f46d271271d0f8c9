#include "run_root.h"

#include <sys/wait.h>
#include <unistd.h>

#include <pthread.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <memory>

#include "host_internal.h"

namespace cfgreader {

namespace {

// The platform root lives until the process ends, also when the plug-in
// ends it through do_exit: it is removed by an exit handler.
std::unique_ptr<mvsim::PlatformRoot> the_root;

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
    the_root.reset();
}

void release_run()
{
    cfghost::reset();
    mvsim::clear_current();
}

}  // namespace

void make_run_root(const mvsim::Machine &m)
{
    EndingsBlocked blocked;
    handle_ending_signals();
    the_root = std::make_unique<mvsim::PlatformRoot>(m);
    root_storage = mvsim::platform_root_path();
    std::atexit(remove_root_at_exit);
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
