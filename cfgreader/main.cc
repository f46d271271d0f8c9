// SPDX-License-Identifier: MIT
// cfgreader: the reader host on the command line.  Loads the platform
// plug-in, runs it over a simulated domain and prints the device tree.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "modes/modes.h"
#include "modes/run.h"
#include "options.h"
#include "output/sink.h"
#include "output/status.h"
#include "session/run_root.h"

namespace {

constexpr const char *footer =
    R"(At most one of --check, --json, --prom, --short, --svg, --png, --html, --dts
and --dtb; without any, the finished device tree is printed as indented text.
--dts and --dtb give the firmware tree as the description holds it and run
no plug-in; --png, --html and --dtb write to -o FILE or a pipe, never to a
terminal.  --html writes one page that needs nothing else: the picture, the
tree to search and the origin of each value.
Without --machine the embedded Tavo Kell 420 runs; without --pictures,
--svg, --png and --html use the built-in table; without --plugin, the
plug-in loaded is, from the program's folder, )" CFGREADER_PLUGIN R"(.
--board and --class take lists with a comma between the items and select
part of the domain in the text, --json, --short, --svg, --png and --html
output; the classes are board, cpu, memory, io, led, link, display, power
and system.

--then runs each further state in the same process (text, --json as JSON
Lines, --short); --diff compares two finished trees, each side a
description or a saved --json output (text, --json, or --html: the page of
B with what changed marked); --watch follows the --machine file and prints
what changes (text or --json), or with --short the board table each time it
changes.

Exit status:
  0   success; with --check, the description loads; with --diff, the trees
      are equal
  1   the plug-in ends the run with status 1: the platform name is missing
      or not served, or a platform facility failed; or the platform root
      cannot be made or removed, or something else moved or replaced it
      during the run; or --png cannot render; with --diff, the trees differ
  2   bad command line, an unreadable or invalid machine description, blob
      or picture table, --png, --html or --dtb onto a terminal, or a --board
      that the domain does not show
  3   the plug-in cannot be loaded or has no machinevec table
  4   the output cannot be written (full disk, closed pipe, -o FILE)
  N   the status the plug-in ends the run with (do_exit))";

constexpr unsigned bit(cfgreader::Mode m)
{
    return 1u << static_cast<unsigned>(m);
}
using cfgreader::Mode;
constexpr unsigned every_mode =
    bit(Mode::text) | bit(Mode::json) | bit(Mode::prom) | bit(Mode::brief) | bit(Mode::svg) |
    bit(Mode::png) | bit(Mode::html) | bit(Mode::dts) | bit(Mode::dtb) | bit(Mode::check);
constexpr unsigned selecting_modes = bit(Mode::text) | bit(Mode::json) | bit(Mode::brief) |
                                     bit(Mode::svg) | bit(Mode::png) | bit(Mode::html);
constexpr unsigned picture_modes = bit(Mode::svg) | bit(Mode::png) | bit(Mode::html);

// The modes an option acts in.  Given with another mode, an option is
// refused rather than silently ignored.  The option is asked through its own
// object: asking the App by name would compare the name with every option's.
struct ModeUse {
    const char *option;
    // Points at an option the App owns, so the table must not outlive the App.
    const CLI::Option *given;
    unsigned modes;
};

const char *mode_option(Mode m)
{
    switch (m) {
    case Mode::json:
        return "--json";
    case Mode::prom:
        return "--prom";
    case Mode::brief:
        return "--short";
    case Mode::svg:
        return "--svg";
    case Mode::png:
        return "--png";
    case Mode::html:
        return "--html";
    case Mode::dts:
        return "--dts";
    case Mode::dtb:
        return "--dtb";
    case Mode::check:
        return "--check";
    case Mode::text:
        break;
    }
    return "the text printout";
}

// A fault of the command line: its one line ends with where to look.  An
// error stays one line, which scripts rely on, so the pointer to --help
// that the standard tools put on a line of its own is the line's end here.
// Faults of what the command line names (a description, an output file)
// are the line alone.
int usage_error(const std::string &what)
{
    return cfgreader::fail(what + "; try 'cfgreader --help'", cfgreader::exit_usage);
}

// The comma-separated items of every occurrence of an option.
std::vector<std::string> items(const std::vector<std::string> &args)
{
    // Empty items are kept for the caller to judge: "0,,2" gives "0", "" and "2", and a trailing
    // comma gives a last empty item.
    std::vector<std::string> all;
    for (const std::string &a : args)
        for (std::size_t from = 0;;) {
            std::size_t comma = a.find(',', from);
            // Without a further comma the count is npos less from, which substr cuts to the rest
            // of the text.
            all.push_back(a.substr(from, comma - from));
            if (comma == std::string::npos)
                break;
            from = comma + 1;
        }
    return all;
}

// The selection of the command line; false once a fault of it is reported.
bool take_selection(const std::vector<std::string> &boards, const std::vector<std::string> &classes,
                    cfgreader::Selection &sel)
{
    for (const std::string &b : items(boards)) {
        if (b.empty()) {
            usage_error("--board: an empty board number or label");
            return false;
        }
        sel.boards.push_back(b);
    }
    for (const std::string &c : items(classes)) {
        std::optional<cfgreader::NodeClass> cls = cfgreader::class_named(c);
        if (!cls) {
            usage_error("--class: unknown class \"" + c + "\"; the classes are " +
                        cfgreader::class_list());
            return false;
        }
        sel.classes.push_back(*cls);
    }
    return true;
}

// Combinations of the modes of a changing domain that cannot be run; null
// when the command line is sound.
const char *misuse(const cfgreader::Options &o)
{
    const bool then = !o.then_files.empty(), diff = !o.diff_sides.empty();
    if (then + diff + o.watch > 1)
        return "--then, --diff and --watch exclude each other";
    // The printouts of one description, not of a changing domain.
    const bool single = o.mode == Mode::prom || o.mode == Mode::svg || o.mode == Mode::png ||
                        o.mode == Mode::html || o.mode == Mode::dts || o.mode == Mode::dtb ||
                        o.mode == Mode::check;
    if (then && single)
        return "--prom, --svg, --png, --html, --dts, --dtb and --check cannot be used with --then";
    if (diff && ((single && o.mode != Mode::html) || o.mode == Mode::brief))
        return "--diff prints text, --json or --html only";
    if (diff && !o.machine_file.empty())
        return "--diff takes its two sides, not --machine";
    if (o.watch && single)
        return "--watch prints text, --json or --short only";
    if (o.watch && (o.machine_file.empty() || o.machine_file == "-"))
        return "--watch needs --machine FILE (a file, not standard input)";
    int from_stdin = o.machine_file == "-";
    for (const std::string &f : o.then_files)
        from_stdin += f == "-";
    for (const std::string &f : o.diff_sides)
        from_stdin += f == "-";
    if (from_stdin > 1)
        return "standard input (-) can be read once";
    return nullptr;
}

// Help and version go to standard output like any printout, so a failed
// write of them fails the run the same way.
int print_and_exit(const std::string &text)
{
    std::fputs(text.c_str(), stdout);
    return cfgreader::finish_stdout();
}

}  // namespace

// An exception that leaves main is a fault of the program, not of its input:
// std::terminate names it and aborts, and the abort removes the platform root
// if there is one.
int main(int argc, char **argv)  // NOLINT(bugprone-exception-escape)
{
    // Before anything else: a signal in the first moments must meet the
    // dispositions of the whole run.
    cfgreader::set_signal_dispositions();
    cfgreader::Options opts;
    bool json = false;
    bool prom = false;
    bool brief = false;
    bool svg = false;
    bool png = false;
    bool html = false;
    bool dts = false;
    bool dtb = false;
    std::string check_file;
    std::vector<std::string> boards, classes;

    // Named here so that help and messages say "cfgreader" whatever path started it.
    CLI::App app{"Builds the device tree of a simulated Morvantis domain with its plug-in.",
                 "cfgreader"};
    app.get_formatter()->column_width(20);
    app.set_help_flag("-h,--help", "print this help and exit");
    // The program and its package with their version, the copyright line of
    // LICENSE, the licence in one line.
    app.set_version_flag(
        "--version",
        "cfgreader (" CFGREADER_PACKAGE ") " CFGREADER_VERSION "\n" CFGREADER_COPYRIGHT
        "\nLicense MIT <https://spdx.org/licenses/MIT.html>; there is NO WARRANTY.",
        "print the version and exit");
    const CLI::Option *machine =
        app.add_option("--machine", opts.machine_file,
                       "machine description (JSON); - reads standard input")
            ->type_name("FILE");
    app.add_flag("--json", json, "print the result as one JSON document");
    app.add_flag("--prom", prom, "print the firmware tree and the boards, then stop");
    app.add_flag("--short", brief, "print one line a board, under a header line");
    app.add_flag("--svg", svg, "draw the physical view as an SVG picture");
    app.add_flag("--png", png, "draw the physical view as a PNG picture");
    app.add_flag("--html", html, "write one page to explore the domain in a browser");
    const CLI::Option *check_option =
        app.add_option("--check", check_file, "load and check a description without running it")
            ->type_name("FILE");
    // A selection's option takes one list a time and may be given again.
    auto list_option = [&app](const char *name, std::vector<std::string> &into, const char *what) {
        return app.add_option(name, into, what)
            ->expected(1)
            ->allow_extra_args(false)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
            ->type_name("LIST");
    };
    const CLI::Option *board =
        list_option("--board", boards, "show only these boards (numbers or labels)");
    const CLI::Option *class_option =
        list_option("--class", classes, "show only nodes of these classes, and their ancestors");
    app.add_flag("--dts", dts, "print the firmware tree as device-tree source");
    app.add_flag("--dtb", dtb, "write the firmware tree as a device-tree blob");
    const CLI::Option *output = app.add_option("-o,--output", opts.output_file,
                                               "write the output to FILE (- for standard output)")
                                    ->type_name("FILE");
    const CLI::Option *pictures = app.add_option("--pictures", opts.pictures_file,
                                                 "picture table (JSON) for --svg, --png and --html")
                                      ->type_name("FILE");
    const CLI::Option *plugin =
        app.add_option("--plugin", opts.plugin_path, "the plug-in to load")->type_name("PATH");
    app.add_option("--then", opts.then_files, "then refresh to the domain in FILE (repeatable)")
        ->type_name("FILE")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_option("--diff", opts.diff_sides,
                   "compare the trees of A and B (descriptions, saved --json)")
        ->option_text("A B")
        ->expected(2);
    app.add_flag("--watch", opts.watch, "print the domain, then what changes as it changes");
    app.footer(footer);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &) {
        return print_and_exit(app.help());
    } catch (const CLI::CallForVersion &e) {
        return print_and_exit(std::string(e.what()) + "\n");
    } catch (const CLI::ParseError &e) {
        return usage_error(e.what());
    }
    const bool check = check_option->count() > 0;
    if (json + prom + brief + svg + png + html + dts + dtb + check > 1)
        return usage_error("--check, --json, --prom, --short, --svg, --png, --html, --dts and "
                           "--dtb exclude each other");
    opts.mode = check   ? Mode::check
                : prom  ? Mode::prom
                : json  ? Mode::json
                : brief ? Mode::brief
                : svg   ? Mode::svg
                : png   ? Mode::png
                : html  ? Mode::html
                : dts   ? Mode::dts
                : dtb   ? Mode::dtb
                        : Mode::text;
    const ModeUse mode_uses[] = {
        {"--machine", machine, every_mode & ~bit(Mode::check)},
        {"--output", output, every_mode & ~bit(Mode::check)},
        {"--board", board, selecting_modes},
        {"--class", class_option, selecting_modes},
        {"--pictures", pictures, picture_modes},
        {"--plugin", plugin, every_mode & ~bit(Mode::dts) & ~bit(Mode::dtb)},
    };
    for (const ModeUse &u : mode_uses)
        if (u.given->count() > 0 && (u.modes & bit(opts.mode)) == 0)
            return usage_error(std::string(u.option) + " does not apply to " +
                               mode_option(opts.mode));
    if (!take_selection(boards, classes, opts.selection))
        return cfgreader::exit_usage;
    if (check) {
        if (check_file.empty())
            return usage_error("--check: an empty file name");
        opts.machine_file = check_file;
    }
    if (const char *why = misuse(opts))
        return usage_error(why);
    cfgreader::plan_descriptors(opts);
    if (!opts.diff_sides.empty()) {
        // 0 and 1 answer whether the trees differ: a root that could not be
        // removed is trouble, whatever the answer.
        const int answer = cfgreader::run_diff(opts);
        return cfgreader::end_run(cfgreader::exit_ok) == cfgreader::exit_ok ? answer
               : answer > cfgreader::exit_usage                             ? answer
                                                                            : cfgreader::exit_usage;
    }
    if (!opts.then_files.empty())
        return cfgreader::end_run(cfgreader::run_then(opts));
    if (opts.watch)
        return cfgreader::end_run(cfgreader::run_watch(opts));
    return cfgreader::end_run(cfgreader::run(opts));
}
