/* SPDX-License-Identifier: MIT */
// Where a printout goes: a stream that remembers its first failed write, and
// the destination it is told by when it fails.
#ifndef CFGREADER_OUTPUT_SINK_H
#define CFGREADER_OUTPUT_SINK_H

#include <cerrno>
#include <cstdio>
#include <string>

namespace cfgreader {

// A stream that remembers the first write that failed, so that a printout can
// stop early and the run end with exit_output and the reason.
class Sink {
  public:
    explicit Sink(std::FILE *f) : f_(f) {}
    void put(const char *data, std::size_t n);
    void put(const std::string &s) { put(s.data(), s.size()); }
    void put(const char *s);
    void put(char c) { put(&c, 1); }
    // Takes up a failure of writes made on the stream directly.
    void note_stdio()
    {
        if (std::ferror(f_) != 0)
            note();
    }
    // Flushes what stdio holds back; false once anything failed.
    bool flush();
    bool failed() const { return error_ != 0 || std::ferror(f_) != 0; }
    // The reason of the first failure (0 when stdio kept none).
    int error() const { return error_; }
    std::FILE *file() const { return f_; }

  private:
    void note()
    {
        if (error_ == 0)
            error_ = errno != 0 ? errno : EIO;
    }
    std::FILE *f_;
    int error_ = 0;
};

// Where the printout goes and how its failure is told.
struct Destination {
    std::string name = "the output";  // "the output", or the -o file
    int fd = -1;                      // the -o file, or -1 for standard output
};

// "cannot write NAME: REASON" and exit_output.
int output_failed(const Destination &d, int err);

// Opens the -o file (made or emptied) when one is named ("-" names standard
// output); false after the one line of output_failed.
bool open_destination(const std::string &file, Destination &d, int &status);

// Ends a printout on its own stream: flushed, checked and closed; exit_ok, or
// exit_output after one line on standard error.
int finish(Sink &out, const Destination &d);

// Flushes and closes standard output, the same way.
int finish_stdout();

// The stream a printout is written to.  While a document (JSON, SVG) is
// written, the plug-in's standard output goes to standard error and the
// document to the destination; the other printouts are the plug-in's and the
// host's together, so a destination file takes the place of standard output.
// Null after one line on standard error, with the status in status.
std::FILE *route_output(bool document, Destination &d, int &status);

}  // namespace cfgreader

#endif
