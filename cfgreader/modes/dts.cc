// SPDX-License-Identifier: MIT
// --dts and --dtb: the firmware tree of a description as device-tree source or blob.
#include "modes/dts.h"

#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <stdexcept>

#include "machine_dtb.h"
#include "output/sink.h"
#include "output/status.h"

namespace cfgreader {

namespace {

// Printable ASCII texts, each with its NUL and none empty: what dtc reads
// back from "a", "b" as exactly these bytes.
bool is_text(const unsigned char *d, std::size_t n)
{
    // Requiring a final NUL means the loop below sees each piece closed. An empty value is not
    // text.
    if (n == 0 || d[n - 1] != 0)
        return false;
    bool piece_empty = true;
    for (std::size_t i = 0; i < n; ++i) {
        if (d[i] == 0) {
            // A NUL right after another, or at the start, marks an empty piece: the bytes 61 00 00
            // are refused here and end up printed as [61 00 00].
            if (piece_empty)
                return false;
            piece_empty = true;
        } else if (d[i] < 0x20 || d[i] >= 0x7f) {
            return false;
        } else {
            piece_empty = false;
        }
    }
    return true;
}

// Lowercase hex without a prefix, zero-padded on the left to min_digits: 5 gives "05" for 2 and
// "5" for 1. Eight characters hold any 32-bit value, so to_chars cannot run out of room.
void append_hex(std::string &out, uint32_t v, int min_digits)
{
    char buf[8];
    auto r = std::to_chars(buf, buf + sizeof buf, v, 16);
    for (auto len = r.ptr - buf; len < min_digits; ++len)
        out += '0';
    out.append(buf, r.ptr);
}

// The text test comes first, so the four bytes 61 62 63 00 print as "abc" and not as the cell
// <0x61626300>. What is not text prints as cells when its length is a multiple of 4, else as
// bytes. property() keeps empty values away from here.
void append_value(std::string &out, const unsigned char *d, std::size_t n)
{
    if (is_text(d, n)) {
        out += '"';
        // Stops short of the last NUL, which the closing quote implies; an inner NUL closes one
        // string and opens the next.
        for (std::size_t i = 0; i + 1 < n; ++i) {
            if (d[i] == 0) {
                out += "\", \"";
                continue;
            }
            if (d[i] == '"' || d[i] == '\\')
                out += '\\';
            out += static_cast<char>(d[i]);
        }
        out += '"';
    } else if (n % 4 == 0) {
        out += '<';
        for (std::size_t i = 0; i < n; i += 4) {
            if (i != 0)
                out += ' ';
            out += "0x";
            // Cells are big-endian: 00 00 01 00 prints as 0x100. Widening each byte before the
            // shift keeps a high first byte out of an int's sign bit.
            append_hex(out,
                       uint32_t{d[i]} << 24 | uint32_t{d[i + 1]} << 16 | uint32_t{d[i + 2]} << 8 |
                           uint32_t{d[i + 3]},
                       1);
        }
        out += '>';
    } else {
        out += '[';
        for (std::size_t i = 0; i < n; ++i) {
            if (i != 0)
                out += ' ';
            append_hex(out, d[i], 2);
        }
        out += ']';
    }
}

// Laid out as dtc lays out its own source: a tab a level, a blank line
// before each child node.
class Source : public mvsim::dtb::Emitter {
  public:
    std::string text = "/dts-v1/;\n";

    void begin_node(const std::string &name) override
    {
        text += '\n';
        indent();
        // The node with an empty name is written as the root, "/".
        text += name.empty() ? std::string("/") : name;
        text += " {\n";
        ++depth_;
    }
    void property(const std::string &name, const unsigned char *data, std::size_t n) override
    {
        indent();
        text += name;
        if (n != 0) {
            text += " = ";
            append_value(text, data, n);
        }
        text += ";\n";
    }
    void end_node() override
    {
        // The level drops before indenting, so the brace lines up with the line that opened the
        // node.
        --depth_;
        indent();
        text += "};\n";
    }

  private:
    void indent() { text.append(static_cast<std::size_t>(depth_), '\t'); }
    int depth_ = 0;
};

}  // namespace

std::string firmware_source(const mvsim::PromNode &root)
{
    Source s;
    mvsim::dtb::emit(root, s);
    return std::move(s.text);
}

int export_firmware(const Options &opts, const mvsim::Machine &m)
{
    std::string text;
    mvsim::Bytes blob;
    if (opts.mode == Mode::dts) {
        text = firmware_source(m.prom);
    } else {
        // The blob is built before the destination is opened, so a tree that write_blob throws on
        // returns without opening it.
        try {
            blob = mvsim::dtb::write_blob(m.prom);
        } catch (const std::runtime_error &e) {
            return fail(e.what());
        }
    }
    Destination dest;
    int status = exit_ok;
    if (!open_destination(opts.output_file, dest, status))
        return status;
    // A blob is no text for a terminal to show.
    if (opts.mode == Mode::dtb && isatty(dest.fd >= 0 ? dest.fd : STDOUT_FILENO) != 0) {
        if (dest.fd >= 0)
            ::close(dest.fd);
        return fail("refusing to write a blob to a terminal (give -o FILE or a pipe)", exit_usage);
    }
    std::FILE *out = route_output(false, dest, status);
    if (out == nullptr)
        return status;
    Sink sink(out);
    if (opts.mode == Mode::dts)
        sink.put(text);
    else
        sink.put(reinterpret_cast<const char *>(blob.data()), blob.size());
    return finish(sink, dest);
}

}  // namespace cfgreader
