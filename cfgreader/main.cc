// cfgreader: the reader host on the command line.  Loads the platform
// plug-in, runs it over a simulated domain and prints the device tree.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>

#include "options.h"
#include "run.h"
#include "run_root.h"
#include "sink.h"

namespace {

constexpr const char *footer = R"(At most one of --json, --prom, --short, --svg, --dts and --dtb; without
any, the finished device tree is printed as indented text.  --dts and --dtb
give the firmware tree as the description holds it and run no plug-in;
--dtb writes to -o FILE or a pipe, never to a terminal.  Without --machine the
embedded Tavo Kell 420 runs; without --pictures, --svg uses its built-in
table; without --plugin, lib/libcfgmorvantis.so in the folder above the
program's is loaded.

Exit status:
  0   success
  2   bad command line, or an unreadable or invalid machine description
  3   the plug-in cannot be loaded or has no machinevec table
  4   the output cannot be written (full disk, closed pipe, -o FILE)
  N   the status the plug-in ends the run with (do_exit)
  1   the platform root cannot be made or removed, or something else
      moved or replaced it during the run)";

// Help and version go to standard output like any printout, so a failed
// write of them fails the run the same way.
int print_and_exit(const std::string &text)
{
    std::fputs(text.c_str(), stdout);
    return cfgreader::finish_stdout();
}

}  // namespace

int main(int argc, char **argv)
{
    // Before anything else: a signal in the first moments must meet the
    // dispositions of the whole run.
    cfgreader::set_signal_dispositions();
    cfgreader::Options opts;
    bool json = false;
    bool prom = false;
    bool brief = false;
    bool svg = false;
    bool dts = false;
    bool dtb = false;

    // Named here so that help and messages say "cfgreader" whatever path started it.
    CLI::App app{"Builds the device tree of a simulated Morvantis domain with its plug-in.",
                 "cfgreader"};
    app.get_formatter()->column_width(20);
    app.set_help_flag("-h,--help", "print this help and exit");
    app.set_version_flag("--version", std::string("cfgreader ") + CFGREADER_VERSION,
                         "print the version and exit");
    app.add_option("--machine", opts.machine_file,
                   "machine description (JSON); - reads standard input")
        ->type_name("FILE");
    app.add_flag("--json", json, "print the result as one JSON document");
    app.add_flag("--prom", prom, "print the firmware tree and the boards, then stop");
    app.add_flag("--short", brief, "print one line a board, under a header line");
    app.add_flag("--svg", svg, "draw the physical view as an SVG picture");
    app.add_flag("--dts", dts, "print the firmware tree as device-tree source");
    app.add_flag("--dtb", dtb, "write the firmware tree as a device-tree blob");
    app.add_option("-o,--output", opts.output_file, "write the output to FILE (- for standard output)")
        ->type_name("FILE");
    app.add_option("--pictures", opts.pictures_file, "picture table (JSON) for --svg")
        ->type_name("FILE");
    app.add_option("--plugin", opts.plugin_path, "the plug-in to load")->type_name("PATH");
    app.footer(footer);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &) {
        return print_and_exit(app.help());
    } catch (const CLI::CallForVersion &e) {
        return print_and_exit(std::string(e.what()) + "\n");
    } catch (const CLI::ParseError &e) {
        std::fprintf(stderr, "cfgreader: %s\n", e.what());
        return cfgreader::exit_usage;
    }
    if (json + prom + brief + svg + dts + dtb > 1) {
        std::fputs("cfgreader: --json, --prom, --short, --svg, --dts and --dtb exclude each other\n",
                   stderr);
        return cfgreader::exit_usage;
    }
    opts.mode = prom    ? cfgreader::Mode::prom
                : json  ? cfgreader::Mode::json
                : brief ? cfgreader::Mode::brief
                : svg   ? cfgreader::Mode::svg
                : dts   ? cfgreader::Mode::dts
                : dtb   ? cfgreader::Mode::dtb
                        : cfgreader::Mode::text;
    return cfgreader::end_run(cfgreader::run(opts));
}
