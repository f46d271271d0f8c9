// SPDX-License-Identifier: MIT
// The speed and memory figures of cfgreader, each a ratio against its
// reference taken in the same run: the two programs run in turn, pair after
// pair, and every pair gives one ratio, so that a load that comes and goes
// on a shared machine weighs on both sides alike.  Each run is one whole
// process, as a user starts it, with its output on /dev/null.
//
// The domains come from tools/gen-domain, written into a scratch folder at
// start; the reference programs (a process that does nothing, a C program
// that splits the lines of a file) are built with this program.  lstopo
// replaying an XML export of this machine is the reference of the full pass;
// without it (Debian package hwloc) that figure is skipped.
//
//   mvbench [--quick] [--only NAME] [--profile]
//
// --quick takes fewer pairs; --only runs the figures whose name contains
// NAME; --profile runs each figure and its reference once under callgrind and
// lists their five most expensive functions instead of timing them.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include "scratch.h"
#include "spawn.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;
using Command = std::vector<std::string>;

const fs::path &scratch()
{
    return mvbench::scratch("mvbench");
}

struct Run {
    double seconds = 0;
    long peak_kb = 0;  // the process's largest resident set
    bool ok = false;
};

// Runs the command with standard output and error on /dev/null (or output
// to out_file when given).
Run run(const Command &args, const std::string &out_file = "/dev/null")
{
    std::vector<char *> argv = mvbench::argv_of(args);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    Run r;
    pid_t pid = 0;
    int status = -1;
    struct rusage ru {};
    auto start = std::chrono::steady_clock::now();
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0)
        wait4(pid, &status, 0, &ru);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    posix_spawn_file_actions_destroy(&fa);
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    r.peak_kb = ru.ru_maxrss;
    return r;
}

// The domain of the given kind and size, generated once.
std::string domain(const std::string &kind, long n = -1)
{
    std::string name = kind + (n >= 0 ? "-" + std::to_string(n) : "") + ".json";
    fs::path out = scratch() / name;
    if (!fs::exists(out)) {
        Command args{MV_PYTHON, std::string(MV_SOURCE_DIR) + "/tools/gen-domain", kind};
        if (n >= 0)
            args.push_back(std::to_string(n));
        args.push_back(out.string());
        if (!run(args).ok) {
            std::fprintf(stderr, "mvbench: cannot generate %s\n", name.c_str());
            std::exit(1);
        }
    }
    return out.string();
}

// The path-to-instance file beside a generated domain.
std::string index_file(const std::string &json)
{
    return json.substr(0, json.size() - 5) + ".pti";
}

// A saved --json printout whose one node has n properties, written once.
std::string saved_props(long n)
{
    fs::path out = scratch() / ("saved-props-" + std::to_string(n) + ".json");
    if (!fs::exists(out)) {
        std::ofstream f(out);
        f << R"({"version": 1, "platform": null, "banner": null, "clock": null, "boards": [],)"
          << R"( "tree": {"name": "system", "label": null, "path": "/system", "props": {)";
        for (long i = 0; i < n; ++i)
            f << (i ? ", " : "") << "\"property-" << i << "\": \"value " << i << '"';
        f << "}, \"children\": []}}\n";
    }
    return out.string();
}

// --diff of a saved printout against itself: both sides read, the trees
// compared, nothing printed.
Command saved_diff(long n)
{
    const std::string f = saved_props(n);
    return {MV_CFGREADER, "--diff", f, f, "-o", "/dev/null"};
}

std::string shipped_630()
{
    return std::string(MV_SOURCE_DIR) + "/machines/tavo-kell-630.json";
}

Command reader(const std::string &json, bool as_json = false)
{
    Command c{MV_CFGREADER, "--machine", json};
    if (as_json)
        c.push_back("--json");
    return c;
}

const std::string lstopo = "/usr/bin/lstopo-no-graphics";

// lstopo replaying an XML export of this machine, taken once; empty when
// lstopo is not installed.
Command lstopo_replay()
{
    const std::string xml = (scratch() / "topology.xml").string();
    if (access(lstopo.c_str(), X_OK) != 0)
        return {};
    if (!fs::exists(xml) && !run({lstopo, "--of", "xml", "-f", xml}).ok)
        return {};
    return {lstopo, "-i", xml, "--of", "xml", "-"};
}

// ---- figures -------------------------------------------------------------------

struct Figure {
    const char *name = "";
    const char *what = "";
    std::function<Command()> measured = nullptr;
    std::function<Command()> reference = nullptr;  // an empty command: skipped
    const char *reference_name = "";
    double goal = 0;          // 0: a figure to read, without a goal
    bool every_pair = false;  // the goal holds for every pair, not the median
    bool memory = false;      // peak memory against the size of reference_file
    std::function<std::string()> reference_file = nullptr;
    int pairs = 15;
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    std::size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string ms(double seconds)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, seconds < 0.01 ? "%.2f ms" : "%.1f ms", seconds * 1e3);
    return buf;
}

std::string ratio_text(double r)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2fx", r);
    return buf;
}

std::string goal_text(const Figure &f)
{
    if (f.goal <= 0)
        return "—";
    char buf[48];
    std::snprintf(buf, sizeof buf, "≤ %.1fx%s", f.goal, f.every_pair ? " every pair" : "");
    return buf;
}

const char *met(const Figure &f, bool ok, double ratio)
{
    if (!ok)
        return "failed";
    if (f.goal <= 0)
        return "—";
    return ratio <= f.goal ? "yes" : "no";
}

void measure(const Figure &f, bool quick)
{
    Command a = f.measured();
    Command b = f.reference ? f.reference() : Command{};
    if (b.empty() && !f.memory) {
        std::printf("| %s | %s | — | %s not available | %s | skipped |\n", f.name, f.what,
                    f.reference_name, goal_text(f).c_str());
        std::fflush(stdout);
        return;
    }
    if (f.memory) {
        Run r;
        long peak = 0;
        bool ok = true;
        for (int i = 0; i < 3; ++i) {
            r = run(a);
            ok = ok && r.ok;
            peak = std::max(peak, r.peak_kb);
        }
        double file_kb = static_cast<double>(fs::file_size(f.reference_file())) / 1024.0;
        double ratio = static_cast<double>(peak) / file_kb;
        std::printf("| %s | %s | %.1f MiB | %s %.1f MiB | %s | %s | %s |\n", f.name, f.what,
                    static_cast<double>(peak) / 1024.0, f.reference_name, file_kb / 1024.0,
                    ratio_text(ratio).c_str(), goal_text(f).c_str(), met(f, ok, ratio));
        std::fflush(stdout);
        return;
    }
    // A warm-up pair, then pairs whose order alternates.
    run(a);
    run(b);
    std::vector<double> ta, tb, ratios;
    bool ok = true;
    const int pairs = quick ? std::max(3, f.pairs / 3) : f.pairs;
    for (int i = 0; i < pairs; ++i) {
        Run x, y;
        if (i % 2 == 0) {
            x = run(a);
            y = run(b);
        } else {
            y = run(b);
            x = run(a);
        }
        ok = ok && x.ok && y.ok;
        ta.push_back(x.seconds);
        tb.push_back(y.seconds);
        ratios.push_back(x.seconds / y.seconds);
    }
    auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
    const double judged = f.every_pair ? *hi : median(ratios);
    std::printf("| %s | %s | %s | %s %s | %s (%s–%s) | %s | %s |\n", f.name, f.what,
                ms(median(ta)).c_str(), f.reference_name, ms(median(tb)).c_str(),
                ratio_text(median(ratios)).c_str(), ratio_text(*lo).c_str(),
                ratio_text(*hi).c_str(), goal_text(f).c_str(), met(f, ok, judged));
    std::fflush(stdout);
}

// ---- profiles -------------------------------------------------------------------

// A C++ function's name without its return type, template arguments and
// parameters: "void ns::Reader<char>::parse<3u>(int)" is "ns::Reader::parse".
std::string short_name(std::string full)
{
    for (std::size_t at; (at = full.find("(anonymous namespace)::")) != std::string::npos;)
        full.erase(at, 23);
    std::string out;
    int angle = 0, paren = 0;
    for (char c : full) {
        if (c == '<')
            ++angle;
        else if (c == '>' && angle > 0)
            --angle;
        else if (c == '(')
            ++paren;
        else if (c == ')' && paren > 0)
            --paren;
        else if (angle == 0 && paren == 0)
            out += c;
    }
    // A return type stands before the name, parted by a blank.
    std::size_t blank = out.rfind(' ');
    if (blank != std::string::npos && blank + 1 < out.size() &&
        out.find("operator") == std::string::npos)
        out.erase(0, blank + 1);
    return out.empty() ? full : out;
}

// The five functions with the most instructions of their own in one run of
// the command under callgrind, and the run's total.
void profile(const char *label, const Command &c)
{
    if (c.empty())
        return;
    const std::string out = (scratch() / "callgrind.out").string();
    Command v{"/usr/bin/valgrind", "--tool=callgrind", "--callgrind-out-file=" + out};
    v.insert(v.end(), c.begin(), c.end());
    if (!run(v).ok) {
        std::printf("%s: the run under callgrind failed\n", label);
        return;
    }
    const std::string listing = (scratch() / "callgrind.txt").string();
    run({"/usr/bin/callgrind_annotate", out}, listing);
    std::ifstream in(listing);
    std::string line, total;
    std::vector<std::string> top;
    bool body = false;
    while (std::getline(in, line) && top.size() < 5) {
        if (line.find("PROGRAM TOTALS") != std::string::npos)
            total = line.substr(0, line.find('('));
        if (line.find("file:function") != std::string::npos) {
            body = true;
            std::getline(in, line);  // the rule under the heading
            continue;
        }
        if (body && !line.empty())
            top.push_back(line);
    }
    total.erase(total.find_last_not_of(' ') + 1);
    std::printf("\n%s (%s instructions):\n", label, total.c_str());
    for (const std::string &t : top) {
        // "  12,345 (12.34%)  file:function [object]": keep the share and the function.
        std::size_t open = t.find('('), colon = t.find(':'), obj = t.rfind(" [");
        std::string share =
            open == std::string::npos ? "" : t.substr(open + 1, t.find(')') - open - 1);
        std::string fn =
            short_name(colon == std::string::npos ? t : t.substr(colon + 1, obj - colon - 1));
        std::string object = obj == std::string::npos ? "" : t.substr(t.rfind('/') + 1);
        if (!object.empty())
            object.pop_back();
        std::printf("  %7s  %s%s%s%s\n", share.c_str(), fn.c_str(), object.empty() ? "" : " (",
                    object.c_str(), object.empty() ? "" : ")");
    }
}

std::string machine_line()
{
    std::string cpu = "unknown processor";
    std::ifstream info("/proc/cpuinfo");
    for (std::string line; std::getline(info, line);)
        if (line.rfind("model name", 0) == 0) {
            cpu = line.substr(line.find(':') + 2);
            break;
        }
    struct utsname u {};
    uname(&u);
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    char buf[512];
    std::snprintf(buf, sizeof buf, "%s, %ld processors, Linux %s; load %.1f %.1f %.1f", cpu.c_str(),
                  sysconf(_SC_NPROCESSORS_ONLN), u.release, load[0], load[1], load[2]);
    return buf;
}

}  // namespace

int main(int argc, char **argv)
{
    bool quick = false, profiles = false;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--quick")
            quick = true;
        else if (a == "--profile")
            profiles = true;
        else if (a == "--only" && i + 1 < argc)
            only = argv[++i];
        else {
            std::fprintf(stderr, "usage: mvbench [--quick] [--only NAME] [--profile]\n");
            return 2;
        }
    }

    auto split = [](const char *kind, long n) {
        return [kind, n] { return Command{MV_LINE_SPLIT, index_file(domain(kind, n))}; };
    };
    auto pti = [](const char *kind, long n) {
        return [kind, n] { return reader(domain(kind, n)); };
    };
    auto selection = [](const char *mode, const char *option, const char *value) {
        return [mode, option, value] {
            Command c = reader(domain("siblings", 100000));
            for (const char *arg : {mode, option, value})
                if (*arg != '\0')
                    c.push_back(arg);
            return c;
        };
    };
    const std::vector<Figure> figures = {
        {.name = "full_pass",
         .what = "full pass of a fully populated 630, `--json`",
         .measured = [] { return reader(domain("full"), true); },
         .reference = lstopo_replay,
         .reference_name = "lstopo replay",
         .goal = 0.8},
        {.name = "shipped_630",
         .what = "the shipped 630, `--json`",
         .measured = [] { return reader(shipped_630(), true); },
         .reference = lstopo_replay,
         .reference_name = "lstopo replay",
         .goal = 0.8},
        // The picture of the shipped 630 against its text printout, and the
        // PNG rendering of the same drawing against the SVG text of it (a PNG
        // picture is refused on a terminal, not on /dev/null).
        {.name = "picture_svg",
         .what = "the shipped 630, `--svg` against text",
         .measured =
             [] {
                 return Command{MV_CFGREADER, "--machine", shipped_630(), "--svg"};
             },
         .reference =
             [] {
                 return Command{MV_CFGREADER, "--machine", shipped_630()};
             },
         .reference_name = "text",
         .goal = 1.3},
        {.name = "picture_png",
         .what = "the shipped 630, `--png` against `--svg`",
         .measured =
             [] {
                 return Command{MV_CFGREADER, "--machine", shipped_630(),
                                "--png",      "-o",        "/dev/null"};
             },
         .reference =
             [] {
                 return Command{MV_CFGREADER, "--machine", shipped_630(), "--svg"};
             },
         .reference_name = "`--svg`",
         .goal = 3.0},
        {.name = "fixed_cost",
         .what = "a one-node domain",
         .measured = [] { return reader(domain("tree", 1)); },
         .reference = [] { return Command{MV_PROCESS_START}; },
         .reference_name = "process start",
         .goal = 2.5,
         .pairs = 25},
        {.name = "index_read",
         .what = "100,000-line index through `{\"file\"}`",
         .measured = pti("pti", 100000),
         .reference = split("pti", 100000),
         .reference_name = "line split",
         .goal = 2.0},
        {.name = "index_dense",
         .what = "100,000 densely numbered lines of three drivers",
         .measured = pti("pti-dense", 100000),
         .reference = split("pti-dense", 100000),
         .reference_name = "line split",
         .goal = 2.0},
        {.name = "index_spread",
         .what = "100,000 lines of keys apart in high bits only",
         .measured = pti("pti-spread", 100000),
         .reference = split("pti-spread", 100000),
         .reference_name = "line split",
         .goal = 2.0},
        {.name = "index_peak",
         .what = "peak memory of the 100,000-line index read",
         .measured = pti("pti", 100000),
         .reference_name = "file",
         .goal = 4.5,
         .memory = true,
         .reference_file = [] { return index_file(domain("pti", 100000)); }},
        {.name = "index_dense_peak",
         .what = "peak memory of the dense index read",
         .measured = pti("pti-dense", 100000),
         .reference_name = "file",
         .goal = 4.5,
         .memory = true,
         .reference_file = [] { return index_file(domain("pti-dense", 100000)); }},
        {.name = "index_dense_linear",
         .what = "dense index, 100,000 against 10,000 lines",
         .measured = pti("pti-dense", 100000),
         .reference = pti("pti-dense", 10000),
         .reference_name = "10,000 lines",
         .goal = 12.0,
         .every_pair = true,
         .pairs = 7},
        {.name = "index_spread_linear",
         .what = "spread index, 100,000 against 10,000 lines",
         .measured = pti("pti-spread", 100000),
         .reference = pti("pti-spread", 10000),
         .reference_name = "10,000 lines",
         .goal = 12.0,
         .every_pair = true,
         .pairs = 7},
        {.name = "siblings_100k",
         .what = "100,000 against 10,000 firmware siblings",
         .measured = [] { return reader(domain("siblings", 100000)); },
         .reference = [] { return reader(domain("siblings", 10000)); },
         .reference_name = "10,000 siblings",
         .goal = 12.0,
         .every_pair = true,
         .pairs = 7},
        {.name = "siblings_1m",
         .what = "1,000,000 against 100,000 firmware siblings",
         .measured = [] { return reader(domain("siblings", 1000000)); },
         .reference = [] { return reader(domain("siblings", 100000)); },
         .reference_name = "100,000 siblings",
         .goal = 10.0,
         .every_pair = true,
         .pairs = 3},
        // The saved side of --diff reads in time linear in its size, also
        // one node's property list.
        {.name = "saved_props_100k",
         .what = "`--diff` of a saved node of 100,000 against 10,000 properties",
         .measured = [] { return saved_diff(100000); },
         .reference = [] { return saved_diff(10000); },
         .reference_name = "10,000 properties",
         .goal = 12.0,
         .every_pair = true,
         .pairs = 7},
        {.name = "saved_props_1m",
         .what = "`--diff` of a saved node of 1,000,000 against 10,000 properties",
         .measured = [] { return saved_diff(1000000); },
         .reference = [] { return saved_diff(10000); },
         .reference_name = "10,000 properties",
         .goal = 120.0,
         .every_pair = true,
         .pairs = 3},
        // A selection against the whole printout of the same domain: on
        // 100,000 siblings below one bus of board 6, --board 6 and --class io
        // select every node but a few of the root's (the selection's worst
        // case: its walk and nothing saved), --class led next to nothing.
        {.name = "select_text_board",
         .what = "`--board 6` against the whole text, 100,000 siblings",
         .measured = selection("", "--board", "6"),
         .reference = selection("", "", ""),
         .reference_name = "whole text",
         .pairs = 5},
        {.name = "select_text_class_io",
         .what = "`--class io` against the whole text",
         .measured = selection("", "--class", "io"),
         .reference = selection("", "", ""),
         .reference_name = "whole text",
         .pairs = 5},
        {.name = "select_text_class_led",
         .what = "`--class led` against the whole text",
         .measured = selection("", "--class", "led"),
         .reference = selection("", "", ""),
         .reference_name = "whole text",
         .pairs = 5},
        {.name = "select_json_board",
         .what = "`--json --board 6` against the whole `--json`",
         .measured = selection("--json", "--board", "6"),
         .reference = selection("--json", "", ""),
         .reference_name = "whole `--json`",
         .pairs = 5},
        {.name = "select_json_class_io",
         .what = "`--json --class io` against the whole `--json`",
         .measured = selection("--json", "--class", "io"),
         .reference = selection("--json", "", ""),
         .reference_name = "whole `--json`",
         .pairs = 5},
        {.name = "select_short_class_io",
         .what = "`--short --class io` against the whole `--short`",
         .measured = selection("--short", "--class", "io"),
         .reference = selection("--short", "", ""),
         .reference_name = "whole `--short`",
         .pairs = 5},
        {.name = "json_siblings",
         .what = "`--json` against text, 100,000 siblings",
         .measured = [] { return reader(domain("siblings", 100000), true); },
         .reference = [] { return reader(domain("siblings", 100000)); },
         .reference_name = "text",
         .goal = 1.3,
         .every_pair = true,
         .pairs = 7},
    };

    std::printf("%s\n", machine_line().c_str());
    char date[64];
    std::time_t now = std::time(nullptr);
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M", std::localtime(&now));
    std::printf("%s, %s\n\n", date, quick ? "quick" : "full");
    if (!profiles) {
        std::printf("| Figure | Work | Measured (median) | Reference (median) | Ratio (median, "
                    "range) | Goal | Met |\n");
        std::printf("|---|---|---|---|---|---|---|\n");
    }
    for (const Figure &f : figures) {
        if (!only.empty() && std::string(f.name).find(only) == std::string::npos)
            continue;
        if (profiles) {
            profile(f.name, f.measured());
            if (f.reference)
                profile((std::string(f.name) + ", reference " + f.reference_name).c_str(),
                        f.reference());
        } else {
            measure(f, quick);
        }
    }
    return 0;
}
