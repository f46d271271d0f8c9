// The path-to-instance tables' release and order, and reading the file that
// fills them.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host_internal.h"
#include "host_private.h"

namespace {

// Files above this size are refused rather than read into memory.
constexpr std::size_t max_file_size = 64u << 20;

struct Fd {
    int fd;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd()
    {
        if (fd >= 0)
            close(fd);
    }
};

// Reads at most limit + 1 bytes so that an oversized file shows itself.
bool read_all(int fd, std::string &out, std::size_t limit)
{
    char chunk[65536];
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            return true;
        out.append(chunk, static_cast<std::size_t>(n));
        if (out.size() > limit)
            return false;
    }
}

int compare_text(const char *a, const char *b)
{
    if (a == nullptr || b == nullptr)
        return (a != nullptr) - (b != nullptr);  // absent first
    return std::strcmp(a, b);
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
    Fd f(open(path, O_RDONLY | O_CLOEXEC));
    if (f.fd < 0)
        return -1;
    struct stat st;
    if (fstat(f.fd, &st) != 0 || S_ISDIR(st.st_mode))
        return -1;
    std::string text;
    try {
        if (!read_all(f.fd, text, max_file_size))
            return -1;
    } catch (...) {
        return -1;
    }
    if (text.empty())
        return 0;
    int32_t lines = 0;
    for (char c : text)
        lines += c == '\n';
    if (text.back() != '\n')
        ++lines;  // a last line without its newline still counts
    auto *copy = static_cast<char *>(cfcalloc(text.size() + 1));
    std::memcpy(copy, text.data(), text.size());
    buf->fb_text = copy;
    buf->fb_size = static_cast<int32_t>(text.size());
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
    for (pti_entry **e = pinfolist; e != nullptr && *e != nullptr; ++e) {
        std::free((*e)->pti_path);
        std::free((*e)->pti_topname);
        std::free((*e)->pti_leafname);
        std::free((*e)->pti_driver);
        std::free(*e);
    }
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
