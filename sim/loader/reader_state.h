/* SPDX-License-Identifier: MIT */
// Internal to the reader (reader.cc, reader_trees.cc, reader_sections.cc):
// what each kind of container fills, the frames of the open containers, the
// fixed keys of each kind, and the reader's state.
//
// A frame's kind says what its keys or elements are, and its target is the
// part of the Machine it fills, typed by the kind: a target is a Fill<K> that
// points at a Fills<K>::type, so that a kind opened on the wrong part of the
// Machine, or a handler that takes the wrong part, does not compile.
#ifndef MVSIM_LOADER_READER_STATE_H
#define MVSIM_LOADER_READER_STATE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "machine.h"
#include "reader.h"

namespace mvsim::reader {

using Type = Scalar::Type;

// Firmware and device-information trees deeper than this are refused.
inline constexpr int max_node_depth = 64;
// Names and classes of statistics live in fixed 31-byte fields.
inline constexpr size_t kstat_name_max = 30;
// Boards are numbered from 0 to this.
inline constexpr int max_board = 31;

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
inline constexpr size_t kind_count = static_cast<size_t>(Kind::board_props) + 1;

// What a kind of container fills (type), and whether it is an object or an
// array (container).
template <Kind K> struct Fills;
// Nothing: a container that no section reads.
struct Nothing {};

#define MVSIM_FILLS(kind, what, ...)                                                               \
    template <> struct Fills<Kind::kind> {                                                         \
        using type = __VA_ARGS__;                                                                  \
        static constexpr Type container = Type::what;                                              \
    }
MVSIM_FILLS(skip, null, Nothing);
MVSIM_FILLS(top, object, Machine);
MVSIM_FILLS(prom_node, object, PromNode);
MVSIM_FILLS(prom_blob, object, PromNode);
MVSIM_FILLS(prom_props, object, std::vector<Prop>);
MVSIM_FILLS(driver_props, object, std::vector<Prop>);
MVSIM_FILLS(value_list, array, Bytes);
MVSIM_FILLS(driver_list, array, Bytes);
MVSIM_FILLS(bytes, object, Bytes);
MVSIM_FILLS(text_props, object, std::vector<TextProp>);
MVSIM_FILLS(prom_children, array, std::vector<PromNode>);
MVSIM_FILLS(di_node, object, DiNode);
MVSIM_FILLS(di_children, array, std::vector<DiNode>);
MVSIM_FILLS(devinfo, object, Devinfo);
MVSIM_FILLS(ap_list, array, std::vector<AttachmentPoint>);
MVSIM_FILLS(ap, object, AttachmentPoint);
MVSIM_FILLS(ap_error, object, int32_t);
MVSIM_FILLS(pti_lines, array, std::string);
MVSIM_FILLS(pti_file, object, std::optional<std::string>);
MVSIM_FILLS(devices, array, std::vector<std::string>);
MVSIM_FILLS(framebuffers, object, std::map<int32_t, Framebuffer>);
MVSIM_FILLS(framebuffer, object, Framebuffer);
MVSIM_FILLS(kstats, array, std::vector<KstatSet>);
MVSIM_FILLS(kstat, object, KstatSet);
MVSIM_FILLS(kstat_data, object, std::vector<std::pair<std::string, int32_t>>);
MVSIM_FILLS(klrsmconf, object, Klrsmconf);
MVSIM_FILLS(controllers, array, std::vector<std::optional<KlrsmController>>);
MVSIM_FILLS(controller, object, KlrsmController);
MVSIM_FILLS(members, array, std::vector<KlrsmMember>);
MVSIM_FILLS(member, object, KlrsmMember);
MVSIM_FILLS(missing_symbols, array, std::vector<std::string>);
MVSIM_FILLS(dr, object, Dr);
MVSIM_FILLS(drdaq, object, Dr);  // its status, and the list it hands out
MVSIM_FILLS(dr_status, object, DrStatus);
MVSIM_FILLS(ap_ids, array, std::vector<std::string>);
MVSIM_FILLS(dr_records, array, std::vector<DrRecord>);
MVSIM_FILLS(dr_record, object, DrRecord);
MVSIM_FILLS(dr_texts, array, DrRecord);
MVSIM_FILLS(host, object, HostSettings);
MVSIM_FILLS(storages, array, std::vector<Storage>);
MVSIM_FILLS(storage, object, Storage);
MVSIM_FILLS(show_boards, array, std::vector<int32_t>);
MVSIM_FILLS(board_props, object, std::map<int32_t, std::vector<TextProp>>);
#undef MVSIM_FILLS

// The part of the Machine a frame of kind K fills.
template <Kind K> struct Fill {
    static constexpr Kind kind = K;
    using type = typename Fills<K>::type;
    type *to = nullptr;
};

// A frame's target: one alternative a kind, in the order of Kind, so that
// the alternative held is the frame's kind.
template <size_t... I> auto fill_of(std::index_sequence<I...>) -> std::variant<Fill<Kind(I)>...>;
using Target = decltype(fill_of(std::make_index_sequence<kind_count>{}));

// ---- the fixed keys of each kind of object -------------------------------------

// A kind's fixed keys, each at the place of its field in the kind's
// enumeration; a frame notes the fields met, one bit each.
template <size_t N> using Keys = std::array<std::string_view, N>;

enum class TopField : int8_t {
    format,
    sysinfo_platform,
    prom,
    attachment_points,
    devinfo,
    path_to_inst,
    devices,
    framebuffers,
    kstats,
    klrsmconf,
    dr,
    host
};
inline constexpr Keys<12> top_keys = {"format",  "sysinfo_platform", "prom",    "attachment_points",
                                      "devinfo", "path_to_inst",     "devices", "framebuffers",
                                      "kstats",  "klrsmconf",        "dr",      "host"};
// A firmware node and a device-information node: a name, two lists of
// properties, and the children.
enum class NodeField : int8_t { name, props, more_props, children };
inline constexpr Keys<4> prom_keys = {"name", "props", "devprops", "children"};
inline constexpr Keys<4> di_keys = {"name", "prom_props", "props", "children"};
enum class BlobField : int8_t { dtb };
inline constexpr Keys<1> prom_blob_keys = {"dtb"};
enum class DevinfoField : int8_t { root, fail };
inline constexpr Keys<2> devinfo_keys = {"root", "fail"};
// The texts first, then the numbers.
enum class ApField : int8_t {
    logical_id,
    physical_id,
    ap_class,
    info,
    type,
    receptacle,
    occupant,
    condition,
    busy,
    status_time
};
inline constexpr Keys<10> ap_keys = {"logical_id", "physical_id", "class",    "info",
                                     "type",       "receptacle",  "occupant", "condition",
                                     "busy",       "status_time"};
inline constexpr size_t ap_texts = static_cast<size_t>(ApField::receptacle);
// The objects of one key: {"bytes": HEX}, {"error": N}, {"file": PATH}.
enum class OnlyField : int8_t { only };
inline constexpr Keys<1> bytes_keys = {"bytes"};
inline constexpr Keys<1> error_keys = {"error"};
inline constexpr Keys<1> file_keys = {"file"};
// The four words of the record first, then the record whole.
enum class FbField : int8_t { strapping, fbc_version, dac_id, ram_id, record, ioctl_fails };
inline constexpr Keys<6> fb_keys = {"strapping", "fbc_version", "dac_id",
                                    "ram_id",    "record",      "ioctl_fails"};
inline constexpr int fb_words = static_cast<int>(FbField::record);
enum class KstatField : int8_t { module, instance, name, ks_class, type, read_fails, data };
inline constexpr Keys<7> kstat_keys = {"module", "instance",   "name", "class",
                                       "type",   "read_fails", "data"};
enum class KlrsmField : int8_t { controllers, num_controllers, missing_symbols };
inline constexpr Keys<3> klrsm_keys = {"controllers", "num_controllers", "missing_symbols"};
inline constexpr Keys<3> klrsm_entry_points = {"klrsm_get_num_controllers", "klrsm_get_config",
                                               "klrsm_free_config"};
enum class ControllerField : int8_t { controller_id, config_value, members };
inline constexpr Keys<3> controller_keys = {"controller_id", "config_value", "members"};
enum class MemberField : int8_t { node_id, name };
inline constexpr Keys<2> member_keys = {"node_id", "name"};
enum class DrField : int8_t { drdaq, records, drGetData, mem_unconfigure, mem_unconfigure_error };
inline constexpr Keys<5> dr_keys = {"drdaq", "records", "drGetData", "mem_unconfigure",
                                    "mem_unconfigure_error"};
// A status of the library's calls; drdaq's also hands out a list.
enum class StatusField : int8_t { status, error, ap_ids };
inline constexpr Keys<3> drdaq_keys = {"status", "error", "ap_ids"};
inline constexpr Keys<2> dr_status_keys = {"status", "error"};
enum class RecordField : int8_t { board, type, texts };
inline constexpr Keys<3> dr_record_keys = {"board", "type", "texts"};
enum class HostField : int8_t { total_memory, storage, velmor, show_boards, board_props };
inline constexpr Keys<5> host_keys = {"total_memory", "storage", "velmor", "show_boards",
                                      "board_props"};
enum class StorageField : int8_t { machine, platform };
inline constexpr Keys<2> storage_keys = {"machine", "platform"};

// Each table holds one key a field of its enumeration, the last one last.
template <typename E, size_t N> constexpr bool one_key_a_field(const Keys<N> &, E last)
{
    return N == static_cast<size_t>(last) + 1;
}
static_assert(one_key_a_field(top_keys, TopField::host));
static_assert(one_key_a_field(prom_keys, NodeField::children));
static_assert(one_key_a_field(di_keys, NodeField::children));
static_assert(one_key_a_field(prom_blob_keys, BlobField::dtb));
static_assert(one_key_a_field(devinfo_keys, DevinfoField::fail));
static_assert(one_key_a_field(ap_keys, ApField::status_time));
static_assert(one_key_a_field(bytes_keys, OnlyField::only));
static_assert(one_key_a_field(error_keys, OnlyField::only));
static_assert(one_key_a_field(file_keys, OnlyField::only));
static_assert(one_key_a_field(fb_keys, FbField::ioctl_fails));
static_assert(one_key_a_field(kstat_keys, KstatField::data));
static_assert(one_key_a_field(klrsm_keys, KlrsmField::missing_symbols));
static_assert(one_key_a_field(controller_keys, ControllerField::members));
static_assert(one_key_a_field(member_keys, MemberField::name));
static_assert(one_key_a_field(dr_keys, DrField::mem_unconfigure_error));
static_assert(one_key_a_field(drdaq_keys, StatusField::ap_ids));
static_assert(one_key_a_field(dr_status_keys, StatusField::error));
static_assert(one_key_a_field(dr_record_keys, RecordField::texts));
static_assert(one_key_a_field(host_keys, HostField::board_props));
static_assert(one_key_a_field(storage_keys, StorageField::platform));

// The word for a type in a message ("expected integer, got text").
const char *type_name(Type t);
// Bytes from hexadecimal digits (either case); the fault, empty when none.
std::string hex_bytes(std::string_view hex, Bytes &out);

template <size_t N> int field_of(const Keys<N> &keys, std::string_view k)
{
    for (size_t i = 0; i < N; ++i)
        if (keys[i] == k)
            return static_cast<int>(i);
    return -1;
}

// ---- frames ---------------------------------------------------------------------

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
    Target target;               // the kind, and the part of the Machine it fills
    int field = -1;              // the fixed key being read, or a number key's value
    int depth = 0;               // nodes and their children: the depth in the tree
    uint32_t seen = 0;           // fixed keys met, one bit each
    const char *note = nullptr;  // framebuffer: the last word key met
    size_t values_from = 0;      // value lists: where their elements start in State::values

    Kind kind() const { return static_cast<Kind>(target.index()); }
    // The fixed key being read, as the field of the kind's enumeration E.
    template <typename E> E at() const { return static_cast<E>(field); }
    template <typename E> bool has(E f) const { return (seen >> static_cast<int>(f) & 1u) != 0; }
};

// Where a container that opens goes.
struct Into {
    Target target;
    int depth = 0;
};

// The place of a value in a message: the one that comes, or an element of
// the container that ends.
struct At {
    long index = -1;
};

// ---- the state ------------------------------------------------------------------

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

    State(Machine &machine, const std::string &base, Mode md);

    // Key paths, spelled out for a message only.
    std::string container() const;
    std::string path(At at) const;

    // Faults.
    bool faulted() const { return !fault.empty() || !fatal.empty(); }
    // Whether reading goes on after a fault of a section: the checked parser
    // reads on for a later fatal fault, the fast one stops.
    bool go_on() const { return mode == Mode::checked; }
    // Notes the first fault of a section; false.
    bool note(const std::string &where, const std::string &what);
    // note, then whether reading goes on.
    bool fail(const std::string &where, const std::string &what);
    // A fault that refuses the description at once; false.
    bool stop(const std::string &where, const std::string &what);
    bool wrong_type(At at, const char *expected, Type got);
    bool out_of_range(At at, const std::string &integer);
    bool missing_key(std::string_view k);

    // Typed values: true when the value is taken.
    bool integer(const Scalar &v, At at, int64_t lo, int64_t hi, int64_t &out)
    {
        if (v.type != Type::integer)
            return wrong_type(at, "integer", v.type);
        if (!v.negative) {
            if (hi < 0 || v.u > static_cast<uint64_t>(hi))
                return out_of_range(at, std::to_string(v.u));
            out = static_cast<int64_t>(v.u);
            return true;
        }
        if (v.i < lo || v.i > hi)
            return out_of_range(at, std::to_string(v.i));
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
    // A container of kind K's type (object or array) opens into kind K,
    // filling target.
    template <Kind K>
    bool open(const Scalar &v, Into &to, typename Fills<K>::type &target, int depth = 0)
    {
        constexpr Type want = Fills<K>::container;
        if (v.type != want)
            return wrong_type({}, want == Type::object ? "object" : "array", v.type);
        to.target.template emplace<static_cast<size_t>(K)>(Fill<K>{&target});
        to.depth = depth;
        return true;
    }

    // Keys (reader.cc).
    template <size_t N> bool fixed_key(Frame &f, const Keys<N> &table, std::string_view k);
    bool section_key(Frame &f, std::string_view k);
    bool prom_root_key(Frame &f, std::string_view k);

    // Values: a plain one, or a container that opens (of type object or
    // array) and goes where to says; true when reading goes on.  Each kind's
    // handler takes the part of the Machine its frame fills.
    bool section_value(Frame &f, const Scalar &v, Into &to);
    // The firmware and device-information trees (reader_trees.cc).
    bool value(Fill<Kind::skip>, Frame &, const Scalar &, Into &) { return true; }
    bool value(Fill<Kind::top> fill, Frame &f, const Scalar &v, Into &to);
    bool value(Fill<Kind::prom_node> fill, Frame &f, const Scalar &v, Into &to);
    bool value(Fill<Kind::prom_blob>, Frame &, const Scalar &v, Into &)
    {
        prom_dtb = v;
        return true;
    }
    bool value(Fill<Kind::di_node> fill, Frame &f, const Scalar &v, Into &to);
    bool value(Fill<Kind::prom_props> fill, Frame &f, const Scalar &v, Into &to);
    bool value(Fill<Kind::driver_props> fill, Frame &f, const Scalar &v, Into &to);
    bool value(Fill<Kind::value_list>, Frame &, const Scalar &v, Into &) { return held(v); }
    bool value(Fill<Kind::driver_list>, Frame &, const Scalar &v, Into &) { return held(v); }
    bool value(Fill<Kind::bytes> fill, Frame &f, const Scalar &v, Into &to);
    bool value(Fill<Kind::text_props> fill, Frame &f, const Scalar &v, Into &to);
    bool value(Fill<Kind::prom_children> fill, Frame &f, const Scalar &v, Into &to);
    bool value(Fill<Kind::di_children> fill, Frame &f, const Scalar &v, Into &to);
    bool value(Fill<Kind::devinfo> fill, Frame &f, const Scalar &v, Into &to);
    // The other sections (reader_sections.cc).
    bool value(Fill<Kind::ap_list> fill, Frame &f, const Scalar &v, Into &to);
    bool value(Fill<Kind::ap> fill, Frame &f, const Scalar &v, Into &to);
    bool value(Fill<Kind::ap_error> fill, Frame &f, const Scalar &v, Into &to);
    bool value(Fill<Kind::pti_lines> fill, Frame &f, const Scalar &v, Into &to);
    bool value(Fill<Kind::pti_file> fill, Frame &f, const Scalar &v, Into &to);
    bool value(Fill<Kind::devices> fill, Frame &f, const Scalar &v, Into &to);
    bool value(Fill<Kind::framebuffers> fill, Frame &f, const Scalar &v, Into &to);
    bool value(Fill<Kind::framebuffer> fill, Frame &f, const Scalar &v, Into &to);
    bool value(Fill<Kind::kstats> fill, Frame &f, const Scalar &v, Into &to);
    bool value(Fill<Kind::kstat> fill, Frame &f, const Scalar &v, Into &to);
    bool value(Fill<Kind::kstat_data> fill, Frame &f, const Scalar &v, Into &to);
    bool value(Fill<Kind::klrsmconf> fill, Frame &f, const Scalar &v, Into &to);
    bool value(Fill<Kind::controllers> fill, Frame &f, const Scalar &v, Into &to);
    bool value(Fill<Kind::controller> fill, Frame &f, const Scalar &v, Into &to);
    bool value(Fill<Kind::members> fill, Frame &f, const Scalar &v, Into &to);
    bool value(Fill<Kind::member> fill, Frame &f, const Scalar &v, Into &to);
    bool value(Fill<Kind::missing_symbols> fill, Frame &f, const Scalar &v, Into &to);
    bool value(Fill<Kind::dr> fill, Frame &f, const Scalar &v, Into &to);
    bool value(Fill<Kind::drdaq> fill, Frame &f, const Scalar &v, Into &to);
    bool value(Fill<Kind::dr_status> fill, Frame &f, const Scalar &v, Into &to);
    bool value(Fill<Kind::ap_ids> fill, Frame &f, const Scalar &v, Into &to);
    bool value(Fill<Kind::dr_records> fill, Frame &f, const Scalar &v, Into &to);
    bool value(Fill<Kind::dr_record> fill, Frame &f, const Scalar &v, Into &to);
    bool value(Fill<Kind::dr_texts>, Frame &, const Scalar &v, Into &) { return held(v); }
    bool value(Fill<Kind::host> fill, Frame &f, const Scalar &v, Into &to);
    bool value(Fill<Kind::storages> fill, Frame &f, const Scalar &v, Into &to);
    bool value(Fill<Kind::storage> fill, Frame &f, const Scalar &v, Into &to);
    bool value(Fill<Kind::show_boards> fill, Frame &f, const Scalar &v, Into &to);
    bool value(Fill<Kind::board_props> fill, Frame &f, const Scalar &v, Into &to);
    // An element of a value list, held until the list ends.
    bool held(const Scalar &v)
    {
        values.push_back(v);
        return true;
    }
    // A status of the library's calls, drdaq's or drGetData's.
    bool status_value(DrStatus &st, Frame &f, const Scalar &v);

    // The end of a container: a section's last checks; true when reading
    // goes on.
    bool section_end(Frame &f);
    bool prom_node_end(Frame &f, const PromNode &n);
    bool prom_blob_end();
    bool value_list_end(Frame &f, Bytes &out);
    bool dr_texts_end(Frame &f, DrRecord &r);

    // Files a description names.
    bool named_file(const Scalar &v, const std::string &where, std::string &name,
                    std::string &file);
    bool index_file(std::optional<std::string> &to, const Scalar &v);
};

}  // namespace mvsim::reader

#endif
