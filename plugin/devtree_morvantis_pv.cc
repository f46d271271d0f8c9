// Physical-view data of the finished tree's nodes.
#include "morvantis.h"

extern "C" {

// Placeholder until the physical view lands.
devtree_node *attach_pvdata_morvantis(devtree_node *node)
{
    return node;
}

}  // extern "C"
