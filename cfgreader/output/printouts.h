/* SPDX-License-Identifier: MIT */
// The printouts of a finished pass: indented text, one JSON document, and one
// line a board.
#ifndef CFGREADER_OUTPUT_PRINTOUTS_H
#define CFGREADER_OUTPUT_PRINTOUTS_H

#include <string>
#include <string_view>

#include "output/sink.h"
#include "tree/select.h"
#include <cfgmorvantis/cfghost.h>

namespace cfgreader {

// What a pass built, for the printers.
struct Result {
    const char *platform;
    const char *banner;
    const char *clock;
    const board_rec *boards;
    const devtree_node *tree;
};

// A text as the text printout shows it: quotes and backslashes escaped,
// bytes outside printable ASCII as \xNN.
std::string escaped(std::string_view text);

// What a state of a changing domain adds to its JSON document: the name of
// its description and what the firmware-change slot answered after its
// pre-processing.
struct StateKeys {
    std::string machine;
    bool changed = false;
};

// Each prints what shown selects of the result (by default everything).
void print_text(Sink &out, const Result &r, const Shown &shown = Shown());
// One document in the layout of a two-space indented dump.
void print_json(Sink &out, const Result &r, const Shown &shown = Shown());
// The document of print_json compact on one line.  With annotate, the
// document of --json --annotate, every node with its origin; no origins are
// recorded yet, so that annotate adds nothing so far.
void print_json_compact(Sink &out, const Result &r, const Shown &shown, bool annotate);
// One compact document on one line, with the state's keys after "version".
void print_json_line(Sink &out, const Result &r, const StateKeys &state,
                     const Shown &shown = Shown());
// One line a board shown in the tree, under a header line.
void print_short(Sink &out, const Result &r, const Shown &shown = Shown());
// That table as a text.
std::string short_table(const Result &r, const Shown &shown = Shown());

}  // namespace cfgreader

#endif
