// Hash tables keyed by a text and a number.
#include <algorithm>
#include <cstddef>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "host_internal.h"

namespace {

constexpr std::size_t max_reserve = 1u << 16;

struct Key {
    std::optional<std::string> text;  // an absent text matches only an absent text
    int num;
    bool operator==(const Key &) const = default;
};

struct KeyView {
    const char *text;
    int num;
};

struct KeyHash {
    using is_transparent = void;
    std::size_t mix(const char *t, bool has, int num) const
    {
        std::size_t h = has ? std::hash<std::string_view>{}(t) : 0x9e3779b9u;
        return h ^ (std::hash<int>{}(num) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2));
    }
    std::size_t operator()(const Key &k) const
    {
        return mix(k.text ? k.text->c_str() : nullptr, k.text.has_value(), k.num);
    }
    std::size_t operator()(const KeyView &k) const { return mix(k.text, k.text != nullptr, k.num); }
};

struct KeyEq {
    using is_transparent = void;
    static bool eq(const Key &a, const KeyView &b)
    {
        if (a.num != b.num || a.text.has_value() != (b.text != nullptr))
            return false;
        return !a.text || *a.text == b.text;
    }
    bool operator()(const Key &a, const Key &b) const { return a == b; }
    bool operator()(const Key &a, const KeyView &b) const { return eq(a, b); }
    bool operator()(const KeyView &a, const Key &b) const { return eq(b, a); }
};

}  // namespace

struct h_table {
    std::unordered_map<Key, void *, KeyHash, KeyEq> entries;
};

extern "C" {

h_table *h_create(int capacity)
{
    if (capacity < 0)
        return nullptr;
    try {
        auto *t = new h_table;
        try {
            // The capacity is a hint (the line count of a file, say); the table
            // grows past it, so a huge hint does not claim memory up front.
            t->entries.reserve(
                std::min<std::size_t>(static_cast<std::size_t>(capacity), max_reserve));
        } catch (...) {
            delete t;
            return nullptr;
        }
        return t;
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
        if (t->entries.find(KeyView{key.hk_text, key.hk_num}) == t->entries.end()) {
            Key k{key.hk_text ? std::optional<std::string>(key.hk_text) : std::nullopt, key.hk_num};
            t->entries.emplace(std::move(k), e);
        }
        return 1;
    } catch (...) {
        return 0;
    }
}

void *h_lookup(h_table *t, h_key key)
{
    if (t == nullptr)
        return nullptr;
    auto it = t->entries.find(KeyView{key.hk_text, key.hk_num});
    return it != t->entries.end() ? it->second : nullptr;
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
