// SPDX-License-Identifier: MIT
// Memory banks and DIMMs: each memory controller's four logical-bank
// registers, read from a fresh device-information snapshot, become DIMM
// nodes below the controller, and its memory is added to its board's
// "memory_size" and to the system's "total_memory".
//
// Registers and firmware values are read byte by byte in big-endian order;
// nothing from the snapshot is kept past its release except the four
// register values copied out of it.
#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "status_morvantis.h"

namespace {

constexpr int logical_banks = 4;
constexpr std::size_t reg_bytes = 8;
constexpr std::size_t text_size = 256;

// The registers of the controller being decoded, copied out of the snapshot;
// ma_reg_arr walks them.  Banks past a short property stay 0, that is empty.
uint64_t ma_regs[logical_banks];
// Bytes the register property of the last match held.
std::size_t ma_reg_size = 0;

uint64_t be64(const unsigned char *b)
{
    uint64_t w = 0;
    for (int i = 0; i < 8; ++i)
        w = (w << 8) | b[i];
    return w;
}

bool bank_valid(uint64_t reg)
{
    return (reg >> 63) != 0;
}

// Releases the snapshot and the firmware-property handle of a lookup on
// every way out of it.
struct LookupGuard {
    LookupGuard() = default;
    LookupGuard(const LookupGuard &) = delete;
    LookupGuard &operator=(const LookupGuard &) = delete;
    ~LookupGuard()
    {
        if (ph != DI_PROM_HANDLE_NIL)
            di_prom_fini(ph);
        ph = DI_PROM_HANDLE_NIL;
        if (di_root_node_mvt != DI_NODE_NIL)
            di_fini(di_root_node_mvt);
        di_root_node_mvt = DI_NODE_NIL;
    }
};

// ---- the bank-status texts ------------------------------------------------------------------

// The controller's "bank-status" property holds only the address of the
// firmware value.  That text may come from anywhere (the host could have put
// one of its own on the node), so the address is never taken on trust: it
// must be the address of the data of a "bank-status" value among the
// firmware records that the host keeps (its firmware tree and its boards),
// and that record's own size then bounds every text read from it.  The
// search is one pass over the firmware records per controller, the same
// order of work as the controller's snapshot walk.
std::optional<std::span<const unsigned char>> firmware_bank_status(uintptr_t addr)
{
    std::vector<prom_node *> todo;
    if (root_node != nullptr)
        todo.push_back(root_node);
    for (board_rec *br = board_list; br != nullptr; br = br->br_next)
        if (br->br_nodes != nullptr)
            todo.push_back(br->br_nodes);
    while (!todo.empty()) {
        prom_node *pn = todo.back();
        todo.pop_back();
        for (prom_prop *pp = pn->pn_props; pp != nullptr; pp = pp->pp_next)
            if (pp->pp_value != nullptr &&
                reinterpret_cast<uintptr_t>(pp->pp_value->pb_data) == addr &&
                mv::name_of(pp) == "bank-status")
                return mv::value_of(pp);
        if (pn->pn_sibling != nullptr)
            todo.push_back(pn->pn_sibling);
        if (pn->pn_child != nullptr)
            todo.push_back(pn->pn_child);
    }
    return std::nullopt;
}

// The status text of each logical bank; a bank without one has none.
using StatusTexts = std::array<std::optional<std::string>, logical_banks>;

void read_bank_status(devtree_node *node, int portid, StatusTexts &out)
{
    const char *text = mv::prop_text(node, "bank-status");
    if (text == nullptr) {
        std::fprintf(stderr,
                     "attach_dimm_info_morvantis: memory controller of portid %d has no "
                     "\"bank-status\": its DIMMs carry none\n",
                     portid);
        return;
    }
    errno = 0;
    char *end = nullptr;
    const unsigned long long addr = std::strtoull(text, &end, 16);
    if (addr == 0 || errno == ERANGE || end == text || *end != '\0') {
        std::fprintf(
            stderr,
            "attach_dimm_info_morvantis: memory controller of portid %d has no bank-status "
            "list (\"%s\"): its DIMMs carry no \"bank-status\"\n",
            portid, mv::escaped(text).c_str());
        return;
    }
    const auto value = firmware_bank_status(static_cast<uintptr_t>(addr));
    if (!value) {
        std::fprintf(
            stderr,
            "attach_dimm_info_morvantis: \"bank-status\" %s of portid %d names no firmware "
            "bank-status value: its DIMMs carry none\n",
            mv::escaped(text).c_str(), portid);
        return;
    }
    // One text per logical bank, each ended by its NUL; a last text without
    // NUL ends at the value's end.
    const std::span<const unsigned char> v = *value;
    std::size_t pos = 0;
    int found = 0;
    for (; found < logical_banks && pos < v.size(); ++found) {
        const std::string_view t = mv::text_of(v.subspan(pos));
        out[found] = std::string(t);
        pos += t.size() + 1;
    }
    if (found < logical_banks)
        std::fprintf(stderr,
                     "attach_dimm_info_morvantis: bank-status of portid %d holds %d texts for %d "
                     "banks: the DIMMs of the others carry no \"bank-status\"\n",
                     portid, found, logical_banks);
}

// ---- DIMM nodes and totals --------------------------------------------------------------

// "%d MB", formatted without the printf machinery (a DIMM takes two).
void add_mb(devtree_node *n, const char *name, int mb)
{
    static_assert(text_size >= 16, "an int and \" MB\" fit");
    char buf[text_size];
    char *end = std::to_chars(buf, buf + sizeof buf - 4, mb).ptr;
    std::memcpy(end, " MB", 4);
    devtree_addprop(n, name, buf);
}

// Makes the DIMMs of physical bank k from the sizes of its two logical banks;
// the number of DIMMs made.
int complete_physical_bank(devtree_node *ctrl, int k, uint32_t mb_a, uint32_t mb_b, int portid,
                           const std::optional<std::string> &status)
{
    const int n = (mb_a == 0 || mb_b == 0) ? 2 : 4;
    const int bank = static_cast<int>(mb_a + mb_b);
    const int dimm = bank / n;
    if (dimm == 0)
        return 0;
    // Bank sizes that the DIMM size does not divide (odd interleave factors)
    // would give more DIMMs than the bank has places; a physical bank holds
    // n DIMMs at most.
    const int count = std::min(n, bank / dimm);
    for (int j = 0; j < count; ++j) {
        const int d = 2 * j + k;
        devtree_node *dn = insert_devtree_node(ctrl, 0, make_devname("dimm", itoa(d)));
        add_mb(dn, "dimm-size", dimm);
        devtree_addprop(dn, "portid", itoa(portid));
        add_mb(dn, "bank-size", bank);
        devtree_addprop(dn, "physical-bank#", itoa(k));
        devtree_addprop(dn, "dimm#", itoa(d));
        if (status)
            devtree_addprop(dn, "bank-status", status->c_str());
    }
    return count;
}

// Adds mb to the leading number of a "%d MB" text in place: the old value is
// released and the host's copy of the new one takes its place.  The sum is
// formed in 64 bits and held at its ends, so a text beyond int (from the
// host or an earlier controller) gives a defined total instead of wrapping.
void add_to_size(devtree_prop *p, int64_t mb)
{
    long long cur = p->dp_value != nullptr ? std::strtoll(p->dp_value, nullptr, 10) : 0;
    long long sum = 0;
    if (__builtin_add_overflow(cur, mb, &sum))
        sum = cur < 0 ? LLONG_MIN : LLONG_MAX;
    char buf[text_size];
    std::snprintf(buf, sizeof buf, "%lld MB", sum);
    char *copy = cfstrdup(buf);
    std::free(p->dp_value);
    p->dp_value = copy;
}

}  // namespace

extern "C" {

uint64_t *ma_reg_arr = nullptr;
di_node_t di_root_node_mvt = DI_NODE_NIL;
di_prom_handle_t ph = DI_PROM_HANDLE_NIL;

uint32_t logical_bank_interleave(uint64_t reg)
{
    return static_cast<uint32_t>((~((reg >> 14) & 0x3F)) & 0xF) + 1;
}

uint32_t logical_bank_mb(uint64_t reg)
{
    if (!bank_valid(reg))
        return 0;
    const uint64_t size = (((reg >> 41) & 0xFFF) + 1) << 26;
    return static_cast<uint32_t>((size / logical_bank_interleave(reg)) >> 20);
}

void do_devinfo(void)
{
    di_root_node_mvt = di_init("/", DINFOCPYALL);
    if (di_root_node_mvt == DI_NODE_NIL)
        do_exit(_error("di_init fails"));
    ph = di_prom_init();
    if (ph == DI_PROM_HANDLE_NIL) {
        const int status = _error("di_prom_init() failed");
        di_fini(di_root_node_mvt);
        di_root_node_mvt = DI_NODE_NIL;
        std::exit(status);
    }
}

void ma_reg_prop(di_node_t node)
{
    for (di_prop_t p = di_prop_next(node, DI_PROP_NIL); p != DI_PROP_NIL;
         p = di_prop_next(node, p)) {
        if (!mv::eq(di_prop_name(p), "logical-bank-ma-regs"))
            continue;
        unsigned char *data = nullptr;
        const int n = di_prop_lookup_bytes(DDI_DEV_T_ANY, node, "logical-bank-ma-regs", &data);
        if (n <= 0 || data == nullptr)
            return;
        const std::size_t size = static_cast<std::size_t>(n);
        for (int i = 0; i < logical_banks; ++i) {
            const std::size_t off = static_cast<std::size_t>(i) * reg_bytes;
            ma_regs[i] = off + reg_bytes <= size ? be64(data + off) : 0;
        }
        ma_reg_size = size;
        ma_reg_arr = ma_regs;
        return;
    }
}

void walk_dev_tree(di_node_t node, int portid)
{
    // Depth first: a node, its first child's subtree, then its next
    // sibling's; kept on a stack of our own so that a deep tree cannot
    // exhaust the call stack.
    std::vector<di_node_t> todo;
    if (node != DI_NODE_NIL)
        todo.push_back(node);
    while (!todo.empty()) {
        di_node_t n = todo.back();
        todo.pop_back();
        if (mv::eq(di_node_name(n), "memory-controller")) {
            for (di_prom_prop_t p = di_prom_prop_next(ph, n, DI_PROM_PROP_NIL);
                 p != DI_PROM_PROP_NIL; p = di_prom_prop_next(ph, n, p)) {
                if (!mv::eq(di_prom_prop_name(p), "portid"))
                    continue;
                unsigned char *data = nullptr;
                const int len = di_prom_prop_data(p, &data);
                // A port id shorter than one word has no first word to
                // compare: it matches nothing.
                uint32_t first = 0;
                if (len > 0 && data != nullptr &&
                    mv::cell_at({data, static_cast<std::size_t>(len)}, 0, &first) &&
                    first == static_cast<uint32_t>(portid))
                    ma_reg_prop(n);
                break;
            }
        }
        if (di_node_t s = di_sibling_node(n); s != DI_NODE_NIL)
            todo.push_back(s);
        if (di_node_t c = di_child_node(n); c != DI_NODE_NIL)
            todo.push_back(c);
    }
}

void get_logical_bank_ma_regs(int portid)
{
    ma_reg_arr = nullptr;
    ma_reg_size = 0;
    LookupGuard release;
    do_devinfo();
    walk_dev_tree(di_root_node_mvt, portid);
}

void attach_dimm_info_morvantis(devtree_node *node)
{
    if (node == nullptr)
        return;
    int portid = 0;
    if (!mv::decimal_in_int(mv::prop_text(node, "portid"), &portid)) {
        std::fprintf(stderr, "attach_dimm_info_morvantis: %s has no usable \"portid\": no DIMMs\n",
                     mv::escaped(node->dt_name, "memory controller").c_str());
        return;
    }
    get_logical_bank_ma_regs(portid);
    if (ma_reg_arr == nullptr)
        return;
    if (ma_reg_size < logical_banks * reg_bytes)
        std::fprintf(stderr,
                     "attach_dimm_info_morvantis: logical-bank-ma-regs of portid %d holds %zu "
                     "bytes for %d banks: the banks past its end are taken as empty\n",
                     portid, ma_reg_size, logical_banks);

    StatusTexts status;
    read_bank_status(node, portid, status);

    uint32_t mb[logical_banks] = {};
    uint32_t total = 0;
    int dimms = 0;
    for (int i = 0; i < logical_banks; ++i) {
        const uint64_t reg = *ma_reg_arr++;
        if (bank_valid(reg)) {
            mb[i] = logical_bank_mb(reg);
            total += mb[i];
        }
        // Logical banks 0 and 2 make physical bank 0, 1 and 3 physical bank 1;
        // a pair is complete in the pass of its second bank.
        if (i < 2)
            continue;
        const int k = i - 2;
        if (bank_valid(reg)) {
            dimms += complete_physical_bank(node, k, mb[k], mb[i], portid, status[i]);
        } else if (mb[k] != 0) {
            // The first bank of the pair holds memory and the second none:
            // the pair is one populated side, 2 DIMMs of half the bank, and
            // they show the status of the bank that holds them.
            std::fprintf(stderr,
                         "attach_dimm_info_morvantis: portid %d: logical bank %d is empty, "
                         "physical bank %d has the DIMMs of logical bank %d alone\n",
                         portid, i, k, k);
            dimms += complete_physical_bank(node, k, mb[k], 0, portid, status[k]);
        }
    }
    ma_reg_arr = nullptr;

    if (dimms > 0)
        for (devtree_node *a = node->dt_parent; a != nullptr; a = a->dt_parent) {
            if (!mv::begins(a->dt_name, "board"))
                continue;
            devtree_prop *p = devtree_getprop(a, "memory_size");
            if (p == nullptr) {
                std::fprintf(stderr,
                             "attach_dimm_info_morvantis: %s has no \"memory_size\": the %u MB of "
                             "portid %d are not added to it\n",
                             mv::escaped(a->dt_name).c_str(), total, portid);
                continue;
            }
            add_to_size(p, total);
        }
    if (total != 0 && rootp_cur != nullptr)
        if (devtree_prop *p = devtree_getprop(rootp_cur, "total_memory"); p != nullptr)
            add_to_size(p, total);
}

}  // extern "C"
