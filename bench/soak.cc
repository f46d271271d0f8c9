// SPDX-License-Identifier: MIT
// The soak of a reader that runs for months: 1,000 refreshes in one process,
// alternating two states of the Tavo Kell 630 (the second with board 5
// hot-plugged and board 7 failed), timed against fresh runs of the same
// states taken in the same run, with the resident memory and the open
// descriptors after 10 and after 1,000 refreshes; and --diff of the two
// states against two fresh runs.  Prints the figures and the goals, and
// exits 1 when a goal is missed.
//   mvsoak [REFRESHES]
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "domain_edits.h"
#include "output/printouts.h"
#include "output/sink.h"
#include "output/status.h"
#include "scratch.h"
#include "session/load.h"
#include "session/refresh.h"
#include "spawn.h"

namespace {

using mvbench::run;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
namespace ed = mvtest::edits;

double ms_since(Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// The mean wall time of n runs of each command line in turn, in ms.
double mean_ms(const std::vector<std::vector<std::string>> &lines, int n, int want)
{
    const Clock::time_point t = Clock::now();
    for (int i = 0; i < n; ++i)
        for (const auto &args : lines)
            if (run(args) != want) {
                std::fprintf(stderr, "mvsoak: %s ended with another status than %d\n",
                             args[0].c_str(), want);
                std::exit(2);
            }
    return ms_since(t) / n;
}

long resident_kib()
{
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

int open_descriptors()
{
    int n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (const dirent *e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
        --n;  // the listing's own
    }
    return n;
}

struct Probe {
    long rss_kib;
    int fds;
};

}  // namespace

int main(int argc, char **argv)
{
    const int refreshes = argc > 1 ? std::atoi(argv[1]) : 1000;
    if (refreshes < 10) {
        std::fprintf(stderr, "usage: mvsoak [REFRESHES (at least 10)]\n");
        return 2;
    }
    const fs::path &scratch = mvbench::scratch("mvsoak");
    const std::string before =
        std::string(MV_SOURCE_DIR) + "/machines/tavo-kell-630-without-sb5.json";
    const std::string after = (scratch / "tavo-kell-630-ib7-failed.json").string();
    std::ofstream(after) << ed::with_condition(ed::model(MV_SOURCE_DIR, "630"), 7, 3).dump(1);
    const std::string states[] = {before, after};

    // Fresh runs of the two states, as a user starts them.
    const int fresh_n = 40;
    const double fresh = mean_ms({{MV_CFGREADER, "--machine", before, "--json", "-o", "/dev/null"},
                                  {MV_CFGREADER, "--machine", after, "--json", "-o", "/dev/null"}},
                                 fresh_n, 0) /
                         2;
    const double diff =
        mean_ms({{MV_CFGREADER, "--diff", before, after, "-o", "/dev/null"}}, fresh_n, 1);

    // The refreshes, each as --then makes it: the description read, the
    // domain rebuilt, the pass, the state printed.
    std::FILE *null = std::fopen("/dev/null", "w");
    cfgreader::Sink sink(null);
    std::optional<mvsim::Machine> first = cfgreader::load_description(before);
    if (!first)
        return 2;
    cfgreader::Session session(std::move(*first));
    if (session.open(MV_PLUGIN) != cfgreader::exit_ok || !session.run_pass())
        return 2;
    Probe at10{}, at_end{};
    double refresh_ms = 0;
    for (int i = 1; i <= refreshes; ++i) {
        const std::string &file = states[i % 2];
        const Clock::time_point t = Clock::now();
        std::optional<mvsim::Machine> m = cfgreader::load_description(file);
        if (!m || session.advance(std::move(*m)) != cfgreader::exit_ok || !session.run_pass())
            return 2;
        cfgreader::print_json_line(sink, session.shown(),
                                   cfgreader::StateKeys{file, session.changed()});
        sink.flush();
        refresh_ms += ms_since(t);
        if (i == 10)
            at10 = {resident_kib(), open_descriptors()};
        if (i == refreshes)
            at_end = {resident_kib(), open_descriptors()};
    }
    std::fclose(null);

    const double per_refresh = refresh_ms / refreshes;
    const double growth = 100.0 * static_cast<double>(at_end.rss_kib - at10.rss_kib) /
                          static_cast<double>(at10.rss_kib);
    const bool time_ok = per_refresh <= fresh;
    const bool memory_ok = growth <= 10.0;
    const bool fds_ok = at_end.fds == at10.fds;
    const bool diff_ok = diff <= 1.2 * 2 * fresh;
    std::printf("fresh run of a state (process, mean of %d each):  %8.2f ms\n", fresh_n, fresh);
    std::printf(
        "refresh to a state (one process, mean of %d):   %8.2f ms  ratio %.2f  (goal <= 1)  %s\n",
        refreshes, per_refresh, per_refresh / fresh, time_ok ? "ok" : "MISSED");
    std::printf("resident memory after 10 refreshes:              %8ld KiB, %d descriptors open\n",
                at10.rss_kib, at10.fds);
    std::printf("resident memory after %d refreshes:            %8ld KiB, %d descriptors open\n",
                refreshes, at_end.rss_kib, at_end.fds);
    std::printf("growth:                                          %+8.1f %%  (goal <= 10 %%, "
                "descriptors the same)  %s\n",
                growth, memory_ok && fds_ok ? "ok" : "MISSED");
    std::printf("--diff of the two states (process):              %8.2f ms  ratio to two fresh "
                "runs %.2f  (goal <= 1.2)  %s\n",
                diff, diff / (2 * fresh), diff_ok ? "ok" : "MISSED");
    return time_ok && memory_ok && fds_ok && diff_ok ? 0 : 1;
}
