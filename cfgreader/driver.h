// cfgreader's run: load the plug-in, drive its slots over the simulated
// domain, print what it built.
#ifndef CFGREADER_DRIVER_H
#define CFGREADER_DRIVER_H

#include <cerrno>
#include <cstdio>
#include <string>

#include "cfghost.h"

namespace cfgreader {

enum class Mode { text, json, prom, brief, svg };

struct Options {
    std::string machine_file;  // empty: the embedded default domain; "-": standard input
    std::string plugin_path;   // empty: libcfgmorvantis.so beside the program
    std::string output_file;    // empty: standard output
    std::string pictures_file;  // empty: the built-in picture table
    Mode mode = Mode::text;
};

// Exit statuses of the program; the plug-in's do_exit gives its own.
constexpr int exit_ok = 0;
constexpr int exit_failure = 1;  // the platform root could not be made
constexpr int exit_usage = 2;    // bad command line or machine description
constexpr int exit_plugin = 3;   // the plug-in could not be loaded or lacks its table
constexpr int exit_output = 4;   // the output could not be written

int run(const Options &opts);

// Flushes and closes standard output; exit_ok, or exit_output after one line
// on standard error.
int finish_stdout();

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
    void note() { if (error_ == 0) error_ = errno != 0 ? errno : EIO; }
    std::FILE *f_;
    int error_ = 0;
};

// What the run built, for the printers.
struct Result {
    const char *platform;
    const char *banner;
    const char *clock;
    const board_rec *boards;
    const devtree_node *tree;
};

void print_text(Sink &out, const Result &r);
void print_json(Sink &out, const Result &r);
// One line a board shown in the tree, under a header line.
void print_short(Sink &out, const Result &r);

}  // namespace cfgreader

#endif
