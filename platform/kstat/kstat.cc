// SPDX-License-Identifier: MIT
// Stand-in kernel statistics library, answered from the "kstats" section of
// the current machine.  A handle holds a snapshot of the sets as they were
// when it was opened; reading a set copies its values from that snapshot.
#include <kstat.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "machine.h"

namespace {

struct Set {
    kstat_t ks{};
    std::optional<std::vector<std::pair<std::string, int32_t>>> values;
    bool read_fails = false;
    std::vector<kstat_named_t> area;  // the set's own data area, filled by a read
};

// The handle the caller sees is the first member, so that the library finds
// its own record again from the caller's pointer.
struct Handle {
    kstat_ctl_t kc{};
    std::vector<std::unique_ptr<Set>> sets;
};
static_assert(std::is_standard_layout_v<Handle>);

int open_handles = 0;

template <std::size_t N> void put_text(char (&dst)[N], const std::string &src)
{
    std::memcpy(dst, src.data(), std::min(src.size(), N - 1));
}

// Header texts are NUL-terminated within their width; an absent wanted
// name matches nothing.
template <std::size_t N> bool same(const char (&field)[N], const char *wanted)
{
    return wanted != nullptr && std::string_view(field, strnlen(field, N)) == wanted;
}

Handle *handle_of(kstat_ctl_t *kc)
{
    return reinterpret_cast<Handle *>(kc);
}

Set *set_of(Handle *h, const kstat_t *ksp)
{
    for (auto &s : h->sets)
        if (&s->ks == ksp)
            return s.get();
    return nullptr;
}

}  // namespace

extern "C" kstat_ctl_t *kstat_open(void)
{
    try {
        const mvsim::Machine &m = mvsim::current();
        if (!m.kstats)
            return nullptr;
        auto h = std::make_unique<Handle>();
        h->kc.kc_chain_id = 1;
        for (const mvsim::KstatSet &k : *m.kstats) {
            auto s = std::make_unique<Set>();
            put_text(s->ks.ks_module, k.module);
            s->ks.ks_instance = k.instance;
            put_text(s->ks.ks_name, k.name);
            put_text(s->ks.ks_class, k.ks_class);
            // A type code that does not fit the header's byte is no type the
            // readers know, rather than the code it would wrap to.
            s->ks.ks_type = k.type >= 0 && k.type <= 254 ? static_cast<unsigned char>(k.type) : 255;
            s->values = k.data;
            s->read_fails = k.read_fails;
            if (s->values) {
                if (s->values->size() > std::numeric_limits<unsigned int>::max())
                    return nullptr;
                s->ks.ks_ndata = static_cast<unsigned int>(s->values->size());
                s->ks.ks_data_size = s->values->size() * sizeof(kstat_named_t);
            }
            h->sets.push_back(std::move(s));
        }
        for (std::size_t i = 0; i + 1 < h->sets.size(); ++i)
            h->sets[i]->ks.ks_next = &h->sets[i + 1]->ks;
        h->kc.kc_chain = h->sets.empty() ? nullptr : &h->sets.front()->ks;
        ++open_handles;
        return &h.release()->kc;
    } catch (const std::exception &) {
        return nullptr;
    }
}

extern "C" kstat_t *kstat_lookup(kstat_ctl_t *kc, const char *module, int instance,
                                 const char *name)
{
    if (kc == nullptr)
        return nullptr;
    for (kstat_t *ks = kc->kc_chain; ks != nullptr; ks = ks->ks_next)
        if (ks->ks_instance == instance && same(ks->ks_module, module) && same(ks->ks_name, name))
            return ks;
    return nullptr;
}

extern "C" kid_t kstat_read(kstat_ctl_t *kc, kstat_t *ksp, void *buf)
{
    if (kc == nullptr || ksp == nullptr)
        return -1;
    Set *s = set_of(handle_of(kc), ksp);
    if (s == nullptr || s->read_fails)
        return -1;
    if (!s->values)
        return kc->kc_chain_id;
    try {
        // Reserving one entry keeps the area of an empty set distinct from
        // the null area of a set without data.
        s->area.reserve(std::max<std::size_t>(1, s->values->size()));
        s->area.assign(s->values->size(), kstat_named_t{});
    } catch (const std::bad_alloc &) {
        return -1;
    }
    for (std::size_t i = 0; i < s->values->size(); ++i) {
        kstat_named_t &e = s->area[i];
        put_text(e.name, (*s->values)[i].first);
        e.data_type = KSTAT_DATA_INT32;
        e.value.i32 = (*s->values)[i].second;
    }
    ksp->ks_data = s->area.data();
    if (buf != nullptr && !s->area.empty())
        std::memcpy(buf, s->area.data(), s->area.size() * sizeof(kstat_named_t));
    return kc->kc_chain_id;
}

extern "C" int kstat_close(kstat_ctl_t *kc)
{
    if (kc == nullptr)
        return -1;
    delete handle_of(kc);
    --open_handles;
    return 0;
}

extern "C" int mv_kstat_open_handles(void)
{
    return open_handles;
}
