// SPDX-License-Identifier: MIT
// Stand-in dynamic-reconfiguration library, answered from the "dr" section of
// the current machine.  Everything handed out is malloc'ed piece by piece, as
// the callers free it that way.
#include <libvarda.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "machine.h"

// The list block: this header, then the attachment-point ids packed one after
// another, each with its NUL, then the records of the attachment points as
// drdaq found them: a 32-bit board number, the board type with its NUL, and
// twelve texts, each a byte 1 and the text with its NUL, or a byte 0 for a
// text left out.  drGetData answers from these records, so that a list
// describes the domain as it was when drdaq made it, however the domain
// changed since.  The magic word lets drGetData refuse a pointer that drdaq
// did not hand out; size bounds every read of the block.
struct dr_ap_list {
    uint32_t magic;
    int32_t count;
    uint32_t size;     // of the whole block
    uint32_t records;  // at records_at
    uint32_t records_at;
};

namespace {

constexpr uint32_t list_magic = 0x56415244;  // "DRAV"
constexpr int status_unavailable = -1;

char *dup_text(std::string_view s)
{
    char *p = static_cast<char *>(std::malloc(s.size() + 1));
    if (p != nullptr) {
        std::memcpy(p, s.data(), s.size());
        p[s.size()] = '\0';
    }
    return p;
}

int fail(char **errstr, int status, std::string_view text)
{
    if (errstr != nullptr)
        *errstr = dup_text(text);
    return status;
}

// The "dr" section of the current machine, or null with *errstr set.
const mvsim::Dr *service(char **errstr)
{
    try {
        const mvsim::Machine &m = mvsim::current();
        if (!m.dr) {
            fail(errstr, status_unavailable, "no dynamic reconfiguration in this domain");
            return nullptr;
        }
        return &*m.dr;
    } catch (const std::exception &e) {
        fail(errstr, status_unavailable,
             std::string("cannot load machine description: ") + e.what());
        return nullptr;
    }
}

// A configured failure: its status, and its text or a default one; a
// failure without text leaves the error pointer as the caller set it.
int configured_failure(const mvsim::DrStatus &st, const char *call, char **errstr)
{
    if (st.no_error_text)
        return st.status;
    return fail(errstr, st.status, st.error ? *st.error : std::string(call) + " failed");
}

void free_chain(dr_state *s)
{
    while (s != nullptr) {
        dr_state *next = s->next;
        for (char *t : {s->ap_id, s->receptacle, s->occupant, s->condition, s->ap_type, s->busy,
                        s->status_time, s->info, s->ap_class, s->board, s->ncpu, s->memory})
            std::free(t);
        std::free(s);
        s = next;
    }
}

// A record with copies of the texts (a null text stays null); null when out
// of memory.
dr_state *make_state(const mvsim::DrRecord &r)
{
    auto *s = static_cast<dr_state *>(std::calloc(1, sizeof(dr_state)));
    if (s == nullptr)
        return nullptr;
    char **slots[] = {&s->ap_id,    &s->receptacle, &s->occupant,    &s->condition,
                      &s->ap_type,  &s->busy,       &s->status_time, &s->info,
                      &s->ap_class, &s->board,      &s->ncpu,        &s->memory};
    static_assert(std::size(slots) == std::tuple_size_v<decltype(r.texts)>);
    for (std::size_t i = 0; i < std::size(slots); ++i) {
        if (!r.texts[i])
            continue;
        *slots[i] = dup_text(*r.texts[i]);
        if (*slots[i] == nullptr) {
            free_chain(s);
            return nullptr;
        }
    }
    return s;
}

void put_text(std::string &out, std::string_view t)
{
    out.append(t.data(), t.size());
    out += '\0';
}

// The block drdaq hands out for the "dr" section.
std::string pack(const mvsim::Dr &dr)
{
    std::string out(sizeof(dr_ap_list), '\0');
    for (const std::string &id : dr.ap_ids)
        put_text(out, id);
    const std::size_t records_at = out.size();
    for (const mvsim::DrRecord &r : dr.records) {
        char board[sizeof r.board];
        std::memcpy(board, &r.board, sizeof board);
        out.append(board, sizeof board);
        put_text(out, r.type);
        for (const std::optional<std::string> &t : r.texts) {
            out += t ? '\1' : '\0';
            if (t)
                put_text(out, *t);
        }
    }
    dr_ap_list head{list_magic, static_cast<int32_t>(dr.ap_ids.size()),
                    static_cast<uint32_t>(out.size()), static_cast<uint32_t>(dr.records.size()),
                    static_cast<uint32_t>(records_at)};
    std::memcpy(out.data(), &head, sizeof head);
    return out;
}

// The records of a block of pack's; false when it does not hold them whole.
bool unpack(const dr_ap_list &list, std::vector<mvsim::DrRecord> &records)
{
    const char *block = reinterpret_cast<const char *>(&list);
    const std::size_t size = list.size;
    std::size_t at = list.records_at;
    if (size < sizeof list || at < sizeof list || at > size)
        return false;
    auto text = [&](std::string &t) {
        const void *end = std::memchr(block + at, '\0', size - at);
        if (end == nullptr)
            return false;
        t.assign(block + at, static_cast<const char *>(end) - (block + at));
        at += t.size() + 1;
        return true;
    };
    for (uint32_t i = 0; i < list.records; ++i) {
        mvsim::DrRecord r;
        if (size - at < sizeof r.board)
            return false;
        std::memcpy(&r.board, block + at, sizeof r.board);
        at += sizeof r.board;
        if (!text(r.type))
            return false;
        for (std::optional<std::string> &t : r.texts) {
            if (at >= size)
                return false;
            if (block[at++] == '\0')
                continue;
            if (!text(t.emplace()))
                return false;
        }
        records.push_back(std::move(r));
    }
    return true;
}

}  // namespace

extern "C" int drdaq(dr_ap_list **ap_id_list, int *num_ap_ids, char **errstr)
{
    if (ap_id_list == nullptr || num_ap_ids == nullptr)
        return fail(errstr, status_unavailable, "drdaq: missing result argument");
    *ap_id_list = nullptr;
    *num_ap_ids = 0;
    const mvsim::Dr *dr = service(errstr);
    if (dr == nullptr)
        return status_unavailable;
    if (dr->drdaq.status != 0)
        return configured_failure(dr->drdaq, "drdaq", errstr);

    std::string block = pack(*dr);
    if (block.size() > UINT32_MAX || dr->ap_ids.size() > INT32_MAX ||
        dr->records.size() > UINT32_MAX)
        return fail(errstr, status_unavailable, "drdaq: the domain's list is too large");
    auto *copy = static_cast<unsigned char *>(std::malloc(block.size()));
    if (copy == nullptr)
        return fail(errstr, status_unavailable, "drdaq: out of memory");
    std::memcpy(copy, block.data(), block.size());
    dr_ap_list head{};
    std::memcpy(&head, copy, sizeof head);
    *ap_id_list = reinterpret_cast<dr_ap_list *>(copy);
    *num_ap_ids = head.count;
    return 0;
}

extern "C" int drGetData(dr_ap_list **ap_id_list, int num_ap_ids, dr_state **states,
                         int *num_states, int board, const char *board_type, char **errstr)
{
    if (states == nullptr || num_states == nullptr)
        return fail(errstr, status_unavailable, "drGetData: missing result argument");
    *states = nullptr;
    *num_states = 0;
    std::vector<mvsim::DrRecord> records;
    if (ap_id_list == nullptr || *ap_id_list == nullptr || (*ap_id_list)->magic != list_magic ||
        (*ap_id_list)->count != num_ap_ids || !unpack(**ap_id_list, records))
        return fail(errstr, status_unavailable, "drGetData: not an attachment-point list of drdaq");
    // Whether the library can answer now is the domain's as it is.
    const mvsim::Dr *dr = service(errstr);
    if (dr == nullptr)
        return status_unavailable;
    if (dr->drGetData.status != 0)
        return configured_failure(dr->drGetData, "drGetData", errstr);

    dr_state *head = nullptr;
    dr_state **tail = &head;
    int count = 0;
    for (const mvsim::DrRecord &r : records) {
        if (r.board != board || board_type == nullptr || r.type != board_type)
            continue;
        dr_state *s = make_state(r);
        if (s == nullptr) {
            free_chain(head);
            return fail(errstr, status_unavailable, "drGetData: out of memory");
        }
        *tail = s;
        tail = &s->next;
        ++count;
    }
    *states = head;
    *num_states = count;
    return 0;
}

extern "C" int drGetMemUnconfigureData(const char *ap_id, int flags, char **result, char **errstr)
{
    if (result == nullptr)
        return fail(errstr, status_unavailable, "drGetMemUnconfigureData: missing result argument");
    *result = nullptr;
    if (flags != 1)
        return fail(errstr, status_unavailable,
                    "drGetMemUnconfigureData: flags " + std::to_string(flags) + " not supported");
    const mvsim::Dr *dr = service(errstr);
    if (dr == nullptr)
        return status_unavailable;
    if (ap_id != nullptr) {
        for (const auto &[id, text] : dr->mem_unconfigure) {
            if (id == ap_id) {
                *result = dup_text(text);
                return *result != nullptr ? 0
                                          : fail(errstr, status_unavailable,
                                                 "drGetMemUnconfigureData: out of memory");
            }
        }
    }
    return fail(errstr, 1, dr->mem_unconfigure_error);
}
