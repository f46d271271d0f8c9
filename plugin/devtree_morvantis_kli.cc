// Interconnect link chips in the device tree.
#include "morvantis.h"

extern "C" {

// Placeholder until the interconnect nodes land.
devtree_node *get_kli_info(devtree_node *node)
{
    return node;
}

}  // extern "C"
