// SPDX-License-Identifier: MIT
// The interconnect statistics reader.
//
// The driver "klrsm" publishes one named set per link interface chip
// (module "klrsm", the chip's instance, name "status") and one per route
// (module "klrsm_route", the controller, the remote member's name).  Every
// value is read as a signed 32-bit number; a statistic the set does not hold
// reads -1.  Each operation opens its own statistics handle and closes it on
// every path; the reader's messages go to the silent log_message.
#include "kstat_internal.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

namespace {

// ---- handles and lists ---------------------------------------------------------

struct KstatCloser {
    void operator()(kstat_ctl_t *kc) const { kstat_close(kc); }
};
using Kstat = std::unique_ptr<kstat_ctl_t, KstatCloser>;

// A statistics handle that closes on every path; a failed open is reported.
Kstat open_kstat()
{
    Kstat kc(kstat_open());
    if (!kc)
        log_message("fmkstat: Cannot open kstat control\n");
    return kc;
}

struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};

// A C array of records grown one at a time (calloc first, then realloc), freed
// unless handed on with release().
template <typename T> class CList {
  public:
    CList() = default;
    CList(const CList &) = delete;
    CList &operator=(const CList &) = delete;
    ~CList() { std::free(p_); }

    // Appends one zeroed record; null when memory runs out, the list unchanged.
    T *grow()
    {
        if (n_ == INT_MAX)
            return nullptr;
        void *q = n_ == 0 ? std::calloc(1, sizeof(T))
                          : std::realloc(p_, (static_cast<std::size_t>(n_) + 1) * sizeof(T));
        if (q == nullptr)
            return nullptr;
        p_ = static_cast<T *>(q);
        std::memset(&p_[n_], 0, sizeof(T));
        return &p_[n_++];
    }
    int size() const { return n_; }
    T *data() { return p_; }
    T *release()
    {
        T *p = p_;
        p_ = nullptr;
        n_ = 0;
        return p;
    }

  private:
    T *p_ = nullptr;
    int n_ = 0;
};

// ---- reading values ------------------------------------------------------------

// Header and entry names are NUL-terminated within their width.
template <std::size_t N> std::string_view text(const char (&field)[N])
{
    return {field, strnlen(field, N)};
}

// The first entry of the table named exactly `name`, as i32, or -1.
int32_t value_in(const kstat_named_t *entries, unsigned int n, std::string_view name)
{
    for (unsigned int i = 0; i < n; ++i)
        if (text(entries[i].name) == name)
            return entries[i].value.i32;
    return -1;
}

}  // namespace

extern "C" {

int32_t find_named(kstat_t *ks, const char *name)
{
    if (ks == nullptr || ks->ks_data == nullptr) {
        log_message("fmkstat: No data in kstat.\n");
        return -1;
    }
    if (name == nullptr)
        return -1;
    return value_in(static_cast<const kstat_named_t *>(ks->ks_data), ks->ks_ndata, name);
}

}  // extern "C"

namespace {

// A statistic whose name is formed from a format with the chip, link or
// chip-and-link numbers.
__attribute__((format(printf, 2, 3))) int32_t stat_of(kstat_t *ks, const char *format, ...)
{
    char name[64];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(name, sizeof name, format, ap);
    va_end(ap);
    return find_named(ks, name);
}

kstat_t *init_set(kstat_ctl_t *kc, const char *module, int instance, const char *name,
                  const char *lookup_failed, const char *read_failed)
{
    kstat_t *ks = kstat_lookup(kc, module, instance, name);
    if (ks == nullptr) {
        log_message(lookup_failed);
        return nullptr;
    }
    if (kstat_read(kc, ks, nullptr) == -1) {
        log_message(read_failed);
        return nullptr;
    }
    return ks;
}

// Per-link statistics of a chip's status set, formed with the link number.
struct LinkStat {
    const char *format;
    int32_t kli_link::*field;
};
constexpr LinkStat chip_link_stats[] = {
    {"remote_cnode_id_%d", &kli_link::remote_cnode_id},
    {"remote_wnode_id_%d", &kli_link::remote_wnode_id},
    {"remote_kli_portid_%d", &kli_link::remote_portid},
    {"remote_linknum_%d", &kli_link::remote_link},
    {"LC_link_state_%d", &kli_link::link_state},
};
// Link counters: in the chip's status set for get_kli_links, but taken from
// the route set when a route's links are listed.
constexpr LinkStat link_counter_stats[] = {
    {"link_err_takedowns_%d", &kli_link::err_takedowns},
    {"link_cfg_takedowns_%d", &kli_link::cfg_takedowns},
    {"link_failed_bringups_%d", &kli_link::failed_bringups},
    {"max_link_errors_%d", &kli_link::max_link_errors},
    {"avg_link_errors_%d", &kli_link::avg_link_errors},
    {"auto_shutdown_en_%d", &kli_link::auto_shutdown},
};

template <std::size_t N>
void read_link_stats(kli_link *l, kstat_t *ks, const LinkStat (&table)[N], int link)
{
    for (const LinkStat &s : table)
        l->*s.field = stat_of(ks, s.format, link);
}

// A longer set name is cut so that the NUL still fits.
void set_member_name(kli_link *l, const kstat_t *route)
{
    std::string_view name = text(route->ks_name);
    std::size_t n = std::min(name.size(), sizeof l->member_name - 1);
    std::memcpy(l->member_name, name.data(), n);
    l->member_name[n] = '\0';
}

}  // namespace

extern "C" {

kstat_t *init_kli_kstat(kstat_ctl_t *kc, int instance)
{
    return init_set(kc, "klrsm", instance, "status", "fmkstat: cannot lookup kli kstat\n",
                    "fmkstat: cannot read kli kstat\n");
}

kstat_t *init_route_kstat(kstat_ctl_t *kc, int controller, const char *member)
{
    return init_set(kc, "klrsm_route", controller, member, "fmkstat: cannot lookup route kstat\n",
                    "fmkstat: cannot read route kstat\n");
}

// New links gather in a list of their own and join the caller's list only at
// the end, so that on every failure the caller's list and count stay as they
// were and remain valid.
void lookup_kli_links(kstat_ctl_t *kc, kstat_t *route, int *count, kli_link **list)
{
    int32_t num_klis = find_named(route, "num_klis");
    if (num_klis < 1)
        return;
    CList<kli_link> added;
    int64_t links_on_route = 0;
    for (int32_t i = 0; i < num_klis; ++i) {
        int32_t portid = stat_of(route, "route%d_portid", i);
        int32_t instance = stat_of(route, "route%d_instance", i);
        kstat_t *chip = init_kli_kstat(kc, instance);
        if (chip == nullptr) {
            log_message("fmkstat: Error getting kli kstat\n");
            return;
        }
        int32_t numlinks = stat_of(route, "route%d_numlinks", i);
        links_on_route += numlinks;
        for (int32_t j = 0; j < numlinks; ++j) {
            int32_t link = stat_of(route, "route%d_linkid%d", i, j);
            kli_link *l = added.grow();
            if (l == nullptr) {
                log_message("fmsktat: no memory\n");
                return;
            }
            l->controller_id = find_named(chip, "controller_id");
            l->error_limit = find_named(chip, "error_limit");
            read_link_stats(l, chip, chip_link_stats, link);
            l->local_portid = portid;
            l->local_link = link;
            read_link_stats(l, route, link_counter_stats, link);
            set_member_name(l, route);
            l->valid = 0;
        }
    }
    if (links_on_route <= 0 || added.size() == 0)
        return;
    if (*count > INT_MAX - added.size()) {
        log_message("fmsktat: no memory\n");
        return;
    }
    int total = *count + added.size();
    void *joined = std::realloc(*list, static_cast<std::size_t>(total) * sizeof(kli_link));
    if (joined == nullptr) {
        log_message("fmsktat: no memory\n");
        return;
    }
    std::memcpy(static_cast<kli_link *>(joined) + *count, added.data(),
                static_cast<std::size_t>(added.size()) * sizeof(kli_link));
    *list = static_cast<kli_link *>(joined);
    *count = total;
}

// ---- exported operations -------------------------------------------------------
// A null out-argument or record is refused with -1 before anything is opened.

int get_kli_links(int instance, int controller_id, kli_link **links)
{
    if (links == nullptr)
        return -1;
    Kstat kc = open_kstat();
    if (!kc)
        return 0;
    kstat_t *chip = init_kli_kstat(kc.get(), instance);
    if (chip == nullptr) {
        log_message("fmkstat: Could not get status kstat\n");
        return -1;
    }
    int32_t chip_controller = find_named(chip, "controller_id");
    if (chip_controller != controller_id) {
        std::snprintf(msg_string, sizeof msg_string,
                      "No KLI at given instance(%d) for controller(%d)\n", instance, controller_id);
        log_message(msg_string);
        return -1;
    }
    int32_t portid = find_named(chip, "portid");
    CList<kli_link> found;
    for (int link = 0; link < 3; ++link) {
        if (stat_of(chip, "valid_link_%d", link) == 0)
            continue;
        kli_link *l = found.grow();
        if (l == nullptr)
            return -1;
        l->controller_id = chip_controller;
        l->local_portid = portid;
        l->local_link = link;
        l->valid = 0;
        l->error_limit = find_named(chip, "error_limit");
        read_link_stats(l, chip, chip_link_stats, link);
        read_link_stats(l, chip, link_counter_stats, link);
    }
    int n = found.size();
    if (n >= 1)
        *links = found.release();
    return n;
}

// route_info holds 4 chips of 4 links.  A longer route is cut to that: the
// record's num_klis and numlinks never exceed 4, so that a reader of the
// record stays inside its arrays, and the cut is reported on standard error
// because the links beyond it are lost to the display.
int get_route(int controller, const char *member, route_info *route)
{
    if (route == nullptr)
        return -1;
    Kstat kc = open_kstat();
    if (!kc)
        return -1;
    kstat_t *ks = init_route_kstat(kc.get(), controller, member);
    if (ks == nullptr) {
        log_message("fmkstat: Error getting route kstat\n");
        return -1;
    }
    route->config_version = find_named(ks, "config-version");
    route->route_type = find_named(ks, "route-type");
    route->num_klis = find_named(ks, "num_klis");
    route->num_stripes = find_named(ks, "num_stripes");
    route->num_changes = find_named(ks, "num_changes");

    int32_t chips = route->num_klis;
    int32_t most_links = 0;
    if (route->num_klis > ROUTE_MAX_KLIS)
        route->num_klis = ROUTE_MAX_KLIS;
    for (int i = 0; i < route->num_klis; ++i) {
        route->portid[i] = stat_of(ks, "route%d_portid", i);
        route->numhops[i] = stat_of(ks, "route%d_numhops", i);
        route->numlinks[i] = stat_of(ks, "route%d_numlinks", i);
        most_links = std::max(most_links, route->numlinks[i]);
        if (route->numlinks[i] > ROUTE_MAX_LINKS)
            route->numlinks[i] = ROUTE_MAX_LINKS;
        for (int j = 0; j < route->numlinks[i]; ++j) {
            route->linkid[i][j] = stat_of(ks, "route%d_linkid%d", i, j);
            route->nodeid[i][j] = stat_of(ks, "route%d_nodeid%d", i, j);
            route->gnid[i][j] = stat_of(ks, "route%d_gnid%d", i, j);
        }
    }
    if (chips > ROUTE_MAX_KLIS || most_links > ROUTE_MAX_LINKS) {
        std::snprintf(msg_string, sizeof msg_string,
                      "fmkstat: route \"%s\" of controller %d has %d chips and up to %d links a "
                      "chip; only %d chips of %d links are kept\n",
                      member, controller, chips, most_links, ROUTE_MAX_KLIS, ROUTE_MAX_LINKS);
        log_message(msg_string);
    }
    return 0;
}

int get_route_links(int controller, const char *member, kli_link **links)
{
    if (links == nullptr)
        return -1;
    Kstat kc = open_kstat();
    if (!kc)
        return -1;
    kstat_t *ks = init_route_kstat(kc.get(), controller, member);
    if (ks == nullptr) {
        log_message("fmkstat: Error getting route kstat\n");
        return -1;
    }
    int count = 0;
    kli_link *list = nullptr;
    lookup_kli_links(kc.get(), ks, &count, &list);
    *links = list;
    return count;
}

int get_all_route_links(kli_link **links)
{
    if (links == nullptr)
        return -1;
    Kstat kc = open_kstat();
    if (!kc)
        return -1;
    int count = 0;
    kli_link *list = nullptr;
    for (kstat_t *ks = kc->kc_chain; ks != nullptr; ks = ks->ks_next) {
        if (text(ks->ks_module) != "klrsm_route" || text(ks->ks_class) != "net" ||
            ks->ks_type != KSTAT_TYPE_NAMED || ks->ks_ndata < 1)
            continue;
        std::unique_ptr<void, FreeDeleter> scratch(
            std::calloc(ks->ks_ndata, sizeof(kstat_named_t)));
        if (!scratch)
            continue;
        // A failed read leaves the set without data, and the route then adds nothing.
        kstat_read(kc.get(), ks, scratch.get());
        lookup_kli_links(kc.get(), ks, &count, &list);
    }
    *links = list;
    return count;
}

int fetch_rsm_kli_portids(kli_portid **list)
{
    if (list == nullptr)
        return -1;
    Kstat kc = open_kstat();
    if (!kc)
        return -1;
    CList<kli_portid> chips;
    for (kstat_t *ks = kc->kc_chain; ks != nullptr; ks = ks->ks_next) {
        if (text(ks->ks_module) != "klrsm" || text(ks->ks_name) != "status" ||
            ks->ks_type != KSTAT_TYPE_NAMED)
            continue;
        kli_portid *p = chips.grow();
        if (p == nullptr)
            return -1;
        p->instance = ks->ks_instance;
        p->portid = -1;
        p->controller_id = -1;
        if (ks->ks_ndata == 0)
            continue;
        std::unique_ptr<kstat_named_t, FreeDeleter> scratch(
            static_cast<kstat_named_t *>(std::calloc(ks->ks_ndata, sizeof(kstat_named_t))));
        if (!scratch)
            continue;
        // An unread scratch buffer holds no names, so the controller stays -1.
        kstat_read(kc.get(), ks, scratch.get());
        p->controller_id = value_in(scratch.get(), ks->ks_ndata, "controller_id");
    }
    if (chips.size() == 0)
        return 0;
    for (int i = 0; i < chips.size(); ++i) {
        kli_portid &p = chips.data()[i];
        kstat_t *chip = init_kli_kstat(kc.get(), p.instance);
        if (chip == nullptr) {
            log_message("fmkstat: Could not get status kstat\n");
            *list = nullptr;
            return 0;
        }
        p.portid = find_named(chip, "portid");
    }
    int n = chips.size();
    *list = chips.release();
    return n;
}

}  // extern "C"
