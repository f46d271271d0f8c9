// SPDX-License-Identifier: MIT
// Allocation services and small text helpers.  Everything handed out here is
// malloc compatible, so the plug-in may release it with free().
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "host_internal.h"
#include "host_private.h"

namespace {

struct free_deleter {
    void operator()(char *p) const { std::free(p); }
};

// Texts handed out by itoa and make_devname; callers keep the pointers until reset.
std::vector<std::unique_ptr<char, free_deleter>> &interned()
{
    static std::vector<std::unique_ptr<char, free_deleter>> texts;
    return texts;
}

}  // namespace

namespace cfghost::detail {

char *intern(std::string_view s)
{
    char *copy = cfstrndup(s.data() != nullptr ? s.data() : "", s.size());
    interned().emplace_back(copy);
    return copy;
}

void clear_interned()
{
    interned().clear();
}

}  // namespace cfghost::detail

extern "C" {

void *cfcalloc(size_t size)
{
    // A zero size still gives a distinct block, so a null result always means failure.
    void *p = std::calloc(1, size != 0 ? size : 1);
    if (p == nullptr) {
        std::fputs("cfgreader: out of memory\n", stderr);
        std::fflush(stdout);
        std::exit(1);
    }
    return p;
}

char *cfstrdup(const char *s)
{
    if (s == nullptr)
        return nullptr;
    size_t n = std::strlen(s);
    char *p = static_cast<char *>(cfcalloc(n + 1));
    std::memcpy(p, s, n);
    return p;
}

char *cfstrndup(const char *s, size_t n)
{
    if (s == nullptr)
        return nullptr;
    size_t len = strnlen(s, n);
    char *p = static_cast<char *>(cfcalloc(len + 1));
    std::memcpy(p, s, len);
    return p;
}

void cfbzero(void *p, size_t n)
{
    if (p != nullptr && n != 0)
        std::memset(p, 0, n);
}

char *itoa(int n)
{
    // Every int fits in 11 characters; to_chars writes no more than the buffer.
    char buf[16];
    std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, n);
    return cfghost::detail::intern({buf, static_cast<size_t>(r.ptr - buf)});
}

int strinlist(const char *const *list, const char *s)
{
    if (list == nullptr || s == nullptr)
        return 0;
    for (; *list != nullptr; ++list)
        if (std::strcmp(*list, s) == 0)
            return 1;
    return 0;
}

}  // extern "C"
