// The pre- and post-processing walks over the finished device tree.
#include "morvantis.h"

extern "C" {

void preprocess_tree_morvantis(devtree_node *root)
{
    if (root == nullptr)
        return;
    add_p2fwq_morvantis(root);
    walk_pp_tree_morvantis(root);
}

// Placeholder until the walk's rows land.
void walk_pp_tree_morvantis(devtree_node *) {}

void postprocess_tree_morvantis(devtree_node *) {}

}  // extern "C"
