// Firmware tree walk and board grouping, board types, the property display,
// and the board nodes made from attachment points.
#include "morvantis.h"

extern "C" {
prom_node *walk_prom_tree_morvantis(prom_node *, int, int) { return nullptr; }
int get_board_num_morvantis(prom_node *) { return -1; }
void add_prom_node_morvantis(prom_node *, int) {}
int really_xfb(int) { return 0; }
void set_board_types_morvantis(void) {}
void show_props_morvantis(prom_node *, int) {}
void add_p2fwq_morvantis(devtree_node *) {}
void add_boards_prop(devtree_node *) {}
}
