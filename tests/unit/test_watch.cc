// SPDX-License-Identifier: MIT
// cfgreader --watch as a user runs it: a description changed by a write in
// place, by an editor's rename, by a bad edit and a good one, a file it
// names changed, the signals that refresh and end the watch, and a watch
// that ends with the test that started it.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include "cfgreader_fixture.h"
#include "domain_edits.h"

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

}  // namespace
