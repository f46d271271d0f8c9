// SPDX-License-Identifier: MIT
// The Tcl package "dr": three commands that ask the dynamic-reconfiguration
// library about the attachment points of the domain and format its answers
// for the agent's scripts.  The package owns the attachment-point list of the
// last successful "drdaq" and frees everything else the library hands over
// before a command returns.
#include <tcl.h>

#include <ddl.h>
#include <libvarda.h>
#include <sys/systeminfo.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

constexpr const char *base_name(const char *path)
{
    const char *base = path;
    for (const char *p = path; *p != '\0'; ++p)
        if (*p == '/')
            base = p + 1;
    return base;
}

constexpr const char *src_file = base_name(__FILE__);

// The library's list, shared by every interpreter of the process.
dr_ap_list *s_ap_id_list = nullptr;
int s_ap_id_list_num = 0;

// Board types the high-end sibling platform names differently; applied in
// order, each to the result of the one before.
constexpr std::string_view highend_platform = "QXAR,Tavo-Kell-9000";
struct TypeMapping {
    std::string_view from, to;
};
constexpr TypeMapping highend_types[] = {{"I/O", "HPCI"}, {"Kell_Link", "WPCI"}};

// Room for a board type: a longer argument is cut to its first 19
// characters rather than overrun the copy.
constexpr std::size_t board_type_size = 20;

const char *or_null_word(const char *s)
{
    return s != nullptr ? s : "NULL";
}

void free_state(dr_state *s)
{
    for (char *t : {s->ap_id, s->receptacle, s->occupant, s->condition, s->ap_type, s->busy,
                    s->status_time, s->info, s->ap_class, s->board, s->ncpu, s->memory})
        std::free(t);
    std::free(s);
}

// Appends one line of twelve braced texts.  A null text is shown as an
// empty one, "{}", so that every line stays a list of twelve elements.
void append_state(Tcl_Interp *interp, const dr_state *s)
{
    const char *texts[] = {s->ap_id,    s->receptacle, s->occupant,    s->condition,
                           s->ap_type,  s->busy,       s->status_time, s->info,
                           s->ap_class, s->board,      s->ncpu,        s->memory};
    std::size_t size = 20;
    for (const char *&t : texts) {
        if (t == nullptr)
            t = "";
        size += std::strlen(t) + 2;
    }
    char *line = static_cast<char *>(std::malloc(size));
    if (line == nullptr) {
        ddlPrintf("error", "ddr: cmddrinfo, out of memory for a line of %s. %s %d", texts[0],
                  src_file, __LINE__);
        return;
    }
    std::snprintf(line, size, "{%s} {%s} {%s} {%s} {%s} {%s} {%s} {%s} {%s} {%s} {%s} {%s}\n",
                  texts[0], texts[1], texts[2], texts[3], texts[4], texts[5], texts[6], texts[7],
                  texts[8], texts[9], texts[10], texts[11]);
    Tcl_AppendResult(interp, line, nullptr);
    std::free(line);
}

// Every failure of a command carries an error code that scripts can tell
// apart without reading the text: {DR USAGE COMMAND} for a wrong number of
// arguments, {DR DRDAQ STATUS} for a refresh the library refused (STATUS its
// status), {DR NOLIST} for drinfo before a refresh gave a list.
constexpr char *const code_end = nullptr;

int usage(Tcl_Interp *interp, const char *name)
{
    Tcl_AppendResult(interp, "\nusage: ", name, nullptr);
    Tcl_SetErrorCode(interp, "DR", "USAGE", name, code_end);
    return TCL_ERROR;
}

int cmddrdaq(ClientData, Tcl_Interp *interp, int argc, const char *argv[])
{
    Tcl_ResetResult(interp);
    if (argc != 1) {
        ddlPrintf("error", "usage: %s", argv[0]);
        return usage(interp, argv[0]);
    }

    dr_ap_list *list = nullptr;
    int count = 0;
    char *errstr = nullptr;
    sleep(1);
    int status = drdaq(&list, &count, &errstr), call_line = __LINE__;
    if (status != 0) {
        ddlPrintf("error", "ddr: cmddrdaq failed, status %d error: %s. %s %d", status,
                  or_null_word(errstr), src_file, call_line);
        Tcl_AppendResult(interp, or_null_word(errstr), nullptr);
        char status_text[16];
        std::snprintf(status_text, sizeof status_text, "%d", status);
        Tcl_SetErrorCode(interp, "DR", "DRDAQ", status_text, code_end);
        std::free(errstr);
        std::free(list);
        return TCL_ERROR;
    }
    std::free(errstr);
    std::free(s_ap_id_list);
    s_ap_id_list = list;
    s_ap_id_list_num = count;
    return TCL_OK;
}

int cmddrinfo(ClientData, Tcl_Interp *interp, int argc, const char *argv[])
{
    Tcl_ResetResult(interp);
    if (argc != 3) {
        ddlPrintf("error", "ddr: cmddrinfo, argc %d invalid. %s %d", argc, src_file, __LINE__);
        return usage(interp, argv[0]);
    }
    if (s_ap_id_list == nullptr || s_ap_id_list_num <= 0) {
        ddlPrintf("warning", "ddr: cmddrinfo, cache not yet initialized. %s %d", src_file,
                  __LINE__);
        Tcl_AppendResult(interp, "cmddrinfo, cache not yet initialized", nullptr);
        Tcl_SetErrorCode(interp, "DR", "NOLIST", code_end);
        return TCL_ERROR;
    }

    int board = std::atoi(argv[1]);
    char board_type[board_type_size];
    std::snprintf(board_type, sizeof board_type, "%s", argv[2]);

    // Stays empty, matching no platform, when the call is not answered.
    char platform[50] = "";
    sysinfo(SI_PLATFORM, platform, sizeof platform);
    if (platform == highend_platform) {
        for (const TypeMapping &m : highend_types)
            if (board_type == m.from)
                std::snprintf(board_type, sizeof board_type, "%.*s", static_cast<int>(m.to.size()),
                              m.to.data());
    }

    dr_state *states = nullptr;
    int num_states = 0;
    char *errstr = nullptr;
    int status = drGetData(&s_ap_id_list, s_ap_id_list_num, &states, &num_states, board, board_type,
                           &errstr);

    if (status == 0 && num_states > 0) {
        if (states == nullptr)
            ddlPrintf("debug", "Cant believe states is NULL\n");
        while (states != nullptr) {
            dr_state *next = states->next;
            if (states->ap_id == nullptr)
                ddlPrintf("debug", "Cant believe ap_id is NULL\n");
            append_state(interp, states);
            free_state(states);
            states = next;
        }
    } else if (status == 0) {
        ddlPrintf("debug", "No attachment points/dynamic attachment points were found\n");
    } else {
        ddlPrintf("debug", "The following happened when querying for the DR information:\n %s\n",
                  or_null_word(errstr));
    }
    // A chain that came with no count or with a failure is released unread.
    while (states != nullptr) {
        dr_state *next = states->next;
        free_state(states);
        states = next;
    }
    std::free(errstr);

    ddlPrintf("debug", "In cmddrinfo end\n");
    return TCL_OK;
}

int cmddrmemunconfigureinfo(ClientData, Tcl_Interp *interp, int argc, const char *argv[])
{
    Tcl_ResetResult(interp);
    ddlPrintf("debug", "In cmddrmemunconfigureinfo begin\n");
    if (argc != 2)
        return usage(interp, argv[0]);

    char *result = nullptr;
    char *errstr = nullptr;
    int status = drGetMemUnconfigureData(argv[1], 1, &result, &errstr);
    ddlPrintf("debug", "In cmddrinfo, after calling drGetMemUnconfigureData\n");

    if (status == 0) {
        // A success without a text shows as "{}", as a null text of drinfo does.
        const char *text = result != nullptr ? result : "";
        std::size_t size = std::strlen(text) + 3;
        char *buf = static_cast<char *>(std::malloc(size));
        if (buf != nullptr) {
            std::snprintf(buf, size, "{%s}", text);
            ddlPrintf("debug", "buf is %s\n", buf);
            Tcl_AppendResult(interp, buf, nullptr);
            std::free(buf);
        } else {
            ddlPrintf("error", "ddr: cmddrmemunconfigureinfo, out of memory. %s %d", src_file,
                      __LINE__);
        }
    } else {
        ddlPrintf("warning",
                  "The following error happened when querying for the DR information:\n%s\n",
                  or_null_word(errstr));
    }
    std::free(result);
    std::free(errstr);

    ddlPrintf("debug", "In cmddrmemunconfigureinfo end\n");
    return TCL_OK;
}

}  // namespace

extern "C" DLLEXPORT int Dr_Init(Tcl_Interp *interp)
{
    if (Tcl_InitStubs(interp, "8.6", 0) == nullptr)
        return TCL_ERROR;
    if (int rc = Tcl_PkgProvide(interp, "dr", "1.0"); rc != 0)
        return rc;
    ddlPrintf("debug", "In DR_initi creating TCL command\n");
    Tcl_CreateCommand(interp, "drdaq", cmddrdaq, nullptr, nullptr);
    Tcl_CreateCommand(interp, "drinfo", cmddrinfo, nullptr, nullptr);
    Tcl_CreateCommand(interp, "drmemunconfigureinfo", cmddrmemunconfigureinfo, nullptr, nullptr);
    ddlPrintf("debug", "Exiting DR Init\n");
    return 0;
}
