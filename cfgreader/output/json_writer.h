/* SPDX-License-Identifier: MIT */
// The JSON writer of the printouts: a document written as it is produced,
// either in the layout of a two-space indented dump or compact on one line,
// and the device nodes in it with their paths.
#ifndef CFGREADER_OUTPUT_JSON_WRITER_H
#define CFGREADER_OUTPUT_JSON_WRITER_H

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "output/sink.h"
#include "tree/select.h"
#include "tree/shown_props.h"
#include <cfgmorvantis/cfghost.h>

namespace cfgreader {

// Texts go through the JSON library only when they hold a byte that needs
// escaping or replacing, so the bytes are those the library gives for the
// whole document.  The document is gathered in blocks of 64 KiB and each
// block goes to the sink in one write, so that a failure is still seen at
// the next block.
class JsonWriter {
  public:
    JsonWriter(Sink &out, bool compact) : out_(out), compact_(compact), buf_(new char[block]) {}
    JsonWriter(const JsonWriter &) = delete;
    JsonWriter &operator=(const JsonWriter &) = delete;
    ~JsonWriter() { drain(); }

    void raw(std::string_view s);
    void raw(char c)
    {
        if (len_ == block)
            drain();
        buf_[len_++] = c;
    }
    void text(std::string_view s);
    void text_or_null(const char *s);
    // "key": at the given level, after a comma when it is not the first.
    void key(int level, std::string_view k, bool first);
    // The next item of an array, at the given level: the array opens before
    // the first.
    void item(bool &first, int level);
    // Closes an array whose items stood one level deeper ("[]" without any).
    void end_array(bool first, int level);
    // Where the closing brace of an object whose keys were at level + 1
    // goes.
    void close(int level);
    // Hands the gathered bytes to the sink.
    void drain();
    bool failed() const { return out_.failed(); }

    // The node whose opening brace goes at the current place, at the given
    // level, with its part of the selection; path is the node's own path.
    // Every child is named in sibling order, shown or not, so that a path
    // is the one the whole tree gives.  Children nest no deeper than the
    // tree, which its reader bounds.
    void node(const devtree_node *n, int level, const std::string &path,
              const Shown &shown = Shown(), Shown::Part part = Shown::Part::whole);

  private:
    void indent(int level);
    void write_node(const devtree_node *n, int level, const Shown &shown, Shown::Part part);
    static constexpr std::size_t block = std::size_t{64} * 1024;
    Sink &out_;
    bool compact_;
    std::unique_ptr<char[]> buf_;
    std::size_t len_ = 0;
    std::string path_;  // of the node being written
    ShownProps props_;
};

}  // namespace cfgreader

#endif
