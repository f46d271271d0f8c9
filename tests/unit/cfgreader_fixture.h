/* SPDX-License-Identifier: MIT */
// cfgreader as a process, for the tests that run it: a scratch folder of
// the test's own (TMPDIR of every run), runs with their status and both
// streams, and runs the test steers through pipes.
#ifndef MVTEST_CFGREADER_FIXTURE_H
#define MVTEST_CFGREADER_FIXTURE_H

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mvtest.h"

extern char **environ;

namespace mvtest {

namespace fs = std::filesystem;

inline std::string slurp(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Exec {
    int status = -1;
    std::string out, err;
    long peak_kib = 0;  // the run's largest resident size
};

class CfgreaderTest : public ::testing::Test {
  protected:
    mvtest::TempDir dir_{"e2e"};
    const fs::path &tmp = dir_.path;
    fs::path run_dir;  // TMPDIR of the runs

    void SetUp() override
    {
        ASSERT_FALSE(tmp.empty());
        run_dir = tmp / "run";
        fs::create_directory(run_dir);
    }

    fs::path write_machine(const std::string &text, const std::string &name = "m.json")
    {
        std::ofstream(tmp / name) << text;
        return tmp / name;
    }

    // Runs cfgreader with TMPDIR inside the test's folder; input, when
    // given, is its standard input.
    Exec run(std::vector<std::string> args, const std::optional<std::string> &input = {})
    {
        args.insert(args.begin(), std::string(MV_CFGREADER));
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // Every run has the finished tree's shape checked.
        std::vector<std::string> env_s{"TMPDIR=" + run_dir.string(), "MV_CHECK_TREE=1"};
        for (char **e = environ; *e != nullptr; ++e)
            if (std::string_view(*e).substr(0, 7) != "TMPDIR=")
                env_s.emplace_back(*e);
        std::vector<char *> envp;
        for (auto &e : env_s)
            envp.push_back(e.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        std::string out = (tmp / "stdout").string(), err = (tmp / "stderr").string();
        std::string in = (tmp / "stdin").string();
        if (input) {
            std::ofstream(in, std::ios::binary) << *input;
            posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
        }
        posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid;
        Exec r;
        EXPECT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&fa);
        int st = 0;
        struct rusage used {};
        wait4(pid, &st, 0, &used);
        r.peak_kib = used.ru_maxrss;
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        r.out = slurp(out);
        r.err = slurp(err);
        return r;
    }

    nlohmann::ordered_json run_json(const fs::path &machine)
    {
        Exec r = run({"--json", "--machine", machine.string()});
        EXPECT_EQ(r.status, 0) << r.err;
        return nlohmann::ordered_json::parse(r.out);
    }

    bool run_root_empty() { return fs::is_empty(run_dir); }

    // A run that the test steers: standard input is a pipe the test writes
    // (in), standard error one it reads (err), standard output goes to out_fd;
    // in_child runs in the new process before the program starts.  The run
    // ends however the test ends: killed and reaped when the test leaves it
    // running (a failed assertion, an exception), killed by the kernel when
    // the test's process dies, and killed by its own alarm after
    // steered_limit seconds in any case.
    static constexpr unsigned steered_limit = 300;
    struct Steered {
        pid_t pid = -1;
        int in = -1, err = -1;

        std::string devices;  // what the plug-in was given for "/devices"

        Steered() = default;
        Steered(Steered &&o) noexcept { *this = std::move(o); }
        Steered &operator=(Steered &&o) noexcept
        {
            if (this != &o) {
                end();
                pid = std::exchange(o.pid, -1);
                in = std::exchange(o.in, -1);
                err = std::exchange(o.err, -1);
                devices = std::move(o.devices);
            }
            return *this;
        }
        ~Steered() { end(); }

        // Kills the run unless it was waited for.
        void end()
        {
            if (pid > 0) {
                ::kill(pid, SIGKILL);
                wait_status();
            }
        }

        // Reads standard error up to the plug-in's "waiting DEVICES" line.
        bool waiting()
        {
            std::string got;
            char c;
            while (::read(err, &c, 1) == 1) {
                if (c != '\n') {
                    got += c;
                } else if (got.rfind("waiting ", 0) == 0) {
                    devices = got.substr(8);
                    return true;
                } else {
                    got.clear();
                }
            }
            return false;
        }
        int wait_status()
        {
            int st = 0;
            while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
            }
            pid = -1;
            for (int *fd : {&in, &err})
                if (*fd >= 0)
                    ::close(std::exchange(*fd, -1));
            return st;
        }
    };

    Steered start(
        std::vector<std::string> args, int out_fd, const std::function<void()> &in_child = [] {})
    {
        args.insert(args.begin(), std::string(MV_CFGREADER));
        std::string tmpdir = run_dir.string();
        int in[2], err[2];
        EXPECT_EQ(pipe(in), 0);
        EXPECT_EQ(pipe(err), 0);
        Steered s;
        const pid_t test = getpid();
        s.pid = fork();
        if (s.pid == 0) {
            if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != test)
                _exit(127);
            alarm(steered_limit);
            dup2(in[0], STDIN_FILENO);
            dup2(out_fd, STDOUT_FILENO);
            dup2(err[1], STDERR_FILENO);
            for (int fd : {in[0], in[1], err[0], err[1]})
                ::close(fd);
            setenv("TMPDIR", tmpdir.c_str(), 1);
            // No core files from SIGQUIT.
            struct rlimit none {};
            setrlimit(RLIMIT_CORE, &none);
            in_child();
            std::vector<char *> argv;
            for (auto &a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        ::close(in[0]);
        ::close(err[1]);
        s.in = in[1];
        s.err = err[0];
        return s;
    }

    std::string wait_plugin() { return std::string(MV_BUILD_LIBDIR) + "/libmvtest_wait.so"; }
};

}  // namespace mvtest

#endif
