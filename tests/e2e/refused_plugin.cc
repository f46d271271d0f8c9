// SPDX-License-Identifier: MIT
// Plug-ins that load but that the host refuses once it has opened them: with
// MV_EMPTY_SLOT, a table whose slot 5 is empty; with MV_NO_DEVICE_DIR, a full
// table without the device folder's variable.  Without either, one the host
// takes, whose slots do nothing.  For the tests that a refused plug-in is
// closed again and a plug-in taken stays loaded.
#include <cfgmorvantis/machvec.h>

namespace {

void nothing() {}

}  // namespace

#define SLOT(f) reinterpret_cast<machinevec_fn>(&f)
#ifdef MV_EMPTY_SLOT
#define SLOT_5 nullptr
#else
#define SLOT_5 SLOT(nothing)
#endif

extern "C" {
#ifndef MV_NO_DEVICE_DIR
__attribute__((visibility("default"))) const char *device_dir_name = "/devices";
#endif
__attribute__((visibility("default"))) machinevec_fn machinevec[MACHINEVEC_SLOTS] = {
    SLOT(nothing), SLOT(nothing), SLOT(nothing), SLOT(nothing), SLOT_5,
    SLOT(nothing), SLOT(nothing), SLOT(nothing), SLOT(nothing), SLOT(nothing),
    SLOT(nothing), SLOT(nothing), SLOT(nothing), SLOT(nothing), nullptr,
    SLOT(nothing), SLOT(nothing), SLOT(nothing), SLOT(nothing),
};
}
