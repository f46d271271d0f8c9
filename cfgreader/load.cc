// SPDX-License-Identifier: MIT
#include "load.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "options.h"

namespace cfgreader {

namespace {

// Shared by the parser call and source_name, so a fault on standard input carries the same name in
// either message.
const char *const stdin_source = "(stdin)";

// Standard input is bounded as files are.
constexpr std::size_t max_stdin_size = 64u << 20;

std::string read_stdin()
{
    std::string text;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw mvsim::LoadError(std::string("cannot read: ") + std::strerror(errno));
        if (n == 0)
            break;
        if (text.size() + static_cast<std::size_t>(n) > max_stdin_size)
            throw mvsim::LoadError("cannot read: larger than " +
                                   std::to_string(max_stdin_size >> 20) + " MiB");
        text.append(buf, static_cast<std::size_t>(n));
    }
    return text;
}

}  // namespace

std::string read_input(const std::string &file)
{
    return file == "-" ? read_stdin() : mvsim::read_input_file(file);
}

mvsim::Machine parse_description(std::string text, const std::string &file)
{
    // Files a description on standard input names are found from the
    // current folder.
    if (file == "-")
        return mvsim::parse_machine(text, stdin_source, ".");
    return mvsim::parse_machine_file(std::move(text), file);
}

namespace {

mvsim::Machine load(const std::string &file)
{
    // The empty name must be taken first, since read_input would treat it as a path.
    if (file.empty())
        return mvsim::default_machine();
    return parse_description(read_input(file), file);
}

}  // namespace

std::string source_name(const std::string &file)
{
    return file.empty() ? "(default)" : file == "-" ? stdin_source : file;
}

// Only LoadError becomes the printed line and the null result; any other exception passes through
// to the caller.
std::optional<mvsim::Machine> load_description(const std::string &file)
{
    try {
        return load(file);
    } catch (const mvsim::LoadError &e) {
        fail(source_name(file) + ": " + e.what());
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
    // Relies on input_files holding the description itself at index 0 when it came from a file;
    // for "-" or the default, index 0 is already a named file.
    for (std::size_t i = 0; i < m.input_files.size(); ++i)
        inputs.push_back({m.input_files[i], i == 0 && from_file
                                                ? std::string("the machine description")
                                                : "a file that " + source_name(file) + " names"});
}

bool output_spares_inputs(const std::string &output, const std::vector<Input> &inputs)
{
    struct stat out {};
    // An output that stat cannot find has nothing to overwrite, so it passes here.
    if (output.empty() || output == "-" || ::stat(output.c_str(), &out) != 0)
        return true;
    for (const Input &in : inputs) {
        struct stat st {};
        // Device and inode together identify a file, and stat follows symbolic links, so another
        // spelling, a hard link or a symlink still matches. An input that cannot be examined is
        // passed over.
        if (::stat(in.path.c_str(), &st) == 0 && st.st_dev == out.st_dev &&
            st.st_ino == out.st_ino) {
            fail("-o " + output + " would overwrite " + in.what);
            return false;
        }
    }
    return true;
}

}  // namespace cfgreader
