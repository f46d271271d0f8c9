// SPDX-License-Identifier: MIT
// --diff A B: the finished trees of two sides compared.  A side is a machine
// description, run in this process (two descriptions are one refresh), or a
// saved --json printout read back.  Both sides are read before anything
// runs.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "host_internal.h"
#include "load.h"
#include "modes.h"
#include "refresh.h"
#include "run_root.h"
#include "saved_tree.h"
#include "tree_diff.h"

namespace cfgreader {

namespace {

struct Side {
    std::string name;
    std::optional<mvsim::Machine> machine;  // a description, to be run
    OwnedTree tree;                         // its finished tree, or the saved one
};

// False after the one line "cfgreader: SOURCE: WHAT".
bool read_side(const std::string &file, Side &side)
{
    side.name = file;
    try {
        std::string text = read_input(file);
        if (is_saved_output(text))
            side.tree = read_saved_tree(text);
        else
            side.machine = parse_description(std::move(text), file);
        return true;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "cfgreader: %s: %s\n", source_name(file).c_str(), e.what());
        return false;
    }
}

// Statuses 0 and 1 say whether the trees differ; any other trouble is 2 or
// the side's own status above it.
int trouble(int status)
{
    return status > exit_usage ? status : exit_usage;
}

// Set while a side runs: the plug-in may end the process in the middle of it
// (do_exit, or a plain exit), and its status must not read as an answer.
bool side_running = false;

void side_ended_process(int status, void *)
{
    if (!side_running)
        return;
    std::fflush(nullptr);
    _exit(trouble(status));
}

}  // namespace

int run_diff(const Options &opts)
{
    Side a, b;
    if (!read_side(opts.diff_sides[0], a) || !read_side(opts.diff_sides[1], b))
        return exit_usage;
    // Nothing is written over a side or a file a side names.
    std::vector<Input> inputs;
    for (const Side *s : {&a, &b}) {
        if (s->machine)
            add_description_inputs(inputs, s->name, *s->machine);
        else if (s->name != "-")
            inputs.push_back({s->name, "a saved printout"});
    }
    if (!output_spares_inputs(opts.output_file, inputs))
        return exit_usage;

    // Registered before the run's own handlers, so that it runs after them:
    // the platform root is gone by the time it ends the process.
    if (a.machine || b.machine)
        on_exit(side_ended_process, nullptr);
    std::optional<Session> session;
    Destination dest;
    int status = exit_ok;
    if ((a.machine || b.machine) && !descriptors_suffice())
        return trouble(exit_failure);
    if (!open_destination(opts.output_file, dest, status))
        return trouble(status);
    // The plug-in's printouts go to standard error: the output is the diff.
    std::FILE *out = nullptr;
    for (Side *s : {&a, &b}) {
        if (!s->machine)
            continue;
        side_running = true;
        if (!session) {
            session.emplace(std::move(*s->machine));
            if ((status = session->open(plugin_of(opts))) != exit_ok)
                return trouble(status);
            if ((out = route_output(true, dest, status)) == nullptr)
                return trouble(status);
        } else if ((status = session->advance(std::move(*s->machine))) != exit_ok) {
            return trouble(status);
        }
        if (!session->run_pass())
            return trouble(exit_failure);
        s->tree = session->take_tree();
        side_running = false;
    }
    if (out == nullptr && (out = route_output(true, dest, status)) == nullptr)
        return trouble(status);

    Sink sink(out);
    const Shown shown_a = shown_of(a.tree.get(), opts), shown_b = shown_of(b.tree.get(), opts);
    std::vector<Change> changes = diff_trees(a.tree.get(), b.tree.get(), shown_a, shown_b);
    if (opts.mode == Mode::json)
        print_diff_json(sink, state_name(a.name), state_name(b.name), changes);
    else
        print_diff_text(sink, changes);
    status = finish(sink, dest);
    if (out != stdout)
        std::fflush(stdout);
    if (status != exit_ok)
        return trouble(status);
    return changes.empty() ? exit_ok : exit_failure;
}

}  // namespace cfgreader
