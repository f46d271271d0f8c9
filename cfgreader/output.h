// The printouts of a finished pass: indented text, one JSON document, and one
// line a board.
#ifndef CFGREADER_OUTPUT_H
#define CFGREADER_OUTPUT_H

#include "cfghost.h"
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

void print_text(Sink &out, const Result &r);
void print_json(Sink &out, const Result &r);
// One line a board shown in the tree, under a header line.
void print_short(Sink &out, const Result &r);

}  // namespace cfgreader

#endif
