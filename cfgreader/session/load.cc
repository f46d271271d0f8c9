// SPDX-License-Identifier: MIT
// The inputs of a run: descriptions (a file, standard input, the embedded default), picture tables.
#include "session/load.h"

#include <sys/stat.h>

#include <utility>

#include "output/status.h"

namespace cfgreader {

namespace {

const char *const stdin_source = "(stdin)";

}  // namespace

std::string read_input(const std::string &file)
{
    return file == "-" ? mvsim::read_standard_input() : mvsim::read_input_file(file);
}

mvsim::Machine parse_description(std::string text, const std::string &file)
{
    if (file == "-")
        return mvsim::load(mvsim::Source::text(std::move(text), stdin_source));
    return mvsim::load(mvsim::Source::file(file, std::move(text)));
}

std::string source_name(const std::string &file)
{
    return file.empty() ? "(default)" : file == "-" ? stdin_source : file;
}

std::optional<mvsim::Machine> load_description(const std::string &file)
{
    try {
        if (file.empty())
            return mvsim::load(mvsim::Source::builtin());
        if (file == "-")
            return mvsim::load(mvsim::Source::standard_input(stdin_source));
        return mvsim::load(mvsim::Source::file(file));
    } catch (const mvsim::LoadError &e) {
        fail(e.message());
        return std::nullopt;
    }
}

const PictureTable *load_picture_table(const std::string &file, std::optional<PictureTable> &own)
{
    if (file.empty())
        return &default_pictures();
    // Read as every other input is: a device, a FIFO or a file past the
    // limit is refused, not read until it ends.
    try {
        own = load_pictures(mvsim::read_input_file(file));
        return &*own;
    } catch (const mvsim::LoadError &e) {
        fail(file + ": " + e.what());
    } catch (const TableError &e) {
        fail(file + ": " + e.what());
    }
    return nullptr;
}

void add_description_inputs(std::vector<Input> &inputs, const std::string &file,
                            const mvsim::Machine &m)
{
    // The description comes first when it is a file, then the files it names.
    const bool from_file = !file.empty() && file != "-";
    for (std::size_t i = 0; i < m.input_files.size(); ++i)
        inputs.push_back({m.input_files[i], i == 0 && from_file
                                                ? std::string("the machine description")
                                                : "a file that " + source_name(file) + " names"});
}

bool output_spares_inputs(const std::string &output, const std::vector<Input> &inputs)
{
    struct stat out {};
    if (output.empty() || output == "-" || ::stat(output.c_str(), &out) != 0)
        return true;
    for (const Input &in : inputs) {
        struct stat st {};
        if (::stat(in.path.c_str(), &st) == 0 && st.st_dev == out.st_dev &&
            st.st_ino == out.st_ino) {
            fail("-o " + output + " would overwrite " + in.what);
            return false;
        }
    }
    return true;
}

}  // namespace cfgreader
