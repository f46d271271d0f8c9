#include "load.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace cfgreader {

namespace {

const char *const stdin_source = "(stdin)";

// Descriptions on standard input are bounded as files are.
constexpr std::size_t max_stdin_size = 64u << 20;

mvsim::Machine load_stdin()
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
    // Files the description names are then found from the current folder.
    return mvsim::parse_machine(text, stdin_source, ".");
}

mvsim::Machine load(const std::string &file)
{
    if (file.empty())
        return mvsim::default_machine();
    if (file == "-")
        return load_stdin();
    return mvsim::load_machine_file(file);
}

}  // namespace

std::string source_name(const std::string &file)
{
    return file.empty() ? "(default)" : file == "-" ? stdin_source : file;
}

std::optional<mvsim::Machine> load_description(const std::string &file)
{
    try {
        return load(file);
    } catch (const mvsim::LoadError &e) {
        std::fprintf(stderr, "cfgreader: %s: %s\n", source_name(file).c_str(), e.what());
        return std::nullopt;
    }
}

const PictureTable *load_picture_table(const std::string &file, std::optional<PictureTable> &own)
{
    if (file.empty())
        return &default_pictures();
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    try {
        if (!in)
            throw TableError("cannot read the file");
        own = load_pictures(text.str());
        return &*own;
    } catch (const TableError &e) {
        std::fprintf(stderr, "cfgreader: %s: %s\n", file.c_str(), e.what());
        return nullptr;
    }
}

}  // namespace cfgreader
