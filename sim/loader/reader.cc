// SPDX-License-Identifier: MIT
// The sections of a machine description, read as the parser hands over the
// values: every container opens a frame that knows which part of the Machine
// it fills, so the Machine is made in the same pass that reads the text, and
// each section is checked whole before anything runs.
//
// A frame's kind says what its keys or elements are.  A key of a fixed set is
// looked up in that kind's table when it comes; the value that follows, a
// plain one or a container that opens, goes to the kind's handler with that
// key.  A value list (a property's array) is held until it ends, because what
// its elements mean depends on all of them.  Another form of a section is
// another kind: its keys in a table, its values in its handler and its last
// checks in section_end.
#include <algorithm>
#include <array>
#include <filesystem>
#include <unordered_set>
#include <vector>

#include "files.h"
#include "machine_dtb.h"
#include "messages.h"
#include "reader.h"
#include "toolbox/escape.h"

namespace mvsim::reader {

namespace {

namespace fs = std::filesystem;
using json::hex_value;
using json::index_path_text;
using json::key_path_text;
using json::max_quoted;
using json::quote_text;
using Type = Scalar::Type;

// Firmware and device-information trees deeper than this are refused.
constexpr int max_node_depth = 64;
// Names and classes of statistics live in fixed 31-byte fields.
constexpr size_t kstat_name_max = 30;
// The longest name a folder of the host's file system may have.
constexpr size_t max_device_name = 255;
constexpr int max_board = 31;
// Small objects are searched for a repeated key in place; a large one keeps
// a set of its keys.
constexpr size_t few_keys = 16;

const char *type_name(Type t)
{
    switch (t) {
    case Type::text:
        return "text";
    case Type::integer:
        return "integer";
    case Type::number:
        return "number";
    case Type::boolean:
        return "boolean";
    case Type::null:
        return "null";
    case Type::object:
        return "object";
    case Type::array:
        return "array";
    }
    return "value";
}

// ---- the encodings of values --------------------------------------------------

void put_cell(Bytes &out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<unsigned char>(v >> shift));
}

void put_text(Bytes &out, std::string_view s)
{
    out.reserve(out.size() + s.size() + 1);
    out.insert(out.end(), s.begin(), s.end());
    out.push_back(0);
}

// One byte of a text, which may be part of a longer character.
std::string quote_byte(char c)
{
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x80)
        return quote_text(std::string_view(&c, 1));
    std::string out = "\"";
    toolbox::append_hex_escape(out, u);
    return out + "\"";
}

// Bytes from hexadecimal digits (either case); the fault, empty when none.
std::string hex_bytes(std::string_view hex, Bytes &out)
{
    for (char c : hex)
        if (hex_value(c) < 0)
            return "non-hex digit " + quote_byte(c);
    if (hex.size() % 2 != 0)
        return "odd number of hex digits";
    out.reserve(out.size() + hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2)
        out.push_back(static_cast<unsigned char>(hex_value(hex[i]) * 16 + hex_value(hex[i + 1])));
    return {};
}

// "0x8000_1E00_0003_8000": one 64-bit big-endian word.  Underscores only
// group the digits and may stand anywhere after the prefix.
std::string put_word(Bytes &out, std::string_view s)
{
    uint64_t w = 0;
    int digits = 0;
    for (size_t i = 2; i < s.size(); ++i) {
        char c = s[i];
        if (c == '_')
            continue;
        int d = hex_value(c);
        if (d < 0)
            return "non-hex digit in " + quote_text(s);
        if (++digits > 16)
            return "more than 16 hex digits";
        w = (w << 4) | static_cast<uint64_t>(d);
    }
    if (digits == 0)
        return "no hex digits";
    for (int shift = 56; shift >= 0; shift -= 8)
        out.push_back(static_cast<unsigned char>(w >> shift));
    return {};
}

// Object keys that stand for numbers are written in plain decimal, so that
// "7" and "07" cannot both name one thing; -1 for any other key.
int decimal_key(std::string_view k, int max)
{
    bool ok = !k.empty() && k.size() <= 4 && (k.size() == 1 || k[0] != '0') &&
              std::all_of(k.begin(), k.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!ok)
        return -1;
    int n = 0;
    for (char c : k)
        n = n * 10 + (c - '0');
    return n <= max ? n : -1;
}

// ---- what each container is ------------------------------------------------------

enum class Kind : uint8_t {
    skip,  // read by no section: inside a fault, or an element of a value list
    top,
    prom_node,
    prom_blob,  // the firmware root as {"dtb": PATH}
    prom_props,
    driver_props,
    value_list,   // a property's array
    driver_list,  // a driver property's array, which may hold 64-bit words
    bytes,        // {"bytes": HEX}
    text_props,
    prom_children,
    di_node,
    di_children,
    devinfo,
    ap_list,
    ap,
    ap_error,
    pti_lines,
    pti_file,
    devices,
    framebuffers,
    framebuffer,
    kstats,
    kstat,
    kstat_data,
    klrsmconf,
    controllers,
    controller,
    members,
    member,
    missing_symbols,
    dr,
    drdaq,
    dr_status,
    ap_ids,
    dr_records,
    dr_record,
    dr_texts,
    host,
    storages,
    storage,
    show_boards,
    board_props,
};

// The fixed keys of a kind of object; a key's place is its field number.
template <size_t N> using Keys = std::array<std::string_view, N>;
constexpr Keys<12> top_keys = {"format",  "sysinfo_platform", "prom",    "attachment_points",
                               "devinfo", "path_to_inst",     "devices", "framebuffers",
                               "kstats",  "klrsmconf",        "dr",      "host"};
enum : int {
    t_format,
    t_sysinfo,
    t_prom,
    t_aps,
    t_devinfo,
    t_pti,
    t_devices,
    t_fbs,
    t_kstats,
    t_klrsm,
    t_dr,
    t_host
};
constexpr Keys<4> prom_keys = {"name", "props", "devprops", "children"};
constexpr Keys<1> prom_blob_keys = {"dtb"};
constexpr Keys<4> di_keys = {"name", "prom_props", "props", "children"};
enum : int { n_name, n_props, n_more_props, n_children };
constexpr Keys<2> devinfo_keys = {"root", "fail"};
constexpr Keys<10> ap_keys = {"logical_id", "physical_id", "class",     "info", "type",
                              "receptacle", "occupant",    "condition", "busy", "status_time"};
constexpr size_t ap_texts = 5;  // the first five are texts, the rest numbers
constexpr Keys<1> bytes_keys = {"bytes"};
constexpr Keys<1> error_keys = {"error"};
constexpr Keys<1> file_keys = {"file"};
constexpr Keys<6> fb_keys = {"strapping", "fbc_version", "dac_id",
                             "ram_id",    "record",      "ioctl_fails"};
constexpr int fb_words = 4, fb_record = 4;  // the first four are words of the record
constexpr Keys<7> kstat_keys = {"module", "instance",   "name", "class",
                                "type",   "read_fails", "data"};
constexpr Keys<3> klrsm_keys = {"controllers", "num_controllers", "missing_symbols"};
constexpr Keys<3> klrsm_entry_points = {"klrsm_get_num_controllers", "klrsm_get_config",
                                        "klrsm_free_config"};
constexpr Keys<3> controller_keys = {"controller_id", "config_value", "members"};
constexpr Keys<2> member_keys = {"node_id", "name"};
constexpr Keys<5> dr_keys = {"drdaq", "records", "drGetData", "mem_unconfigure",
                             "mem_unconfigure_error"};
constexpr Keys<3> drdaq_keys = {"status", "error", "ap_ids"};
constexpr Keys<2> dr_status_keys = {"status", "error"};
constexpr Keys<3> dr_record_keys = {"board", "type", "texts"};
constexpr Keys<5> host_keys = {"total_memory", "storage", "velmor", "show_boards", "board_props"};
constexpr Keys<2> storage_keys = {"machine", "platform"};

template <size_t N> int field_of(const Keys<N> &keys, std::string_view k)
{
    for (size_t i = 0; i < N; ++i)
        if (keys[i] == k)
            return static_cast<int>(i);
    return -1;
}

struct Frame {
    // The JSON layer.
    bool object = false;
    std::string_view place_key;  // where the container sits in its parent
    size_t place_index = 0;
    std::string_view key;  // objects: the key of the value that comes next
    size_t index = 0;      // arrays: the index of the value that comes next
    size_t keys_from = 0;  // objects: where their keys start in State::keys
    size_t key_count = 0;
    std::unique_ptr<std::unordered_set<std::string_view>> many_keys;
    // The sections.
    Kind kind = Kind::skip;
    int field = -1;  // the fixed key being read, or a number key's value
    int depth = 0;   // nodes and their children: the depth in the tree
    void *target = nullptr;
    uint32_t seen = 0;           // fixed keys met, one bit each
    const char *note = nullptr;  // framebuffer: the last word key met
    size_t values_from = 0;      // value lists: where their elements start in State::values

    template <typename T> T &as() const { return *static_cast<T *>(target); }
    bool has(int field_number) const { return (seen >> field_number & 1u) != 0; }
};

// Where a container that opens goes.
struct Into {
    Kind kind = Kind::skip;
    void *target = nullptr;
    int depth = 0;
};

// The place of a value in a message: the one that comes, or an element of
// the container that ends.
struct At {
    long index = -1;
};

}  // namespace

struct Reader::State {
    Machine &m;
    const std::string &base_dir;
    const Mode mode;
    std::vector<Frame> frames;
    std::vector<std::string_view> keys;  // the keys of the open objects
    std::vector<Scalar> values;          // the elements of the open value lists
    std::string fatal, fault;
    // The firmware root is a node, or {"dtb": PATH} when it has a "dtb" key,
    // wherever that stands; any other key beside it is then unknown.  Until
    // "dtb" comes the root is read as a node, and a fault met that way gives
    // way to the unknown key (when no fault came before the root began).
    std::string_view prom_first_key;
    bool prom_clean = false;
    Scalar prom_dtb;  // the value of "dtb", read when the root ends

    State(Machine &machine, const std::string &base, Mode md) : m(machine), base_dir(base), mode(md)
    {
        frames.reserve(max_node_depth + 8);
    }

    // ---- key paths, spelled out for a message only -----------------------------

    std::string container() const
    {
        std::string path;
        for (size_t i = 1; i < frames.size(); ++i)
            path = frames[i - 1].object ? key_path_text(path, frames[i].place_key)
                                        : index_path_text(path, frames[i].place_index);
        return path;
    }
    std::string path(At at) const
    {
        if (frames.empty())
            return "";
        const Frame &f = frames.back();
        if (at.index >= 0)
            return index_path_text(container(), static_cast<size_t>(at.index));
        return f.object ? key_path_text(container(), f.key) : index_path_text(container(), f.index);
    }

    // ---- faults -----------------------------------------------------------------

    bool faulted() const { return !fault.empty() || !fatal.empty(); }
    // Where a fault is, for its message: "top level", or the key path.  A
    // deep path gives way to "..." in its middle, so that the message stays
    // one short line and still shows where the path begins and where it ends,
    // each part whole keys and indexes.
    static std::string where_text(std::string path)
    {
        constexpr size_t max_where = 120, kept_start = 40, kept_end = 60;
        if (path.empty())
            return "top level";
        if (path.size() > max_where) {
            size_t start = path.find_first_of(".[", kept_start);
            size_t end = path.find_first_of(".[", path.size() - kept_end);
            if (start != std::string::npos && end != std::string::npos && start < end)
                path = path.substr(0, start) + "..." + path.substr(path[end] == '.' ? end + 1 : end);
        }
        return path;
    }
    static std::string line(const std::string &where, const std::string &what)
    {
        return where_text(where) + ": " + what;
    }
    // Whether reading goes on after a fault of a section: the checked parser
    // reads on for a later fatal fault, the fast one stops.
    bool go_on() const { return mode == Mode::checked; }
    // Notes the first fault of a section; false.
    bool note(const std::string &where, const std::string &what)
    {
        if (fault.empty())
            fault = line(where, what);
        return false;
    }
    bool fail(const std::string &where, const std::string &what)
    {
        note(where, what);
        return go_on();
    }
    bool stop(const std::string &where, const std::string &what)
    {
        if (fatal.empty())
            fatal = line(where, what);
        return false;
    }
    bool wrong_type(At at, const char *expected, Type got)
    {
        return note(path(at), std::string("expected ") + expected + ", got " + type_name(got));
    }
    bool missing_key(std::string_view k)
    {
        return fail(key_path_text(container(), k), "required key missing");
    }

    // ---- typed values: true when the value is taken -------------------------------

    bool integer(const Scalar &v, At at, int64_t lo, int64_t hi, int64_t &out)
    {
        if (v.type != Type::integer)
            return wrong_type(at, "integer", v.type);
        if (!v.negative) {
            if (hi < 0 || v.u > static_cast<uint64_t>(hi))
                return note(path(at), "integer " + std::to_string(v.u) + " out of range");
            out = static_cast<int64_t>(v.u);
            return true;
        }
        if (v.i < lo || v.i > hi)
            return note(path(at), "integer " + std::to_string(v.i) + " out of range");
        out = v.i;
        return true;
    }
    bool int32(const Scalar &v, int32_t &out, At at = {})
    {
        int64_t x = 0;
        if (!integer(v, at, INT32_MIN, INT32_MAX, x))
            return false;
        out = static_cast<int32_t>(x);
        return true;
    }
    bool cell(const Scalar &v, uint32_t &out, At at = {})
    {
        int64_t x = 0;
        if (!integer(v, at, INT32_MIN, UINT32_MAX, x))
            return false;
        out = static_cast<uint32_t>(x);
        return true;
    }
    bool text(const Scalar &v, std::string &out, At at = {}, const char *expected = "text")
    {
        if (v.type != Type::text)
            return wrong_type(at, expected, v.type);
        out.assign(v.text);
        return true;
    }
    bool short_text(const Scalar &v, std::string &out, size_t max)
    {
        if (!text(v, out))
            return false;
        if (out.size() > max)
            return note(path({}), "text longer than " + std::to_string(max) + " bytes");
        return true;
    }
    bool text_or_null(const Scalar &v, std::optional<std::string> &out, At at = {})
    {
        if (v.type == Type::null) {
            out.reset();
            return true;
        }
        return text(v, out.emplace(), at, "text or null");
    }
    bool boolean(const Scalar &v, bool &out)
    {
        if (v.type != Type::boolean)
            return wrong_type({}, "boolean", v.type);
        out = v.truth;
        return true;
    }
    // A container of the wanted type opens into the given kind.
    template <typename T>
    bool open(const Scalar &v, Type want, Into &to, Kind kind, T &target, int depth = 0)
    {
        if (v.type != want)
            return wrong_type({}, want == Type::object ? "object" : "array", v.type);
        to = Into{kind, &target, depth};
        return true;
    }

    // ---- keys ---------------------------------------------------------------------

    template <size_t N> bool fixed_key(Frame &f, const Keys<N> &table, std::string_view k)
    {
        f.field = field_of(table, k);
        if (f.field < 0)
            return fail(container(), "unknown key " + quote_text(k));
        f.seen |= 1u << f.field;
        return true;
    }

    bool section_key(Frame &f, std::string_view k)
    {
        switch (f.kind) {
        case Kind::top:
            return fixed_key(f, top_keys, k);
        case Kind::prom_node:
            return fixed_key(f, prom_keys, k);
        case Kind::prom_blob:
            return fixed_key(f, prom_blob_keys, k);
        case Kind::di_node:
            return fixed_key(f, di_keys, k);
        case Kind::devinfo:
            return fixed_key(f, devinfo_keys, k);
        case Kind::ap:
            return fixed_key(f, ap_keys, k);
        case Kind::bytes:
            return fixed_key(f, bytes_keys, k);
        case Kind::ap_error:
            return fixed_key(f, error_keys, k);
        case Kind::pti_file:
            return fixed_key(f, file_keys, k);
        case Kind::framebuffer:
            return fixed_key(f, fb_keys, k);
        case Kind::kstat:
            return fixed_key(f, kstat_keys, k);
        case Kind::klrsmconf:
            return fixed_key(f, klrsm_keys, k);
        case Kind::controller:
            return fixed_key(f, controller_keys, k);
        case Kind::member:
            return fixed_key(f, member_keys, k);
        case Kind::dr:
            return fixed_key(f, dr_keys, k);
        case Kind::drdaq:
            return fixed_key(f, drdaq_keys, k);
        case Kind::dr_status:
            return fixed_key(f, dr_status_keys, k);
        case Kind::dr_record:
            return fixed_key(f, dr_record_keys, k);
        case Kind::host:
            return fixed_key(f, host_keys, k);
        case Kind::storage:
            return fixed_key(f, storage_keys, k);
        case Kind::framebuffers:
            f.field = decimal_key(k, 999);
            return f.field >= 0 ||
                   fail(key_path_text(container(), k), "not an instance number 0..999");
        case Kind::board_props:
            f.field = decimal_key(k, max_board);
            return f.field >= 0 || fail(key_path_text(container(), k),
                                        "not a board number 0.." + std::to_string(max_board));
        case Kind::kstat_data:
            return k.size() <= kstat_name_max ||
                   fail(key_path_text(container(), k),
                        "statistic name longer than " + std::to_string(kstat_name_max) + " bytes");
        default:  // free names: properties
            return true;
        }
    }

    // ---- values ------------------------------------------------------------------

    // A value in the frame f: a plain one, or a container that opens (of type
    // object or array) and goes where to says.  True when reading goes on.
    bool section_value(Frame &f, const Scalar &v, Into &to)
    {
        switch (f.kind) {
        case Kind::skip:
            return true;
        case Kind::value_list:
        case Kind::driver_list:
        case Kind::dr_texts:
            values.push_back(v);
            return true;
        case Kind::prom_blob:
            prom_dtb = v;
            return true;
        case Kind::top:
            return top_value(f, v, to) || go_on();
        case Kind::prom_node:
            return prom_value(f, v, to) || go_on();
        case Kind::di_node:
            return di_value(f, v, to) || go_on();
        case Kind::prom_props:
        case Kind::driver_props:
            return prop_value(f, v, to) || go_on();
        case Kind::prom_children:
        case Kind::di_children:
            return child_value(f, v, to) || go_on();
        default:
            return other_value(f, v, to) || go_on();
        }
    }

    bool top_value(Frame &f, const Scalar &v, Into &to)
    {
        Machine &m = f.as<Machine>();
        const bool object = v.type == Type::object;
        switch (f.field) {
        case t_format: {
            int64_t n = 0;
            if (!integer(v, {}, INT64_MIN, INT64_MAX, n))
                return false;
            if (n != 1)
                return note(path({}), "unsupported format " + std::to_string(n));
            m.format = 1;
            return true;
        }
        case t_sysinfo:
            return text(v, m.sysinfo_platform.emplace());
        case t_prom:
            return open(v, Type::object, to, Kind::prom_node, m.prom);
        case t_aps:
            if (object)
                return open(v, Type::object, to, Kind::ap_error, m);
            if (v.type == Type::array)
                return open(v, Type::array, to, Kind::ap_list, m.attachment_points.emplace());
            return wrong_type({}, "array or {\"error\": N}", v.type);
        case t_devinfo:
            return open(v, Type::object, to, Kind::devinfo, m.devinfo);
        case t_pti:
            // A text or lines give the file's text; {"file": PATH} names it.
            if (v.type == Type::text) {
                m.path_to_inst.emplace(v.text);
                return true;
            }
            if (object)
                return open(v, Type::object, to, Kind::pti_file, m);
            if (v.type == Type::array)
                return open(v, Type::array, to, Kind::pti_lines, m.path_to_inst.emplace());
            return wrong_type({}, "array, text or {\"file\": PATH}", v.type);
        case t_devices:
            return open(v, Type::array, to, Kind::devices, m.devices);
        case t_fbs:
            return open(v, Type::object, to, Kind::framebuffers, m.framebuffers);
        // A Machine with a fault is dropped whole, so a section may be made
        // before its type is checked.
        case t_kstats:
            return open(v, Type::array, to, Kind::kstats, m.kstats.emplace());
        case t_klrsm:
            return open(v, Type::object, to, Kind::klrsmconf, m.klrsmconf.emplace());
        case t_dr:
            return open(v, Type::object, to, Kind::dr, m.dr.emplace());
        default:
            return open(v, Type::object, to, Kind::host, m.host);
        }
    }

    bool prom_value(Frame &f, const Scalar &v, Into &to)
    {
        PromNode &n = f.as<PromNode>();
        switch (f.field) {
        case n_name:
            return text(v, n.name.emplace());
        case n_props:
            return open(v, Type::object, to, Kind::prom_props, n.props);
        case n_more_props:
            return open(v, Type::object, to, Kind::text_props, n.devprops);
        default:
            return open(v, Type::array, to, Kind::prom_children, n.children, f.depth);
        }
    }

    bool di_value(Frame &f, const Scalar &v, Into &to)
    {
        DiNode &n = f.as<DiNode>();
        switch (f.field) {
        case n_name:
            return text(v, n.name);
        case n_props:
            return open(v, Type::object, to, Kind::prom_props, n.prom_props);
        case n_more_props:
            return open(v, Type::object, to, Kind::driver_props, n.props);
        default:
            return open(v, Type::array, to, Kind::di_children, n.children, f.depth);
        }
    }

    // The firmware encoding of one property value: a text, a cell, a list
    // of either, or {"bytes": HEX}.
    bool prop_value(Frame &f, const Scalar &v, Into &to)
    {
        Bytes &out = f.as<std::vector<Prop>>().emplace_back(std::string(f.key), Bytes{}).second;
        switch (v.type) {
        case Type::text:
            put_text(out, v.text);
            return true;
        case Type::integer: {
            uint32_t c = 0;
            if (!cell(v, c))
                return false;
            put_cell(out, c);
            return true;
        }
        case Type::array:
            to = Into{f.kind == Kind::driver_props ? Kind::driver_list : Kind::value_list, &out};
            return true;
        case Type::object:
            to = Into{Kind::bytes, &out};
            return true;
        default:
            return wrong_type({}, "a property value", v.type);
        }
    }

    bool child_value(Frame &f, const Scalar &v, Into &to)
    {
        if (f.depth + 1 > max_node_depth)
            return note(path({}), "nesting deeper than " + std::to_string(max_node_depth) +
                                      " levels (depth " + std::to_string(f.depth + 1) + ")");
        if (f.kind == Kind::prom_children)
            return v.type == Type::object
                       ? open(v, Type::object, to, Kind::prom_node,
                              f.as<std::vector<PromNode>>().emplace_back(), f.depth + 1)
                       : wrong_type({}, "object", v.type);
        return v.type == Type::object
                   ? open(v, Type::object, to, Kind::di_node,
                          f.as<std::vector<DiNode>>().emplace_back(), f.depth + 1)
                   : wrong_type({}, "object", v.type);
    }

    // The values of the smaller sections.
    bool other_value(Frame &f, const Scalar &v, Into &to)
    {
        switch (f.kind) {
        case Kind::bytes: {
            std::string hex;
            if (!text(v, hex))
                return false;
            // The value as a whole is at fault, so faults in the digits name it.
            std::string why = hex_bytes(hex, f.as<Bytes>());
            return why.empty() || note(container(), why);
        }
        case Kind::text_props:
            return text(v,
                        f.as<std::vector<TextProp>>().emplace_back(std::string(f.key), "").second);
        case Kind::devinfo:
            return devinfo_value(f, v, to);
        case Kind::ap_list:
            return open(v, Type::object, to, Kind::ap,
                        f.as<std::vector<AttachmentPoint>>().emplace_back());
        case Kind::ap: {
            AttachmentPoint &ap = f.as<AttachmentPoint>();
            std::string *texts[ap_texts] = {&ap.logical_id, &ap.physical_id, &ap.ap_class, &ap.info,
                                            &ap.type};
            int32_t *numbers[] = {&ap.receptacle, &ap.occupant, &ap.condition, &ap.busy,
                                  &ap.status_time};
            const auto field = static_cast<size_t>(f.field);
            return field < ap_texts ? text(v, *texts[field]) : int32(v, *numbers[field - ap_texts]);
        }
        case Kind::ap_error: {
            int32_t &error = f.as<Machine>().attachment_points_error;
            if (!int32(v, error))
                return false;
            return error != 0 || note(path({}), "must not be 0");
        }
        case Kind::pti_lines: {
            std::string &out = f.as<std::string>();
            if (v.type != Type::text)
                return wrong_type({}, "text", v.type);
            if (v.text.find('\n') != std::string_view::npos)
                return note(path({}), "line contains a newline");
            out.append(v.text);
            out += '\n';
            return true;
        }
        case Kind::pti_file:
            return index_file(v);
        case Kind::devices:
            return device(f, v);
        case Kind::framebuffers:
            return open(v, Type::object, to, Kind::framebuffer,
                        f.as<std::map<int32_t, Framebuffer>>()[f.field]);
        case Kind::framebuffer:
            return framebuffer_value(f, v);
        case Kind::kstats: {
            if (v.type != Type::object)
                return wrong_type({}, "object", v.type);
            KstatSet &ks = f.as<std::vector<KstatSet>>().emplace_back();
            ks.data.emplace();
            return open(v, Type::object, to, Kind::kstat, ks);
        }
        case Kind::kstat:
            return kstat_value(f, v, to);
        case Kind::kstat_data:
            return int32(v, f.as<std::vector<std::pair<std::string, int32_t>>>()
                                .emplace_back(std::string(f.key), 0)
                                .second);
        case Kind::klrsmconf: {
            Klrsmconf &k = f.as<Klrsmconf>();
            if (f.field == 0)
                return open(v, Type::array, to, Kind::controllers, k.controllers);
            if (f.field == 1)
                return int32(v, k.num_controllers.emplace());
            return open(v, Type::array, to, Kind::missing_symbols, k.missing_symbols);
        }
        case Kind::controllers: {
            auto &list = f.as<std::vector<std::optional<KlrsmController>>>();
            if (v.type == Type::null) {
                list.emplace_back(std::nullopt);
                return true;
            }
            if (v.type != Type::object)
                return wrong_type({}, "object or null", v.type);
            return open(v, Type::object, to, Kind::controller,
                        list.emplace_back(std::in_place).value());
        }
        case Kind::controller:
            return controller_value(f, v, to);
        case Kind::members:
            return open(v, Type::object, to, Kind::member,
                        f.as<std::vector<KlrsmMember>>().emplace_back());
        case Kind::member: {
            KlrsmMember &mb = f.as<KlrsmMember>();
            if (f.field == 1)
                return short_text(v, mb.name, 255);
            int64_t id = 0;
            if (!integer(v, {}, 0, 255, id))
                return false;
            mb.node_id = static_cast<uint8_t>(id);
            return true;
        }
        case Kind::missing_symbols: {
            std::string s;
            if (!text(v, s))
                return false;
            if (field_of(klrsm_entry_points, s) < 0)
                return note(path({}), "unknown entry point " + quote_text(s));
            f.as<std::vector<std::string>>().push_back(std::move(s));
            return true;
        }
        case Kind::dr:
            return dr_value(f, v, to);
        case Kind::drdaq:
        case Kind::dr_status: {
            DrStatus &st = f.kind == Kind::drdaq ? f.as<Dr>().drdaq : f.as<DrStatus>();
            if (f.field == 0)
                return int32(v, st.status);
            if (f.field == 1) {
                st.no_error_text = v.type == Type::null;
                return text_or_null(v, st.error);
            }
            return open(v, Type::array, to, Kind::ap_ids, f.as<Dr>().ap_ids);
        }
        case Kind::ap_ids:
            return text(v, f.as<std::vector<std::string>>().emplace_back());
        case Kind::dr_records:
            return open(v, Type::object, to, Kind::dr_record,
                        f.as<std::vector<DrRecord>>().emplace_back());
        case Kind::dr_record: {
            DrRecord &r = f.as<DrRecord>();
            if (f.field == 0)
                return int32(v, r.board);
            if (f.field == 1)
                return text(v, r.type);
            return open(v, Type::array, to, Kind::dr_texts, r);
        }
        case Kind::host:
            return host_value(f, v, to);
        case Kind::storages:
            return open(v, Type::object, to, Kind::storage,
                        f.as<std::vector<Storage>>().emplace_back());
        case Kind::storage: {
            Storage &st = f.as<Storage>();
            return text(v, f.field == 0 ? st.machine : st.platform);
        }
        case Kind::show_boards: {
            int64_t b = 0;
            if (!integer(v, {}, 0, max_board, b))
                return false;
            f.as<std::vector<int32_t>>().push_back(static_cast<int32_t>(b));
            return true;
        }
        case Kind::board_props:
            return open(v, Type::object, to, Kind::text_props,
                        f.as<std::map<int32_t, std::vector<TextProp>>>()[f.field]);
        default:
            return true;
        }
    }

    bool devinfo_value(Frame &f, const Scalar &v, Into &to)
    {
        Devinfo &d = f.as<Devinfo>();
        if (f.field == 0) {
            d.root = DiNode{};
            return open(v, Type::object, to, Kind::di_node, d.root);
        }
        // "fail" may stand beside "root": a failing firmware-property snapshot
        // still comes after a good device snapshot.
        std::string call;
        if (!text(v, call))
            return false;
        if (call == "di_init")
            d.fail = Devinfo::Fail::di_init;
        else if (call == "di_prom_init")
            d.fail = Devinfo::Fail::di_prom_init;
        else
            return note(path({}), "unknown call " + quote_text(call));
        return true;
    }

    // The file a {"file"} or {"dtb"} reference names, found from the
    // description's folder; name is the text as written, for messages.
    // False after a fault, which where names.
    bool named_file(const Scalar &v, const std::string &where, std::string &name, std::string &file)
    {
        if (v.type != Type::text)
            return note(where, std::string("expected text, got ") + type_name(v.type));
        name.assign(v.text);
        // A NUL would end the name the system sees.
        if (name.find('\0') != std::string::npos)
            return note(where, "file name contains a NUL byte: " + quote_text(name));
        file = files::resolve(base_dir, name);
        return true;
    }

    // The name a file goes by in the machine's list of input files: absolute
    // where the folder can be told.
    static std::string absolute_name(const std::string &file)
    {
        std::error_code ec;
        fs::path absolute = fs::absolute(file, ec);
        return ec ? file : absolute.string();
    }

    // {"file": PATH}: checked here, read only when the platform root is made.
    bool index_file(const Scalar &v)
    {
        const std::string where = path({});
        std::string name, file, err;
        if (!named_file(v, where, name, file))
            return false;
        if (!files::check(file, err))
            return note(where, "cannot read " + quote_text(name) + ": " + err);
        m.path_to_inst_file = absolute_name(file);
        m.input_files.push_back(*m.path_to_inst_file);
        return true;
    }

    // {"dtb": PATH}: the firmware tree of a blob, read and checked whole when
    // the root ends, for only then is it known that "dtb" stands alone.
    bool prom_blob_end()
    {
        const std::string where = key_path_text(container(), "dtb");
        std::string name, file, blob, err;
        if (!named_file(prom_dtb, where, name, file))
            return false;
        if (!files::read(file, blob, err))
            return note(where, "cannot read " + quote_text(name) + ": " + err);
        try {
            m.prom =
                dtb::read_blob(reinterpret_cast<const unsigned char *>(blob.data()), blob.size());
        } catch (const LoadError &e) {
            return note(where, quote_text(name) + ": " + e.what());
        }
        m.prom_blob = name;
        m.input_files.push_back(absolute_name(file));
        return true;
    }

    // A key of the firmware root, before any other check: "dtb" makes it a
    // blob, and a key before it an unknown one.
    bool prom_root_key(Frame &f, std::string_view k)
    {
        if (prom_first_key.empty())
            prom_first_key = k;
        if (k != "dtb")
            return faulted() || section_key(f, k);
        if (prom_first_key != "dtb") {
            if (prom_clean && fatal.empty())
                fault.clear();
            f.kind = Kind::skip;
            return fail(container(), "unknown key " + quote_text(prom_first_key));
        }
        f.kind = Kind::prom_blob;
        f.field = 0;
        return true;
    }

    bool device(Frame &f, const Scalar &v)
    {
        std::string d;
        if (!text(v, d))
            return false;
        // The host makes these as real directories under its root.
        if (d.empty() || d == "." || d == ".." || d.find('/') != std::string::npos ||
            d.find('\0') != std::string::npos)
            return note(path({}), "not a single path component: " + quote_text(d));
        if (d.size() > max_device_name)
            return note(path({}), "name longer than " + std::to_string(max_device_name) +
                                      " bytes: " + quote_text(d));
        f.as<std::vector<std::string>>().push_back(std::move(d));
        return true;
    }

    bool framebuffer_value(Frame &f, const Scalar &v)
    {
        Framebuffer &fb = f.as<Framebuffer>();
        if (f.field < fb_words) {
            uint32_t x = 0;
            if (!cell(v, x))
                return false;
            const size_t at = static_cast<size_t>(f.field) * 4;
            for (size_t i = 0; i < 4; ++i)
                fb.record[at + i] = static_cast<unsigned char>(x >> (24 - 8 * i));
            f.note = fb_keys[static_cast<size_t>(f.field)].data();
            return true;
        }
        if (f.field == fb_record) {
            std::string hex;
            if (!text(v, hex))
                return false;
            Bytes b;
            std::string why = hex_bytes(hex, b);
            if (!why.empty())
                return note(path({}), why);
            if (b.size() != fb.record.size())
                return note(path({}), "expected 256 bytes, got " + std::to_string(b.size()));
            std::copy(b.begin(), b.end(), fb.record.begin());
            return true;
        }
        return boolean(v, fb.ioctl_fails);
    }

    bool kstat_value(Frame &f, const Scalar &v, Into &to)
    {
        KstatSet &ks = f.as<KstatSet>();
        switch (f.field) {
        case 0:
            return short_text(v, ks.module, kstat_name_max);
        case 1:
            return int32(v, ks.instance);
        case 2:
            return short_text(v, ks.name, kstat_name_max);
        case 3:
            return short_text(v, ks.ks_class, kstat_name_max);
        case 4:
            return int32(v, ks.type);
        case 5:
            return boolean(v, ks.read_fails);
        default:
            if (v.type == Type::null) {
                ks.data.reset();
                return true;
            }
            if (v.type != Type::object)
                return wrong_type({}, "object or null", v.type);
            return open(v, Type::object, to, Kind::kstat_data, ks.data.emplace());
        }
    }

    bool controller_value(Frame &f, const Scalar &v, Into &to)
    {
        KlrsmController &c = f.as<KlrsmController>();
        if (f.field == 0)
            return int32(v, c.controller_id);
        if (f.field == 2)
            return open(v, Type::array, to, Kind::members, c.members);
        if (v.type == Type::integer && !v.negative) {
            c.config_value = v.u;
            return true;
        }
        if (v.type == Type::integer)
            return note(path({}), "integer " + std::to_string(v.i) + " out of range");
        return wrong_type({}, "integer", v.type);
    }

    bool dr_value(Frame &f, const Scalar &v, Into &to)
    {
        Dr &d = f.as<Dr>();
        switch (f.field) {
        case 0:
            return open(v, Type::object, to, Kind::drdaq, d);
        case 1:
            return open(v, Type::array, to, Kind::dr_records, d.records);
        case 2:
            return open(v, Type::object, to, Kind::dr_status, d.drGetData);
        case 3:
            return open(v, Type::object, to, Kind::text_props, d.mem_unconfigure);
        default:
            return text(v, d.mem_unconfigure_error);
        }
    }

    bool host_value(Frame &f, const Scalar &v, Into &to)
    {
        HostSettings &h = f.as<HostSettings>();
        switch (f.field) {
        case 0:
            return text_or_null(v, h.total_memory);
        case 1:
            return open(v, Type::array, to, Kind::storages, h.storage);
        case 2:
            return boolean(v, h.velmor);
        case 3:
            return open(v, Type::array, to, Kind::show_boards, h.show_boards.emplace());
        default:
            return open(v, Type::object, to, Kind::board_props, h.board_props);
        }
    }

    // ---- the end of a container ---------------------------------------------------

    bool section_end(Frame &f)
    {
        switch (f.kind) {
        case Kind::top:
            return f.has(t_prom) || missing_key("prom");
        case Kind::prom_node:
            return prom_node_end(f) || go_on();
        case Kind::prom_blob:
            return prom_blob_end() || go_on();
        case Kind::di_node:
            return f.has(n_name) || missing_key("name");
        case Kind::value_list:
        case Kind::driver_list:
            return value_list_end(f) || go_on();
        case Kind::bytes:
            return f.has(0) || missing_key("bytes");
        case Kind::ap_error:
            return f.has(0) || missing_key("error");
        case Kind::pti_file:
            return f.has(0) || missing_key("file");
        case Kind::framebuffer:
            if (f.has(fb_record) && f.note != nullptr)
                return fail(container(), std::string("\"record\" and \"") + f.note + "\" together");
            return true;
        case Kind::dr_texts:
            return dr_texts_end(f) || go_on();
        default:
            return true;
        }
    }

    bool prom_node_end(Frame &f)
    {
        const PromNode &n = f.as<PromNode>();
        if (!n.name)
            return true;
        // "name" is the node's first firmware property; a second one in
        // "props" would shadow or be shadowed depending on the reader.
        for (const Prop &pr : n.props)
            if (pr.first == "name")
                return note(key_path_text(key_path_text(container(), "props"), "name"),
                            "conflicts with the node's \"name\"");
        // The host makes slot(N) nodes below the root for the boards; a
        // firmware node of the root that looks like one would break the shape
        // of the tree that the plug-in's board passes rely on.
        if (f.depth == 1 && n.name->rfind("slot(", 0) == 0)
            return note(key_path_text(container(), "name"),
                        quote_text(*n.name) + " collides with the host's own slot nodes");
        return true;
    }

    // A property's array: cells or texts as its first element says, or, for
    // a driver property, 64-bit words when every element is a "0x" text.
    bool value_list_end(Frame &f)
    {
        Bytes &out = f.as<Bytes>();
        const auto first = values.begin() + static_cast<std::ptrdiff_t>(f.values_from);
        const size_t n = static_cast<size_t>(values.end() - first);
        if (n == 0)
            return true;
        auto at = [](size_t i) { return At{static_cast<long>(i)}; };
        if (f.kind == Kind::driver_list && std::all_of(first, values.end(), [](const Scalar &e) {
                return e.type == Type::text;
            })) {
            auto word = [](const Scalar &e) { return e.text.substr(0, 2) == "0x"; };
            const auto words = static_cast<size_t>(std::count_if(first, values.end(), word));
            if (words == n) {
                for (size_t i = 0; i < n; ++i) {
                    std::string why = put_word(out, first[static_cast<std::ptrdiff_t>(i)].text);
                    if (!why.empty())
                        return note(path(at(i)), why);
                }
                return true;
            }
            if (words != 0)
                return note(container(), "mixes \"0x\" words and other texts");
        }
        const bool cells = first->type == Type::integer;
        if (!cells && first->type != Type::text)
            return wrong_type(at(0), "integer or text", first->type);
        for (size_t i = 0; i < n; ++i) {
            const Scalar &e = first[static_cast<std::ptrdiff_t>(i)];
            if (cells) {
                uint32_t c = 0;
                if (!cell(e, c, at(i)))
                    return false;
                put_cell(out, c);
            } else {
                if (e.type != Type::text)
                    return wrong_type(at(i), "text", e.type);
                put_text(out, e.text);
            }
        }
        return true;
    }

    bool dr_texts_end(Frame &f)
    {
        DrRecord &r = f.as<DrRecord>();
        const size_t n = values.size() - f.values_from;
        if (n != r.texts.size())
            return note(container(), "expected " + std::to_string(r.texts.size()) +
                                         " entries, got " + std::to_string(n));
        for (size_t i = 0; i < n; ++i)
            if (!text_or_null(values[f.values_from + i], r.texts[i], At{static_cast<long>(i)}))
                return false;
        return true;
    }
};

// ---- the events ---------------------------------------------------------------------

Reader::Reader(Machine &m, const std::string &source, const std::string &base_dir, Mode mode)
    : s_(std::make_unique<State>(m, base_dir, mode))
{
    m.source = source;
    // Without a "devinfo" section the snapshot is a root node alone.
    m.devinfo.root.name.assign(1, '/');
}

Reader::~Reader() = default;

bool Reader::key(std::string_view k)
{
    State &s = *s_;
    Frame &f = s.frames.back();
    // A repeated key would let a typo change the domain silently.
    bool repeated = false;
    if (f.key_count < few_keys) {
        for (size_t i = f.keys_from; i < s.keys.size() && !repeated; ++i)
            repeated = s.keys[i] == k;
        s.keys.push_back(k);
        if (s.keys.size() - f.keys_from == few_keys)
            f.many_keys = std::make_unique<std::unordered_set<std::string_view>>(
                s.keys.begin() + static_cast<std::ptrdiff_t>(f.keys_from), s.keys.end());
    } else {
        repeated = !f.many_keys->insert(k).second;
    }
    if (repeated)
        return s.stop(s.container(), "duplicate key " + quote_text(k));
    ++f.key_count;
    f.key = k;
    if (f.kind == Kind::prom_node && f.depth == 0 && s.frames.size() == 2)
        return s.prom_root_key(f, k);
    return s.faulted() || s.section_key(f, k);
}

bool Reader::scalar(const Scalar &v)
{
    State &s = *s_;
    if (s.frames.empty())
        return s.wrong_type({}, "object", v.type) || s.go_on();
    Frame &f = s.frames.back();
    Into unused;
    bool go = s.faulted() || s.section_value(f, v, unused);
    if (!f.object)
        ++f.index;
    return go;
}

bool Reader::begin(bool object)
{
    State &s = *s_;
    if (s.frames.size() >= static_cast<size_t>(max_json_depth))
        return s.stop(s.path({}), "nesting deeper than " + std::to_string(max_json_depth) +
                                      " levels (depth " + std::to_string(s.frames.size() + 1) + ")");
    const Scalar v = Scalar::of(object ? Type::object : Type::array);
    Into to;
    bool go = true;
    Frame next;
    if (s.frames.empty()) {
        if (object)
            to = Into{Kind::top, &s.m};
        else
            go = s.wrong_type({}, "object", v.type) || s.go_on();
    } else {
        const Frame &f = s.frames.back();
        next.place_key = f.key;
        next.place_index = f.index;
        if (!s.faulted())
            go = s.section_value(s.frames.back(), v, to);
    }
    if (to.kind == Kind::prom_node && s.frames.size() == 1)
        s.prom_clean = s.fault.empty();
    next.object = object;
    next.kind = to.kind;
    next.target = to.target;
    next.depth = to.depth;
    next.keys_from = s.keys.size();
    next.values_from = s.values.size();
    s.frames.push_back(std::move(next));
    return go;
}

bool Reader::end()
{
    State &s = *s_;
    bool go = s.faulted() || s.section_end(s.frames.back());
    Frame &f = s.frames.back();
    s.keys.resize(f.keys_from);
    s.values.resize(f.values_from);
    s.frames.pop_back();
    if (!s.frames.empty() && !s.frames.back().object)
        ++s.frames.back().index;
    return go;
}

bool Reader::huge_integer(std::string_view digits)
{
    // Integers beyond 64 bits are no key's; calling them a fraction would mislead.
    State &s = *s_;
    std::string shown(digits.substr(0, max_quoted));
    if (digits.size() > max_quoted)
        shown += "...";
    return s.stop(s.path({}), "integer " + shown + " out of range");
}

std::string Reader::refusal() const
{
    return !s_->fatal.empty() ? s_->fatal : s_->fault;
}

}  // namespace mvsim::reader
