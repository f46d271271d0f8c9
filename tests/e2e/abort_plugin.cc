// SPDX-License-Identifier: MIT
// A plug-in that gives up in the middle of the firmware walk, for the test
// that a run which aborts still removes its platform root.
#include <cstdlib>

#include <cfgmorvantis/machvec.h>

namespace {
int serves(const char *)
{
    return 1;
}
void nothing() {}
prom_node *give_up(prom_node *, int, int)
{
    std::abort();
}
}  // namespace

#define SLOT(f) reinterpret_cast<machinevec_fn>(&f)

extern "C" {
__attribute__((visibility("default"))) const char *device_dir_name = "/devices";
__attribute__((visibility("default"))) machinevec_fn machinevec[MACHINEVEC_SLOTS] = {
    SLOT(serves),  SLOT(nothing), SLOT(nothing), SLOT(nothing), SLOT(nothing),
    SLOT(nothing), SLOT(nothing), SLOT(nothing), SLOT(nothing), SLOT(nothing),
    SLOT(nothing), SLOT(give_up), SLOT(nothing), SLOT(nothing), nullptr,
    SLOT(nothing), SLOT(nothing), SLOT(nothing), SLOT(nothing),
};
}
