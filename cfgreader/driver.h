// cfgreader's run: load the plug-in, drive its slots over the simulated
// domain, print what it built.
#ifndef CFGREADER_DRIVER_H
#define CFGREADER_DRIVER_H

#include <cstdio>
#include <string>

#include "cfghost.h"

namespace cfgreader {

enum class Mode { text, json, prom, svg };

struct Options {
    std::string machine_file;  // empty: the embedded default domain
    std::string plugin_path;   // empty: libcfgmorvantis.so beside the program
    std::string output_file;    // empty: standard output
    std::string pictures_file;  // empty: the built-in picture table
    Mode mode = Mode::text;
};

// Exit statuses of the program.
constexpr int exit_ok = 0;
constexpr int exit_failure = 1;  // the plug-in could not be loaded or run
constexpr int exit_usage = 2;    // bad command line or machine description

int run(const Options &opts);

// What the run built, for the printers.
struct Result {
    const char *platform;
    const char *banner;
    const char *clock;
    const board_rec *boards;
    const devtree_node *tree;
};

void print_text(std::FILE *out, const Result &r);
void print_json(std::FILE *out, const Result &r);

}  // namespace cfgreader

#endif
