// SPDX-License-Identifier: MIT
// A plug-in that stops in the middle of the firmware walk until a byte comes
// on standard input, for the tests that end a run with a signal while its
// platform root exists.  "waiting DEVICES" on standard error says it has
// stopped, with the folder the host gave it for "/devices".
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include <cfgmorvantis/machvec.h>

namespace {
int serves(const char *)
{
    return 1;
}
void nothing() {}
extern "C" const char *device_dir_name;

prom_node *wait_for_input(prom_node *, int, int)
{
    // The host names the folder through the platform root's descriptor,
    // which only this process can follow: the test is told where it is.
    char where[PATH_MAX];
    const char *shown = realpath(device_dir_name, where) != nullptr ? where : device_dir_name;
    std::string msg = std::string("waiting ") + shown + "\n";
    if (write(STDERR_FILENO, msg.data(), msg.size()) < 0)
        return nullptr;
    char c;
    while (read(STDIN_FILENO, &c, 1) < 0) {
    }
    return nullptr;
}
}  // namespace

#define SLOT(f) reinterpret_cast<machinevec_fn>(&f)

extern "C" {
__attribute__((visibility("default"))) const char *device_dir_name = "/devices";
__attribute__((visibility("default"))) machinevec_fn machinevec[MACHINEVEC_SLOTS] = {
    SLOT(serves),  SLOT(nothing),        SLOT(nothing), SLOT(nothing), SLOT(nothing),
    SLOT(nothing), SLOT(nothing),        SLOT(nothing), SLOT(nothing), SLOT(nothing),
    SLOT(nothing), SLOT(wait_for_input), SLOT(nothing), SLOT(nothing), nullptr,
    SLOT(nothing), SLOT(nothing),        SLOT(nothing), SLOT(nothing),
};
}
