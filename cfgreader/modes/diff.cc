// SPDX-License-Identifier: MIT
// --diff A B: the finished trees of two sides compared.  A side is a saved
// --json printout read back, or a machine description run fresh: in a
// process of its own, forked from this one before anything of the plug-in
// ran, whose --json printout of its finished tree is read back as a saved
// one.  So a side is whatever its fresh run prints, and two descriptions
// compare as their saved printouts do.  Both sides are read before anything
// runs; two description sides run side by side, and what they say comes
// side after side, as if one ran after the other.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "modes/modes.h"
#include "output/diff_printouts.h"
#include "output/printouts.h"
#include "output/status.h"
#include "page/page.h"
#include "session/load.h"
#include "session/refresh.h"
#include "session/run_root.h"
#include "tree/saved_tree.h"
#include "tree/tree_diff.h"

namespace cfgreader {

namespace {

struct Side {
    std::string name;
    std::optional<mvsim::Machine> machine;  // a description, to be run
    OwnedTree tree;                         // its finished tree, or the saved one
    bool keep_text = false;                 // a page needs the rest of its printout
    std::string text;                       // the printout, when kept
};

// False after the one line "cfgreader: SOURCE: WHAT".
bool read_side(const std::string &file, Side &side)
{
    side.name = file;
    try {
        std::string text = read_input(file);
        if (is_saved_output(text)) {
            side.tree = read_saved_tree(text);
            if (side.keep_text)
                side.text = std::move(text);
        } else {
            side.machine = parse_description(std::move(text), file);
        }
        return true;
    } catch (const std::exception &e) {
        fail(source_name(file) + ": " + e.what());
        return false;
    }
}

// Statuses 0 and 1 say whether the trees differ; any other trouble is 2 or
// the side's own status above it.
int trouble(int status)
{
    return status > exit_usage ? status : exit_usage;
}

// The fresh run of a side, in the forked process: what cfgreader --machine
// SIDE --json does, its printout written to fd.  Returns the status the
// process ends with.
int run_side(const Options &opts, const std::string &name, mvsim::Machine m, int fd, pid_t parent)
{
    // A side left running when this program ends would keep its platform
    // root until it finished: it ends with the program.
    if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent)
        return exit_failure;
    Session session(std::move(m));
    int status = session.open(plugin_of(opts));
    if (status != exit_ok)
        return status;
    Destination printout;
    printout.name = "the printout of the side's run";
    printout.fd = fd;
    std::FILE *out = route_output(true, printout, status);
    if (out == nullptr)
        return status;
    if (!session.run_pass())
        return exit_failure;
    // The compact form: the same document in half the bytes.
    Sink sink(out);
    print_json_line(sink, session.shown(), StateKeys{name, session.changed()});
    status = finish(sink, printout);
    std::fflush(stdout);
    return status;
}

// A side that a signal ended ends this program the same way, as its fresh
// run would have ended.
int end_as(int sig)
{
    std::fflush(nullptr);
    signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    return 128 + sig;
}

// A description side's fresh run, in its process.
struct Fresh {
    Side *side = nullptr;
    pid_t pid = -1;
    int out = -1;      // its printout, until it ends
    int err = -1;      // its standard error when held back, until it ends
    std::string text;  // the printout
    std::string held;  // the standard error held back
};

int cannot_run(int err)
{
    return fail(std::string("cannot run a side: ") + std::strerror(err));
}

// Forks the fresh run of f's side.  Its standard error is held back when
// hold_errors, so that what it says follows what the side before it said.
int start(const Options &opts, Fresh &f, bool hold_errors)
{
    int out[2], err[2] = {-1, -1};
    if (pipe2(out, O_CLOEXEC) != 0)
        return cannot_run(errno);
    if (hold_errors && pipe2(err, O_CLOEXEC) != 0) {
        const int e = errno;
        ::close(out[0]);
        ::close(out[1]);
        return cannot_run(e);
    }
    // Nothing buffered is written twice.
    std::fflush(nullptr);
    const pid_t parent = getpid();
    f.pid = fork();
    if (f.pid == 0) {
        if (hold_errors)
            dup2(err[1], STDERR_FILENO);
        // The side's run keeps its printout's pipe and the standard streams
        // alone: the output file and the pipes of the other side stay with
        // this program, so that a side needs what a fresh run needs.
        const int printout = dup2(out[1], STDERR_FILENO + 1);
        if (printout < 0)
            std::_Exit(exit_failure);
        close_range(printout + 1, ~0u, 0);
        // The run's exit handlers remove its platform root.
        std::exit(
            end_run(run_side(opts, f.side->name, std::move(*f.side->machine), printout, parent)));
    }
    const int e = errno;
    ::close(out[1]);
    if (hold_errors)
        ::close(err[1]);
    if (f.pid < 0) {
        ::close(out[0]);
        if (hold_errors)
            ::close(err[0]);
        return cannot_run(e);
    }
    f.out = out[0];
    f.err = err[0];
    f.side->machine.reset();
    return exit_ok;
}

// Reads what the runs write until the printout of runs[first] has ended and,
// when its standard error is held back, that too.
void read_until_done(std::vector<Fresh> &runs, std::size_t first)
{
    char buf[65536];
    for (;;) {
        std::vector<pollfd> fds;
        std::vector<std::pair<int *, std::string *>> into;
        for (std::size_t i = first; i < runs.size(); ++i)
            for (auto [fd, text] :
                 {std::pair{&runs[i].out, &runs[i].text}, std::pair{&runs[i].err, &runs[i].held}})
                if (*fd >= 0) {
                    fds.push_back({*fd, POLLIN, 0});
                    into.emplace_back(fd, text);
                }
        if (runs[first].out < 0 && runs[first].err < 0)
            return;
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].revents == 0)
                continue;
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (n <= 0) {
                ::close(*into[i].first);
                *into[i].first = -1;
            } else {
                into[i].second->append(buf, static_cast<std::size_t>(n));
            }
        }
    }
}

int wait_for(pid_t pid)
{
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return st;
}

// The runs from runs[from] on do not count once a side before them failed:
// they are ended, and what they said is dropped, as if they had never
// started.
void stop_from(std::vector<Fresh> &runs, std::size_t from)
{
    for (std::size_t i = from; i < runs.size(); ++i) {
        kill(runs[i].pid, SIGTERM);
        for (int *fd : {&runs[i].out, &runs[i].err})
            if (*fd >= 0)
                ::close(*fd);
        wait_for(runs[i].pid);
    }
}

// The finished tree of runs[i], once its printout has ended: exit_ok, or
// the status its run ended with (after its own lines).
int finish_run(std::vector<Fresh> &runs, std::size_t i)
{
    Fresh &f = runs[i];
    // Read while the run removes its platform root; its status decides.
    std::optional<std::string> unread;
    try {
        f.side->tree = read_saved_tree(f.text);
    } catch (const SavedError &e) {
        unread = e.what();
    }
    const int st = wait_for(f.pid);
    std::fputs(f.held.c_str(), stderr);
    int status = exit_ok;
    if (WIFSIGNALED(st)) {
        stop_from(runs, i + 1);
        return end_as(WTERMSIG(st));
    }
    if (WEXITSTATUS(st) != exit_ok)
        status = WEXITSTATUS(st);
    // A plug-in that ended the run with status 0 left no tree.
    else if (f.text.empty())
        status = fail(source_name(f.side->name) + ": the run ended before its tree was printed");
    else if (unread)
        status = fail(source_name(f.side->name) +
                      ": the printout of its run does not read back: " + *unread);
    if (status != exit_ok)
        stop_from(runs, i + 1);
    else if (f.side->keep_text)
        f.side->text = std::move(f.text);
    return status;
}

// The description sides run fresh, side by side, and their trees read back.
// What they say on standard error comes side after side, and the first side
// whose run fails decides, as if they ran one after the other.
int run_fresh(const Options &opts, Side &a, Side &b)
{
    std::vector<Fresh> runs;
    for (Side *s : {&a, &b})
        if (s->machine) {
            runs.emplace_back();
            runs.back().side = s;
        }
    for (std::size_t i = 0; i < runs.size(); ++i)
        if (const int status = start(opts, runs[i], i > 0); status != exit_ok) {
            runs.resize(i);
            stop_from(runs, 0);
            return status;
        }
    for (std::size_t i = 0; i < runs.size(); ++i) {
        read_until_done(runs, i);
        if (const int status = finish_run(runs, i); status != exit_ok)
            return status;
    }
    return exit_ok;
}

// The page of the later side with the changes marked.  The later side's
// domain is its saved printout's: its head, and its tree read back.
void print_page_of_changes(Sink &sink, const Options &opts, Side &a, Side &b, const Shown &shown_b,
                           const std::vector<Change> &changes, const PictureTable &pictures)
{
    SavedHead head;
    try {
        head = read_saved_head(b.text);
    } catch (const SavedError &) {
        // It read back as a tree a moment ago: a head it lacks is no head.
    }
    b.text.clear();
    std::vector<board_rec> boards(head.boards.size());
    std::vector<std::string> type_names(head.boards.size());
    for (std::size_t i = 0; i < boards.size(); ++i) {
        const SavedHead::Board &h = head.boards[i];
        boards[i].br_num = h.num;
        boards[i].br_type = h.type;
        if (h.type_name) {
            type_names[i] = *h.type_name;
            boards[i].br_type_name = type_names[i].data();
        }
        boards[i].br_next = i + 1 < boards.size() ? &boards[i + 1] : nullptr;
    }
    auto text = [](const std::optional<std::string> &t) { return t ? t->c_str() : nullptr; };
    const Result r{text(head.platform), text(head.banner), text(head.clock),
                   boards.empty() ? nullptr : boards.data(), b.tree.get()};
    DiffPage diff;
    diff.from = state_name(a.name);
    diff.to = state_name(b.name);
    diff.earlier = a.tree.get();
    diff.later = b.tree.get();
    diff.later_shown = &shown_b;
    diff.selection = &opts.selection;
    diff.changes = &changes;
    print_diff_page(sink, r, diff, pictures);
}

}  // namespace

int run_diff(const Options &opts)
{
    const bool page = opts.mode == Mode::html;
    Side a, b;
    b.keep_text = page;
    if (!read_side(opts.diff_sides[0], a) || !read_side(opts.diff_sides[1], b))
        return exit_usage;
    std::optional<PictureTable> own_pictures;
    const PictureTable *pictures = nullptr;
    if (page && !(pictures = load_picture_table(opts.pictures_file, own_pictures)))
        return exit_usage;
    // Nothing is written over a side or a file a side names.
    std::vector<Input> inputs;
    for (const Side *s : {&a, &b}) {
        if (s->machine)
            add_description_inputs(inputs, s->name, *s->machine);
        else if (s->name != "-")
            inputs.push_back({s->name, "a saved printout"});
    }
    if (!opts.pictures_file.empty())
        inputs.push_back({opts.pictures_file, "the picture table"});
    if (!output_spares_inputs(opts.output_file, inputs))
        return exit_usage;

    Destination dest;
    int status = exit_ok;
    if ((a.machine || b.machine) && !descriptors_suffice())
        return trouble(exit_failure);
    if (!open_destination(opts.output_file, dest, status))
        return trouble(status);
    if (refused_terminal(opts, dest, status))
        return trouble(status);
    if (a.machine || b.machine) {
        // Loaded once, as each fresh run loads it before its first pass: the
        // sides' processes find it loaded and untouched.
        Plugin plugin;
        std::string err;
        if (!load_plugin(plugin_of(opts), plugin, err))
            return fail(err, exit_plugin);
    }
    if ((status = run_fresh(opts, a, b)) != exit_ok)
        return trouble(status);
    std::FILE *out = route_output(true, dest, status);
    if (out == nullptr)
        return trouble(status);

    Sink sink(out);
    const Shown shown_a = shown_of(a.tree.get(), opts), shown_b = shown_of(b.tree.get(), opts);
    std::vector<Change> changes = diff_trees(a.tree.get(), b.tree.get(), shown_a, shown_b);
    if (page)
        print_page_of_changes(sink, opts, a, b, shown_b, changes, *pictures);
    else if (opts.mode == Mode::json)
        print_diff_json(sink, state_name(a.name), state_name(b.name), changes);
    else
        print_diff_text(sink, changes);
    status = finish(sink, dest);
    if (out != stdout)
        std::fflush(stdout);
    if (status != exit_ok)
        return trouble(status);
    return changes.empty() ? exit_ok : exit_failure;
}

}  // namespace cfgreader
