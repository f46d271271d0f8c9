// SPDX-License-Identifier: MIT
// Reading a firmware tree from a device-tree blob against reading it from
// JSON, in one process: the shipped 630's "prom" alone (a description that
// holds only it, beside one that names its blob), and the whole description
// both ways.  At the end the ratios of blob to JSON, from this same run.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <unistd.h>

#include "machine.h"
#include "machine_dtb.h"
#include "scratch.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

const fs::path &scratch()
{
    return mvbench::scratch("mvbench_dtb");
}

void write(const fs::path &p, const std::string &text)
{
    std::ofstream out(p, std::ios::binary);
    out << text;
    if (!out) {
        std::fprintf(stderr, "mvbench_dtb: cannot write %s\n", p.c_str());
        std::exit(1);
    }
}

// The four descriptions, written once: the 630's firmware alone as JSON and
// as a blob, and the whole 630 with either.
struct Files {
    std::string prom_json, prom_dtb, whole_json, whole_dtb;
};

const Files &files()
{
    static const Files f = [] {
        const fs::path machines = fs::path(MV_SOURCE_DIR) / "machines";
        const std::string shipped = (machines / "tavo-kell-630.json").string();
        std::ifstream in(shipped, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        Json doc = Json::parse(text.str());
        const mvsim::Bytes blob = mvsim::dtb::write_blob(mvsim::load_machine_file(shipped).prom);
        write(scratch() / "630.dtb", std::string(blob.begin(), blob.end()));

        Files out;
        out.prom_json = (scratch() / "prom.json").string();
        write(out.prom_json, Json{{"prom", doc["prom"]}}.dump(1));
        out.prom_dtb = (scratch() / "prom-dtb.json").string();
        write(out.prom_dtb, R"({"prom": {"dtb": "630.dtb"}})");
        out.whole_json = shipped;
        doc["prom"] = Json{{"dtb", "630.dtb"}};
        doc["path_to_inst"]["file"] = (machines / "tavo-kell-630.path_to_inst").string();
        out.whole_dtb = (scratch() / "630-dtb.json").string();
        write(out.whole_dtb, doc.dump(1));
        return out;
    }();
    return f;
}

void load(benchmark::State &state, const std::string &file)
{
    for (auto _ : state) {
        mvsim::Machine m = mvsim::load_machine_file(file);
        benchmark::DoNotOptimize(m);
    }
}

void firmware_630_json(benchmark::State &s)
{
    load(s, files().prom_json);
}
void firmware_630_dtb(benchmark::State &s)
{
    load(s, files().prom_dtb);
}
void description_630_json(benchmark::State &s)
{
    load(s, files().whole_json);
}
void description_630_dtb(benchmark::State &s)
{
    load(s, files().whole_dtb);
}

// The console's report, and each benchmark's real time per iteration kept
// for the ratios: the median of repetitions where there are some.
class Reporter : public benchmark::ConsoleReporter {
  public:
    // Colours only for a terminal, as the library's own reporter does.
    Reporter() : ConsoleReporter(isatty(STDOUT_FILENO) != 0 ? OO_Color : OO_None) {}
    std::map<std::string, double> times;
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs)
            if (r.run_type == Run::RT_Iteration || r.aggregate_name == "median")
                times[r.run_name.function_name] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

BENCHMARK(firmware_630_json)->Unit(benchmark::kMicrosecond);
BENCHMARK(firmware_630_dtb)->Unit(benchmark::kMicrosecond);
BENCHMARK(description_630_json)->Unit(benchmark::kMicrosecond);
BENCHMARK(description_630_dtb)->Unit(benchmark::kMicrosecond);

// A benchmark that throws is broken: std::terminate names the exception.
int main(int argc, char **argv)  // NOLINT(bugprone-exception-escape)
{
    benchmark::Initialize(&argc, argv);
    files();
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    for (const char *what : {"firmware_630", "description_630"}) {
        const std::string base = what;
        auto json = reporter.times.find(base + "_json");
        auto dtb = reporter.times.find(base + "_dtb");
        if (json != reporter.times.end() && dtb != reporter.times.end() && json->second > 0)
            std::printf("%s: blob / JSON = %.3f\n", what, dtb->second / json->second);
    }
    return 0;
}
