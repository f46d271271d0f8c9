// cfgreader: the reader host on the command line.  Loads the platform
// plug-in, runs it over a simulated domain and prints the device tree.
#include <CLI/CLI.hpp>

#include "driver.h"

int main(int argc, char **argv)
{
    cfgreader::Options opts;
    bool json = false;
    bool prom = false;
    bool svg = false;

    CLI::App app{
        "Builds the device tree of a simulated Morvantis domain with the platform plug-in."};
    app.add_option("--machine", opts.machine_file,
                   "machine description (JSON); default: the embedded Tavo Kell 420");
    auto *json_flag = app.add_flag("--json", json, "print the result as one JSON document");
    auto *prom_flag =
        app.add_flag("--prom", prom, "print the firmware tree and the boards, then stop")
            ->excludes(json_flag);
    app.add_flag("--svg", svg, "draw the physical view as an SVG picture")
        ->excludes(json_flag)
        ->excludes(prom_flag);
    app.add_option("-o,--output", opts.output_file,
                   "write the output to FILE instead of standard output");
    app.add_option("--pictures", opts.pictures_file,
                   "picture table (JSON) for --svg; default: the built-in table");
    app.add_option("--plugin", opts.plugin_path,
                   "plug-in to load; default: libcfgmorvantis.so in ../lib beside the program");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        app.exit(e);
        return cfgreader::exit_usage;
    }
    opts.mode = prom   ? cfgreader::Mode::prom
                : json ? cfgreader::Mode::json
                : svg  ? cfgreader::Mode::svg
                       : cfgreader::Mode::text;
    return cfgreader::run(opts);
}
