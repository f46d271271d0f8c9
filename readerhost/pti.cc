// SPDX-License-Identifier: MIT
// The path-to-instance tables' release and order, and reading the file that
// fills them.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host_internal.h"
#include "host_private.h"
#include "toolbox/unique_fd.h"

namespace {

// Files above this size are refused rather than read into memory.
constexpr std::size_t max_file_size = 64u << 20;

// Reads the file to its end into one malloc'ed block of capacity bytes
// first (the file's size, so a regular file is read without a copy), grown
// only for a file longer than it said; more than limit bytes fail.  The
// newlines are counted as the text comes in, a step at a time while it is
// still in the cache.  The text is NUL-terminated; null on a failed read or
// an oversized file.
constexpr std::size_t read_step = 256u << 10;

std::size_t count_newlines(const char *p, std::size_t n)
{
    std::size_t count = 0;
    for (const char *end = p + n;
         (p = static_cast<const char *>(std::memchr(p, '\n', static_cast<std::size_t>(end - p))));
         ++p)
        ++count;
    return count;
}

char *read_all(int fd, std::size_t capacity, std::size_t limit, std::size_t *size,
               std::size_t *newlines)
{
    std::size_t used = 0;
    *newlines = 0;
    char *text = static_cast<char *>(std::malloc(capacity + 1));
    while (text != nullptr) {
        char probe;
        bool full = used == capacity;
        ssize_t n = full ? read(fd, &probe, 1)
                         : read(fd, text + used, std::min(capacity - used, read_step));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        if (n == 0) {
            text[used] = '\0';
            *size = used;
            return text;
        }
        if (full) {
            if (capacity >= limit)
                break;
            capacity = std::min(limit, std::max<std::size_t>(capacity * 2, 65536));
            char *bigger = static_cast<char *>(std::realloc(text, capacity + 1));
            if (bigger == nullptr)
                break;
            text = bigger;
            text[used] = probe;
        }
        *newlines += count_newlines(text + used, static_cast<std::size_t>(n));
        used += static_cast<std::size_t>(n);
    }
    std::free(text);
    return nullptr;
}

// The order of strcmp.  The sort compares short driver names far more often
// than anything else, and a loop in place beats a call for those.
int compare_text(const char *a, const char *b)
{
    if (a == nullptr || b == nullptr)
        return (a != nullptr) - (b != nullptr);  // absent first
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return static_cast<unsigned char>(*a) - static_cast<unsigned char>(*b);
}

void clear(file_buf *buf)
{
    buf->fb_text = nullptr;
    buf->fb_size = 0;
    buf->fb_lines = 0;
}

}  // namespace

extern "C" {

int read_file(const char *path, file_buf *buf)
{
    if (buf == nullptr)
        return -1;
    clear(buf);
    if (path == nullptr)
        return -1;
    // Opened without blocking, and regular files only: a FIFO (or a device)
    // put in the file's place fails the read instead of hanging it.
    toolbox::unique_fd f(open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!f) {
        // A file that is there but cannot be opened (no descriptor left, no
        // permission) is no absent file: reading on would build the tables
        // without it and report a wrong tree as whole.
        if (errno != ENOENT && errno != ENOTDIR) {
            _error2("cannot read %s: %s\n", path, std::strerror(errno));
            do_exit(1);
        }
        return -1;
    }
    struct stat st;
    if (fstat(f.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    std::size_t hint = 0;
    if (st.st_size > 0)
        hint = std::min(static_cast<std::size_t>(st.st_size), max_file_size);
    std::size_t size = 0, newlines = 0;
    char *text = read_all(f.get(), hint, max_file_size, &size, &newlines);
    if (text == nullptr)
        return -1;
    if (size == 0) {
        std::free(text);
        return 0;
    }
    auto lines = static_cast<int32_t>(newlines);
    if (text[size - 1] != '\n')
        ++lines;  // a last line without its newline still counts
    buf->fb_text = text;
    buf->fb_size = static_cast<int32_t>(size);
    buf->fb_lines = lines;
    return buf->fb_size;
}

void clear_pti_flags(void)
{
    for (pti_entry **e = pinfolist; e != nullptr && *e != nullptr; ++e)
        (*e)->pti_flags = 0;
}

void free_pti_data(void)
{
    for (pti_entry **e = pinfolist; e != nullptr && *e != nullptr; ++e)
        std::free(*e);  // its texts live in the same block
    std::free(pinfolist);
    pinfolist = nullptr;
    pti_entries = 0;
    h_destroy(pti_by_ni);
    h_destroy(pti_by_nbs);
    pti_by_ni = nullptr;
    pti_by_nbs = nullptr;
}

int pticmp_di(const void *a, const void *b)
{
    const pti_entry *x = *static_cast<const pti_entry *const *>(a);
    const pti_entry *y = *static_cast<const pti_entry *const *>(b);
    if (x == nullptr || y == nullptr)
        return (x == nullptr) - (y == nullptr);  // absent records last
    if (int c = compare_text(x->pti_driver, y->pti_driver))
        return c;
    if (x->pti_instance != y->pti_instance)
        return x->pti_instance < y->pti_instance ? -1 : 1;
    return compare_text(x->pti_path, y->pti_path);
}

}  // extern "C"
