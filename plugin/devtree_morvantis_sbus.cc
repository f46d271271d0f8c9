// SPDX-License-Identifier: MIT
// Pictures of the cards below an SBus node and of the optical modules of its
// fibre-channel cards, and the container link of every drawn node.
//
// One card may show up as several sibling nodes (a SCSI and an Ethernet
// function of one card), so the children are first grouped by their SBus
// slot and then pictured once per occupied slot.
#include <cstdio>
#include <cstdlib>

#include "morvantis.h"

namespace {

constexpr int sbus_slots = 14;
// The card picture and every formatted value are built in this many bytes;
// all texts written here are far shorter.
constexpr std::size_t pv_value_size = 128;

// Occupancy bits of the slots next to the on-board controller of slot 13,
// whose optical modules the cards of slots 1 and 2 may cover.
constexpr int slot1_occupied = 2;
constexpr int slot2_occupied = 1;

struct SbusSlot {
    devtree_node *card = nullptr;
    bool ethernet = false;
};

// The slot is the first number of "reg"; -1 for a node without "reg" or
// outside the bus.
int sbus_slot_of(devtree_node *n)
{
    const char *reg = mv::prop_text(n, "reg");
    if (reg == nullptr)
        return -1;
    const long slot = std::strtol(reg, nullptr, 10);
    return slot >= 0 && slot < sbus_slots ? static_cast<int>(slot) : -1;
}

bool fibre_channel_name(const char *name)
{
    return mv::begins(name, "QXAR,opx") || mv::begins(name, "opx");
}

void add_slot_place(devtree_node *n, int slot)
{
    char buf[pv_value_size];
    std::snprintf(buf, sizeof buf, "sbus-card-slot-%d", slot);
    devtree_addprop(n, pdistr, buf);
}

struct CardPicture {
    std::string_view name;  // the card's name begins with this
    const char *picture;
};

constexpr CardPicture card_pictures[] = {
    {"QXAR,skz", "sbus-card-qsen"}, {"dma", "sbus-card-qsen"},
    {"QLGC,isp", "sbus-card-mwsc"}, {"vq", "sbus-card-fddisas"},
    {"mqx", "sbus-card-mqx"},       {"xk", "sbus-card-atm155f"},
    {"gfxq", "sbus-card-gfxq"},     {"QXAR,TelQe", "sbus-card-isdn"},
};

// The on-board functions of slots 0 to 2 are drawn as the standard card.
constexpr int last_onboard_slot = 2;

struct Slot13Module {
    std::string_view slot_num;
    int mask_bits;  // the mask matches when (mask & mask_bits) == mask_value
    int mask_value;
    const char *place;
    const char *picture;
};

// A card in slot 2 hides module 0; cards in slots 1 and 2 cover module 1
// from either side.
constexpr Slot13Module slot13_modules[] = {
    {"0", 1, 1, "fibmod-a", "hidden_fibmod"},          {"0", 1, 0, "fibmod-a", "fibmod"},
    {"1", ~0, 1, "half-fibmod-b-left", "half_fibmod"}, {"1", ~0, 2, "half-fibmod-b", "half_fibmod"},
    {"1", ~0, 3, "fibmod-b", "hidden_fibmod"},         {"1", ~0, 0, "fibmod-b", "fibmod"},
};

}  // namespace

extern "C" {

devtree_node *attach_sbus_images_morvantis(devtree_node *first)
{
    SbusSlot slots[sbus_slots];
    int mask = 0;

    for (devtree_node *n = first; n != nullptr; n = n->dt_sibling) {
        const int slot = sbus_slot_of(n);
        if (slot < 0)
            continue;
        // A fibre-channel controller without modules has nothing to draw.
        if ((mv::eq(n->dt_name, "QXAR,opx") || mv::eq(n->dt_name, "opx")) && n->dt_child == nullptr)
            continue;
        if (mv::begins(n->dt_name, "nabuffer") || mv::begins(n->dt_name, "QXAR,enx"))
            slots[slot].ethernet = true;
        else
            slots[slot].card = n;
        if (slot == 1)
            mask |= slot1_occupied;
        else if (slot == 2)
            mask |= slot2_occupied;
    }

    for (int slot = 0; slot < sbus_slots; ++slot) {
        devtree_node *card = slots[slot].card;
        if (card == nullptr)
            continue;
        if (fibre_channel_name(card->dt_name) && card->dt_child != nullptr) {
            // The on-board controller of slot 13 is part of the board's own
            // picture; only its modules are drawn.
            if (slot != 13) {
                devtree_addprop(card, image_name, "sbus-card-fibchan");
                add_slot_place(card, slot);
                add_pvparent_prop(card, "board");
            }
            attach_fibmod_images_morvantis(card, slot, mask);
            continue;
        }
        char picture[pv_value_size];
        cfbzero(picture, sizeof picture);
        pick_an_sbus_card_image_morvantis(card->dt_name, picture, sizeof picture, slot);
        if (picture[0] == '\0' && slots[slot].ethernet)
            std::snprintf(picture, sizeof picture, "%s", "sbus-card-qsen");
        devtree_addprop(card, image_name, picture);
        add_slot_place(card, slot);
        add_pvparent_prop(card, "board");
    }
    return first;
}

const char *pick_an_sbus_card_image_morvantis(const char *name, char *picture, std::size_t size,
                                              int slot)
{
    if (picture == nullptr || size == 0)
        return name;
    for (const CardPicture &c : card_pictures) {
        if (mv::begins(name, c.name)) {
            std::snprintf(picture, size, "%s", c.picture);
            return name;
        }
    }
    if (slot >= 0 && slot <= last_onboard_slot)
        std::snprintf(picture, size, "%s", "sbus-card-qsen");
    return name;
}

devtree_node *attach_fibmod_images_morvantis(devtree_node *card, int slot, int mask)
{
    if (card == nullptr)
        return card;
    for (devtree_node *m = card->dt_child; m != nullptr; m = m->dt_sibling) {
        const char *slot_num = mv::prop_text(m, "slot-num");
        if (m->dt_child == nullptr || slot_num == nullptr)
            continue;
        if (slot == 13) {
            attach_fibmod_image_in_slot13_morvantis(m, slot_num, mask);
        } else {
            devtree_addprop(m, pdistr, mv::eq(slot_num, "0") ? "opxh-1" : "opxh-2");
            devtree_addprop(m, image_name, "fibmod");
        }
        // The module position is only an input to the picture; looked up
        // again because the text above belongs to the property.
        devtree_delprop(m, devtree_getprop(m, "slot-num"));
    }
    return card;
}

void attach_fibmod_image_in_slot13_morvantis(devtree_node *module, const char *slot_num, int mask)
{
    if (module == nullptr)
        return;
    for (const Slot13Module &r : slot13_modules) {
        if (mv::eq(slot_num, r.slot_num) && (mask & r.mask_bits) == r.mask_value) {
            devtree_addprop(module, pdistr, r.place);
            devtree_addprop(module, image_name, r.picture);
            break;
        }
    }
    add_pvparent_prop(module, "board");
}

void add_pvparent_prop(devtree_node *node, const char *container)
{
    if (node == nullptr)
        return;
    devtree_addprop(node, "pv_parent", container);
    // The ancestors up to the nearest pictured one are drawn through, not
    // as pictures of their own.
    for (devtree_node *a = node->dt_parent; a != nullptr; a = a->dt_parent) {
        if (devtree_getprop(a, image_name) != nullptr)
            break;
        devtree_addprop(a, image_name, "-");
    }
}

}  // extern "C"
