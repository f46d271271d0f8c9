// SPDX-License-Identifier: MIT
// Reading the files of a description, and standard input, whole and within
// the loader's limit.
#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "toolbox/unique_fd.h"

namespace mvsim::files {

namespace {

std::string too_large()
{
    return "larger than " + std::to_string(max_file_size >> 20) + " MiB";
}

// Regular files only: opening a FIFO would wait for a writer, and a device
// may never end.  O_NONBLOCK keeps the open itself from waiting; it does
// nothing to the reads of a regular file.  Files above the limit are refused.
bool open_regular(const std::string &path, toolbox::unique_fd &f, struct stat &st, std::string &err)
{
    if (path.find('\0') != std::string::npos) {
        err = "file name contains a NUL byte";
        return false;
    }
    f.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!f || ::fstat(f.get(), &st) != 0) {
        err = std::strerror(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        err = std::strerror(EISDIR);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        err = "not a regular file";
        return false;
    }
    if (static_cast<unsigned long long>(st.st_size) > max_file_size) {
        err = too_large();
        return false;
    }
    return true;
}

}  // namespace

bool check(const std::string &path, std::string &err)
{
    toolbox::unique_fd f;
    struct stat st {};
    return open_regular(path, f, st, err);
}

bool read(const std::string &path, std::string &out, std::string &err)
{
    toolbox::unique_fd f;
    struct stat st {};
    if (!open_regular(path, f, st, err))
        return false;
    // Read straight into a text sized from the file; a file that grows
    // meanwhile is read on in steps, still within the limit.  Once the text
    // is full, one byte tells whether the file goes on.
    std::string text;
    text.reserve(static_cast<size_t>(st.st_size) + read_slack);
    text.resize(static_cast<size_t>(st.st_size));
    size_t used = 0;
    for (;;) {
        char probe;
        const bool full = used == text.size();
        ssize_t n = full ? ::read(f.get(), &probe, 1)
                         : ::read(f.get(), text.data() + used, text.size() - used);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            err = std::strerror(errno);
            return false;
        }
        if (n == 0)
            break;
        if (full) {
            if (text.size() >= max_file_size) {
                err = too_large();
                return false;
            }
            text.resize(std::min(max_file_size, std::max<size_t>(text.size() * 2, 65536)));
            text[used] = probe;
        }
        used += static_cast<size_t>(n);
    }
    text.resize(used);
    out = std::move(text);
    return true;
}

bool read_standard_input(std::string &out, std::string &err)
{
    std::string text;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            err = std::strerror(errno);
            return false;
        }
        if (n == 0)
            break;
        if (text.size() + static_cast<size_t>(n) > max_file_size) {
            err = too_large();
            return false;
        }
        text.append(buf, static_cast<size_t>(n));
    }
    out = std::move(text);
    return true;
}

std::string folder_of(const std::string &path)
{
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string resolve(const std::string &base_dir, const std::string &name)
{
    if (name.empty() || name[0] == '/' || base_dir.empty())
        return name;
    if (base_dir.back() == '/')
        return base_dir + name;
    return base_dir + "/" + name;
}

}  // namespace mvsim::files
