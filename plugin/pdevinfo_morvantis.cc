// SPDX-License-Identifier: MIT
// Firmware tree import and board nodes.
//
// The firmware walk copies the firmware tree into prom_node records, moves
// every node that sits on a physical board out of the tree into the host's
// board list, and records the banner, the model name and the system clock.
// Board typing and the property printout read what the walk built.  The
// board nodes of the host's device tree get what the attachment-point
// inventory knows about their board.
//
// Firmware values are read only through the byte helpers of morvantis.h: a
// number property whose value is shorter than one cell counts as absent.
#include <cstdio>
#include <cstdlib>

#include "devCfgInfo.h"
#include "morvantis.h"

namespace {

// ---- firmware values ---------------------------------------------------------

std::string_view text_prop(prom_node *pn, const char *name)
{
    return mv::text_of(mv::value_of(find_prop(pn, name)));
}

// First cell of a number property as a signed value; false when the
// property is absent or shorter than one cell.
bool int_prop(prom_node *pn, const char *name, int32_t *out)
{
    uint32_t cell;
    if (!mv::cell_at(mv::value_of(find_prop(pn, name)), 0, &cell))
        return false;
    *out = static_cast<int32_t>(cell);
    return true;
}

// Hz to the nearest whole MHz.  The sum is formed in 64 bits so that clocks
// just below 2^31 Hz round up instead of wrapping to a negative value.
int32_t hz_to_mhz(int32_t hz)
{
    return static_cast<int32_t>((int64_t{hz} + 500000) / 1000000);
}

// Copies a bounded text into a host-owned NUL-terminated text.
char *host_text(std::string_view s)
{
    return cfstrndup(s.empty() ? "" : s.data(), s.size());
}

// ---- banner ------------------------------------------------------------------------

struct banner_model {
    std::string_view banner;
    const char *model;
};

constexpr banner_model banner_models[] = {
    {"Tavo Kell 420", "Tavo-Kell-420"},
    {"Tavo Kell 630", "Tavo-Kell-630"},
    {"Tavo Kell 425", "Tavo-Kell-425"},
    {"Tavo Kell 210", "Tavo-Kell-210"},
};

// The first node that names a banner fixes it; a node without one leaves
// the question open for the nodes that follow.
void record_banner(prom_node *pn)
{
    if (banner_name != nullptr)
        return;
    prom_prop *pp = find_prop(pn, "banner-name");
    if (pp == nullptr)
        return;
    banner_name = host_text(mv::text_of(mv::value_of(pp)));
    for (const banner_model &bm : banner_models) {
        if (bm.banner == banner_name) {
            // The platform text recorded earlier is a host copy; replace it
            // without leaking it.
            std::free(platform);
            platform = cfstrdup(bm.model);
            return;
        }
    }
}

void record_clock(prom_node *pn)
{
    int32_t hz;
    if (sys_clock_freq != nullptr || !int_prop(pn, "clock-frequency", &hz))
        return;
    char text[64];
    std::snprintf(text, sizeof text, "%d MHz", hz_to_mhz(hz));
    sys_clock_freq = cfstrdup(text);
}

// ---- board grouping ------------------------------------------------------------------

// Moves the node to a board when one of the grouping rules gives it one.
bool group_node(prom_node *pn)
{
    int board = get_board_num_morvantis(pn);
    if (board >= 0) {
        add_prom_node_morvantis(pn, board);
        return true;
    }
    std::string_view name = text_prop(pn, "name");
    if (name == "central") {
        add_prom_node_morvantis(pn, 16);
        return true;
    }
    int32_t xpa;
    if (name == "QXAR,xfb") {
        // A frame buffer joins its port pair's board only while that board
        // looks like a frame-buffer board (at most one "sbus" node).
        if (int_prop(pn, "xpa-portid", &xpa) && really_xfb(xpa / 2) != 0) {
            add_prom_node_morvantis(pn, -1);
            return true;
        }
        return false;
    }
    if (name == "pci" && int_prop(pn, "xpa-portid", &xpa)) {
        add_prom_node_morvantis(pn, xpa / 2);
        return true;
    }
    return false;
}

// ---- board types ------------------------------------------------------------------------

enum class match { device_type, node_name, dual_pci_bcx };

struct board_type_rule {
    match how;
    const char *what;
    int code;
    const char *text;
};

// Tried in order; the first rule that holds gives the board its type.
constexpr board_type_rule board_type_rules[] = {
    {match::device_type, "cpu", 2, "cpu/memory"},
    {match::node_name, "simm-status", 3, "cpu/memory"},
    {match::node_name, "central", 8, "clock"},
    {match::node_name, "clock-board", 8, "clock"},
    {match::dual_pci_bcx, "bcx", 6, "pci I/O"},
    {match::node_name, "pci", 6, "pci I/O"},
    {match::node_name, "disk-board", 7, "disk"},
};
constexpr int unknown_board_code = 1;
constexpr const char *unknown_board_text = "unknown";

bool rule_holds(const board_type_rule &r, prom_node *nodes)
{
    switch (r.how) {
    case match::device_type:
        return dev_find_type(nodes, r.what) != nullptr;
    case match::node_name:
        return dev_find_node(nodes, r.what) != nullptr;
    case match::dual_pci_bcx: {
        // Only the first "bcx" node counts; one without "board-type" fails.
        prom_node *bcx = dev_find_node(nodes, r.what);
        return bcx != nullptr && text_prop(bcx, "board-type") == "dual-pci";
    }
    }
    return false;
}

// ---- property display ----------------------------------------------------------------------

enum class shown_as { text, decimal, hex, mhz };

struct display_rule {
    std::string_view name;
    shown_as how;
};

constexpr display_rule display_rules[] = {
    {"device_type", shown_as::text},
    {"alias", shown_as::text},
    {"chip", shown_as::text},
    {"model", shown_as::text},
    {"status", shown_as::text},
    {"bad-parts", shown_as::text},
    {"board-type", shown_as::text},
    {"compatible", shown_as::text},
    {"driver-name", shown_as::text},
    {"banner-name", shown_as::text},
    {"device-id", shown_as::decimal},
    {"slave", shown_as::decimal},
    {"cpu-id", shown_as::decimal},
    {"board#", shown_as::decimal},
    {"size", shown_as::decimal},
    {"sparc-version", shown_as::decimal},
    {"xpa-mid", shown_as::decimal},
    {"xpa-portid", shown_as::decimal},
    {"board-version", shown_as::decimal},
    {"reg", shown_as::hex},
    {"clock-frequency", shown_as::mhz},
};

constexpr std::size_t value_text_size = 256;
constexpr const char *not_shown = "...";

// Formats a value for the printout.  Texts stop at their first NUL (so a
// list of texts shows its first) and at 255 characters.  A number property
// shorter than one cell shows as not shown.
void format_value(char *out, std::string_view name, std::span<const unsigned char> v)
{
    const display_rule *rule = nullptr;
    for (const display_rule &r : display_rules) {
        if (r.name == name) {
            rule = &r;
            break;
        }
    }
    if (rule == nullptr) {
        std::snprintf(out, value_text_size, "%s", not_shown);
        return;
    }
    if (rule->how == shown_as::text) {
        std::string_view t = mv::text_of(v);
        std::snprintf(out, value_text_size, "%.*s", static_cast<int>(t.size()),
                      t.empty() ? "" : t.data());
        return;
    }
    uint32_t cell;
    if (!mv::cell_at(v, 0, &cell)) {
        std::snprintf(out, value_text_size, "%s", not_shown);
        return;
    }
    int32_t n = static_cast<int32_t>(cell);
    switch (rule->how) {
    case shown_as::decimal:
        std::snprintf(out, value_text_size, "%d", n);
        break;
    case shown_as::hex:
        std::snprintf(out, value_text_size, "0x%x", cell);
        break;
    case shown_as::mhz:
        std::snprintf(out, value_text_size, "%d", hz_to_mhz(n));
        break;
    case shown_as::text:
        break;
    }
}

// ---- board nodes ---------------------------------------------------------------------------

struct board_row {
    std::string_view type_prefix;
    const char *type;
    const char *type_int;
    const char *memory_size;   // null: not written
    const char *label_prefix;  // the label is the prefix and the slot number
};

// Tried in order against the type of the board's own attachment point.  The
// I/O board types are the forms that the library's 12-byte field leaves.
constexpr board_row board_rows[] = {
    {"CPU_Board", "CPU_Board", "2", "0 MB", "SB"},
    {"PCI_I/O_Boa", "PCI_I/O_Boa", "7", nullptr, "IB"},
    {"CPCI_I/O_Bo", "CPCI_I/O_Bo", "7", nullptr, "IB"},
    {"Kell_Link/C", "Kell_Link/C", "6", nullptr, "IB"},
    {"SB", "unknown cpu/memory board", "2", "0 MB", "SB"},
    {"IB", "unknown IO board", "7", nullptr, "IB"},
};

constexpr int max_slot_board = 9;

const board_row *board_row_for(const char *type)
{
    for (const board_row &r : board_rows)
        if (mv::begins(type, r.type_prefix))
            return &r;
    return nullptr;
}

}  // namespace

extern "C" {

prom_node *walk_prom_tree_morvantis(prom_node *parent, int id, int depth)
{
    // Siblings are walked in a loop and children by recursion, so the stack
    // grows with the depth of the tree only.  first is what stands in the
    // place of node id: the first of the chain that was not grouped.
    prom_node *first = nullptr;
    prom_node **link = &first;
    while (id != 0) {
        prom_node *pn = static_cast<prom_node *>(cfcalloc(sizeof(prom_node)));
        pn->pn_parent = parent;
        dump_node(pn);
        record_banner(pn);
        record_clock(pn);
        bool grouped = group_node(pn);

        int c = child(id);
        pn->pn_child = c != 0 ? walk_prom_tree_morvantis(pn, c, depth + 1) : nullptr;

        // A grouped node keeps the sibling link that its board list gave it.
        if (!grouped) {
            *link = pn;
            link = &pn->pn_sibling;
        }
        id = next(id);
    }
    *link = nullptr;
    return first;
}

int get_board_num_morvantis(prom_node *pn)
{
    int32_t portid;
    if (!int_prop(pn, "portid", &portid))
        return -1;
    int agent = portid & 31;
    if (agent < 24)
        return agent / 4;
    return (agent - 24) / 2 + 6;
}

void add_prom_node_morvantis(prom_node *pn, int board)
{
    std::string_view name = text_prop(pn, "name");
    if (board == -1 && (name == "QXAR,xfb" || name == "pci")) {
        int32_t xpa;
        if (!int_prop(pn, "xpa-portid", &xpa)) {
            _error2("add_node() no xpa-portid property\n");
            do_exit(2);
        }
        board = xpa / 2;
    }
    board_rec *br = find_board(board);
    if (br == nullptr)
        br = insert_board(board);
    if (br->br_nodes != nullptr)
        pn->pn_sibling = br->br_nodes;
    br->br_nodes = pn;
}

int really_xfb(int board)
{
    board_rec *br = find_board(board);
    if (br == nullptr)
        return 0;
    prom_node *sbus = dev_find_node(br->br_nodes, "sbus");
    if (sbus == nullptr || dev_next_node(sbus, "sbus") == nullptr)
        return 1;
    return 0;
}

void set_board_types_morvantis(void)
{
    for (board_rec *br = board_list; br != nullptr; br = br->br_next) {
        int code = unknown_board_code;
        const char *text = unknown_board_text;
        for (const board_type_rule &r : board_type_rules) {
            if (rule_holds(r, br->br_nodes)) {
                code = r.code;
                text = r.text;
                break;
            }
        }
        br->br_type = code;
        // A second typing replaces the host copy made by the first.
        std::free(br->br_type_name);
        br->br_type_name = cfstrdup(text);
    }
}

void show_props_morvantis(prom_node *pn, int indent)
{
    // A node without a name ends the printout of its level.
    for (; pn != nullptr; pn = pn->pn_sibling) {
        prom_prop *name = find_prop(pn, "name");
        if (name == nullptr)
            return;
        // The firmware's texts are put in escaped; the layout is the printout's own.
        std::printf("%*s%s", indent, "", mv::escaped(mv::text_of(mv::value_of(name))).c_str());

        int count = 0;
        for (prom_prop *pp = pn->pn_props; pp != nullptr; pp = pp->pp_next) {
            std::string_view pname = mv::name_of(pp);
            if (pname == "name")
                continue;
            if (++count > 3) {
                std::printf(" \\\n\t%*s", indent, "");
                count = 1;
            }
            char value[value_text_size];
            format_value(value, pname, mv::value_of(pp));
            std::printf(" %s=\"%s\"", mv::escaped(pname).c_str(), mv::escaped(value).c_str());
        }
        std::printf("\n");
        std::fflush(stdout);

        show_props_morvantis(pn->pn_child, indent + 1);
    }
}

void add_p2fwq_morvantis(devtree_node *root)
{
    MV_ASSERT(root != nullptr && mv::eq(root->dt_name, "system"));
    get_devcfginfo_list();
    add_boards_prop(root);
    for (devtree_node *slot = root->dt_child; slot != nullptr; slot = slot->dt_sibling) {
        if (!mv::begins(slot->dt_name, "slot("))
            continue;
        MV_ASSERT(slot->dt_child != nullptr && mv::begins(slot->dt_child->dt_name, "board"));
    }
}

void add_boards_prop(devtree_node *root)
{
    MV_ASSERT(root != nullptr);
    for (int n = 0; n <= max_slot_board; ++n) {
        const char *num = itoa(n);
        devtree_node *slot = devtree_getchild(root, make_devname("slot", num));
        if (slot == nullptr)
            continue;
        devtree_node *board = devtree_getchild(slot, make_devname("board", num));
        MV_ASSERT(board != nullptr);

        cfginfo_item rec{};
        init_cfginfo_item_data(&rec);
        get_cfginfo_item(&rec, n);

        devtree_addprop(board, "board-num", num);
        devtree_addprop(board, "board#", num);
        devtree_addprop(board, "hot-pluggable", "yes");

        if (const board_row *row = board_row_for(rec.type)) {
            devtree_addprop(board, "type", row->type);
            devtree_addprop(board, "type-int", row->type_int);
            if (row->memory_size != nullptr)
                devtree_addprop(board, "memory_size", row->memory_size);
            // A record without a condition text has nothing to write; the
            // host's values are always texts.
            if (rec.condition != nullptr)
                devtree_addprop(board, "condition", rec.condition);
            char label[64];
            std::snprintf(label, sizeof label, "%s%d", row->label_prefix, rec.slotnum);
            devtree_addprop(board, "label_name", label);
        }
        free_cfginfo_item_data(&rec);
    }
}

}  // extern "C"
