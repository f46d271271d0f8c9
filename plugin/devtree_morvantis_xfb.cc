// Frame-buffer board details and the storage-array port.
#include "morvantis.h"

extern "C" {

// Placeholders until the frame-buffer details land.
devtree_node *read_xfb_driver_info_morvantis(devtree_node *node, int)
{
    return node;
}

char *get_velmor_port_morvantis(char *)
{
    return nullptr;
}

}  // extern "C"
