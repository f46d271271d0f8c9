// SPDX-License-Identifier: MIT
// Hash tables keyed by a text and a number.  A table keeps its entries in
// entry order, the key texts by reference (the caller's texts, never copied),
// and finds them through an open-addressing index of 32-bit positions that
// is built at the first look-up and kept from then on.  A table that is only
// filled, never searched, so costs its three entry arrays and no index.
//
// The index is probed linearly at a load of at most one half, so every key
// must scatter over all of it: the hash mixes every bit of the number and of
// the text through full 64-bit multiplications (dense instance numbers of one
// driver, or paths that differ in one byte, land far apart).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "host_internal.h"

namespace {

// The entry columns may be reserved further: pages they do not fill are never
// touched, and a table that is filled to its hint then never moves.
constexpr std::size_t max_entry_reserve = 1u << 22;

// ---- the key hash ------------------------------------------------------------

constexpr uint64_t mix0 = 0xa0761d6478bd642full;
constexpr uint64_t mix1 = 0xe7037ed1a0b428dbull;
constexpr uint64_t mix2 = 0x8ebc6af09c88c6e3ull;
constexpr uint64_t mix3 = 0x589965cc75374cc3ull;

// The 128-bit product of a and b, folded to 64 bits: every bit of either
// factor reaches the middle bits of the product, and the fold brings the
// high half down onto the low one.
inline uint64_t fold_mul(uint64_t a, uint64_t b)
{
    unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
    return static_cast<uint64_t>(r) ^ static_cast<uint64_t>(r >> 64);
}

inline uint64_t load8(const char *p)
{
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline uint64_t load4(const char *p)
{
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Reads the text in 16-byte steps; the last (or only) 16 bytes, and shorter
// texts whole, through loads that overlap within the text and never leave it.
uint64_t text_hash(const char *p, std::size_t len, uint64_t seed)
{
    uint64_t a = 0, b = 0;
    if (len <= 16) {
        if (len >= 4) {
            const std::size_t step = (len >> 3) << 2;  // 0 below 8 bytes, else 4
            a = load4(p) << 32 | load4(p + step);
            b = load4(p + len - 4) << 32 | load4(p + len - 4 - step);
        } else if (len > 0) {
            a = uint64_t{static_cast<unsigned char>(p[0])} << 16 |
                uint64_t{static_cast<unsigned char>(p[len >> 1])} << 8 |
                static_cast<unsigned char>(p[len - 1]);
        }
    } else {
        std::size_t left = len;
        while (left > 16) {
            seed = fold_mul(load8(p) ^ mix1, load8(p + 8) ^ seed);
            p += 16;
            left -= 16;
        }
        a = load8(p + left - 16);
        b = load8(p + left - 8);
    }
    return fold_mul(mix1 ^ len, fold_mul(a ^ mix1, b ^ seed));
}

uint64_t key_hash(const char *text, std::size_t len, int num)
{
    // The number is spread over all 64 bits before the text is read, and an
    // absent text hashes apart from the empty one.
    uint64_t seed = fold_mul(uint64_t{static_cast<uint32_t>(num)} ^ mix0, mix2);
    if (text == nullptr)
        return fold_mul(seed ^ mix3, mix1);
    return text_hash(text, len, seed);
}

bool same_text(const char *a, const char *b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    return a == b || std::strcmp(a, b) == 0;
}

uint64_t hash_of(const char *text, int num)
{
    return key_hash(text, text != nullptr ? std::strlen(text) : 0, num);
}

}  // namespace

struct h_table {
    // The entries in entry order, in columns of one length.  The numbers
    // are kept only once one is not 0 (a table of paths has none).
    std::size_t count = 0, capacity = 0;
    std::unique_ptr<const char *[]> texts;
    std::unique_ptr<void *[]> entries;
    std::unique_ptr<int[]> nums;
    // 0: free, else a position in the entries + 1.  Empty until the first
    // look-up; from then on it holds every key once (its first entry), at
    // most half full.
    std::vector<uint32_t> index;
    std::size_t used = 0;  // index places taken

    int num(std::size_t n) const { return nums ? nums[n] : 0; }
    uint64_t hash_at(std::size_t n) const { return hash_of(texts[n], num(n)); }
    bool holds(uint32_t at, const char *text, int n) const
    {
        return num(at - 1) == n && same_text(texts[at - 1], text);
    }

    // Room for n entries; nothing changes when that cannot be allocated.
    void reserve(std::size_t n)
    {
        if (n <= capacity)
            return;
        auto more_texts = std::make_unique_for_overwrite<const char *[]>(n);
        auto more_entries = std::make_unique_for_overwrite<void *[]>(n);
        std::unique_ptr<int[]> more_nums;
        if (nums) {
            more_nums = std::make_unique_for_overwrite<int[]>(n);
            std::copy_n(nums.get(), count, more_nums.get());
        }
        std::copy_n(texts.get(), count, more_texts.get());
        std::copy_n(entries.get(), count, more_entries.get());
        texts = std::move(more_texts);
        entries = std::move(more_entries);
        nums = std::move(more_nums);
        capacity = n;
    }

    void append(const char *text, int n, void *e)
    {
        if (count == capacity)
            reserve(std::max<std::size_t>(16, capacity * 2));
        if (n != 0 && !nums) {
            auto all = std::make_unique_for_overwrite<int[]>(capacity);
            std::fill_n(all.get(), count, 0);
            nums = std::move(all);
        }
        texts[count] = text;
        entries[count] = e;
        if (nums)
            nums[count] = n;
        ++count;
    }

    // The index place that holds the key, or the free place where it goes.
    uint32_t *probe(const char *text, int n, uint64_t hash)
    {
        const std::size_t mask = index.size() - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask)
            if (index[i] == 0 || holds(index[i], text, n))
                return &index[i];
    }

    // Makes the index of the entries in entry order, so that the first entry
    // of a key is the one found.
    void build_index()
    {
        std::size_t size = 16;
        while (size < count * 2 + 2)
            size *= 2;
        index.assign(size, 0);
        used = 0;
        for (std::size_t n = 0; n < count; ++n) {
            uint32_t *at = probe(texts[n], num(n), hash_at(n));
            if (*at == 0) {
                *at = static_cast<uint32_t>(n + 1);
                ++used;
            }
        }
    }

    // Doubles the index; nothing changes when that cannot be allocated.
    void grow()
    {
        std::vector<uint32_t> bigger(index.size() * 2, 0);
        const std::size_t mask = bigger.size() - 1;
        for (uint32_t at : index) {
            if (at == 0)
                continue;
            std::size_t i = hash_at(at - 1) & mask;
            while (bigger[i] != 0)
                i = (i + 1) & mask;
            bigger[i] = at;
        }
        index.swap(bigger);
    }

    // The first entry of the key by a walk of the entries, for a look-up
    // whose index cannot be allocated.
    void *scan(const char *text, int n) const
    {
        for (std::size_t at = 1; at <= count; ++at)
            if (holds(static_cast<uint32_t>(at), text, n))
                return entries[at - 1];
        return nullptr;
    }
};

namespace cfghost {

ProbeLengths probe_lengths(h_table *t)
{
    ProbeLengths p;
    if (t == nullptr || t->count == 0)
        return p;
    if (t->index.empty())
        t->build_index();
    const std::size_t mask = t->index.size() - 1;
    for (std::size_t i = 0; i < t->index.size(); ++i) {
        uint32_t at = t->index[i];
        if (at == 0)
            continue;
        std::size_t home = t->hash_at(at - 1) & mask;
        std::size_t length = ((i - home) & mask) + 1;
        ++p.keys;
        p.total += length;
        p.longest = std::max(p.longest, length);
    }
    return p;
}

}  // namespace cfghost

extern "C" {

h_table *h_create(int capacity)
{
    if (capacity < 0)
        return nullptr;
    try {
        auto t = std::make_unique<h_table>();
        // The capacity is a hint (the line count of a file, say); the table
        // grows past it, so a huge hint does not claim memory up front, and
        // the pages of a reserve that is never filled are never touched.
        t->reserve(std::min<std::size_t>(static_cast<std::size_t>(capacity), max_entry_reserve));
        return t.release();
    } catch (...) {
        return nullptr;
    }
}

int h_enter(h_table *t, h_key key, void *e, int flags)
{
    // Every flag value keeps the first entry of a key; none replaces one.
    (void)flags;
    if (t == nullptr || t->count >= UINT32_MAX - 1)
        return 0;
    try {
        if (t->index.empty()) {
            // Not searched yet: the index is made at the first look-up.
            t->append(key.hk_text, key.hk_num, e);
            return 1;
        }
        if ((t->used + 1) * 2 > t->index.size())
            t->grow();
        uint32_t *at = t->probe(key.hk_text, key.hk_num, hash_of(key.hk_text, key.hk_num));
        if (*at != 0)
            return 1;  // present: the first entry stays
        t->append(key.hk_text, key.hk_num, e);
        *at = static_cast<uint32_t>(t->count);
        ++t->used;
        return 1;
    } catch (...) {
        return 0;
    }
}

void *h_lookup(h_table *t, h_key key)
{
    if (t == nullptr || t->count == 0)
        return nullptr;
    if (t->index.empty()) {
        try {
            t->build_index();
        } catch (...) {
            return t->scan(key.hk_text, key.hk_num);
        }
    }
    const uint32_t *at = t->probe(key.hk_text, key.hk_num, hash_of(key.hk_text, key.hk_num));
    return *at != 0 ? t->entries[*at - 1] : nullptr;
}

void h_destroy(h_table *t)
{
    delete t;
}

h_key makekey_ni(const char *text, int num)
{
    return h_key{text, num};
}

}  // extern "C"
