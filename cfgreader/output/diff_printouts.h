/* SPDX-License-Identifier: MIT */
// The two printouts of a list of changes between two trees (tree/tree_diff.h).
#ifndef CFGREADER_OUTPUT_DIFF_PRINTOUTS_H
#define CFGREADER_OUTPUT_DIFF_PRINTOUTS_H

#include <string>
#include <vector>

#include "output/sink.h"
#include "tree/tree_diff.h"

namespace cfgreader {

// One line a change: "+ PATH", "- PATH", "~ PATH: label "OLD" -> "NEW"",
// "- PATH: KEY="VALUE"", "~ PATH: KEY="OLD" -> "NEW"", "+ PATH: KEY="VALUE"";
// texts (paths included) escaped as the text printout escapes them.
void print_diff_text(Sink &out, const std::vector<Change> &changes);

// One compact JSON document on one line:
// {"version":1,"from":FROM,"to":TO,"changes":[{"op","path","key","old","new"[,"node"]}]}.
void print_diff_json(Sink &out, const std::string &from, const std::string &to,
                     const std::vector<Change> &changes);

}  // namespace cfgreader

#endif
