// SPDX-License-Identifier: MIT
// The attachment-point inventory: the module's copy of what the
// configuration-administration library lists, one record per attachment
// point, and the board map from board number to the board's own record.  The
// inventory is rebuilt whole on every refresh and read-only in between; a
// refresh also tells the firmware-change slot whether the number of board
// attachment points moved.
#include "devCfgInfo.h"

#include <config_admin.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "morvantis.h"

extern "C" {
cfginfo_item *devcfginfo_list = nullptr;
int devcfginfo_list_len = 0;
int boardmap[BOARDMAP_SIZE] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
const char *const devCfgInfo_state[6] = {"NONE",      "EMPTY",        "DISCONNECTED",
                                         "CONNECTED", "UNCONFIGURED", "CONFIGURED"};
const char *const devCfgInfo_cond[5] = {"UNKNOWN", "OK", "FAILING", "FAILED", "UNUSABLE"};
}

namespace {

// Board attachment points (boards and their components) of the last refresh
// that got a list; a failed refresh leaves it, like prom_changed, alone.
int last_board_count = 0;

// The I/O board types as the library's 12-byte type field delivers them.
constexpr std::string_view io_board_types[] = {"PCI_I/O_Boa", "CPCI_I/O_Bo", "Kell_Link/C"};
constexpr std::string_view cpu_board_type = "CPU_Board";

// The text of a fixed-width field: it ends at its NUL or at the field's end,
// whichever comes first, so a field that fills its width is never read past.
std::string_view field(const char *p, std::size_t width)
{
    return {p, strnlen(p, width)};
}

char *dup_text(std::string_view s)
{
    char *out = static_cast<char *>(std::malloc(s.size() + 1));
    if (out != nullptr) {
        std::memcpy(out, s.data(), s.size());
        out[s.size()] = '\0';
    }
    return out;
}

char *dup_or_null(const char *s)
{
    return s != nullptr ? dup_text(s) : nullptr;
}

// Codes the library has no text for read "UNKNOWN" rather than indexing past
// the table.
const char *state_text(int32_t code)
{
    return code >= 0 && code < 6 ? devCfgInfo_state[code] : "UNKNOWN";
}

const char *cond_text(int32_t code)
{
    return code >= 0 && code < 5 ? devCfgInfo_cond[code] : "UNKNOWN";
}

// Reads the decimal number that follows prefix at the start of s, the way
// "%d" reads it (leading blanks and a sign allowed).  A number beyond int is
// held at the nearest int bound; no digits leaves *out as it was.
void read_number_after(const std::string &s, std::size_t pos, std::string_view prefix, int *out)
{
    const char *start = s.c_str() + pos + prefix.size();
    char *end = nullptr;
    long v = std::strtol(start, &end, 10);
    if (end == start)
        return;
    if (v > INT_MAX)
        v = INT_MAX;
    if (v < INT_MIN)
        v = INT_MIN;
    *out = static_cast<int>(v);
}

bool on_board_map(int board)
{
    return board >= 0 && board < BOARDMAP_SIZE;
}

// Fills rec from element i; returns whether it is a board attachment point.
bool fill_item(cfginfo_item *rec, const cfg_ap_elem &e, int i)
{
    const std::string id(field(e.ap_logical_id, CFG_AP_LOG_ID_LEN));
    const std::string_view type = field(e.ap_type, CFG_AP_TYPE_LEN);

    rec->expnum = rec->slotnum = rec->instnum = -1;
    rec->apLogicalId = dup_text(id);

    bool board_ap = false;
    std::size_t p = id.find("SB");
    const bool system_board = p != std::string::npos;
    if (!system_board)
        p = id.find("IB");
    if (p != std::string::npos) {
        board_ap = true;
        const std::string_view rest = std::string_view(id).substr(p);
        read_number_after(id, p, system_board ? "SB" : "IB", &rec->expnum);
        rec->slotnum = rec->expnum;

        bool own_type = false;
        if (system_board) {
            own_type = type.starts_with(cpu_board_type);
        } else {
            for (std::string_view t : io_board_types)
                own_type = own_type || type.starts_with(t);
        }
        const bool component = rest.find("::") != std::string_view::npos;
        // An id without a usable board number (none, or outside the ten
        // slots) still counts as a board attachment point, but it names no
        // slot, so it never enters the board map.
        if (own_type) {
            rec->type = dup_text(type);
            if (on_board_map(rec->slotnum))
                boardmap[rec->slotnum] = i;
        } else if (!component) {
            rec->type = dup_text(system_board ? "SB" : "IB");
            if (on_board_map(rec->slotnum))
                boardmap[rec->slotnum] = i;
        } else {
            rec->type = dup_text(type);
        }

        const std::string_view inst = system_board ? "::cpu" : "::pci";
        std::size_t q = rest.find(inst);
        if (q != std::string_view::npos)
            read_number_after(id, p + q, inst, &rec->instnum);
    } else {
        rec->type = dup_text(type);
    }

    rec->apPhysicalId = dup_text(field(e.ap_physical_id, CFG_AP_PHYS_ID_LEN));
    rec->apClass = dup_text(field(e.ap_class, CFG_AP_CLASS_LEN));
    rec->info = dup_text(field(e.ap_info, CFG_AP_INFO_LEN));
    rec->busyInd = e.ap_busy;
    rec->connStatus = dup_text(state_text(e.ap_receptacle));
    rec->cfgStatus = dup_text(state_text(e.ap_occupant));
    rec->condition = dup_text(cond_text(e.ap_condition));
    rec->statusTime = e.ap_status_time == -1 ? 0 : e.ap_status_time;
    return board_ap;
}

// A text of the library's, escaped for the listing.
std::string shown(const char *s)
{
    return mv::escaped(s, "(null)");
}

}  // namespace

extern "C" {

void init_cfginfo_item_data(cfginfo_item *item)
{
    if (item == nullptr)
        return;
    item->apLogicalId = nullptr;
    item->apPhysicalId = nullptr;
    item->apClass = nullptr;
    item->connStatus = nullptr;
    item->cfgStatus = nullptr;
    item->condition = nullptr;
    item->type = nullptr;
    item->info = nullptr;
}

void free_cfginfo_item_data(cfginfo_item *item)
{
    if (item == nullptr)
        return;
    std::free(item->apLogicalId);
    std::free(item->apPhysicalId);
    std::free(item->apClass);
    std::free(item->connStatus);
    std::free(item->cfgStatus);
    std::free(item->condition);
    std::free(item->type);
    std::free(item->info);
    init_cfginfo_item_data(item);
}

void clearout(void)
{
    for (int i = 0; devcfginfo_list != nullptr && i < devcfginfo_list_len; ++i)
        free_cfginfo_item_data(&devcfginfo_list[i]);
    std::free(devcfginfo_list);
    devcfginfo_list = nullptr;
    devcfginfo_list_len = 0;
    for (int &b : boardmap)
        b = -1;
}

void get_devcfginfo_list(void)
{
    clearout();

    cfg_ap_elem *list = nullptr;
    int count = 0;
    char *errstring = nullptr;
    int ret =
        config_list_ext(0, nullptr, &list, &count, nullptr, nullptr, &errstring, CFG_FLAG_LIST_ALL);
    // The library's error text is not shown, but it is ours to release.
    std::free(errstring);
    if (ret != 0) {
        std::printf("Error while processing cfgadm data: ret = %d\n", ret);
        return;
    }
    if (count <= 0 || list == nullptr) {
        std::printf("Empty list return from libcfgadm\n");
        std::free(list);
        return;
    }

    auto *items = static_cast<cfginfo_item *>(
        std::calloc(static_cast<std::size_t>(count), sizeof(cfginfo_item)));
    if (items == nullptr) {
        std::printf("Error in calloc\n");
        std::free(list);
        return;
    }
    devcfginfo_list = items;
    devcfginfo_list_len = count;

    int board_count = 0;
    for (int i = 0; i < count; ++i)
        if (fill_item(&items[i], list[i], i))
            ++board_count;
    std::free(list);

    prom_changed = board_count != last_board_count ? 1 : 0;
    last_board_count = board_count;
}

void get_cfginfo_item(cfginfo_item *item, int board)
{
    if (item == nullptr || !on_board_map(board))
        return;
    int i = boardmap[board];
    if (i < 0 || i >= devcfginfo_list_len || devcfginfo_list == nullptr)
        return;
    const cfginfo_item &src = devcfginfo_list[i];
    item->expnum = src.expnum;
    item->slotnum = src.slotnum;
    item->instnum = src.instnum;
    item->apLogicalId = dup_or_null(src.apLogicalId);
    item->apPhysicalId = dup_or_null(src.apPhysicalId);
    item->apClass = dup_or_null(src.apClass);
    item->connStatus = dup_or_null(src.connStatus);
    item->cfgStatus = dup_or_null(src.cfgStatus);
    item->condition = dup_or_null(src.condition);
    item->statusTime = src.statusTime;
    item->type = dup_or_null(src.type);
    item->busyInd = src.busyInd;
    item->info = dup_or_null(src.info);
}

void dump_devcfginfo_list(void)
{
    std::printf("in dump_devcfg... \n");
    for (int i = 0; devcfginfo_list != nullptr && i < devcfginfo_list_len; ++i) {
        const cfginfo_item &r = devcfginfo_list[i];
        std::printf("in dump_devcfg...  devcfginfo_list[%d]:\n", i);
        std::printf("    -------> expnum       = %d\n", r.expnum);
        std::printf("    -------> slotnum      = %d\n", r.slotnum);
        std::printf("    -------> instnum      = %d\n", r.instnum);
        std::printf("    -------> apLogicalId  = %s\n", shown(r.apLogicalId).c_str());
        std::printf("    -------> apPhysicalId = %s\n", shown(r.apPhysicalId).c_str());
        std::printf("    -------> apClass = %s\n", shown(r.apClass).c_str());
        std::printf("    -------> connStatus   = %s\n", shown(r.connStatus).c_str());
        std::printf("    -------> cfgStatus    = %s\n", shown(r.cfgStatus).c_str());
        std::printf("    -------> condition    = %s\n", shown(r.condition).c_str());
        std::printf("    -------> type         = %s\n", shown(r.type).c_str());
        std::printf("    -------> busyInd      = %d\n", r.busyInd);
        std::printf("    -------> info         = %s\n", shown(r.info).c_str());
    }
    std::printf("\n board maps\n");
    for (int b = 0; b < BOARDMAP_SIZE; ++b)
        std::printf("    -------> boardmap[%d]   = %d\n", b, boardmap[b]);
}

}  // extern "C"
