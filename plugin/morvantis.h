/* SPDX-License-Identifier: MIT */
// Declarations shared between the modules of the Morvantis plug-in.  Every
// function here has C linkage: the machine-vector slots and the named
// exports are the library's interface; the rest are hidden helpers that the
// unit tests link against directly.
#ifndef MORVANTIS_H
#define MORVANTIS_H

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include <cfgmorvantis/cfghost.h>
#include <cfgmorvantis/machvec.h>

#define MV_EXPORT __attribute__((visibility("default")))

// The host's tree shape is a precondition that must hold in every build, so
// this check does not depend on NDEBUG.  It guards what only a faulty host can
// break; what a description can bring about is reported instead.
#define MV_ASSERT(cond)                                                                            \
    do {                                                                                           \
        if (!(cond))                                                                               \
            mv::assert_failed(#cond, __func__);                                                    \
    } while (0)

// ---- null-safe name tests ----------------------------------------------------

namespace mv {

// A name "is" x when present and equal to x.
inline bool eq(const char *name, std::string_view x)
{
    return name != nullptr && x == name;
}
// A name "begins with" x when present and its first x.size() characters equal x.
inline bool begins(const char *name, std::string_view x)
{
    return name != nullptr && std::string_view(name).substr(0, x.size()) == x;
}
// A name "contains" x when x occurs in it.
inline bool contains(const char *name, std::string_view x)
{
    return name != nullptr && std::string_view(name).find(x) != std::string_view::npos;
}

// ---- firmware values -----------------------------------------------------------

// The bytes of a firmware value; empty for a missing property.
inline std::span<const unsigned char> value_of(const prom_prop *pp)
{
    if (pp == nullptr || pp->pp_value == nullptr || pp->pp_value->pb_size <= 0)
        return {};
    return {pp->pp_value->pb_data, static_cast<std::size_t>(pp->pp_value->pb_size)};
}

// Big-endian 32-bit cell i of a value, or nothing when the value is shorter.
inline bool cell_at(std::span<const unsigned char> v, std::size_t i, uint32_t *out)
{
    if (v.size() < (i + 1) * 4)
        return false;
    const unsigned char *b = v.data() + i * 4;
    *out = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
    return true;
}

// The value as text, bounded by its size (a value without NUL ends at its size).
inline std::string_view text_of(std::span<const unsigned char> v)
{
    const char *p = reinterpret_cast<const char *>(v.data());
    std::size_t n = 0;
    while (n < v.size() && p[n] != '\0')
        ++n;
    return {p, n};
}

// Name text of a firmware property (empty when absent).
inline std::string_view name_of(const prom_prop *pp)
{
    if (pp == nullptr || pp->pp_name == nullptr || pp->pp_name->pb_size <= 0)
        return {};
    return text_of({pp->pp_name->pb_data, static_cast<std::size_t>(pp->pp_name->pb_size)});
}

// ---- numbers in device-tree texts --------------------------------------------------

// The leading decimal number of a text, as atoi reads it; a value outside int
// is held at the nearest end instead of being undefined.
inline int decimal(const char *s)
{
    const long v = std::strtol(s, nullptr, 10);
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<int>(v);
}

// The leading decimal number of a text when there is a text and the number
// fits an int.
inline bool decimal_in_int(const char *t, int *out)
{
    if (t == nullptr)
        return false;
    errno = 0;
    const long v = std::strtol(t, nullptr, 10);
    if (errno == ERANGE || v < INT_MIN || v > INT_MAX)
        return false;
    *out = static_cast<int>(v);
    return true;
}

// ---- formatted property values -------------------------------------------------

// Formats a value into a buffer of Size bytes (a longer text is cut to fit)
// and adds it to the node; the host keeps its own copy.
template <std::size_t Size>
__attribute__((format(printf, 3, 4))) void add_formatted(devtree_node *n, const char *key,
                                                         const char *fmt, ...)
{
    char buf[Size];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    devtree_addprop(n, key, buf);
}

// The texts of the commonest properties are put together without the printf
// machinery, which costs a property more than the rest of its copy; each
// gives what a bounded printf into the same buffer would.

// Joins parts into out, cut to size - 1 bytes ("%s%s..." through snprintf).
inline void join_cut(char *out, std::size_t size, std::initializer_list<std::string_view> parts)
{
    if (size == 0)
        return;
    std::size_t used = 0;
    for (std::string_view part : parts) {
        const std::size_t n = std::min(part.size(), size - 1 - used);
        if (n > 0)
            std::memcpy(out + used, part.data(), n);
        used += n;
    }
    out[used] = '\0';
}

// Adds key = t, cut to Size - 1 bytes ("%.*s").
template <std::size_t Size> void add_text(devtree_node *n, const char *key, std::string_view t)
{
    char buf[Size];
    join_cut(buf, sizeof buf, {t});
    devtree_addprop(n, key, buf);
}

// The decimal text of v at out, which holds at least 21 bytes; the end.
inline char *put_decimal(char *out, long long v)
{
    return std::to_chars(out, out + 20, v).ptr;
}

// ---- texts in printouts and messages ------------------------------------------------

// A firmware or library text as the plug-in prints it: quotes and
// backslashes escaped, bytes outside printable ASCII as \xNN, so that no
// text can start a line of its own or reach a terminal as a control.
inline std::string escaped(std::string_view t)
{
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(t.size());
    for (const unsigned char c : t) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// The same for a text that may be absent (shown as absent).
inline std::string escaped(const char *t, const char *absent)
{
    return t != nullptr ? escaped(std::string_view(t)) : std::string(absent);
}

// ---- tree preconditions ------------------------------------------------------------

[[noreturn]] inline void assert_failed(const char *cond, const char *func)
{
    std::fprintf(stderr, "%s: assertion failed: %s\n", func, cond);
    std::fflush(stderr);
    std::abort();
}

// Property value text of a device node, or null.
inline const char *prop_text(devtree_node *n, const char *name)
{
    devtree_prop *p = devtree_getprop(n, name);
    return p != nullptr ? p->dp_value : nullptr;
}

}  // namespace mv

extern "C" {

// ---- physical-view keys (devtree_morvantis) -----------------------------------------

// The keys of a node's picture, its view points and its place in the
// container's picture; set once, never changed.
extern const char *const image_name;
extern const char *const view_points;
extern const char *const pdistr;

// ---- machine vector and identity (devtree_morvantis) ---------------------------

extern MV_EXPORT machinevec_fn machinevec[MACHINEVEC_SLOTS];
extern const char *const supported_platforms[];

int match_platform_morvantis(const char *name);
void set_platform_morvantis(int unsupported);
void init_platform_morvantis(void);
void find_failed_parts_morvantis(long unused);
void get_numslots_morvantis(void);
void attach_memory_groups_morvantis(long unused1, long unused2);
MV_EXPORT int get_group_size_morvantis(long unused1, long unused2);

// ---- firmware walk, board types, display, board nodes (pdevinfo_morvantis) ------

prom_node *walk_prom_tree_morvantis(prom_node *parent, int id, int depth);
int get_board_num_morvantis(prom_node *pn);
void add_prom_node_morvantis(prom_node *pn, int board);
int really_xfb(int board);
void set_board_types_morvantis(void);
void show_props_morvantis(prom_node *pn, int indent);
void add_p2fwq_morvantis(devtree_node *root);
void add_boards_prop(devtree_node *root);

// ---- property copy, naming, root information (devtree_morvantis_copy) -----------

extern MV_EXPORT int prom_changed;
void copy_properties_morvantis(devtree_node *dn, prom_node *pn);
void set_dtname_using_reg(devtree_node *dn, const char *unit_address);
void remove_node_and_siblings_morvantis(devtree_node *dn);
int prom_changed_morvantis(devtree_node *first);
void attach_root_info_morvantis(devtree_node *root);

// ---- path-to-instance index (devtree_morvantis_pti) ---------------------------------

struct dir_list_entry {
    char *name;
    dir_list_entry *next;
};

extern MV_EXPORT const char *device_dir_name;
extern MV_EXPORT dir_list_entry *dir_list;
extern file_buf ptibuf;
void process_pti_morvantis(long unused);
void create_device_index(void);
void delete_device_index(void);
char *set_pti_record_ptr(char *line);

// ---- instance assignment (devtree_morvantis_inst) -----------------------------------

// Writes a unit address into out (at most outsize bytes, NUL included).
typedef void (*unit_address_fn)(char *out, std::size_t outsize, uint32_t first, uint32_t second);
void doreg_normal(char *out, std::size_t outsize, uint32_t first, uint32_t second);
void doreg_pci(char *out, std::size_t outsize, uint32_t first, uint32_t second);
void assign_instances_morvantis(devtree_node *root, int arg);
void lcl_assign_instances(devtree_node *node, int arg, const char *parent_path,
                          unit_address_fn fmt);

// ---- pre- and post-processing walks (devtree_morvantis_walk) ------------------------

void preprocess_tree_morvantis(devtree_node *root);
void walk_pp_tree_morvantis(devtree_node *node);
void postprocess_tree_morvantis(devtree_node *node);

// ---- physical view (devtree_morvantis_pv) ---------------------------------------------

devtree_node *attach_pvdata_morvantis(devtree_node *node);

// ---- SBus cards, fibre modules, container links (devtree_morvantis_sbus) --------------

// Pictures the cards of first and its following siblings; returns first.
devtree_node *attach_sbus_images_morvantis(devtree_node *first);
// Writes the picture of a card of that name and slot into picture (size
// bytes), or writes nothing; returns name.
const char *pick_an_sbus_card_image_morvantis(const char *name, char *picture, std::size_t size,
                                              int slot);
// Pictures the optical modules of a fibre-channel card; returns card.
devtree_node *attach_fibmod_images_morvantis(devtree_node *card, int slot, int mask);
void attach_fibmod_image_in_slot13_morvantis(devtree_node *module, const char *slot_num, int mask);
// Gives node "pv_parent" and marks its ancestors up to the nearest pictured
// one (or the root) with the picture "-".
void add_pvparent_prop(devtree_node *node, const char *container);

// ---- frame-buffer details and storage port (devtree_morvantis_xfb) ----------------------

// Texts of the frame-buffer details are built in buffers of this size.
constexpr std::size_t xfb_text_size = 256;

devtree_node *read_xfb_driver_info_morvantis(devtree_node *node, int portid);
devtree_node *assign_xfb_instance_morvantis(devtree_node *node, int portid);
// Writes the identification text of a chip identification code into buf,
// which holds xfb_text_size bytes; returns buf.
char *fmt_manf_id(uint32_t id, char *buf);
char *get_velmor_port_morvantis(char *path);

// ---- interconnect nodes (devtree_morvantis_kli) ------------------------------------------

MV_EXPORT devtree_node *get_kli_info(devtree_node *node);

// ---- LEDs, memory banks and DIMMs (status_morvantis) -------------------------------------

MV_EXPORT devtree_node *set_sysleds_morvantis(devtree_node *node);
devtree_node *attach_board_led_morvantis(devtree_node *board);
void attach_dimm_info_morvantis(devtree_node *node);

}  // extern "C"

#endif
