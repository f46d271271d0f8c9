// SPDX-License-Identifier: MIT
// Stand-in configuration-administration library, answered from the
// "attachment_points" section of the current machine.  Only the request the
// plug-in makes is served: every attachment point, no ids, flags "list all".
#include <config_admin.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <string>

#include "machine.h"

// The element layout is the library's binary interface: callers index the
// block by this size.
static_assert(sizeof(cfg_ap_elem) == 5224, "attachment-point element layout changed");

namespace {

// Hands the caller a malloc'ed copy of text (it may ask for none).
void set_error(char **errstring, const std::string &text)
{
    if (errstring == nullptr)
        return;
    char *copy = static_cast<char *>(std::malloc(text.size() + 1));
    if (copy != nullptr)
        std::memcpy(copy, text.c_str(), text.size() + 1);
    *errstring = copy;
}

// A text longer than its field is cut so that the NUL still fits; the rest
// of the field stays zero.
template <std::size_t N> void put_text(char (&dst)[N], const std::string &src)
{
    std::memcpy(dst, src.data(), std::min(src.size(), N - 1));
}

}  // namespace

extern "C" int config_list_ext(int num_ap_ids, char *const *ap_ids, cfg_ap_elem **list, int *count,
                               const char *, const char *, char **errstring, int flags)
{
    if (errstring != nullptr)
        *errstring = nullptr;
    if (list == nullptr || count == nullptr) {
        set_error(errstring, "no place for the list");
        return 2;
    }
    *list = nullptr;
    *count = 0;
    if (num_ap_ids != 0 || ap_ids != nullptr || flags != CFG_FLAG_LIST_ALL) {
        set_error(errstring, "only listing all attachment points is supported");
        return 2;
    }

    const mvsim::Machine *m = nullptr;
    try {
        m = &mvsim::current();
    } catch (const std::exception &e) {
        set_error(errstring, std::string("no machine: ") + e.what());
        return 2;
    } catch (...) {
        set_error(errstring, "no machine");
        return 2;
    }
    if (m->attachment_points_error != 0) {
        set_error(errstring,
                  "listing failed with error " + std::to_string(m->attachment_points_error));
        return m->attachment_points_error;
    }
    if (!m->attachment_points) {
        set_error(errstring, "no attachment points");
        return 2;
    }

    const auto &aps = *m->attachment_points;
    if (aps.empty())
        return 0;
    if (aps.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        set_error(errstring, "too many attachment points");
        return 2;
    }
    auto *block = static_cast<cfg_ap_elem *>(std::calloc(aps.size(), sizeof(cfg_ap_elem)));
    if (block == nullptr) {
        set_error(errstring, "out of memory");
        return 2;
    }
    for (std::size_t i = 0; i < aps.size(); ++i) {
        const mvsim::AttachmentPoint &ap = aps[i];
        cfg_ap_elem &e = block[i];
        put_text(e.ap_logical_id, ap.logical_id);
        put_text(e.ap_physical_id, ap.physical_id);
        put_text(e.ap_class, ap.ap_class);
        e.ap_receptacle = ap.receptacle;
        e.ap_occupant = ap.occupant;
        e.ap_condition = ap.condition;
        e.ap_busy = ap.busy;
        e.ap_status_time = ap.status_time;
        put_text(e.ap_info, ap.info);
        put_text(e.ap_type, ap.type);
    }
    *list = block;
    *count = static_cast<int>(aps.size());
    return 0;
}
