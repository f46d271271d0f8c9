// SPDX-License-Identifier: MIT
// Physical-view data of the finished tree's nodes: which picture a node has,
// where in its container's picture it sits, and which container draws it.
//
// A node kind is decided by its name, through the table `pv_rows`.  The
// properties a row reads are always set by the walk that made the node;
// a node that lacks one (a failed library call upstream can leave a board
// bare) is reported on standard error, one line per missing property, keeps
// what can still be given without the missing text, and the pass goes on.
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "morvantis.h"

namespace {

// Every formatted value is built in this many bytes.  Only a copied property
// text can make one longer; such a value is cut to fit, since a location key
// that long matches no place in any picture anyway.
constexpr std::size_t pv_value_size = 128;

std::string name_or_none(const devtree_node *n)
{
    return mv::escaped(n != nullptr ? n->dt_name : nullptr, "(unnamed)");
}

// A property that the row reads from the node itself; reported when absent.
const char *required(devtree_node *n, const char *key)
{
    const char *v = mv::prop_text(n, key);
    if (v == nullptr)
        std::fprintf(stderr, "attach_pvdata_morvantis: %s has no \"%s\"\n", name_or_none(n).c_str(),
                     key);
    return v;
}

// A property that the row reads from another node (role: "parent", "board");
// reported when that node or its property is absent.
const char *required_of(devtree_node *n, const char *role, devtree_node *holder, const char *key)
{
    if (holder == nullptr) {
        std::fprintf(stderr, "attach_pvdata_morvantis: %s has no %s to read \"%s\" from\n",
                     name_or_none(n).c_str(), role, key);
        return nullptr;
    }
    const char *v = mv::prop_text(holder, key);
    if (v == nullptr)
        std::fprintf(stderr, "attach_pvdata_morvantis: %s: %s %s has no \"%s\"\n",
                     name_or_none(n).c_str(), role, name_or_none(holder).c_str(), key);
    return v;
}

// The large-cabinet model draws the boards of slots 6 and 8 upside down.
bool inverted_slot(int board)
{
    return mv::begins(platform, "Tavo-Kell-630") && (board == 6 || board == 8);
}

// ---- board nodes --------------------------------------------------------------------

struct BoardPicture {
    std::string_view type;  // the board's "type" begins with this
    const char *picture;
    const char *inverted;  // on the large cabinet in slots 6 and 8
};

constexpr BoardPicture board_pictures[] = {
    {"PCI_I/O_Boa", "pci-bay", "pci-bay"},
    {"CPCI_I/O_Bo", "cpci-bay", "cpci-bay-inv"},
    {"Kell_Link/C", "kli-cpci-bay", "kli-cpci-bay-inv"},
    {"CPU_Board", "cpu-board", "cpu-board"},
};

// Without "type" the board still gets its place; without "board-num" it
// still gets its picture, the upright one, since its slot is unknown.
void pv_board(devtree_node *n)
{
    const char *type = required(n, "type");
    const char *num = required(n, "board-num");
    const int board = num != nullptr ? mv::decimal(num) : -1;
    for (const BoardPicture &b : board_pictures) {
        if (mv::begins(type, b.type)) {
            devtree_addprop(n, image_name, inverted_slot(board) ? b.inverted : b.picture);
            break;
        }
    }
    if (mv::begins(type, "CPU_Board"))
        devtree_addprop(n, view_points, "top");
    if (num != nullptr)
        mv::add_formatted<pv_value_size>(n, pdistr, "slot-%s", num);
}

// ---- processors, memory, power and cooling ---------------------------------------

void pv_slot(devtree_node *n)
{
    if (n->dt_child != nullptr)
        devtree_addprop(n, image_name, "-");
}

// Without "unit" the processor keeps its picture and has no place.
void pv_cpu_unit(devtree_node *n)
{
    devtree_addprop(n, image_name, "cpu-unit");
    if (const char *unit = required(n, "unit"))
        mv::add_formatted<pv_value_size>(n, pdistr, "cpu-unit-%s", unit);
}

void pv_picture_less(devtree_node *n)
{
    devtree_addprop(n, image_name, "-");
}

// Without "dimm#" or the controller's "portid" the DIMM keeps its picture
// and has no place.
void pv_dimm(devtree_node *n)
{
    devtree_addprop(n, image_name, "dimm");
    const char *portid = required_of(n, "parent", n->dt_parent, "portid");
    const char *dimm = required(n, "dimm#");
    if (portid != nullptr && dimm != nullptr)
        mv::add_formatted<pv_value_size>(n, pdistr, "dimm-%d-%s", mv::decimal(portid) % 4, dimm);
}

// Power supplies and fan trays are drawn by the chassis picture itself; they
// only name their place, and without "unit#" they get nothing.
void pv_power_supply(devtree_node *n)
{
    if (const char *unit = required(n, "unit#"))
        mv::add_formatted<pv_value_size>(n, pdistr, "power-supply-slot-%s", unit);
}

void pv_fan_tray(devtree_node *n)
{
    if (const char *unit = required(n, "unit#"))
        mv::add_formatted<pv_value_size>(n, pdistr, "fan-slot-%s", unit);
}

// ---- keyswitch and drives ------------------------------------------------------------

struct KeyPosition {
    std::string_view position;  // "position" begins with this
    const char *picture;        // also its place
};

constexpr KeyPosition key_positions[] = {
    {"Normal", "keyswitch-normal"},
    {"Diag", "keyswitch-diag"},
    {"Secure", "keyswitch-secure"},
};

void pv_keyswitch(devtree_node *n)
{
    const char *position = required(n, "position");
    for (const KeyPosition &k : key_positions) {
        if (mv::begins(position, k.position)) {
            devtree_addprop(n, image_name, k.picture);
            devtree_addprop(n, pdistr, k.picture);
            return;
        }
    }
}

struct TapeModel {
    std::string_view model;  // "model" contains this
    const char *picture;
    const char *place;
};

constexpr TapeModel tape_models[] = {
    {"4mm", "4mm-tape", "4mm-tape-1"},
    {"8mm", "8mm-tape", "8mm-tape-1"},
};

// A drive without "model" is a drive of no known picture; one without
// "device_type" or "target" is not known to be drawn at all.
void pv_tape(devtree_node *n)
{
    if (!mv::eq(required(n, "device_type"), "tape drive"))
        return;
    const char *model = required(n, "model");
    for (const TapeModel &t : tape_models) {
        if (mv::contains(model, t.model)) {
            devtree_addprop(n, image_name, t.picture);
            devtree_addprop(n, pdistr, t.place);
            break;
        }
    }
    const char *target = required(n, "target");
    if (!mv::eq(target, "5") && !mv::eq(target, "0"))
        return;
    // Only the drive bay of board 1 is part of the chassis picture.
    devtree_node *board = n->dt_parent;
    while (board != nullptr && !mv::begins(board->dt_name, "board"))
        board = board->dt_parent;
    if (board == nullptr)
        return;
    if (mv::eq(required_of(n, "board", board, "board-num"), "1"))
        add_pvparent_prop(n, "system");
}

// Only the first CD drive has a bay in the chassis picture.
void pv_cdrom(devtree_node *n)
{
    const char after = n->dt_name[std::strlen("cdrom")];
    if (after != '\0' && after != '0')
        return;
    devtree_addprop(n, image_name, "cd-drive");
    devtree_addprop(n, pdistr, "cd-drive-2");
    add_pvparent_prop(n, "system");
}

// ---- LEDs, SBus, frame buffers, link cards ---------------------------------------------

// The holder's picture has places for three LEDs, so only the first digit of
// the number names a place.  Without "state" the LED is not known to be on or
// off and gets no picture; without "led-num" it has no place and only an
// LED that is off has a picture.
void pv_led(devtree_node *n)
{
    const char *state = required(n, "state");
    const char *num = required(n, "led-num");
    const char first = num != nullptr ? num[0] : '\0';
    if (mv::eq(state, "off"))
        devtree_addprop(n, image_name, "led-off");
    else if (state != nullptr && (first == '1' || first == '3'))
        devtree_addprop(n, image_name, "led-green");
    else if (state != nullptr && first == '2')
        devtree_addprop(n, image_name, "led-yellow");
    if (num != nullptr)
        mv::add_formatted<pv_value_size>(n, pdistr, "led-%.1s", num);
}

void pv_sbus(devtree_node *n)
{
    if (n->dt_child != nullptr)
        attach_sbus_images_morvantis(n->dt_child);
}

void pv_xfb(devtree_node *n)
{
    devtree_addprop(n, image_name, "xfb-card");
    devtree_addprop(n, pdistr, "XPA-XFB");
    add_pvparent_prop(n, "board");
}

// A card without "paroliid" still has its picture in the board, but no
// place; a card whose board has no "board-num" is drawn upright.
void pv_paroli(devtree_node *n)
{
    const char *id = required(n, "paroliid");
    devtree_node *chip = n->dt_parent;
    const char *num =
        required_of(n, "board", chip != nullptr ? chip->dt_parent : nullptr, "board-num");
    const int board = num != nullptr ? mv::decimal(num) : -1;
    devtree_addprop(n, image_name, inverted_slot(board) ? "paroli-card-inv" : "paroli-card");
    if (id != nullptr)
        mv::add_formatted<pv_value_size>(n, pdistr, "paroli-%s", id);
    add_pvparent_prop(n, "board");
}

void pv_ancestor_alarm(devtree_node *n)
{
    devtree_addprop(n, "pv_ancestor_alarm", "true");
}

// ---- the node kinds ------------------------------------------------------------------------

enum class Match { begins, is };

struct PvRow {
    Match match;
    std::string_view name;
    void (*attach)(devtree_node *);
    bool go_on;  // the later rows are still tested
};

// Walked in order; the first matching row decides unless it goes on.
constexpr PvRow pv_rows[] = {
    {Match::begins, "slot(", pv_slot, false},
    {Match::begins, "board", pv_board, false},
    {Match::begins, "cpu-unit", pv_cpu_unit, false},
    {Match::begins, "memory-controller(", pv_picture_less, true},
    {Match::begins, "dimm(", pv_dimm, false},
    {Match::begins, "power_supply", pv_power_supply, false},
    {Match::begins, "fan_tray", pv_fan_tray, false},
    {Match::is, "keyswitch", pv_keyswitch, false},
    {Match::is, "st", pv_tape, false},
    {Match::begins, "cdrom", pv_cdrom, false},
    {Match::begins, "led", pv_led, false},
    {Match::begins, "sbus", pv_sbus, false},
    {Match::begins, "QXAR,xfb", pv_xfb, false},
    {Match::begins, "kli", pv_picture_less, true},
    {Match::begins, "paroli", pv_paroli, true},
    {Match::is, "ac", pv_ancestor_alarm, false},
};

}  // namespace

extern "C" {

devtree_node *attach_pvdata_morvantis(devtree_node *node)
{
    if (node == nullptr || node->dt_name == nullptr)
        return node;
    for (const PvRow &r : pv_rows) {
        const bool hit = r.match == Match::is ? mv::eq(node->dt_name, r.name)
                                              : mv::begins(node->dt_name, r.name);
        if (!hit)
            continue;
        r.attach(node);
        if (!r.go_on)
            break;
    }
    return node;
}

}  // extern "C"
