// Instance assignment.
#include "morvantis.h"

extern "C" {
void doreg_normal(char *out, std::size_t outsize, uint32_t, uint32_t)
{
    if (outsize > 0)
        out[0] = '\0';
}
void doreg_pci(char *out, std::size_t outsize, uint32_t, uint32_t)
{
    if (outsize > 0)
        out[0] = '\0';
}
void assign_instances_morvantis(devtree_node *, int) {}
void lcl_assign_instances(devtree_node *, int, const char *, unit_address_fn) {}
}
