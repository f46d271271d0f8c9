/* SPDX-License-Identifier: MIT */
// The refresh cycle: one process, the plug-in loaded and initialised once,
// and for each state of the domain the pass again.  Between passes the host
// releases what lives for one pass and keeps what outlives it (the
// path-to-instance index); the plug-in's own module state is left to it.
#ifndef CFGREADER_SESSION_REFRESH_H
#define CFGREADER_SESSION_REFRESH_H

#include <cstdio>
#include <string>
#include <vector>

#include "machine.h"
#include "options.h"
#include "output/printouts.h"
#include "output/sink.h"
#include "session/pass.h"
#include "tree/saved_tree.h"

namespace cfgreader {

class Session {
  public:
    // Makes first the domain every stand-in answers from, before anything
    // else of the run is set up.
    explicit Session(mvsim::Machine first);
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // The platform root for the current domain and the plug-in: exit_ok, or
    // the status after one line on standard error.
    int open(const std::string &plugin_path);
    // What a mode does before its first pass: the -o file made (once the
    // description is known to be good, so that a run whose printout could
    // not be kept does not start), open(), and the stream the printout goes
    // to (route_output).  Null after one line, with the status in status.
    std::FILE *start(const Options &opts, bool document, Destination &dest, int &status);
    const Plugin &plugin() const { return plugin_; }

    // The slots up to the complete firmware tree and board list.
    void import();
    // A whole pass to the finished tree (import included); false when the
    // finished tree's check failed, after one line a fault.
    bool run_pass();
    // What the firmware-change slot answered in the last pass.
    bool changed() const { return changed_; }

    // The finished pass, for the printers.
    Result shown() const;
    // The finished tree, handed over: the next pass no longer releases it.
    OwnedTree take_tree();

    // Makes m the domain of the next pass: the last pass is released, the
    // platform root rebuilt in place.  exit_ok, or exit_failure after one
    // line when the root cannot be rebuilt.
    int advance(mvsim::Machine m);

  private:
    Plugin plugin_;
    int passes_ = 0;
    bool changed_ = false;
};

// What every mode shows of a finished tree, a pass's or a saved one: the
// command line's selection over it (everything without one).  A board the
// tree does not hold shows nothing; unmatched, when given, names it.
Shown shown_of(const devtree_node *tree, const Options &opts,
               std::vector<std::string> *unmatched = nullptr);

// A picture or a page is no text for a terminal to show: true after one
// line, with exit_usage in status, when the mode writes one and the
// destination is a terminal.
bool refused_terminal(const Options &opts, const Destination &dest, int &status);

// The plug-in a command line names, or the one beside the program.
std::string plugin_of(const Options &opts);

// The name a description goes by in the output of a changing domain: as
// given on the command line, "(default)" for the embedded one.
std::string state_name(const std::string &file);

}  // namespace cfgreader

#endif
