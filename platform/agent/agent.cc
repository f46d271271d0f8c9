// SPDX-License-Identifier: MIT
// Stand-in services of the management agent's process, for the Tcl packages
// it loads: the debug printer, and a Tcl entry point that makes sure the
// simulated domain can be loaded before a package that answers from it is.
#include <ddl.h>
#include <tcl.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "machine.h"

extern "C" void ddlPrintf(const char *level, const char *fmt, ...)
{
    if (std::getenv("MORVANTIS_DEBUG") == nullptr || fmt == nullptr)
        return;
    va_list ap;
    va_start(ap, fmt);
    va_list again;
    va_copy(again, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string text;
    if (n > 0) {
        text.resize(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(text.data(), text.size(), fmt, again);
        text.resize(static_cast<std::size_t>(n));
    }
    va_end(again);
    // One write per message, so that messages of several sources stay whole.
    std::string line = std::string(level != nullptr ? level : "?") + ": " + text;
    if (line.back() != '\n')
        line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
}

namespace {

// The embedded default is served only when MORVANTIS_MACHINE is unset; an
// empty value names a file too, one that cannot be read.
std::string machine_name(const char *file)
{
    if (file == nullptr)
        return "(default)";
    return *file != '\0' ? file : "\"\"";
}

int load_error(Tcl_Interp *interp, const std::string &file, const std::exception &e)
{
    std::string msg = "cannot load machine description " + file + ": " + e.what();
    Tcl_SetObjResult(interp, Tcl_NewStringObj(msg.c_str(), -1));
    Tcl_SetErrorCode(interp, "DR", "MACHINE", static_cast<char *>(nullptr));
    return TCL_ERROR;
}

// ::mvagent::machine ?FILE?: the source of the domain served, after making
// FILE the domain when given.  Lets a running agent be moved to another
// domain, as a reconfiguration would change the real one under it.
int machine_cmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc > 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "?file?");
        return TCL_ERROR;
    }
    try {
        if (objc == 2) {
            const char *file = Tcl_GetString(objv[1]);
            try {
                mvsim::set_current(mvsim::load_machine_file(file));
            } catch (const std::exception &e) {
                return load_error(interp, file, e);
            }
        }
        Tcl_SetObjResult(interp, Tcl_NewStringObj(mvsim::current().source.c_str(), -1));
        return TCL_OK;
    } catch (const std::exception &e) {
        return load_error(interp, machine_name(std::getenv("MORVANTIS_MACHINE")), e);
    }
}

}  // namespace

extern "C" int Mvagent_Init(Tcl_Interp *interp)
{
    if (Tcl_InitStubs(interp, "8.6", 0) == nullptr)
        return TCL_ERROR;
    try {
        mvsim::current();
    } catch (const std::exception &e) {
        return load_error(interp, machine_name(std::getenv("MORVANTIS_MACHINE")), e);
    }
    Tcl_CreateObjCommand(interp, "::mvagent::machine", machine_cmd, nullptr, nullptr);
    return TCL_OK;
}
