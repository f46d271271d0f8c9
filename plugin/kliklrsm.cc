// SPDX-License-Identifier: MIT
// The interconnect cache: five module tables rebuilt as one.  The
// configuration library is opened for each rebuild and closed at its end, on
// every path; its records are read at their byte offsets, never through a
// structure of ours.
#include "kliklrsm.h"

#include <dlfcn.h>
#include <mvplatform.h>

#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_map>

extern "C" {
// Gathers controllers, their members, routes, chips and links into the five global tables below,
// each a pointer with its count, and hands them out through the getters at the end. A rebuild
// through cache_kli_klrsm_data first empties the tables, then fills controllers and members from
// the loaded library. Routes are asked for per member and links per chip, so those steps need the
// earlier tables. Last, each chip's count of present links is worked out from the link table. The
// state is shared and the code takes no lock, so callers must not overlap a rebuild with reads.
controller_entry *controller_array = nullptr;
int num_controllers = 0;
kli_entry *kli_array = nullptr;
int num_klis = 0;
member_entry *member_array = nullptr;
int num_members = 0;
link_entry *link_array = nullptr;
int num_links = 0;
route_entry *route_array = nullptr;
int num_routes = 0;
}

namespace {

constexpr const char library_path[] = "/usr/platform/tavo4u/lib/libklrsmconf.so.1";

// The state code is the index, so the order of the texts is part of the meaning: code 4 gives
// "WAIT FOR SC LINK UP".
constexpr std::array<const char *, 6> link_state_texts = {
    "LINK UP",                     // 0
    "LINK DOWN",                   // 1
    "LINK NOT PRESENT",            // 2
    "WAIT FOR SC LINK TAKEDOWN",   // 3
    "WAIT FOR SC LINK UP",         // 4
    "SC ERROR WAIT FOR LINK DOWN"  // 5
};
constexpr std::array<const char *, 2> route_type_texts = {
    "MULTIHOP",    // 0
    "PASSTHROUGH"  // 1
};
constexpr const char unknown_text[] = "UNKNOWN";
// Must stay spelled like the text for code 2 above, since cache_kli_paroli_data recognises absent
// links by comparing the stored status text.
constexpr const char not_present[] = "LINK NOT PRESENT";

// Byte offsets of the library's controller configuration record and of its
// member records.
constexpr std::size_t rec_controller_id = 4;
constexpr std::size_t rec_value = 272;
constexpr std::size_t rec_num_members = 284;
constexpr std::size_t rec_members = 300;
// Member records lie back to back: record 2 starts at byte 608 and its name at byte 624.
constexpr std::size_t member_stride = 304;
constexpr std::size_t member_node_id = 0;
constexpr std::size_t member_name_at = 16;
// One byte less than the 256 that a full name and its NUL take in the member entry.
constexpr std::size_t member_name_max = 255;

typedef int (*num_controllers_fn)(void);
typedef int (*get_config_fn)(int, void **);
typedef void (*free_config_fn)(void *);

// A unique_ptr does not run its deleter for null, so dlclose is not reached when dlopen fails.
struct dl_closer {
    void operator()(void *h) const { dlclose(h); }
};
using library_handle = std::unique_ptr<void, dl_closer>;

struct free_deleter {
    void operator()(void *p) const { std::free(p); }
};

// Copies bytes instead of casting the pointer, because the offsets need not suit the type's
// alignment: the pointer at offset 300 is not on an 8-byte boundary. T must be trivially copyable.
template <typename T> T read_at(const unsigned char *base, std::size_t offset)
{
    T v;
    std::memcpy(&v, base + offset, sizeof v);
    return v;
}

// Copies src into a field of N bytes, cut so that its NUL fits.
template <std::size_t N> void put_text(char (&dst)[N], const char *src)
{
    std::snprintf(dst, N, "%s", src != nullptr ? src : "");
}

void no_memory(const char *step)
{
    std::fprintf(stderr, "kliklrsm: No Memory in %s()\n", step);
}

// Grows a table to count + more entries; the table and count stay as they
// were when that fails.
template <typename T> bool grow(T *&table, int count, long more)
{
    if (more <= 0 || count < 0 || more > INT_MAX - count)
        return false;
    std::size_t total = static_cast<std::size_t>(count) + static_cast<std::size_t>(more);
    void *p =
        table == nullptr ? std::calloc(total, sizeof(T)) : std::realloc(table, total * sizeof(T));
    if (p == nullptr)
        return false;
    table = static_cast<T *>(p);
    std::memset(static_cast<void *>(table + count), 0, (total - count) * sizeof(T));
    return true;
}

// Appends the members of one configuration record; false when the table
// cannot grow.
bool add_members(const unsigned char *rec, int32_t controller_id)
{
    int32_t m = read_at<int32_t>(rec, rec_num_members);
    if (m <= 0)
        return true;
    // Two steps of indirection: the record holds the address of a slot, and the slot holds the
    // address of the first member record.
    const unsigned char *slot = read_at<const unsigned char *>(rec, rec_members);
    const unsigned char *first =
        slot != nullptr ? read_at<const unsigned char *>(slot, 0) : nullptr;
    if (first == nullptr) {
        // The library promised members but gave no records: keep the controller.
        std::fprintf(stderr, "kliklrsm: controller %d has no member records\n",
                     static_cast<int>(controller_id));
        return true;
    }
    // Room for all m members is made at once, so the table does not move while the loop below
    // fills it.
    if (!grow(member_array, num_members, m)) {
        no_memory("cache_controller_data");
        return false;
    }
    for (int32_t j = 0; j < m; ++j) {
        const unsigned char *mr = first + static_cast<std::size_t>(j) * member_stride;
        member_entry &e = member_array[num_members + j];
        e.controller_id = controller_id;
        const char *name = reinterpret_cast<const char *>(mr + member_name_at);
        // The search stops after 255 bytes, so a name without a NUL is cut there rather than read
        // on into the next record.
        std::size_t len = strnlen(name, member_name_max);
        std::memcpy(e.name, name, len);
        e.name[len] = '\0';
        // Only one unsigned byte is read, so the node id lies between 0 and 255.
        e.node_id = mr[member_node_id];
    }
    num_members += m;
    return true;
}

}  // namespace

extern "C" {

const char *link_state_text(int code)
{
    // The negative test comes first because the cast would turn -1 into a huge index. Code 6, one
    // past the table, also gives "UNKNOWN".
    if (code < 0 || static_cast<std::size_t>(code) >= link_state_texts.size())
        return unknown_text;
    return link_state_texts[static_cast<std::size_t>(code)];
}

const char *route_type_text(int code)
{
    if (code < 0 || static_cast<std::size_t>(code) >= route_type_texts.size())
        return unknown_text;
    return route_type_texts[static_cast<std::size_t>(code)];
}

// Returns a heap copy that the caller must free, or null when memory runs out; sizeof counts the
// closing NUL, so the copy is terminated.
char *get_library_name(void)
{
    char *name = static_cast<char *>(cfcalloc(sizeof library_path));
    if (name != nullptr)
        std::memcpy(name, library_path, sizeof library_path);
    return name;
}

// Also resets counts left negative by a failed step. Pointers that the getters handed out earlier
// dangle after this call.
void free_kli_klrsm_data(void)
{
    std::free(controller_array);
    controller_array = nullptr;
    num_controllers = 0;
    std::free(kli_array);
    kli_array = nullptr;
    num_klis = 0;
    std::free(member_array);
    member_array = nullptr;
    num_members = 0;
    std::free(link_array);
    link_array = nullptr;
    num_links = 0;
    std::free(route_array);
    route_array = nullptr;
    num_routes = 0;
}

int cache_controller_data(void)
{
    std::unique_ptr<char, free_deleter> name(get_library_name());
    if (name == nullptr) {
        no_memory("cache_controller_data");
        return -1;
    }
    // The library's file is named under the platform root, however long
    // the root's own name.
    std::unique_ptr<char, free_deleter> path(mv_platform_path(name.get()));
    if (path == nullptr) {
        no_memory("cache_controller_data");
        return -1;
    }
    library_handle lib(dlopen(path.get(), RTLD_LAZY));
    if (lib == nullptr)
        return -1;

    void *syms[3] = {};
    static constexpr const char *sym_names[3] = {"klrsm_get_num_controllers", "klrsm_get_config",
                                                 "klrsm_free_config"};
    for (int i = 0; i < 3; ++i) {
        dlerror();
        syms[i] = dlsym(lib.get(), sym_names[i]);
        if (syms[i] == nullptr) {
            const char *err = dlerror();
            // The loader's text names the file and the symbol: shown escaped.
            std::fprintf(stderr, "dlsym for library '%s' failed:\n\t%s\n", name.get(),
                         mv::escaped(err, "symbol has no address").c_str());
            return -1;
        }
    }
    auto get_num = reinterpret_cast<num_controllers_fn>(syms[0]);
    auto get_config = reinterpret_cast<get_config_fn>(syms[1]);
    auto free_config = reinterpret_cast<free_config_fn>(syms[2]);

    // A step run again without a release starts its controllers afresh, so
    // that the count always indexes the table just made.
    std::free(controller_array);
    controller_array = nullptr;
    num_controllers = 0;
    num_members = 0;
    int n = get_num();
    if (n <= 0)
        return n;
    controller_array = static_cast<controller_entry *>(
        std::calloc(static_cast<std::size_t>(n), sizeof(controller_entry)));
    if (controller_array == nullptr) {
        no_memory("cache_controller_data");
        return -1;
    }
    for (int i = 0; i < n; ++i) {
        void *record = nullptr;
        if (get_config(i, &record) == -1)
            continue;
        if (record == nullptr) {
            std::fprintf(stderr, "kliklrsm: no configuration record for controller %d\n", i);
            continue;
        }
        // Each record goes back to the library, also when the members cannot be kept.
        std::unique_ptr<void, free_config_fn> held(record, free_config);
        const auto *rec = static_cast<const unsigned char *>(record);
        controller_entry &c = controller_array[num_controllers++];
        c.controller_id = read_at<int32_t>(rec, rec_controller_id);
        c.config_value = static_cast<int32_t>(
            static_cast<uint32_t>(read_at<uint64_t>(rec, rec_value) & 0xffffffffu));
        if (!add_members(rec, c.controller_id))
            return -1;
    }
    return 0;
}

// Asks for the route of each cached member and stores one entry per chip and link. The return
// value is that of the last get_route call, so a failure can come with routes already gathered.
int cache_route_data(void)
{
    num_routes = 0;
    if (num_members <= 0)
        return 0;
    int result = 0;
    for (int k = 0; k < num_members; ++k) {
        const member_entry &mb = member_array[k];
        // Zeroed anew for each member, so nothing from the previous route carries over.
        route_info ri{};
        result = get_route(mb.controller_id, mb.name, &ri);
        if (result == -1)
            break;
        // The reported counts are capped at the array bounds of route_info, here for chips and
        // below for links, so a larger count cannot index past them.
        const int nchips = ri.num_klis < ROUTE_MAX_KLIS ? ri.num_klis : ROUTE_MAX_KLIS;
        for (int i = 0; i < nchips; ++i) {
            const int nl = ri.numlinks[i] < ROUTE_MAX_LINKS ? ri.numlinks[i] : ROUTE_MAX_LINKS;
            for (int j = 0; j < nl; ++j) {
                if (!grow(route_array, num_routes, 1)) {
                    no_memory("cache_route_data");
                    return -1;
                }
                // Taken after grow, because growing may move the table and leave older references
                // dangling.
                route_entry &e = route_array[num_routes++];
                e.controller_id = mb.controller_id;
                e.local_portid = ri.portid[i];
                e.link_id = ri.linkid[i][j];
                put_text(e.route_type, route_type_text(ri.route_type));
                e.num_changes = ri.num_changes;
                put_text(e.member_name, mb.name);
                e.node_id = ri.nodeid[i][j];
                e.gnid = ri.gnid[i][j];
            }
        }
    }
    // A count of -1 tells a failed query from a table that is merely empty; routes gathered before
    // the failure keep their positive count.
    if (result == -1 && num_routes == 0)
        num_routes = -1;
    return result;
}

int cache_kli_data(void)
{
    kli_portid *list = nullptr;
    int n = fetch_rsm_kli_portids(&list);
    std::unique_ptr<kli_portid, free_deleter> held(n > 0 ? list : nullptr);
    std::free(kli_array);
    kli_array = nullptr;
    num_klis = n;
    if (n <= 0)
        return n;
    kli_array =
        static_cast<kli_entry *>(std::calloc(static_cast<std::size_t>(n), sizeof(kli_entry)));
    if (kli_array == nullptr) {
        // No table, so no chips.
        num_klis = 0;
        no_memory("cache_kli_data");
        return -1;
    }
    for (int k = 0; k < n; ++k) {
        kli_array[k].controller_id = list[k].controller_id;
        kli_array[k].portid = list[k].portid;
        kli_array[k].instance = list[k].instance;
        kli_array[k].parolis = 0;
    }
    return 0;
}

// Appends to the link table without resetting it, so it relies on free_kli_klrsm_data having run
// first. A chip whose links cannot be fetched, or that has none, is skipped and does not fail the
// step.
int cache_link_data(void)
{
    for (int k = 0; k < num_klis; ++k) {
        kli_link *links = nullptr;
        int n = get_kli_links(kli_array[k].instance, kli_array[k].controller_id, &links);
        std::unique_ptr<kli_link, free_deleter> held(n > 0 ? links : nullptr);
        if (n <= 0)
            continue;
        if (!grow(link_array, num_links, n)) {
            no_memory("cache_link_data");
            return -1;
        }
        for (int i = 0; i < n; ++i) {
            const kli_link &l = links[i];
            link_entry &e = link_array[num_links + i];
            e.controller_id = l.controller_id;
            e.local_portid = l.local_portid;
            e.local_link = l.local_link;
            e.remote_cnode_id = l.remote_cnode_id;
            e.remote_wnode_id = l.remote_wnode_id;
            e.remote_portid = l.remote_portid;
            e.remote_link = l.remote_link;
            put_text(e.status, link_state_text(l.link_state));
            // Zero means valid here, the reverse of the usual truth value.
            put_text(e.validity, l.valid == 0 ? "VALID" : "INVALID");
            e.err_takedowns = l.err_takedowns;
            e.cfg_takedowns = l.cfg_takedowns;
            e.failed_bringups = l.failed_bringups;
            e.max_link_errors = l.max_link_errors;
            e.avg_link_errors = l.avg_link_errors;
        }
        num_links += n;
    }
    return 0;
}

// Every chip counts the present links of its controller and port id, also
// those that another chip with the same pair brought in; one pass over each
// table keeps this linear.
void cache_kli_paroli_data(void)
{
    // Packs the pair into one key: controller 2 and port 5 give 0x0000000200000005. The casts
    // through uint32_t keep a negative port id from spreading its sign bits over the controller
    // half.
    auto key = [](int32_t controller, int32_t portid) {
        return (static_cast<uint64_t>(static_cast<uint32_t>(controller)) << 32) |
               static_cast<uint32_t>(portid);
    };
    // An exception must not leave through the C interface. Allocation happens only while the map
    // is filled, before a chip is touched, so on failure the chips keep their 0 and the rebuild
    // still succeeds.
    try {
        std::unordered_map<uint64_t, int32_t> present;
        // Everything but an absent link counts, also one that is down or unknown. Links up, down
        // and not present on one pair give 2, and two chips sharing that pair get 2 each.
        for (int i = 0; i < num_links; ++i)
            if (std::strcmp(link_array[i].status, not_present) != 0)
                ++present[key(link_array[i].controller_id, link_array[i].local_portid)];
        for (int k = 0; k < num_klis; ++k) {
            // Uses find so that a pair without present links adds no map entry.
            auto it = present.find(key(kli_array[k].controller_id, kli_array[k].portid));
            if (it != present.end())
                kli_array[k].parolis += it->second;
        }
    } catch (const std::bad_alloc &) {
        no_memory("cache_kli_paroli_data");
    }
}

// The first step with a non-zero result ends the rebuild and its result is returned; tables filled
// by then stay until the next release. Having no controllers is not an error: it returns 0 with
// the other tables empty.
int cache_kli_klrsm_data(void)
{
    free_kli_klrsm_data();
    int r = cache_controller_data();
    if (r != 0 || num_controllers < 1)
        return r;
    if ((r = cache_route_data()) != 0)
        return r;
    if ((r = cache_kli_data()) != 0)
        return r;
    if ((r = cache_link_data()) != 0)
        return r;
    cache_kli_paroli_data();
    return 0;
}

// As in the getters below, out may be null when only the count is wanted. The table stays owned by
// the cache: callers must not free it or keep the pointer across a rebuild.
int get_controller_data(controller_entry **out)
{
    if (out != nullptr)
        *out = controller_array;
    return num_controllers;
}

int get_kli_data(kli_entry **out)
{
    if (out != nullptr)
        *out = kli_array;
    return num_klis;
}

int get_member_data(member_entry **out)
{
    if (out != nullptr)
        *out = member_array;
    return num_members;
}

int get_link_data(link_entry **out)
{
    if (out != nullptr)
        *out = link_array;
    return num_links;
}

// The count can be -1 after a failed query, so callers should test for a positive value before
// using the table.
int get_route_data(route_entry **out)
{
    if (out != nullptr)
        *out = route_array;
    return num_routes;
}

}  // extern "C"
