// SPDX-License-Identifier: MIT
// The PNG file written with zlib alone: the signature, the header chunk
// (IHDR), one chunk of image data (IDAT) and the end chunk (IEND).  The image
// data is one zlib stream of the rows, each row its filter type and its bytes;
// every row here is filtered by Up (each byte less the one above it), which
// turns the flat colours of a drawing into runs of zeros.
//
// The rows are compressed in strips, each strip a raw deflate stream of its
// own.  Every strip but the last ends on a flush to a byte boundary without a
// final block, so that the strips one after the other are one deflate stream;
// the last one ends it.  Behind zlib's header of two bytes that stream then
// needs only the Adler-32 of all rows, which zlib combines from the strips'.
// A strip's bytes depend on its rows alone (the row above its first one is
// read from the picture), so which thread took which strip changes nothing.
#include "picture/png_write.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <vector>

#include "toolbox/signals_blocked.h"

namespace cfgreader {

namespace {

// Strips of about this many bytes of filtered rows: enough for deflate to find
// the repeats of a drawing, few enough bytes for a picture of a few megabytes
// to give every thread several strips.
constexpr std::size_t strip_bytes = 64 << 10;
constexpr unsigned max_threads = 8;
// The fastest level: higher ones made a drawing's file a few per cent
// smaller, in as much time or more.
constexpr int level = 1;
constexpr std::size_t out_bytes = 64 << 10;  // what one deflate call writes at most

struct Strip {
    std::vector<unsigned char> deflated;  // its raw deflate blocks
    uLong adler = 0;                      // of its filtered rows
    std::size_t size = 0;                 // bytes of its filtered rows
};

class Encoder {
  public:
    Encoder(const Zlib &z, const unsigned char *pixels, int width, int height, std::size_t stride)
        : z_(z), pixels_(pixels), width_(width), height_(height), stride_(stride),
          row_bytes_(1 + 3 * static_cast<std::size_t>(width)), strip_rows_(png_strip_rows(width)),
          strips_(static_cast<std::size_t>((height + strip_rows_ - 1) / strip_rows_))
    {
    }

    // Compresses strips, one after the other as they are left, until none
    // is left or one has failed.
    void work()
    {
        z_stream s{};
        // Negative window bits: raw deflate, without zlib's own header and
        // check, which the file has once for all strips.
        int rc = z_.deflateInit2_(&s, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY,
                                  ZLIB_VERSION, static_cast<int>(sizeof s));
        if (rc != Z_OK) {
            fail(rc, s);
            return;
        }
        try {
            std::vector<unsigned char> rows(static_cast<std::size_t>(strip_rows_) * row_bytes_);
            std::vector<unsigned char> out(out_bytes);
            for (std::size_t i; !failed_ && (i = next_++) < strips_.size();)
                if ((rc = compress(s, i, rows, out)) != Z_OK)
                    fail(rc, s);
        } catch (const std::bad_alloc &) {
            fail(Z_MEM_ERROR, s);
        }
        z_.deflateEnd(&s);
    }

    std::size_t strips() const { return strips_.size(); }
    const std::string &error() const { return error_; }  // once the threads are done

    // The image data: zlib's header, the strips, the Adler-32 of all rows.
    void append_stream(std::vector<unsigned char> &b) const;

  private:
    static std::uint32_t word(const unsigned char *row, int x)
    {
        std::uint32_t v;
        std::memcpy(&v, row + 4 * static_cast<std::size_t>(x), sizeof v);
        return v;
    }

    // Row y filtered by Up, at p: its filter type, then red, green and blue of
    // each pixel, each less the same byte of the row above (none above the
    // first row).
    void filter_row(int y, unsigned char *p) const
    {
        const unsigned char *row = pixels_ + static_cast<std::size_t>(y) * stride_;
        const unsigned char *above = y > 0 ? row - stride_ : row;
        *p++ = 2;
        for (int x = 0; x < width_; ++x, p += 3) {
            const std::uint32_t v = word(row, x), u = y > 0 ? word(above, x) : 0;
            p[0] = static_cast<unsigned char>((v >> 16) - (u >> 16));
            p[1] = static_cast<unsigned char>((v >> 8) - (u >> 8));
            p[2] = static_cast<unsigned char>(v - u);
        }
    }

    int compress(z_stream &s, std::size_t i, std::vector<unsigned char> &rows,
                 std::vector<unsigned char> &out)
    {
        const int first = static_cast<int>(i) * strip_rows_;
        const int end = std::min(height_, first + strip_rows_);
        for (int y = first; y < end; ++y)
            filter_row(y, rows.data() + static_cast<std::size_t>(y - first) * row_bytes_);
        Strip &strip = strips_[i];
        strip.size = static_cast<std::size_t>(end - first) * row_bytes_;
        strip.adler =
            z_.adler32(z_.adler32(0, nullptr, 0), rows.data(), static_cast<uInt>(strip.size));
        z_.deflateReset(&s);
        s.next_in = rows.data();
        s.avail_in = static_cast<uInt>(strip.size);
        const int flush = i + 1 == strips_.size() ? Z_FINISH : Z_SYNC_FLUSH;
        // Until a call leaves room: then the strip's input is taken and its
        // blocks are flushed.
        do {
            s.next_out = out.data();
            s.avail_out = static_cast<uInt>(out.size());
            if (z_.deflate(&s, flush) == Z_STREAM_ERROR)
                return Z_STREAM_ERROR;
            strip.deflated.insert(strip.deflated.end(), out.data(), s.next_out);
        } while (s.avail_out == 0);
        return Z_OK;
    }

    void fail(int rc, const z_stream &s)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!failed_.exchange(true))
            error_ = rc == Z_MEM_ERROR ? "out of memory"
                     : s.msg != nullptr
                         ? s.msg
                         : "compression failed (zlib error " + std::to_string(rc) + ")";
    }

    const Zlib &z_;
    const unsigned char *pixels_;
    const int width_, height_;
    const std::size_t stride_, row_bytes_;
    const int strip_rows_;
    std::vector<Strip> strips_;
    std::atomic<std::size_t> next_{0};  // the first strip no thread has taken
    std::atomic<bool> failed_{false};
    std::mutex mutex_;
    std::string error_;
};

void put32(std::vector<unsigned char> &b, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        b.push_back(static_cast<unsigned char>(v >> shift));
}

void Encoder::append_stream(std::vector<unsigned char> &b) const
{
    // Deflate with a window of 32 KB, the fastest level, and the check bits
    // that make the two bytes a multiple of 31.
    b.push_back(0x78);
    b.push_back(0x01);
    uLong adler = strips_[0].adler;
    for (std::size_t i = 0; i < strips_.size(); ++i) {
        const Strip &s = strips_[i];
        b.insert(b.end(), s.deflated.begin(), s.deflated.end());
        if (i > 0)
            adler = z_.adler32_combine(adler, s.adler, static_cast<long>(s.size));
    }
    put32(b, static_cast<std::uint32_t>(adler));
}

// A chunk is the length of its data, its type, its data and the CRC of its
// type and data.  begin_chunk leaves the length to end_chunk and tells where
// the type stands.
std::size_t begin_chunk(std::vector<unsigned char> &b, const char *type)
{
    put32(b, 0);
    b.insert(b.end(), type, type + 4);
    return b.size() - 4;
}

void end_chunk(const Zlib &z, std::vector<unsigned char> &b, std::size_t type_at)
{
    const std::size_t length = b.size() - type_at - 4;
    for (int i = 0; i < 4; ++i)
        b[type_at - 4 + i] = static_cast<unsigned char>(length >> (24 - 8 * i));
    put32(b, static_cast<std::uint32_t>(
                 z.crc32(0, b.data() + type_at, static_cast<uInt>(length + 4))));
}

}  // namespace

std::thread signal_free_thread(std::function<void()> f)
{
    sigset_t all;
    sigfillset(&all);
    const toolbox::SignalsBlocked blocked(all);
    return std::thread(std::move(f));
}

int png_strip_rows(int width)
{
    const std::size_t row = 1 + 3 * static_cast<std::size_t>(std::max(width, 1));
    return static_cast<int>(std::clamp<std::size_t>(strip_bytes / row, 1, 1 << 20));
}

unsigned png_threads()
{
    return std::clamp(std::thread::hardware_concurrency(), 1u, max_threads);
}

bool write_png_file(const Zlib &z, std::FILE *out, const unsigned char *pixels, int width,
                    int height, std::size_t stride, unsigned threads, std::string &err)
{
    err.clear();
    Encoder encoder(z, pixels, width, height, stride);
    // The calling thread compresses too; a thread that cannot be started
    // leaves its strips to those that were.
    std::vector<std::thread> helpers;
    try {
        const std::size_t n = std::min<std::size_t>(threads, encoder.strips());
        helpers.reserve(n);
        while (helpers.size() + 1 < n)
            helpers.push_back(signal_free_thread([&encoder] { encoder.work(); }));
    } catch (const std::exception &) {
    }
    encoder.work();
    for (std::thread &t : helpers)
        t.join();
    if (!encoder.error().empty()) {
        err = "cannot write the picture: " + encoder.error();
        return false;
    }
    std::vector<unsigned char> file;
    try {
        static constexpr unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
        file.assign(signature, signature + sizeof signature);
        std::size_t at = begin_chunk(file, "IHDR");
        put32(file, static_cast<std::uint32_t>(width));
        put32(file, static_cast<std::uint32_t>(height));
        // 8 bits a sample, red, green and blue; deflate; filters chosen per
        // row; not interlaced.
        for (unsigned char c : {8, 2, 0, 0, 0})
            file.push_back(c);
        end_chunk(z, file, at);
        at = begin_chunk(file, "IDAT");
        encoder.append_stream(file);
        end_chunk(z, file, at);
        end_chunk(z, file, begin_chunk(file, "IEND"));
    } catch (const std::bad_alloc &) {
        err = "cannot write the picture: out of memory";
        return false;
    }
    return std::fwrite(file.data(), 1, file.size(), out) == file.size();
}

}  // namespace cfgreader
