// SPDX-License-Identifier: MIT
// A plug-in that builds a root with two children and, for a domain whose
// "sysinfo_platform" is "QXAR,Broken-Link", then puts them in the other order
// behind the host's back (a sibling link the host's records do not know),
// for the tests that a finished tree whose check fails ends the run with
// that failure.  Every other domain gets a sound tree.
#include <string_view>

#include <cfgmorvantis/cfghost.h>
#include <cfgmorvantis/machvec.h>

namespace {

bool broken = false;

int serves(const char *name)
{
    broken = name != nullptr && std::string_view(name) == "QXAR,Broken-Link";
    return 1;
}
void nothing() {}
prom_node *no_firmware(prom_node *, int, int)
{
    return nullptr;
}
int unchanged(devtree_node *)
{
    return 0;
}
void two_children(devtree_node *root)
{
    devtree_node *a = insert_devtree_node(root, 0, "a");
    devtree_node *b = insert_devtree_node(root, 0, "b");
    if (broken) {
        root->dt_child = b;
        b->dt_sibling = a;
        a->dt_sibling = nullptr;
    }
}

}  // namespace

#define SLOT(f) reinterpret_cast<machinevec_fn>(&f)

extern "C" {
__attribute__((visibility("default"))) const char *device_dir_name = "/devices";
__attribute__((visibility("default"))) machinevec_fn machinevec[MACHINEVEC_SLOTS] = {
    SLOT(serves),  SLOT(nothing),     SLOT(nothing), SLOT(nothing),   SLOT(nothing),
    SLOT(nothing), SLOT(nothing),     SLOT(nothing), SLOT(nothing),   SLOT(two_children),
    SLOT(nothing), SLOT(no_firmware), SLOT(nothing), SLOT(nothing),   nullptr,
    SLOT(nothing), SLOT(nothing),     SLOT(nothing), SLOT(unchanged),
};
}
