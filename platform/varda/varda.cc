// Stand-in dynamic-reconfiguration library, answered from the "dr" section of
// the current machine.  Everything handed out is malloc'ed piece by piece, as
// the callers free it that way.
#include <libvarda.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>
#include <string>
#include <string_view>
#include <tuple>

#include "machine.h"

// The list block: this header, then the attachment-point ids packed one after
// another, each with its NUL.  The magic word lets drGetData refuse a pointer
// that drdaq did not hand out.
struct dr_ap_list {
    uint32_t magic;
    int32_t count;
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

    std::size_t size = sizeof(dr_ap_list);
    for (const std::string &id : dr->ap_ids)
        size += id.size() + 1;
    auto *block = static_cast<unsigned char *>(std::malloc(size));
    if (block == nullptr)
        return fail(errstr, status_unavailable, "drdaq: out of memory");
    dr_ap_list head{list_magic, static_cast<int32_t>(dr->ap_ids.size())};
    std::memcpy(block, &head, sizeof head);
    std::size_t at = sizeof head;
    for (const std::string &id : dr->ap_ids) {
        std::memcpy(block + at, id.c_str(), id.size() + 1);
        at += id.size() + 1;
    }
    *ap_id_list = reinterpret_cast<dr_ap_list *>(block);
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
    if (ap_id_list == nullptr || *ap_id_list == nullptr || (*ap_id_list)->magic != list_magic ||
        (*ap_id_list)->count != num_ap_ids)
        return fail(errstr, status_unavailable, "drGetData: not an attachment-point list of drdaq");
    const mvsim::Dr *dr = service(errstr);
    if (dr == nullptr)
        return status_unavailable;
    if (dr->drGetData.status != 0)
        return configured_failure(dr->drGetData, "drGetData", errstr);

    dr_state *head = nullptr;
    dr_state **tail = &head;
    int count = 0;
    for (const mvsim::DrRecord &r : dr->records) {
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
