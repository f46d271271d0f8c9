// Property copy, naming by unit address, firmware change, root information.
#include "morvantis.h"

extern "C" {
int prom_changed = 0;
void copy_properties_morvantis(devtree_node *, prom_node *) {}
void set_dtname_using_reg(devtree_node *, const char *) {}
void remove_node_and_siblings_morvantis(devtree_node *) {}
int prom_changed_morvantis(devtree_node *) { return 0; }
void attach_root_info_morvantis(devtree_node *) {}
}
