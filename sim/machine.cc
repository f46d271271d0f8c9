// SPDX-License-Identifier: MIT
// Machine descriptions from files, the embedded default machine, and the
// machine that is current in the process.
#include "machine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "machine_files.h"

namespace mvsim {

namespace files {

namespace {
struct Fd {
    int fd;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Regular files only: opening a FIFO would wait for a writer, and a device
// may never end.  O_NONBLOCK keeps the open itself from waiting; it does
// nothing to the reads of a regular file.  Files above the limit are refused.
bool open_regular(const std::string &path, Fd &f, struct stat &st, std::string &err)
{
    if (path.find('\0') != std::string::npos) {
        err = "file name contains a NUL byte";
        return false;
    }
    f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (f.fd < 0 || ::fstat(f.fd, &st) != 0) {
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
        err = "larger than " + std::to_string(max_file_size >> 20) + " MiB";
        return false;
    }
    return true;
}

}  // namespace

bool check(const std::string &path, std::string &err)
{
    Fd f{-1};
    struct stat st {};
    return open_regular(path, f, st, err);
}

bool read(const std::string &path, std::string &out, std::string &err)
{
    Fd f{-1};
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
        ssize_t n =
            full ? ::read(f.fd, &probe, 1) : ::read(f.fd, text.data() + used, text.size() - used);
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
                err = "larger than " + std::to_string(max_file_size >> 20) + " MiB";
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

}  // namespace files

Machine parse_machine(const std::string &json_text, const std::string &source,
                      const std::string &base_dir)
{
    std::string copy;
    copy.reserve(json_text.size() + files::read_slack);
    copy = json_text;
    if (std::optional<Machine> m = parse_machine_fast(std::move(copy), source, base_dir))
        return std::move(*m);
    return parse_machine_checked(json_text, source, base_dir);
}

std::string read_input_file(const std::string &path)
{
    std::string text, err;
    if (!files::read(path, text, err))
        throw LoadError("cannot read: " + err);
    return text;
}

Machine parse_machine_file(std::string json_text, const std::string &path)
{
    const std::string dir = files::folder_of(path);
    std::optional<Machine> m = parse_machine_fast(std::move(json_text), path, dir);
    if (!m) {
        // The fast parser spoilt the text it refused: the checked parser,
        // which words the fault, reads the file again.
        std::string text, err;
        if (!files::read(path, text, err))
            throw LoadError("cannot read: " + err);
        m = parse_machine_checked(text, path, dir);
    }
    m->input_files.insert(m->input_files.begin(), path);
    return std::move(*m);
}

Machine load_machine_file(const std::string &path)
{
    return parse_machine_file(read_input_file(path), path);
}

// The embedded description has no folder of its own; a file it named would
// be looked up from the working directory.
Machine default_machine()
{
    return parse_machine(default_machine_text(), "(default)", ".");
}

namespace {

struct Current {
    std::mutex mu;
    std::optional<Machine> machine;
    // A bad description stays bad for the process: later calls give the same
    // error rather than reading the file again.
    std::optional<std::string> error;
};

Current &state()
{
    static Current c;
    return c;
}

}  // namespace

void set_current(Machine m)
{
    Current &c = state();
    std::lock_guard<std::mutex> lock(c.mu);
    c.machine = std::move(m);
    c.error.reset();
}

bool has_current()
{
    Current &c = state();
    std::lock_guard<std::mutex> lock(c.mu);
    return c.machine.has_value();
}

void clear_current()
{
    Current &c = state();
    std::lock_guard<std::mutex> lock(c.mu);
    c.machine.reset();
    c.error.reset();
}

const Machine &current()
{
    Current &c = state();
    std::lock_guard<std::mutex> lock(c.mu);
    if (c.machine)
        return *c.machine;
    if (c.error)
        throw LoadError(*c.error);
    try {
        const char *file = std::getenv("MORVANTIS_MACHINE");
        c.machine = file != nullptr ? load_machine_file(file) : default_machine();
    } catch (const LoadError &e) {
        c.error = e.what();
        throw;
    }
    return *c.machine;
}

const Machine *current_or_null() noexcept
{
    try {
        return &current();
    } catch (const std::exception &) {
        return nullptr;
    }
}

}  // namespace mvsim
