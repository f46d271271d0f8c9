// SPDX-License-Identifier: MIT
// Arbitrary library answers and arguments through the commands of the Tcl
// package dr in an embedded interpreter.  The input is decoded into the
// domain's "dr" section (statuses, error texts, attachment-point ids, state
// records with texts left out, memory texts), then into a series of command
// calls with any number of arguments.
#include <fuzzer/FuzzedDataProvider.h>
#include <tcl.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "machine.h"

extern "C" int Dr_Init(Tcl_Interp *interp);

// The package waits a second before it refreshes its list; here it does not.
extern "C" unsigned int sleep(unsigned int)
{
    return 0;
}

namespace {

Tcl_Interp *interp = nullptr;

constexpr const char *commands[] = {"drdaq", "drinfo", "drmemunconfigureinfo"};
constexpr const char *words[] = {"SB3", "IO5", "CPU", "I/O", "Kell_Link", "3", "-1", "", "0x7"};

std::string text(FuzzedDataProvider &in)
{
    if (in.ConsumeBool())
        return words[in.ConsumeIntegralInRange<std::size_t>(0, std::size(words) - 1)];
    return in.ConsumeRandomLengthString(40);
}

std::optional<std::string> maybe_text(FuzzedDataProvider &in)
{
    if (in.ConsumeBool())
        return std::nullopt;
    return text(in);
}

mvsim::DrStatus status(FuzzedDataProvider &in)
{
    mvsim::DrStatus st;
    if (in.ConsumeIntegralInRange<int>(0, 3) == 0)
        st.status = in.ConsumeIntegral<int32_t>();
    st.error = maybe_text(in);
    return st;
}

mvsim::Machine decode(FuzzedDataProvider &in)
{
    mvsim::Machine m;
    m.source = "fuzz";
    if (in.ConsumeIntegralInRange<int>(0, 7) == 0)
        m.sysinfo_platform = "QXAR,Tavo-Kell-9000";
    if (in.ConsumeIntegralInRange<int>(0, 7) == 0)
        return m;  // no "dr" section
    mvsim::Dr &dr = m.dr.emplace();
    dr.drdaq = status(in);
    dr.drGetData = status(in);
    for (int n = in.ConsumeIntegralInRange<int>(0, 6); n > 0; --n)
        dr.ap_ids.push_back(text(in));
    for (int n = in.ConsumeIntegralInRange<int>(0, 8); n > 0; --n) {
        mvsim::DrRecord r;
        r.board = in.ConsumeIntegralInRange<int32_t>(-1, 17);
        r.type = text(in);
        for (auto &t : r.texts)
            t = maybe_text(in);
        dr.records.push_back(std::move(r));
    }
    for (int n = in.ConsumeIntegralInRange<int>(0, 3); n > 0; --n)
        dr.mem_unconfigure.emplace_back(text(in), text(in));
    if (in.ConsumeBool())
        dr.mem_unconfigure_error = text(in);
    return m;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***argv)
{
    Tcl_FindExecutable((*argv)[0]);
    interp = Tcl_CreateInterp();
    if (interp == nullptr || Dr_Init(interp) != TCL_OK) {
        std::fprintf(stderr, "fuzz_dr: cannot set up the package\n");
        return 1;
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    mvsim::set_current(decode(in));
    for (int calls = 0; calls < 8 && in.remaining_bytes() > 0; ++calls) {
        std::vector<Tcl_Obj *> objv;
        objv.push_back(Tcl_NewStringObj(
            commands[in.ConsumeIntegralInRange<std::size_t>(0, std::size(commands) - 1)], -1));
        for (int n = in.ConsumeIntegralInRange<int>(0, 3); n > 0; --n) {
            std::string a = text(in);
            objv.push_back(Tcl_NewStringObj(a.data(), static_cast<int>(a.size())));
        }
        for (Tcl_Obj *o : objv)
            Tcl_IncrRefCount(o);
        Tcl_EvalObjv(interp, static_cast<int>(objv.size()), objv.data(), TCL_EVAL_GLOBAL);
        for (Tcl_Obj *o : objv)
            Tcl_DecrRefCount(o);
        Tcl_ResetResult(interp);
    }
    mvsim::clear_current();
    return 0;
}
