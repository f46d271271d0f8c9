// SPDX-License-Identifier: MIT
// --watch: the state of a description, then, each time the description or a
// file it names changes, a refresh and the changes against the state before.
//
// One poll waits on two descriptors: an inotify descriptor watching the
// folders of those files (so that an editor's save by rename is seen like a
// write in place), and a signalfd for SIGHUP (refresh now), SIGINT and
// SIGTERM (end with status 0).  Those signals are blocked for the whole
// watch, so no handler runs and a signal that comes during a refresh is
// taken once it is done.  A burst of file events (an editor's write,
// rename and attribute change) makes one refresh, once the files have been
// quiet for a moment.
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "load.h"
#include "modes.h"
#include "output.h"
#include "refresh.h"
#include "tree_diff.h"

namespace cfgreader {

namespace {

using Clock = std::chrono::steady_clock;

// A refresh waits until the files have been quiet this long, but no longer
// than the second bound after the first event of a burst.
constexpr std::chrono::milliseconds quiet_for{100};
constexpr std::chrono::milliseconds burst_at_most{1000};

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

std::pair<std::string, std::string> split(const std::string &path)
{
    std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// The folders of the followed files and the names in them that matter.
class Watcher {
  public:
    Watcher() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
    int fd() const { return fd_.get(); }

    // Follows exactly these files from now on; false after one line when a
    // folder cannot be watched (the files followed before stay followed).
    bool follow(const std::vector<std::string> &files)
    {
        if (fd() < 0)
            return report("cannot watch files", errno);
        constexpr uint32_t events =
            IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE | IN_ATTRIB;
        std::map<std::string, int> folders;
        std::set<std::pair<int, std::string>> names;
        for (const std::string &f : files) {
            auto [folder, name] = split(f);
            auto it = folders.find(folder);
            if (it == folders.end()) {
                int wd = inotify_add_watch(fd(), folder.c_str(), events | IN_ONLYDIR);
                if (wd < 0)
                    return report("cannot watch " + folder, errno);
                it = folders.emplace(folder, wd).first;
            }
            names.emplace(it->second, name);
        }
        for (const auto &[folder, wd] : folders_)
            if (folders.count(folder) == 0 && !still_used(folders, wd))
                inotify_rm_watch(fd(), wd);
        folders_ = std::move(folders);
        names_ = std::move(names);
        return true;
    }

    // Reads what is pending: whether an event names a followed file (or the
    // kernel dropped events, which may have).
    bool changed()
    {
        alignas(inotify_event) char buf[16384];
        bool seen = false;
        for (;;) {
            ssize_t n = ::read(fd(), buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return seen;
            for (ssize_t at = 0; at < n;) {
                const auto *ev = reinterpret_cast<const inotify_event *>(buf + at);
                if ((ev->mask & IN_Q_OVERFLOW) != 0 ||
                    (ev->len > 0 && names_.count({ev->wd, ev->name}) != 0))
                    seen = true;
                at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
            }
        }
    }

  private:
    static bool still_used(const std::map<std::string, int> &folders, int wd)
    {
        for (const auto &[folder, w] : folders)
            if (w == wd)
                return true;
        return false;
    }
    static bool report(const std::string &what, int err)
    {
        fail(what + ": " + std::strerror(err));
        return false;
    }

    Fd fd_;
    std::map<std::string, int> folders_;
    std::set<std::pair<int, std::string>> names_;
};

class Watch {
  public:
    Watch(const Options &opts, Session &session, Sink &sink)
        : opts_(opts), session_(session), sink_(sink), name_(state_name(opts.machine_file))
    {
    }

    // The first state, printed as a run prints it (JSON: one line, as a
    // state of --then); false when it failed, with the status in status.
    bool first(int &status)
    {
        if (!session_.run_pass()) {
            status = exit_failure;
            return false;
        }
        Result r = session_.shown();
        previous_shown_ = shown_of(r.tree, opts_);
        if (opts_.mode == Mode::json)
            print_json_line(sink_, r, StateKeys{name_, session_.changed()}, previous_shown_);
        else
            print_text(sink_, r, previous_shown_);
        previous_ = session_.take_tree();
        return sink_.flush();
    }

    // A refresh from the description as it is now.  A description that
    // cannot be loaded leaves the state as it was, after one line; true
    // unless the run must end (status then says how).
    bool refresh(int &status)
    {
        std::optional<mvsim::Machine> m = load_description(opts_.machine_file);
        if (!m || !spares_output(*m))
            return true;
        // The line goes ahead of what the plug-in prints during the pass.
        const bool text = opts_.mode != Mode::json;
        if (text) {
            sink_.put("== " + escaped(name_) + "\n");
            sink_.flush();
        }
        if ((status = session_.advance(std::move(*m))) != exit_ok)
            return false;
        if (!session_.run_pass()) {
            status = exit_failure;
            return false;
        }
        OwnedTree now = session_.take_tree();
        Shown now_shown = shown_of(now.get(), opts_);
        std::vector<Change> changes =
            diff_trees(previous_.get(), now.get(), previous_shown_, now_shown);
        if (text)
            print_diff_text(sink_, changes);
        else
            print_diff_json(sink_, name_, name_, changes);
        previous_ = std::move(now);
        previous_shown_ = std::move(now_shown);
        return sink_.flush();
    }

    const std::vector<std::string> &files() const { return mvsim::current().input_files; }

    // Whether the -o file is none of the files m is read from; else one line.
    bool spares_output(const mvsim::Machine &m) const
    {
        std::vector<Input> inputs;
        add_description_inputs(inputs, opts_.machine_file, m);
        return output_spares_inputs(opts_.output_file, inputs);
    }

  private:
    const Options &opts_;
    Session &session_;
    Sink &sink_;
    std::string name_;
    OwnedTree previous_;
    Shown previous_shown_;  // what the selection shows of previous_
};

// The signals the watch takes through its descriptor.
sigset_t watch_signals(bool hangup)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    if (hangup)
        sigaddset(&set, SIGHUP);
    return set;
}

int wait_ms(std::optional<Clock::time_point> due)
{
    if (!due)
        return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*due - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

int run_watch(const Options &opts)
{
    // A hang-up ignored when the program started (nohup) stays ignored.
    struct sigaction hup {};
    const bool hangup = !(sigaction(SIGHUP, nullptr, &hup) == 0 && hup.sa_handler == SIG_IGN);
    const sigset_t signals = watch_signals(hangup);
    sigprocmask(SIG_BLOCK, &signals, nullptr);

    std::optional<mvsim::Machine> first = load_description(opts.machine_file);
    if (!first)
        return exit_usage;
    std::vector<Input> inputs;
    add_description_inputs(inputs, opts.machine_file, *first);
    if (!output_spares_inputs(opts.output_file, inputs))
        return exit_usage;
    Session session(std::move(*first));
    Destination dest;
    int status = exit_ok;
    std::FILE *out = session.start(opts, opts.mode == Mode::json, dest, status);
    if (out == nullptr)
        return status;
    Sink sink(out);
    auto ended = [&](int st) {
        int written = finish(sink, dest);
        if (out != stdout)
            std::fflush(stdout);
        return written != exit_ok ? written : st;
    };

    Fd sigfd(signalfd(-1, &signals, SFD_CLOEXEC));
    if (sigfd.get() < 0)
        return ended(fail(std::string("cannot take signals: ") + std::strerror(errno)));
    // Followed before the first state is printed: a change made once it is
    // seen is never missed.
    Watch watch(opts, session, sink);
    Watcher watcher;
    if (!watcher.follow(watch.files()))
        return ended(exit_failure);
    if (!watch.first(status))
        return ended(status);

    std::optional<Clock::time_point> due, burst_end;
    for (;;) {
        pollfd fds[2] = {{watcher.fd(), POLLIN, 0}, {sigfd.get(), POLLIN, 0}};
        int n = poll(fds, 2, wait_ms(due));
        if (n < 0 && errno != EINTR)
            return ended(fail(std::string("cannot wait for changes: ") + std::strerror(errno)));
        bool now = false;
        if (n > 0 && (fds[1].revents & POLLIN) != 0) {
            signalfd_siginfo si{};
            if (::read(sigfd.get(), &si, sizeof si) == static_cast<ssize_t>(sizeof si)) {
                if (si.ssi_signo != SIGHUP)
                    return ended(exit_ok);
                now = true;
            }
        }
        if (n > 0 && (fds[0].revents & POLLIN) != 0 && watcher.changed()) {
            const Clock::time_point t = Clock::now();
            if (!burst_end)
                burst_end = t + burst_at_most;
            due = std::min(t + quiet_for, *burst_end);
        }
        if (!now && !(due && Clock::now() >= *due))
            continue;
        due.reset();
        burst_end.reset();
        if (!watch.refresh(status))
            return ended(status);
        // The files a description names may change with it.
        watcher.follow(watch.files());
    }
}

}  // namespace cfgreader
