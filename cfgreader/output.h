// The printouts of a finished pass: indented text, one JSON document, and one
// line a board.
#ifndef CFGREADER_OUTPUT_H
#define CFGREADER_OUTPUT_H

#include <string>
#include <string_view>

#include <cfgmorvantis/cfghost.h>
#include "select.h"
#include "sink.h"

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

// Each prints what shown selects of the result (by default everything).
void print_text(Sink &out, const Result &r, const Shown &shown = Shown());
void print_json(Sink &out, const Result &r, const Shown &shown = Shown());
// One line a board shown in the tree, under a header line.
void print_short(Sink &out, const Result &r, const Shown &shown = Shown());

}  // namespace cfgreader

#endif
