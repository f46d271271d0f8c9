// SPDX-License-Identifier: MIT
#include "output/sink.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "options.h"

namespace cfgreader {

namespace {

// A message stays one short line, however long or odd the names and values
// in it: longer than this, its middle gives way to "...", so that the start
// (what) and the end (why) stay.
constexpr std::size_t max_message = 240;
constexpr std::size_t kept_end = 80;

// Whether byte c continues a UTF-8 sequence (a cut never falls before one).
bool continues(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

std::string message_text(std::string_view what)
{
    std::string line;
    line.reserve(what.size());
    for (char c : what) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            constexpr char hex[] = "0123456789abcdef";
            line += "\\x";
            line += hex[u >> 4];
            line += hex[u & 0xF];
        } else {
            line += c;
        }
    }
    if (line.size() <= max_message)
        return line;
    std::size_t head = max_message - kept_end - 3;
    while (head > 0 && continues(line[head]))
        --head;
    std::size_t tail = line.size() - kept_end;
    while (tail < line.size() && continues(line[tail]))
        ++tail;
    return line.substr(0, head) + "..." + line.substr(tail);
}

int fail(const std::string &what, int status)
{
    std::fprintf(stderr, "cfgreader: %s\n", message_text(what).c_str());
    return status;
}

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
        if (fd < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0 || (out = fdopen(fd, "w")) == nullptr) {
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
