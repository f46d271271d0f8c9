// SPDX-License-Identifier: MIT
// Storage for the firmware values that dump_node hands to the plug-in.  The
// plug-in shows the address of some values as text ("bank-status"), so the
// values live in one region mapped at a fixed place and are laid out in the
// order they are made: the same description gives the same addresses from
// run to run.  Where the place is taken (or the kernel cannot map there) or
// the region is full, values come from calloc, still correct but no longer
// at stable addresses.
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "host_private.h"

#if defined(__SANITIZE_ADDRESS__)
#define MV_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MV_ASAN 1
#endif
#endif
#ifdef MV_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace {

// Far from the heap, the program, the shared libraries and the sanitizers'
// own regions on x86-64 and AArch64 with 48-bit addresses.
const std::uintptr_t arena_place = 0x4a0000000000;
// Reserved without backing; pages are made usable as the values need them.
constexpr std::size_t arena_reserve = std::size_t{4} << 30;
constexpr std::size_t commit_step = std::size_t{1} << 20;
constexpr std::size_t align = 16;
// Between two values; poisoned under the address sanitizer, so that a read
// past a value's end is caught as it would be on the heap.  Present in every
// build, so that all builds give the same addresses.
constexpr std::size_t gap = 16;

struct Arena {
    unsigned char *base = nullptr;
    std::size_t used = 0;
    std::size_t committed = 0;
    bool tried = false;
};

Arena &arena()
{
    static Arena a;
    return a;
}

bool map_arena(Arena &a)
{
    a.tried = true;
    void *want = reinterpret_cast<void *>(arena_place);
    void *p = mmap(want, arena_reserve, PROT_NONE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
    if (p == MAP_FAILED)
        return false;
    if (p != want) {  // a kernel that takes the place only as a hint
        munmap(p, arena_reserve);
        return false;
    }
    a.base = static_cast<unsigned char *>(p);
    return true;
}

bool commit_to(Arena &a, std::size_t end)
{
    if (end <= a.committed)
        return true;
    std::size_t want = (end + commit_step - 1) / commit_step * commit_step;
    if (mprotect(a.base + a.committed, want - a.committed, PROT_READ | PROT_WRITE) != 0)
        return false;
    a.committed = want;
    return true;
}

bool in_arena(const void *p)
{
    const Arena &a = arena();
    auto *b = static_cast<const unsigned char *>(p);
    return a.base != nullptr && b >= a.base && b < a.base + arena_reserve;
}

}  // namespace

namespace cfghost::detail {

void *firmware_alloc(std::size_t size)
{
    Arena &a = arena();
    if (!a.tried)
        map_arena(a);
    const std::size_t n = size != 0 ? size : 1;
    const std::size_t room = arena_reserve - a.used;
    const std::size_t step = n < room ? (n + gap + align - 1) / align * align : room + 1;
    if (a.base != nullptr && step <= room) {
        const std::size_t end = a.used + step;
        if (commit_to(a, end)) {
            unsigned char *p = a.base + a.used;
            a.used = end;
#ifdef MV_ASAN
            ASAN_UNPOISON_MEMORY_REGION(p, n);
#endif
            std::memset(p, 0, n);
            return p;
        }
    }
    return cfcalloc(size);
}

void firmware_free(void *p)
{
    // A value of the region is given back only with the whole region.
    if (!in_arena(p))
        std::free(p);
}

void firmware_rewind()
{
    Arena &a = arena();
    if (a.base == nullptr)
        return;
#ifdef MV_ASAN
    // What is left of the last run must not be read again before it is remade.
    ASAN_POISON_MEMORY_REGION(a.base, a.committed);
#endif
    a.used = 0;
}

}  // namespace cfghost::detail
