// System and board LEDs; memory banks and DIMMs.
#include "morvantis.h"

extern "C" {

// Placeholders until the LEDs and DIMMs land.
devtree_node *set_sysleds_morvantis(devtree_node *node)
{
    return node;
}

devtree_node *attach_board_led_morvantis(devtree_node *board)
{
    return board;
}

void attach_dimm_info_morvantis(devtree_node *) {}

}  // extern "C"
