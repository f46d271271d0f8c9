/* SPDX-License-Identifier: MIT */
// The PNG file of a rendered picture.  Its rows are filtered and compressed
// in strips on several threads at once, each strip a deflate stream of its
// own, and the strips are joined into the file's one zlib stream: the file
// is the same whatever number of threads made it.
#ifndef CFGREADER_PICTURE_PNG_WRITE_H
#define CFGREADER_PICTURE_PNG_WRITE_H

#include <zlib.h>

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

namespace cfgreader {

// The zlib calls the writer makes, typed by zlib's header and loaded with the
// renderer.  A name may stand for another one in the header (adler32_combine
// for its 64-bit form): the loader looks up the name it stands for.
#define CFG_ZLIB_CALLS(X)                                                                          \
    X(deflateInit2_)                                                                               \
    X(deflate)                                                                                     \
    X(deflateReset)                                                                                \
    X(deflateEnd)                                                                                  \
    X(adler32)                                                                                     \
    X(adler32_combine)                                                                             \
    X(crc32)

struct Zlib {
#define CFG_ZLIB_POINTER(f) decltype(&::f) f = nullptr;
    CFG_ZLIB_CALLS(CFG_ZLIB_POINTER)
#undef CFG_ZLIB_POINTER
};

// Starts f on a thread that takes no signal: those that end a run are the
// main thread's.  Throws std::system_error where no thread can be started.
std::thread signal_free_thread(std::function<void()> f);

// The rows of a picture of the given width that are compressed together.
int png_strip_rows(int width);

// The threads a picture is compressed on when no number is given.
unsigned png_threads();

// Writes a picture of width x height pixels (at most 2^26 of them, so that
// its image data fits one chunk), each a native 32-bit word 0x00RRGGBB, rows
// stride bytes apart, to out as an 8-bit RGB PNG file,
// compressed on at most the given number of threads (the calling one among
// them).  false with the reason in err; err is empty when the stream failed,
// which tells why itself.
bool write_png_file(const Zlib &z, std::FILE *out, const unsigned char *pixels, int width,
                    int height, std::size_t stride, unsigned threads, std::string &err);

}  // namespace cfgreader

#endif
