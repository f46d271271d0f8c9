// Hash tables keyed by a text and a number: the entries in one array in
// entry order, found through an open-addressing index of 32-bit positions,
// and the key texts copied into a few large blocks, so that an entry is one
// probe sequence and a table is released with a handful of frees.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "host_internal.h"

namespace {

constexpr std::size_t max_reserve = 1u << 16;
constexpr std::size_t block_size = 64u << 10;

struct Slot {
    const char *text;  // the table's copy; null for an absent text
    void *entry;
    uint32_t hash;
    uint32_t len;
    int num;
};

uint32_t key_hash(const char *text, std::size_t len, int num)
{
    // An absent text hashes apart from the empty text.
    std::size_t h = text != nullptr ? std::hash<std::string_view>{}({text, len}) : 0x9e3779b9u;
    h ^= std::hash<int>{}(num) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    return static_cast<uint32_t>(h ^ (h >> 32));
}

}  // namespace

struct h_table {
    std::vector<Slot> slots;      // in entry order
    std::vector<uint32_t> index;  // 0: free, else a position in slots + 1; at most half used
    std::vector<std::unique_ptr<char[]>> blocks;
    char *free_at = nullptr;  // the unused end of the last block
    std::size_t free_len = 0;

    char *copy_text(const char *text, std::size_t len)
    {
        if (len + 1 > free_len) {
            std::size_t size = std::max(block_size, len + 1);
            std::unique_ptr<char[]> block(new char[size]);
            free_at = block.get();
            blocks.push_back(std::move(block));
            free_len = size;
        }
        char *at = free_at;
        std::memcpy(at, text, len);
        at[len] = '\0';
        free_at += len + 1;
        free_len -= len + 1;
        return at;
    }

    // The index place that holds the key, or the free place where it goes.
    uint32_t *probe(const char *text, uint32_t len, uint32_t hash, int num)
    {
        const std::size_t mask = index.size() - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            if (index[i] == 0)
                return &index[i];
            const Slot &s = slots[index[i] - 1];
            if (s.hash == hash && s.num == num && (s.text != nullptr) == (text != nullptr) &&
                (text == nullptr || (s.len == len && std::memcmp(s.text, text, len) == 0)))
                return &index[i];
        }
    }
    void grow()
    {
        index.assign(index.size() * 2, 0);
        const std::size_t mask = index.size() - 1;
        for (std::size_t n = 0; n < slots.size(); ++n) {
            std::size_t i = slots[n].hash & mask;
            while (index[i] != 0)
                i = (i + 1) & mask;
            index[i] = static_cast<uint32_t>(n + 1);
        }
    }
};

extern "C" {

h_table *h_create(int capacity)
{
    if (capacity < 0)
        return nullptr;
    try {
        auto t = std::make_unique<h_table>();
        // The capacity is a hint (the line count of a file, say); the table
        // grows past it, so a huge hint does not claim memory up front.
        std::size_t want = std::min<std::size_t>(static_cast<std::size_t>(capacity), max_reserve);
        std::size_t size = 16;
        while (size < want * 2)
            size *= 2;
        t->index.resize(size);
        t->slots.reserve(want);
        return t.release();
    } catch (...) {
        return nullptr;
    }
}

int h_enter(h_table *t, h_key key, void *e, int flags)
{
    // Every flag value keeps the first entry of a key; none replaces one.
    (void)flags;
    if (t == nullptr)
        return 0;
    try {
        std::size_t full_len = key.hk_text != nullptr ? std::strlen(key.hk_text) : 0;
        if (full_len >= UINT32_MAX || t->slots.size() >= UINT32_MAX - 1)
            return 0;
        auto len = static_cast<uint32_t>(full_len);
        uint32_t hash = key_hash(key.hk_text, len, key.hk_num);
        uint32_t *at = t->probe(key.hk_text, len, hash, key.hk_num);
        if (*at != 0)
            return 1;
        const char *text = key.hk_text != nullptr ? t->copy_text(key.hk_text, len) : nullptr;
        t->slots.push_back(Slot{text, e, hash, len, key.hk_num});
        *at = static_cast<uint32_t>(t->slots.size());
        if (t->slots.size() * 2 > t->index.size())
            t->grow();
        return 1;
    } catch (...) {
        return 0;
    }
}

void *h_lookup(h_table *t, h_key key)
{
    if (t == nullptr)
        return nullptr;
    std::size_t full_len = key.hk_text != nullptr ? std::strlen(key.hk_text) : 0;
    if (full_len >= UINT32_MAX)
        return nullptr;
    auto len = static_cast<uint32_t>(full_len);
    const uint32_t *at = t->probe(key.hk_text, len, key_hash(key.hk_text, len, key.hk_num), key.hk_num);
    return *at != 0 ? t->slots[*at - 1].entry : nullptr;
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
