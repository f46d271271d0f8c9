// SPDX-License-Identifier: MIT
// The three status LEDs of the system and of every board, as LED nodes of
// the device tree.  Their states come from a board's hot-plug condition or
// from the status snapshot held here.
//
// The snapshot is a byte record in the platform's big-endian layout; its
// words are read byte by byte, so no alignment or host byte order matters.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "status_morvantis.h"

namespace {

constexpr std::size_t sys_led_offset = 0;
constexpr std::size_t validity_offset = 36;
constexpr std::size_t board_entry_offset = 1392;
constexpr std::size_t board_entry_size = 224;
constexpr std::size_t board_led_offset = 32;
constexpr int board_entries = 28;  // board numbers 0 to 27

static_assert(board_entry_offset + (board_entries - 1) * board_entry_size + board_led_offset + 4 <=
                  kstat0_size,
              "the LED word of the last board entry lies inside the snapshot");

alignas(8) unsigned char kstat0[kstat0_size];

// A big-endian word of the snapshot; every offset read lies inside it.
uint32_t word_at(std::size_t offset)
{
    uint32_t w = 0;
    mv::cell_at({sys_kstat + offset, 4}, 0, &w);
    return w;
}

// Which bit of an LED word lights each LED, for LED 3, 2 and 1.  The bit of
// LED 1 is inverted: set means "off".
struct LedBits {
    uint32_t led3, led2, led1;
};
constexpr LedBits system_bits = {1u << 0, 1u << 1, 1u << 2};
constexpr LedBits type8_board_bits = {1u << 0, 1u << 1, 1u << 2};
constexpr LedBits other_board_bits = {1u << 4, 1u << 5, 1u << 6};

void make_led(devtree_node *holder, int num, bool on)
{
    devtree_node *led = insert_devtree_node(holder, 0, make_devname("led", itoa(num)));
    devtree_addprop(led, "state", on ? "on" : "off");
    devtree_addprop(led, "led-num", itoa(num));
}

void make_leds(devtree_node *holder, bool led3, bool led2, bool led1)
{
    make_led(holder, 3, led3);
    make_led(holder, 2, led2);
    make_led(holder, 1, led1);
}

void make_leds(devtree_node *holder, uint32_t word, const LedBits &bits)
{
    make_leds(holder, (word & bits.led3) != 0, (word & bits.led2) != 0, (word & bits.led1) == 0);
}

std::string name_or_unnamed(const devtree_node *n)
{
    return mv::escaped(n->dt_name, "(unnamed)");
}

// The leading decimal number of a property text, as atoi reads it but with
// a defined result for any text: false when the property is absent or its
// number does not fit an int.
bool int_prop(devtree_node *n, const char *name, int *out)
{
    return mv::decimal_in_int(mv::prop_text(n, name), out);
}

}  // namespace

extern "C" {

extern unsigned char *const sys_kstat = kstat0;

devtree_node *set_sysleds_morvantis(devtree_node *node)
{
    if (word_at(validity_offset) == 0) {
        _error2("sysled_info: sys kstats not ok\n");
        return node;
    }
    if (node == nullptr)
        return node;
    make_leds(node, sys_kstat[sys_led_offset], system_bits);
    return node;
}

devtree_node *attach_board_led_morvantis(devtree_node *board)
{
    if (board == nullptr)
        return board;
    if (mv::eq(mv::prop_text(board, "hot-plugged"), "yes")) {
        devtree_prop *cond = devtree_getprop(board, "condition");
        if (cond != nullptr && !mv::eq(cond->dp_value, "OK")) {
            make_leds(board, false, true, false);
            return board;
        }
    }
    // A board without its number or type, or with a number that has no
    // entry in the snapshot, gets no LEDs: any state shown would be made up.
    int num = 0;
    int type = 0;
    if (!int_prop(board, "board-num", &num)) {
        std::fprintf(stderr,
                     "attach_board_led_morvantis: %s has no usable \"board-num\": no LEDs\n",
                     name_or_unnamed(board).c_str());
        return board;
    }
    if (num < 0 || num >= board_entries) {
        std::fprintf(stderr,
                     "attach_board_led_morvantis: %s: board %d has no status entry (0 to %d): "
                     "no LEDs\n",
                     name_or_unnamed(board).c_str(), num, board_entries - 1);
        return board;
    }
    if (!int_prop(board, "type-int", &type)) {
        std::fprintf(stderr, "attach_board_led_morvantis: %s has no usable \"type-int\": no LEDs\n",
                     name_or_unnamed(board).c_str());
        return board;
    }
    const uint32_t word = word_at(
        board_entry_offset + static_cast<std::size_t>(num) * board_entry_size + board_led_offset);
    make_leds(board, word, type == 8 ? type8_board_bits : other_board_bits);
    return board;
}

}  // extern "C"
