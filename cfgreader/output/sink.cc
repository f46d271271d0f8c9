// SPDX-License-Identifier: MIT
// Where a printout goes: the stream, the -o file or standard output, and how a failure is told.
#include "output/sink.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "output/status.h"

namespace cfgreader {

void Sink::put(const char *data, std::size_t n)
{
    if (error_ != 0 || n == 0)
        return;
    errno = 0;
    if (std::fwrite(data, 1, n, f_) != n)
        note();
}

void Sink::put(const char *s)
{
    put(s, std::strlen(s));
}

bool Sink::flush()
{
    if (error_ == 0) {
        errno = 0;
        if (std::fflush(f_) != 0)
            note();
    }
    return !failed();
}

int output_failed(const Destination &d, int err)
{
    // A reader that went away (cfgreader | head) ends the run quietly, as
    // the standard tools end there; every other failure has its line.
    if (err == EPIPE)
        return exit_output;
    return fail("cannot write " + d.name + (err != 0 ? std::string(": ") + std::strerror(err) : ""),
                exit_output);
}

bool open_destination(const std::string &file, Destination &d, int &status)
{
    if (file.empty() || file == "-")
        return true;
    d.name = file;
    d.fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (d.fd < 0) {
        status = output_failed(d, errno);
        return false;
    }
    return true;
}

int finish(Sink &out, const Destination &d)
{
    bool ok = out.flush();
    int err = out.error();
    errno = 0;
    if (std::fclose(out.file()) != 0 && ok) {
        ok = false;
        err = errno;
    }
    return ok ? exit_ok : output_failed(d, err);
}

int finish_stdout()
{
    static const Destination out;
    Sink s(stdout);
    return finish(s, out);
}

std::FILE *route_output(bool document, Destination &d, int &status)
{
    std::FILE *out = stdout;
    std::fflush(stdout);
    if (document) {
        int fd = d.fd >= 0 ? d.fd : dup(STDOUT_FILENO);
        if (fd < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0 ||
            (out = fdopen(fd, "w")) == nullptr) {
            status = fail("cannot set up standard output");
            return nullptr;
        }
    } else if (d.fd >= 0) {
        if (dup2(d.fd, STDOUT_FILENO) < 0) {
            status = output_failed(d, errno);
            return nullptr;
        }
        ::close(d.fd);
        d.fd = -1;
    }
    return out;
}

}  // namespace cfgreader
