// SPDX-License-Identifier: MIT
// --watch: the state of a description, then, each time the description or a
// file it names changes, a refresh and the changes against the state before
// (with --short: the board table, when it changed).
//
// One poll waits on two descriptors: an inotify descriptor watching the
// folders of those files (so that an editor's save by rename is seen like a
// write in place), and a signalfd for SIGHUP (refresh now), SIGINT and
// SIGTERM (end with status 0).  Those signals are blocked for the whole
// watch, so no handler runs and a signal that comes during a refresh is
// taken once it is done.  A burst of file events (an editor's write,
// rename and attribute change, or the writes of a program that keeps the
// file open) makes one refresh, once the files have been quiet for a
// moment.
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
#include <tuple>
#include <utility>
#include <vector>

#include "modes/modes.h"
#include "output/diff_printouts.h"
#include "output/printouts.h"
#include "output/status.h"
#include "session/load.h"
#include "session/refresh.h"
#include "toolbox/signals_blocked.h"
#include "toolbox/unique_fd.h"
#include "tree/tree_diff.h"

namespace cfgreader {

namespace {

using Clock = std::chrono::steady_clock;

// A refresh waits until the files have been quiet this long, but no longer
// than the second bound after the first event of a burst.
constexpr std::chrono::milliseconds quiet_for{100};
constexpr std::chrono::milliseconds burst_at_most{1000};

std::pair<std::string, std::string> split(const std::string &path)
{
    std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// As many links in a row as the system follows in a path.
constexpr int max_links = 40;

// The folders and names a file is reached through: its own, and where it is
// a link, those of its target, and so on: an edit of the target is seen as
// well as a link made to point elsewhere.
std::vector<std::pair<std::string, std::string>> places_of(const std::string &file)
{
    std::vector<std::pair<std::string, std::string>> places;
    std::string path = file;
    for (int hop = 0; hop <= max_links; ++hop) {
        auto [folder, name] = split(path);
        places.emplace_back(folder, name);
        char target[4096];
        ssize_t n = ::readlink(path.c_str(), target, sizeof target);
        if (n <= 0 || static_cast<std::size_t>(n) == sizeof target)
            break;
        const std::string to(target, static_cast<std::size_t>(n));
        path = to.front() == '/' ? to : folder + "/" + to;
    }
    return places;
}

// The folders of the followed files and the names in them that matter.
class Watcher {
  public:
    Watcher() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), init_error_(errno) {}
    int fd() const { return fd_.get(); }

    // Follows exactly these files from now on, as their paths reach them
    // now; false after one line when a folder cannot be watched (what was
    // followed before then stays followed too).
    bool follow(const std::vector<std::string> &files)
    {
        if (fd() < 0)
            return report("cannot watch files", init_error_);
        std::set<int> watches;
        std::set<std::pair<int, std::string>> names;
        bool armed = true;
        for (const std::string &f : files)
            for (auto &[folder, name] : places_of(f))
                armed = arm(std::move(folder), std::move(name), watches, names) && armed;
        if (armed) {
            for (int wd : watches_)
                if (watches.count(wd) == 0)
                    inotify_rm_watch(fd(), wd);
        } else {
            watches.insert(watches_.begin(), watches_.end());
            names.insert(names_.begin(), names_.end());
        }
        watches_ = std::move(watches);
        names_ = std::move(names);
        files_ = files;
        return armed;
    }

    // Reads what is pending: whether an event may have changed a followed
    // file (one names it, a watched folder went or moved, or the kernel
    // dropped events).  Then the files are followed again, to what their
    // paths reach now: a folder made again, a link's new target.
    bool changed()
    {
        alignas(inotify_event) char buf[16384];
        bool seen = false;
        for (;;) {
            ssize_t n = ::read(fd(), buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            for (ssize_t at = 0; at < n;) {
                const auto *ev = reinterpret_cast<const inotify_event *>(buf + at);
                seen = counts(*ev) || seen;
                at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
            }
        }
        if (seen)
            follow(files_);
        return seen;
    }

  private:
    // A write in place is seen as it happens (IN_MODIFY), not only when the
    // writer closes the file: a program may keep it open.
    static constexpr uint32_t events = IN_CLOSE_WRITE | IN_MODIFY | IN_MOVED_TO | IN_MOVED_FROM |
                                       IN_CREATE | IN_DELETE | IN_ATTRIB | IN_DELETE_SELF |
                                       IN_MOVE_SELF;

    // Watches folder for name.  Where the folder is not there (removed, or
    // moved away), the nearest folder above it that is, for the name that
    // leads down to it: once that is made, the watch moves down again.
    bool arm(std::string folder, std::string name, std::set<int> &watches,
             std::set<std::pair<int, std::string>> &names)
    {
        for (;;) {
            int wd = inotify_add_watch(fd(), folder.c_str(), events | IN_ONLYDIR);
            if (wd >= 0) {
                watches.insert(wd);
                names.emplace(wd, std::move(name));
                return true;
            }
            const int err = errno;
            if ((err != ENOENT && err != ENOTDIR) || folder == "/" || folder == ".")
                return report("cannot watch " + folder, err);
            std::tie(folder, name) = split(folder);
        }
    }
    bool counts(const inotify_event &ev) const
    {
        if ((ev.mask & IN_Q_OVERFLOW) != 0)
            return true;
        // The folder itself went or moved away (a watch this one removed
        // itself is no longer among them).
        if ((ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) != 0)
            return watches_.count(ev.wd) != 0;
        return ev.len > 0 && names_.count({ev.wd, ev.name}) != 0;
    }
    static bool report(const std::string &what, int err)
    {
        fail(what + ": " + std::strerror(err));
        return false;
    }

    toolbox::unique_fd fd_;
    int init_error_;
    std::vector<std::string> files_;
    std::set<int> watches_;
    std::set<std::pair<int, std::string>> names_;
};

class Watch {
  public:
    Watch(const Options &opts, Session &session, Sink &sink, Watcher &watcher)
        : opts_(opts), session_(session), sink_(sink), watcher_(watcher),
          name_(state_name(opts.machine_file))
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
        switch (opts_.mode) {
        case Mode::json:
            print_json_line(sink_, r, StateKeys{name_, session_.changed()}, previous_shown_);
            break;
        case Mode::brief:
            table_ = short_table(r, previous_shown_);
            sink_.put(table_);
            break;
        default:
            print_text(sink_, r, previous_shown_);
            break;
        }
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
        // Followed before the pass reads them and anything is printed: an
        // edit made once this state is seen is never missed, also of a file
        // that the description names only now.
        watcher_.follow(m->input_files);
        // The line goes ahead of what the plug-in prints during the pass.
        if (opts_.mode == Mode::text) {
            sink_.put("== " + escaped(name_) + "\n");
            sink_.flush();
        }
        if ((status = session_.advance(std::move(*m))) != exit_ok)
            return false;
        if (!session_.run_pass()) {
            status = exit_failure;
            return false;
        }
        // The board table is what --short shows of a state; a state whose
        // table is the one shown last adds nothing to it.
        std::string table;
        if (opts_.mode == Mode::brief) {
            Result r = session_.shown();
            table = short_table(r, shown_of(r.tree, opts_));
        }
        OwnedTree now = session_.take_tree();
        Shown now_shown = shown_of(now.get(), opts_);
        switch (opts_.mode) {
        case Mode::brief:
            if (table != table_) {
                sink_.put("== " + escaped(name_) + "\n" + table);
                table_ = std::move(table);
            }
            break;
        case Mode::json:
            print_diff_json(sink_, name_, name_,
                            diff_trees(previous_.get(), now.get(), previous_shown_, now_shown));
            break;
        default:
            print_diff_text(sink_,
                            diff_trees(previous_.get(), now.get(), previous_shown_, now_shown));
            break;
        }
        previous_ = std::move(now);
        previous_shown_ = std::move(now_shown);
        return sink_.flush();
    }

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
    Watcher &watcher_;
    std::string name_;
    OwnedTree previous_;
    Shown previous_shown_;  // what the selection shows of previous_
    std::string table_;     // with --short, the board table shown last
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

// The watch's signals that are still pending as it ends (one that came with
// the one that ended it, or during the end) were meant for the watch: taken
// before the mask that held them back goes, so that they do not end the
// program after the watch has ended it.
class PendingTaken {
  public:
    explicit PendingTaken(const sigset_t &set) : set_(set) {}
    PendingTaken(const PendingTaken &) = delete;
    PendingTaken &operator=(const PendingTaken &) = delete;
    ~PendingTaken()
    {
        const timespec now{};
        while (sigtimedwait(&set_, nullptr, &now) > 0) {
        }
    }

  private:
    sigset_t set_;
};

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
    // Held back for the whole watch, however it ends; then the caller's mask
    // is in force again.
    const toolbox::SignalsBlocked blocked(signals);
    const PendingTaken taken(signals);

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
    // As in a single run, the plug-in's printouts are part of the text
    // printout only.
    std::FILE *out = session.start(opts, opts.mode != Mode::text, dest, status);
    if (out == nullptr)
        return status;
    Sink sink(out);
    auto ended = [&](int st) {
        int written = finish(sink, dest);
        if (out != stdout)
            std::fflush(stdout);
        return written != exit_ok ? written : st;
    };

    const toolbox::unique_fd sigfd(signalfd(-1, &signals, SFD_CLOEXEC));
    if (sigfd.get() < 0)
        return ended(fail(std::string("cannot take signals: ") + std::strerror(errno)));
    // Followed before the first state is printed: a change made once it is
    // seen is never missed.
    Watcher watcher;
    Watch watch(opts, session, sink, watcher);
    if (!watcher.follow(mvsim::current().input_files))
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
    }
}

}  // namespace cfgreader
