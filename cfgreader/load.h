// The inputs of a run read before anything runs: machine descriptions (a
// file, standard input or the embedded default) and picture tables.
#ifndef CFGREADER_LOAD_H
#define CFGREADER_LOAD_H

#include <optional>
#include <string>

#include "machine.h"
#include "svg.h"

namespace cfgreader {

// The name a description goes by in messages: the file, "(stdin)" or
// "(default)".
std::string source_name(const std::string &file);

// The description named on the command line (empty: the embedded default;
// "-": standard input); null after the one line "cfgreader: SOURCE: WHAT".
std::optional<mvsim::Machine> load_description(const std::string &file);

// The picture table of a picture: the built-in one when file is empty, else
// the file's, kept in own; null after the one line "cfgreader: FILE: WHAT".
const PictureTable *load_picture_table(const std::string &file, std::optional<PictureTable> &own);

}  // namespace cfgreader

#endif
