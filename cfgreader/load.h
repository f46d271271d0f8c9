/* SPDX-License-Identifier: MIT */
// The inputs of a run read before anything runs: machine descriptions (a
// file, standard input or the embedded default) and picture tables.
#ifndef CFGREADER_LOAD_H
#define CFGREADER_LOAD_H

#include <optional>
#include <string>
#include <vector>

#include "machine.h"
#include "svg.h"

namespace cfgreader {

// The name a description goes by in messages: the file, "(stdin)" or
// "(default)".
std::string source_name(const std::string &file);

// The description named on the command line (empty: the embedded default;
// "-": standard input); null after the one line "cfgreader: SOURCE: WHAT".
std::optional<mvsim::Machine> load_description(const std::string &file);

// The text of an input named on the command line (a description, a saved
// side), or of standard input for "-" (bounded as files are); throws
// mvsim::LoadError "cannot read: WHY".
std::string read_input(const std::string &file);
// That text, taken over, as the description of file ("-": standard input,
// whose named files are found from the current folder); throws
// mvsim::LoadError.
mvsim::Machine parse_description(std::string text, const std::string &file);

// The picture table of a picture: the built-in one when file is empty, else
// the file's (read as mvsim::read_input_file reads), kept in own; null after
// the one line "cfgreader: FILE: WHAT".
const PictureTable *load_picture_table(const std::string &file, std::optional<PictureTable> &own);

// A file the run reads, and what it is to the run ("the machine description").
struct Input {
    std::string path;
    std::string what;
};

// Adds the files a run of description m, named file on the command line,
// reads: the description itself and the files it names.
void add_description_inputs(std::vector<Input> &inputs, const std::string &file,
                            const mvsim::Machine &m);

// False, after the one line "cfgreader: -o FILE would overwrite WHAT", when
// the output file is one of the inputs, under its own name or another (a
// link); a file that does not exist yet is none of them.
bool output_spares_inputs(const std::string &output, const std::vector<Input> &inputs);

}  // namespace cfgreader

#endif
