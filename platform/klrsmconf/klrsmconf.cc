// SPDX-License-Identifier: MIT
// Stand-in interconnect configuration library, answered from the "klrsmconf"
// section of the current machine.
//
// A controller configuration record is one block: the header (controller id
// at 4, the 64-bit value at 272, the member count at 284, at 300 a pointer to
// the slot that holds the address of the first member record), then that
// slot, then the member records 304 bytes apart (node id at 0, name at 16).
// The records are byte buffers: their layout is the library's binary
// interface, not a structure of this compiler.
//
// KLRSM_OMIT is a mask of entry points this build does not export (1: the
// controller count, 2: the record, 4: its release), so that a machine can
// describe a library in which the run-time linker misses one of them.  The
// code of every entry point is in every build: each variant is the same
// library, linked against the C library and the simulation with its debug
// information, and only its dynamic symbol table differs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "machine.h"

#ifndef KLRSM_OMIT
#define KLRSM_OMIT 0
#endif

// An entry point of the mask is hidden, and kept (retain) although nothing
// in the library calls it, which the linker's garbage collection would
// otherwise take as leave to drop it.
#define KLRSM_EXPORTED extern "C" __attribute__((visibility("default")))
#define KLRSM_HIDDEN extern "C" __attribute__((visibility("hidden"), used, retain))
#if KLRSM_OMIT & 1
#define KLRSM_API_COUNT KLRSM_HIDDEN
#else
#define KLRSM_API_COUNT KLRSM_EXPORTED
#endif
#if KLRSM_OMIT & 2
#define KLRSM_API_CONFIG KLRSM_HIDDEN
#else
#define KLRSM_API_CONFIG KLRSM_EXPORTED
#endif
#if KLRSM_OMIT & 4
#define KLRSM_API_FREE KLRSM_HIDDEN
#else
#define KLRSM_API_FREE KLRSM_EXPORTED
#endif

namespace {

constexpr std::size_t id_at = 4;
constexpr std::size_t value_at = 272;
constexpr std::size_t count_at = 284;
constexpr std::size_t members_at = 300;
constexpr std::size_t header_size = 312;  // the pointer at 300 and padding to 8
constexpr std::size_t slot_size = sizeof(void *);
constexpr std::size_t member_size = 304;
constexpr std::size_t name_at = 16;

// The machine's section, or null when there is none (or no machine at all).
const mvsim::Klrsmconf *section()
{
    const mvsim::Machine *m = mvsim::current_or_null();
    return m != nullptr && m->klrsmconf ? &*m->klrsmconf : nullptr;
}

template <typename T> void put(unsigned char *at, T v)
{
    std::memcpy(at, &v, sizeof v);
}

unsigned char *make_record(const mvsim::KlrsmController &c)
{
    const std::size_t m = c.members.size();
    if (m > static_cast<std::size_t>(INT32_MAX) ||
        m > (SIZE_MAX - header_size - slot_size) / member_size)
        return nullptr;
    auto *rec =
        static_cast<unsigned char *>(std::calloc(1, header_size + slot_size + m * member_size));
    if (rec == nullptr)
        return nullptr;
    unsigned char *slot = rec + header_size;
    unsigned char *first = slot + slot_size;
    put<int32_t>(rec + id_at, c.controller_id);
    put<uint64_t>(rec + value_at, c.config_value);
    put<int32_t>(rec + count_at, static_cast<int32_t>(m));
    put<void *>(rec + members_at, m > 0 ? slot : nullptr);
    put<void *>(slot, m > 0 ? first : nullptr);
    for (std::size_t i = 0; i < m; ++i) {
        unsigned char *mr = first + i * member_size;
        const mvsim::KlrsmMember &mb = c.members[i];
        mr[0] = mb.node_id;
        // A name longer than the record's field is cut so that its NUL fits.
        std::memcpy(mr + name_at, mb.name.data(),
                    mb.name.size() < member_size - name_at ? mb.name.size()
                                                           : member_size - name_at - 1);
    }
    return rec;
}

}  // namespace

KLRSM_API_COUNT int klrsm_get_num_controllers(void)
{
    const mvsim::Klrsmconf *k = section();
    if (k == nullptr)
        return 0;
    if (k->num_controllers)
        return *k->num_controllers;
    return k->controllers.size() > static_cast<std::size_t>(INT32_MAX)
               ? INT32_MAX
               : static_cast<int>(k->controllers.size());
}

// Gives -1 for an index without a configuration (null in the machine, or
// beyond its array, as a count that says more than the array holds).
KLRSM_API_CONFIG int klrsm_get_config(int index, void **record)
{
    if (record == nullptr)
        return -1;
    *record = nullptr;
    const mvsim::Klrsmconf *k = section();
    if (k == nullptr || index < 0 || static_cast<std::size_t>(index) >= k->controllers.size() ||
        !k->controllers[static_cast<std::size_t>(index)])
        return -1;
    unsigned char *rec = make_record(*k->controllers[static_cast<std::size_t>(index)]);
    if (rec == nullptr)
        return -1;
    *record = rec;
    return 0;
}

KLRSM_API_FREE void klrsm_free_config(void *record)
{
    std::free(record);
}
