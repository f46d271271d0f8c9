// SPDX-License-Identifier: MIT
// cfgreader --watch as a user runs it: a description changed by a write in
// place, by an editor's rename, by a bad edit and a good one, a file it
// names changed, the file's folder made again, a link, a writer that keeps
// the file open, the board table of --short, the signals that refresh and
// end the watch and the signal mask it leaves its caller, and a watch that
// ends with the test that started it.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <tuple>

#include "cfgreader_fixture.h"
#include "domain_edits.h"
#include "modes/modes.h"
#include "options.h"
#include "output/status.h"

namespace {

using namespace mvtest;
using json = nlohmann::ordered_json;
namespace ed = mvtest::edits;
using namespace std::chrono_literals;

// Lines of a descriptor, each awaited for at most a while.
class LineReader {
  public:
    explicit LineReader(int fd) : fd_(fd) {}
    std::optional<std::string> next(std::chrono::milliseconds wait = 20s)
    {
        const auto until = std::chrono::steady_clock::now() + wait;
        for (;;) {
            if (std::size_t nl = buf_.find('\n'); nl != std::string::npos) {
                std::string line = buf_.substr(0, nl);
                buf_.erase(0, nl + 1);
                return line;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return std::nullopt;
            char chunk[65536];
            ssize_t n = ::read(fd_, chunk, sizeof chunk);
            if (n <= 0)
                return std::nullopt;
            buf_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // Lines up to the first that want takes, which it returns; none when no
    // such line comes for a while.  Lines before it are states on the way
    // (a refresh may read a file its writer has not finished).
    std::optional<std::string> until(const std::function<bool(const std::string &)> &want,
                                     std::chrono::milliseconds wait = 20s)
    {
        const auto until = std::chrono::steady_clock::now() + wait;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return std::nullopt;
            std::optional<std::string> line = next(left);
            if (!line || want(*line))
                return line;
        }
    }

  private:
    int fd_;
    std::string buf_;
};

class Watch : public CfgreaderTest {
  protected:
    Steered watch;
    int out = -1;

    void start_watch(
        const fs::path &file, std::vector<std::string> extra,
        const std::function<void()> &in_child = [] {})
    {
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        std::vector<std::string> args{"--watch", "--machine", file.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        watch = start(args, p[1], in_child);
        ::close(p[1]);
        out = p[0];
    }
    void TearDown() override
    {
        if (watch.pid > 0) {
            kill(watch.pid, SIGKILL);
            watch.wait_status();
        }
        if (out >= 0)
            ::close(out);
        CfgreaderTest::TearDown();
    }
    // Ends the watch with the signal; its exit status.
    int end_with(int sig)
    {
        kill(watch.pid, sig);
        int st = watch.wait_status();
        watch.pid = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    static void write_file(const fs::path &p, const std::string &text)
    {
        std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
    }
    // A save as editors make it: a new file renamed over the old one.
    static void save_by_rename(const fs::path &p, const std::string &text)
    {
        fs::path tmp = p;
        tmp += ".swp";
        write_file(tmp, text);
        fs::rename(tmp, p);
    }
};

json model(const std::string &name)
{
    return ed::model(MV_SOURCE_DIR, name);
}

const json &only_change(const json &diff)
{
    EXPECT_EQ(diff["changes"].size(), 1u) << diff.dump();
    return diff["changes"][0];
}

TEST_F(Watch, ChangesByWriteRenameBadEditAndHangUp)
{
    const json m = model("420");
    fs::path file = write_machine(m.dump(1));
    start_watch(file, {"--json"});
    LineReader lines(out), errors(watch.err);

    std::optional<std::string> first = lines.next();
    ASSERT_TRUE(first);
    json state = json::parse(*first);
    EXPECT_EQ(state["machine"], file.string());
    EXPECT_EQ(state["changed"], true);
    EXPECT_EQ(state["tree"]["name"], "system");

    // A write in place.
    write_file(file, ed::with_condition(m, 7, 2).dump(1));
    std::optional<std::string> line = lines.next();
    ASSERT_TRUE(line);
    json diff = json::parse(*line);
    EXPECT_EQ(diff["from"], file.string());
    EXPECT_EQ(diff["to"], file.string());
    EXPECT_EQ(only_change(diff)["path"], "/system/slot(7)/board(7)");
    EXPECT_EQ(only_change(diff)["new"], "FAILING");

    // A save by rename.
    save_by_rename(file, m.dump(1));
    ASSERT_TRUE(line = lines.next());
    EXPECT_EQ(only_change(json::parse(*line))["new"], "OK");

    // A bad edit leaves the state as it was; the good one after it is
    // compared with the state before the bad one.
    write_file(file, "{\"prom\": ");
    std::optional<std::string> err = errors.next();
    ASSERT_TRUE(err);
    EXPECT_EQ(err->rfind("cfgreader: " + file.string() + ": line 1, column ", 0), 0u) << *err;
    EXPECT_FALSE(lines.next(500ms));
    save_by_rename(file, ed::without_board(m, 9).dump(1));
    ASSERT_TRUE(line = lines.next());
    EXPECT_EQ(only_change(json::parse(*line))["path"], "/system/slot(9)");
    EXPECT_EQ(only_change(json::parse(*line))["op"], "remove");

    // A hang-up refreshes at once, here to the same state.
    kill(watch.pid, SIGHUP);
    ASSERT_TRUE(line = lines.next());
    EXPECT_TRUE(json::parse(*line)["changes"].empty()) << *line;

    EXPECT_EQ(end_with(SIGTERM), 0);
    EXPECT_TRUE(run_root_empty());
}

// The text form, and a change of the path-to-instance file that the
// description names.
TEST_F(Watch, AFileTheDescriptionNamesIsFollowedToo)
{
    json m = model("630");
    const std::string shifted = ed::pti_text(ed::with_instances_shifted(m, 1));
    write_file(tmp / "m.pti", ed::pti_text(m));
    m["path_to_inst"] = {{"file", "m.pti"}};
    fs::path file = write_machine(m.dump(1));
    start_watch(file, {});
    LineReader lines(out);
    // The first state is printed as a single run prints it.
    Exec single = run({"--machine", file.string()});
    std::string printed;
    while (printed.size() < single.out.size()) {
        std::optional<std::string> l = lines.next();
        ASSERT_TRUE(l) << printed;
        printed += *l + "\n";
    }
    EXPECT_EQ(printed, single.out);

    write_file(tmp / "m.pti", shifted);
    std::optional<std::string> head = lines.next();
    ASSERT_TRUE(head);
    EXPECT_EQ(*head, "== " + file.string());
    std::optional<std::string> change = lines.next();
    ASSERT_TRUE(change);
    EXPECT_EQ(change->rfind("~ /system/", 0), 0u) << *change;
    EXPECT_NE(change->find(": instance=\""), std::string::npos) << *change;

    EXPECT_EQ(end_with(SIGINT), 0);
    EXPECT_TRUE(run_root_empty());
}

// Under nohup a hang-up does nothing.
TEST_F(Watch, AHangUpIgnoredAtTheStartStaysIgnored)
{
    fs::path file = write_machine(model("210").dump(1));
    start_watch(file, {"--json"}, [] { signal(SIGHUP, SIG_IGN); });
    LineReader lines(out);
    ASSERT_TRUE(lines.next());
    kill(watch.pid, SIGHUP);
    EXPECT_FALSE(lines.next(500ms));
    EXPECT_EQ(end_with(SIGTERM), 0);
    EXPECT_TRUE(run_root_empty());
}

// A descriptor the test holds, as a program that rewrites a file in place
// keeps it open.
using HeldOpen = toolbox::unique_fd;

json changes_of(const std::string &line)
{
    json doc = json::parse(line, nullptr, false);
    return doc.is_object() && doc["changes"].is_array() ? doc["changes"] : json::array();
}

// Whether a --diff line shows board 7 of the 420 with this condition now.
bool shows_condition(const std::string &line, const std::string &condition)
{
    for (const json &c : changes_of(line))
        if (c["path"] == "/system/slot(7)/board(7)" && c["new"] == condition)
            return true;
    return false;
}

// Whether a --diff line shows the instances moved by shift.
bool shows_shift(const std::string &line, int shift)
{
    for (const json &c : changes_of(line))
        if (c["key"] == "instance" && c["old"].is_string() && c["new"].is_string() &&
            std::stoi(c["new"].get<std::string>()) - std::stoi(c["old"].get<std::string>()) ==
                shift)
            return true;
    return false;
}

// Where a followed file is kept: the path the command line or the
// description names, and the file its text is in.
struct Place {
    fs::path named, file;
};

// One way a followed file comes to hold a new text, with the place it is
// kept in (folders and links made, nothing written).  gone() waits until
// the watch has refreshed while the file was not there.
struct Edit {
    const char *what;
    std::function<Place(const fs::path &folder, const std::string &name)> place;
    std::function<void(Place &, const std::string &text, HeldOpen &,
                       const std::function<void()> &gone)>
        change;
};

void write_text(const fs::path &p, const std::string &text)
{
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

Place in_folder(const fs::path &folder, const std::string &name)
{
    fs::create_directory(folder / "d");
    return {folder / "d" / name, folder / "d" / name};
}

Place plain(const fs::path &folder, const std::string &name)
{
    return {folder / name, folder / name};
}

// The name is a link into another folder.
Place linked(const fs::path &folder, const std::string &name)
{
    fs::create_directory(folder / "one");
    fs::create_symlink(fs::path("one") / name, folder / name);
    return {folder / name, folder / "one" / name};
}

const Edit edits[] = {
    {"folder removed and made again", in_folder,
     [](Place &p, const std::string &text, HeldOpen &, const std::function<void()> &gone) {
         fs::remove_all(p.file.parent_path());
         gone();
         fs::create_directory(p.file.parent_path());
         write_text(p.file, text);
     }},
    {"folder moved away and made again", in_folder,
     [](Place &p, const std::string &text, HeldOpen &, const std::function<void()> &gone) {
         fs::path d = p.file.parent_path(), away = d;
         away += ".old";
         fs::rename(d, away);
         gone();
         fs::create_directory(d);
         write_text(p.file, text);
     }},
    {"link target edited", linked,
     [](Place &p, const std::string &text, HeldOpen &, const std::function<void()> &) {
         write_text(p.file, text);
     }},
    {"link pointed elsewhere", linked,
     [](Place &p, const std::string &text, HeldOpen &, const std::function<void()> &) {
         const fs::path folder = p.named.parent_path(), name = p.named.filename();
         fs::create_directory(folder / "two");
         write_text(folder / "two" / name, text);
         fs::path made = p.named;
         made += ".new";
         fs::create_symlink(fs::path("two") / name, made);
         fs::rename(made, p.named);
         p.file = folder / "two" / name;
     }},
    {"rewritten through a descriptor kept open", plain,
     [](Place &p, const std::string &text, HeldOpen &held, const std::function<void()> &) {
         held.reset(::open(p.file.c_str(), O_WRONLY | O_CLOEXEC));
         ASSERT_GE(held.get(), 0);
         ASSERT_EQ(pwrite(held.get(), text.data(), text.size(), 0),
                   static_cast<ssize_t>(text.size()));
         ASSERT_EQ(ftruncate(held.get(), static_cast<off_t>(text.size())), 0);
     }},
    {"truncated and written through a descriptor kept open", plain,
     [](Place &p, const std::string &text, HeldOpen &held, const std::function<void()> &) {
         held.reset(::open(p.file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
         ASSERT_GE(held.get(), 0);
         ASSERT_EQ(::write(held.get(), text.data(), text.size()),
                   static_cast<ssize_t>(text.size()));
     }},
};

void PrintTo(const Edit &e, std::ostream *os)
{
    *os << e.what;
}

enum class Followed { description, side_file };

class Follows : public Watch, public ::testing::WithParamInterface<std::tuple<Edit, Followed>> {};

// The watch follows the file the user means, the description or the file
// it names, however it is reached and written: every edit is seen, and so
// is the next one.
TEST_P(Follows, EveryEditAndTheNext)
{
    const auto &[edit, followed] = GetParam();
    const bool side = followed == Followed::side_file;
    Place place = edit.place(tmp, side ? "m.pti" : "m.json");
    std::string before, after;
    fs::path file;
    if (side) {
        json m = model("630");
        before = ed::pti_text(m);
        after = ed::pti_text(ed::with_instances_shifted(m, 1));
        write_text(place.file, before);
        m["path_to_inst"] = {{"file", place.named.string()}};
        file = write_machine(m.dump(1), "description.json");
    } else {
        const json m = model("420");
        before = m.dump(1);
        after = ed::with_condition(m, 7, 2).dump(1);
        write_text(place.file, before);
        file = place.named;
    }
    auto shows = [side](bool forth) {
        return [side, forth](const std::string &line) {
            return side ? shows_shift(line, forth ? 1 : -1)
                        : shows_condition(line, forth ? "FAILING" : "OK");
        };
    };
    start_watch(file, {"--json"});
    LineReader lines(out), errors(watch.err);
    ASSERT_TRUE(lines.next());

    HeldOpen held;
    // The description cannot be loaded without the file: one line.
    auto gone = [&errors] {
        EXPECT_TRUE(errors.until([](const std::string &l) {
            return l.rfind("cfgreader: ", 0) == 0 && l.find("cannot read") != std::string::npos;
        }));
    };
    edit.change(place, after, held, gone);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(lines.until(shows(true))) << "the edit is not seen";
    write_text(place.file, before);
    EXPECT_TRUE(lines.until(shows(false))) << "the edit after it is not seen";

    EXPECT_EQ(end_with(SIGTERM), 0);
    EXPECT_TRUE(run_root_empty());
}

INSTANTIATE_TEST_SUITE_P(
    Watch, Follows,
    ::testing::Combine(::testing::ValuesIn(edits),
                       ::testing::Values(Followed::description, Followed::side_file)),
    [](const ::testing::TestParamInfo<std::tuple<Edit, Followed>> &info) {
        return mvtest::name_of(std::get<0>(info.param).what) +
               (std::get<1>(info.param) == Followed::side_file ? "_SideFile" : "_Description");
    });

// Events for other names of the folder are no change: another description,
// an editor's backup and swap files, a name the followed one begins.
TEST_F(Watch, WritesToOtherFilesOfTheFolderPrintNothing)
{
    const json m = model("420");
    fs::path file = write_machine(m.dump(1));
    start_watch(file, {"--json"});
    LineReader lines(out);
    ASSERT_TRUE(lines.next());

    write_text(tmp / "other.json", m.dump(1));
    write_text(tmp / "m.json~", m.dump(1));
    write_text(tmp / "m.jso", m.dump(1));
    write_text(tmp / ".m.json.swp", "swap");
    fs::remove(tmp / ".m.json.swp");
    {
        HeldOpen held;
        held.reset(::open((tmp / "other.json").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
        ASSERT_EQ(::write(held.get(), " ", 1), 1);
    }
    EXPECT_FALSE(lines.next(500ms));
    // The next line is the change of the followed file, and nothing before it.
    write_text(file, ed::with_condition(m, 7, 2).dump(1));
    std::optional<std::string> line = lines.next();
    ASSERT_TRUE(line);
    EXPECT_EQ(only_change(json::parse(*line))["new"], "FAILING");
}

// A file written again and again is never quiet for long: the refresh comes
// once the burst has lasted its bound.
TEST_F(Watch, AFileRewrittenEvery50MillisecondsIsStillRefreshed)
{
    const json m = model("420");
    fs::path file = write_machine(m.dump(1));
    start_watch(file, {"--json"});
    LineReader lines(out);
    ASSERT_TRUE(lines.next());

    const std::string after = ed::with_condition(m, 7, 2).dump(1);
    {
        std::jthread writer([&file, &after](const std::stop_token &stop) {
            while (!stop.stop_requested()) {
                write_text(file, after);
                std::this_thread::sleep_for(50ms);
            }
        });
        EXPECT_TRUE(
            lines.until([](const std::string &l) { return shows_condition(l, "FAILING"); }));
    }
    EXPECT_EQ(end_with(SIGTERM), 0);
    EXPECT_TRUE(run_root_empty());
}

// An edit that names a file in another folder makes the watch follow that
// file, and no longer the one named before.
TEST_F(Watch, AFileThatALaterEditNamesInAnotherFolderIsFollowed)
{
    json m = model("630");
    const std::string original = ed::pti_text(m);
    const std::string shifted = ed::pti_text(ed::with_instances_shifted(m, 1));
    fs::create_directory(tmp / "a");
    fs::create_directory(tmp / "b");
    write_text(tmp / "a" / "m.pti", original);
    write_text(tmp / "b" / "m.pti", shifted);
    m["path_to_inst"] = {{"file", (tmp / "a" / "m.pti").string()}};
    fs::path file = write_machine(m.dump(1));
    start_watch(file, {"--json"});
    LineReader lines(out);
    ASSERT_TRUE(lines.next());

    m["path_to_inst"] = {{"file", (tmp / "b" / "m.pti").string()}};
    save_by_rename(file, m.dump(1));
    ASSERT_TRUE(lines.until([](const std::string &l) { return shows_shift(l, 1); }));
    write_text(tmp / "b" / "m.pti", original);
    EXPECT_TRUE(lines.until([](const std::string &l) { return shows_shift(l, -1); }));
    write_text(tmp / "a" / "m.pti", shifted);
    EXPECT_FALSE(lines.next(500ms));

    EXPECT_EQ(end_with(SIGTERM), 0);
    EXPECT_TRUE(run_root_empty());
}

// With --short the watch shows the board table: the first as a single run
// prints it, then under "== NAME" (escaped as every printed text) each one
// that differs from the table shown last.
TEST_F(Watch, ShortShowsTheBoardTableEachTimeItChanges)
{
    const json without = model("630-without-sb5"), with = model("630");
    const json instances = ed::with_instances_shifted(with, 1);
    const json failing = ed::with_condition(instances, 7, 2);
    auto table_of = [this](const json &m) {
        Exec r = run({"--short", "--machine", write_machine(m.dump(1), "single.json").string()});
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    };
    const std::string first = table_of(without), second = table_of(with), third = table_of(failing);
    ASSERT_EQ(table_of(instances), second);
    ASSERT_NE(second, third);
    // Lines up to the length of want.
    auto text = [](LineReader &lines, const std::string &want) {
        std::string got;
        while (got.size() < want.size()) {
            std::optional<std::string> l = lines.next();
            if (!l)
                break;
            got += *l + "\n";
        }
        return got;
    };
    fs::path file = write_machine(without.dump(1), "w\"\\\x01.json");
    const std::string header = "== " + tmp.string() + "/w\\\"\\\\\\x01.json\n";
    start_watch(file, {"--short"});
    LineReader lines(out);
    EXPECT_EQ(text(lines, first), first);

    save_by_rename(file, with.dump(1));
    EXPECT_EQ(text(lines, header + second), header + second);
    // Other instances: another tree, the same table.
    save_by_rename(file, instances.dump(1));
    EXPECT_FALSE(lines.next(500ms));
    save_by_rename(file, failing.dump(1));
    EXPECT_EQ(text(lines, header + third), header + third);

    EXPECT_EQ(end_with(SIGTERM), 0);
    EXPECT_TRUE(run_root_empty());
}

// As a single --short run, the watch keeps the plug-in's printouts (here
// the listing of a domain without attachment points) off standard output.
TEST_F(Watch, ShortKeepsThePlugInsLinesOffStandardOutput)
{
    fs::path file = write_machine(R"({"sysinfo_platform": "QXAR,Tavo-Kell",
 "prom": {"name": "root", "props": {"banner-name": "Tavo Kell 420"}}})");
    start_watch(file, {"--short"});
    LineReader lines(out), errors(watch.err);
    std::optional<std::string> first = lines.next();
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, "BOARD  LABEL  TYPE  CONDITION  MEMORY  LEDS");
    EXPECT_TRUE(errors.until(
        [](const std::string &l) { return l == "Error while processing cfgadm data: ret = 2"; }));
    EXPECT_EQ(end_with(SIGTERM), 0);
    EXPECT_TRUE(run_root_empty());
}

// A test that ends without a word (killed, as a crash ends it) takes its
// watch with it: the watch is not left running after the test.
TEST_F(Watch, AWatchEndsWithTheTestThatStartedIt)
{
    fs::path file = write_machine(model("210").dump(1));
    // The watch's parent is gone once the test is: it comes to this process.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    struct Reaper {
        ~Reaper() { prctl(PR_SET_CHILD_SUBREAPER, 0); }
    } reaper;
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    const pid_t test = fork();
    ASSERT_GE(test, 0);
    if (test == 0) {
        ::close(p[0]);
        start_watch(file, {"--json"});
        LineReader lines(out);
        const pid_t started = lines.next() ? watch.pid : -1;
        if (::write(p[1], &started, sizeof started) == sizeof started)
            raise(SIGKILL);
        _exit(1);
    }
    ::close(p[1]);
    pid_t started = -1;
    const bool told = ::read(p[0], &started, sizeof started) == sizeof started;
    ::close(p[0]);
    int st = 0;
    ASSERT_EQ(waitpid(test, &st, 0), test);
    ASSERT_TRUE(told && started > 0) << "the watch did not start";
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL);

    const auto until = std::chrono::steady_clock::now() + 20s;
    pid_t ended = 0;
    while ((ended = waitpid(started, &st, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(10ms);
    if (ended == 0) {
        kill(started, SIGKILL);
        waitpid(started, &st, 0);
        FAIL() << "the watch was still running";
    }
    ASSERT_EQ(ended, started);
    EXPECT_TRUE(WIFSIGNALED(st)) << st;
}

// Two signals that end the watch, come at once, end it once, with status 0:
// the second does not end the program after the watch has returned.
TEST_F(Watch, TwoEndingSignalsAtOnceEndItOnce)
{
    fs::path file = write_machine(model("210").dump(1));
    start_watch(file, {"--short"});
    LineReader lines(out);
    ASSERT_TRUE(lines.next());
    // Both pending before the watch takes either: it is stopped until both
    // have come.
    ASSERT_EQ(kill(watch.pid, SIGSTOP), 0);
    kill(watch.pid, SIGINT);
    kill(watch.pid, SIGTERM);
    kill(watch.pid, SIGCONT);
    const int st = watch.wait_status();
    watch.pid = -1;
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    EXPECT_TRUE(run_root_empty());
}

// The watch holds its signals back while it runs only: once it returns, here
// because its description cannot be loaded, the caller's mask is as it was.
TEST_F(CfgreaderTest, AWatchLeavesTheSignalMaskAsItFoundIt)
{
    sigset_t before, after;
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, nullptr, &before), 0);
    cfgreader::Options opts;
    opts.watch = true;
    opts.machine_file = (tmp / "missing.json").string();
    testing::internal::CaptureStderr();
    const int status = cfgreader::run_watch(opts);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, cfgreader::exit_usage);
    EXPECT_NE(err.find("missing.json"), std::string::npos) << err;
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, nullptr, &after), 0);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        EXPECT_EQ(sigismember(&after, sig), sigismember(&before, sig)) << strsignal(sig);
}

}  // namespace
