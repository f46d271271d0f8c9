// SPDX-License-Identifier: MIT
// Error reports on standard error and the end of the process.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "host_internal.h"
#include "toolbox/escape.h"

namespace {

// Said after the plug-in's own report when it ends the process.
std::string exit_note;

void report(const char *fmt, va_list ap)
{
    std::string msg;
    if (fmt != nullptr) {
        va_list again;
        va_copy(again, ap);
        char small[256];
        int n = std::vsnprintf(small, sizeof small, fmt, ap);
        if (n >= static_cast<int>(sizeof small)) {
            msg.resize(static_cast<size_t>(n) + 1);
            std::vsnprintf(msg.data(), msg.size(), fmt, again);
            msg.resize(static_cast<size_t>(n));
        } else if (n > 0) {
            msg.assign(small, static_cast<size_t>(n));
        }
        va_end(again);
    }
    if (!msg.empty() && msg.back() == '\n')
        msg.pop_back();
    // The plug-in puts platform and firmware texts into its reports as they
    // are: a control byte among them must not reach the terminal or start a
    // line of its own, so the report goes out as one line with those bytes
    // written as \xNN.
    std::string line = "cfgreader: ";
    toolbox::append_escaped(line, msg, toolbox::Keep::ascii, toolbox::Quotes::kept);
    line += '\n';
    std::fflush(stdout);  // keeps earlier output ahead of the report
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

}  // namespace

extern "C" {

int _error(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    report(fmt, ap);
    va_end(ap);
    return cfghost::error_status;
}

void _error2(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    report(fmt, ap);
    va_end(ap);
}

void do_exit(int status)
{
    std::fflush(stdout);
    if (!exit_note.empty()) {
        std::fputs(("cfgreader: " + exit_note + "\n").c_str(), stderr);
        exit_note.clear();
    }
    std::fflush(stderr);
    std::exit(status);
}

}  // extern "C"

namespace cfghost {

void set_exit_note(std::string note)
{
    exit_note = std::move(note);
}

}  // namespace cfghost
