// Whole-process timings of cfgreader, as a user runs it, on domains that
// tools/gen-domain writes into a scratch folder at start-up.  Each figure
// is the wall time of one complete run (load, pass, output to /dev/null).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "scratch.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;

const fs::path &scratch()
{
    return mvbench::scratch("mvbench");
}

// Runs argv with standard output and error on /dev/null; its exit status.
int run(const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int status = -1;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0)
        waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&fa);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The domain of the given kind and size, generated once.
std::string domain(const std::string &kind, long n = -1)
{
    std::string name = kind;
    if (n >= 0)
        name += '-' + std::to_string(n);
    name += ".json";
    fs::path out = scratch() / name;
    if (!fs::exists(out)) {
        std::vector<std::string> args{MV_PYTHON, std::string(MV_SOURCE_DIR) + "/tools/gen-domain", kind};
        if (n >= 0)
            args.push_back(std::to_string(n));
        args.push_back(out.string());
        if (run(args) != 0) {
            std::fprintf(stderr, "mvbench: cannot generate %s\n", name.c_str());
            std::exit(1);
        }
    }
    return out.string();
}

void time_runs(benchmark::State &state, const std::vector<std::string> &args)
{
    for (auto _ : state)
        if (run(args) != 0)
            state.SkipWithError("the run failed");
}

void full_pass_json(benchmark::State &s)
{
    time_runs(s, {MV_CFGREADER, "--machine", domain("full"), "--json"});
}
void shipped_630_json(benchmark::State &s)
{
    time_runs(s, {MV_CFGREADER, "--machine", std::string(MV_SOURCE_DIR) + "/machines/tavo-kell-630.json",
                  "--json"});
}
// The picture of the shipped 630 against its text printout, and the PNG
// rendering of the same drawing against the SVG text of it.
const std::string &shipped_630()
{
    static const std::string path = std::string(MV_SOURCE_DIR) + "/machines/tavo-kell-630.json";
    return path;
}
void shipped_630_text(benchmark::State &s)
{
    time_runs(s, {MV_CFGREADER, "--machine", shipped_630()});
}
void shipped_630_svg(benchmark::State &s)
{
    time_runs(s, {MV_CFGREADER, "--machine", shipped_630(), "--svg"});
}
void shipped_630_png(benchmark::State &s)
{
    // A PNG picture is refused on a terminal, not on /dev/null.
    time_runs(s, {MV_CFGREADER, "--machine", shipped_630(), "--png", "-o", "/dev/null"});
}
// The reference for the full pass: hwloc's lstopo replaying an XML export of
// this machine (taken once into the scratch folder).  Skipped without it.
void lstopo_replay(benchmark::State &s)
{
    static const std::string lstopo = "/usr/bin/lstopo-no-graphics";
    const std::string xml = (scratch() / "topology.xml").string();
    if (access(lstopo.c_str(), X_OK) != 0 ||
        (!fs::exists(xml) && run({lstopo, "--of", "xml", "-f", xml}) != 0)) {
        s.SkipWithError("lstopo-no-graphics (Debian package hwloc) is not installed");
        return;
    }
    time_runs(s, {lstopo, "-i", xml, "--of", "xml", "-"});
}
void full_pass_text(benchmark::State &s)
{
    time_runs(s, {MV_CFGREADER, "--machine", domain("full")});
}
void fixed_cost(benchmark::State &s)
{
    time_runs(s, {MV_CFGREADER, "--machine", domain("tree", 1)});
}
// The reference for the fixed cost: starting a process that does nothing.
void process_start(benchmark::State &s)
{
    time_runs(s, {"/bin/true"});
}
void pti_read(benchmark::State &s)
{
    time_runs(s, {MV_CFGREADER, "--machine", domain("pti", s.range(0))});
}
void pti_line_split(benchmark::State &s)
{
    std::string json = domain("pti", s.range(0));
    time_runs(s, {MV_LINE_SPLIT, json.substr(0, json.size() - 5) + ".pti"});
}
void tree_text(benchmark::State &s)
{
    time_runs(s, {MV_CFGREADER, "--machine", domain("tree", s.range(0))});
}
void tree_json(benchmark::State &s)
{
    time_runs(s, {MV_CFGREADER, "--machine", domain("tree", s.range(0)), "--json"});
}
void siblings(benchmark::State &s)
{
    time_runs(s, {MV_CFGREADER, "--machine", domain("siblings", s.range(0))});
}
void deep(benchmark::State &s)
{
    time_runs(s, {MV_CFGREADER, "--machine", domain("deep", 63)});
}

// A selection against the whole printout of the same domain, in one run:
// on 100,000 siblings below one bus of board 6, --board 6 and --class io
// select every node but a few of the root's (the selection's worst case:
// its walk and nothing saved), --class led next to nothing.
void selection(benchmark::State &s, const std::string &mode, const std::string &select)
{
    std::vector<std::string> args{MV_CFGREADER, "--machine", domain("siblings", 100000)};
    if (!mode.empty())
        args.push_back(mode);
    if (!select.empty()) {
        std::size_t sp = select.find(' ');
        args.push_back(select.substr(0, sp));
        args.push_back(select.substr(sp + 1));
    }
    time_runs(s, args);
}

}  // namespace

BENCHMARK_CAPTURE(selection, text_whole, std::string(), std::string())
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(selection, text_board, std::string(), std::string("--board 6"))
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(selection, text_class_io, std::string(), std::string("--class io"))
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(selection, text_class_led, std::string(), std::string("--class led"))
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(selection, json_whole, std::string("--json"), std::string())
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(selection, json_board, std::string("--json"), std::string("--board 6"))
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(selection, json_class_io, std::string("--json"), std::string("--class io"))
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(selection, short_whole, std::string("--short"), std::string())
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(selection, short_class_io, std::string("--short"), std::string("--class io"))
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(full_pass_json)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(shipped_630_json)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(shipped_630_text)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(shipped_630_svg)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(shipped_630_png)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(lstopo_replay)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(full_pass_text)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(fixed_cost)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(process_start)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(pti_read)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(pti_line_split)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(tree_text)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(tree_json)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(siblings)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(deep)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(scratch(), ec);
    return 0;
}
