// SPDX-License-Identifier: MIT
// --then: one state after another in one process, each printed as a fresh
// run of it prints, under a line "== NAME" (text modes) or as one JSON line
// with the state's name and what the firmware-change slot answered.
#include <optional>
#include <string>
#include <vector>

#include "modes/modes.h"
#include "output/printouts.h"
#include "output/sink.h"
#include "output/status.h"
#include "session/load.h"
#include "session/refresh.h"

namespace cfgreader {

namespace {

// A board the command line selects and a state lacks shows none of it.
void print_state(Sink &sink, const Options &opts, const Session &s, const std::string &name)
{
    Result r = s.shown();
    const Shown shown = shown_of(r.tree, opts);
    switch (opts.mode) {
    case Mode::json:
        print_json_line(sink, r, StateKeys{name, s.changed()}, shown);
        break;
    case Mode::brief:
        print_short(sink, r, shown);
        break;
    default:
        print_text(sink, r, shown);
        break;
    }
}

}  // namespace

int run_then(const Options &opts)
{
    std::vector<std::string> files{opts.machine_file};
    files.insert(files.end(), opts.then_files.begin(), opts.then_files.end());

    std::optional<mvsim::Machine> first = load_description(files[0]);
    if (!first)
        return exit_usage;
    // Nothing is written over a description the run still has to read; the
    // files a later state names are known once it is loaded.
    std::vector<Input> inputs;
    add_description_inputs(inputs, files[0], *first);
    for (std::size_t i = 1; i < files.size(); ++i)
        if (files[i] != "-")
            inputs.push_back({files[i], "the description of a later state"});
    if (!output_spares_inputs(opts.output_file, inputs))
        return exit_usage;
    Session session(std::move(*first));
    Destination dest;
    int status = exit_ok;
    // Standard output holds the states alone but in the text printout, where
    // the plug-in's printouts are part of each state's, as in a single run.
    const bool document = opts.mode != Mode::text;
    std::FILE *out = session.start(opts, document, dest, status);
    if (out == nullptr)
        return status;
    Sink sink(out);

    // A state that cannot be loaded or run ends the run; what the earlier
    // states printed stays printed.
    int ended = exit_ok;
    for (std::size_t i = 0; i < files.size() && ended == exit_ok; ++i) {
        const std::string name = state_name(files[i]);
        if (i > 0) {
            std::optional<mvsim::Machine> m = load_description(files[i]);
            std::vector<Input> named;
            if (m)
                add_description_inputs(named, files[i], *m);
            if (!m || !output_spares_inputs(opts.output_file, named)) {
                ended = exit_usage;
                break;
            }
            if ((ended = session.advance(std::move(*m))) != exit_ok)
                break;
        }
        // The line goes ahead of what the plug-in prints during the pass.
        if (opts.mode != Mode::json) {
            sink.put("== " + escaped(name) + "\n");
            sink.flush();
        }
        if (!session.run_pass()) {
            ended = exit_failure;
            break;
        }
        print_state(sink, opts, session, name);
        if (!sink.flush())
            break;
    }
    status = finish(sink, dest);
    if (out != stdout)
        std::fflush(stdout);
    return status != exit_ok ? status : ended;
}

}  // namespace cfgreader
