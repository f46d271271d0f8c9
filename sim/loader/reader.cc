// SPDX-License-Identifier: MIT
// The reader: the sections of a machine description, read as the parser
// hands over the values.  Every container opens a frame that knows which part
// of the Machine it fills, so the Machine is made in the same pass that reads
// the text, and each section is checked whole before anything runs.
//
// A key of a fixed set is looked up in its kind's table when it comes; the
// value that follows, a plain one or a container that opens, goes to the
// handler of the frame's kind with that key, and the handler takes the part
// of the Machine the frame fills.  A value list (a property's array) is held
// until it ends, because what its elements mean depends on all of them.
// Another form of a section is another kind: its keys in a table, its values
// in its handler and its last checks in section_end.
//
// Here: the frames' paths and faults, the keys, the top level, the files a
// description names, and the parser's events.  The firmware and
// device-information trees are read in reader_trees.cc, the other sections
// in reader_sections.cc.
#include <algorithm>
#include <filesystem>
#include <variant>

#include "files.h"
#include "machine_dtb.h"
#include "messages.h"
#include "reader_state.h"

namespace mvsim::reader {

namespace {

namespace fs = std::filesystem;
using json::index_path_text;
using json::key_path_text;
using json::max_quoted;
using json::quote_text;

// Small objects are searched for a repeated key in place; a large one keeps
// a set of its keys.
constexpr size_t few_keys = 16;
// Instance numbers of frame buffers.
constexpr int max_instance = 999;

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

// Where a fault is, for its message: "top level", or the key path.  A deep
// path gives way to "..." in its middle, so that the message stays one short
// line and still shows where the path begins and where it ends, each part
// whole keys and indexes.
std::string where_text(std::string path)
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

std::string line(const std::string &where, const std::string &what)
{
    return where_text(where) + ": " + what;
}

// The name a file goes by in the machine's list of input files: absolute
// where the folder can be told.
std::string absolute_name(const std::string &file)
{
    std::error_code ec;
    fs::path absolute = fs::absolute(file, ec);
    return ec ? file : absolute.string();
}

}  // namespace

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

using State = Reader::State;

State::State(Machine &machine, const std::string &base, Mode md)
    : m(machine), base_dir(base), mode(md)
{
    frames.reserve(max_node_depth + 8);
}

// ---- key paths, spelled out for a message only -------------------------------------

std::string State::container() const
{
    std::string path;
    for (size_t i = 1; i < frames.size(); ++i)
        path = frames[i - 1].object ? key_path_text(path, frames[i].place_key)
                                    : index_path_text(path, frames[i].place_index);
    return path;
}

std::string State::path(At at) const
{
    if (frames.empty())
        return "";
    const Frame &f = frames.back();
    if (at.index >= 0)
        return index_path_text(container(), static_cast<size_t>(at.index));
    return f.object ? key_path_text(container(), f.key) : index_path_text(container(), f.index);
}

// ---- faults -----------------------------------------------------------------------

bool State::note(const std::string &where, const std::string &what)
{
    if (fault.empty())
        fault = line(where, what);
    return false;
}

bool State::fail(const std::string &where, const std::string &what)
{
    note(where, what);
    return go_on();
}

bool State::stop(const std::string &where, const std::string &what)
{
    if (fatal.empty())
        fatal = line(where, what);
    return false;
}

bool State::wrong_type(At at, const char *expected, Type got)
{
    return note(path(at), std::string("expected ") + expected + ", got " + type_name(got));
}

bool State::out_of_range(At at, const std::string &integer)
{
    return note(path(at), "integer " + integer + " out of range");
}

bool State::missing_key(std::string_view k)
{
    return fail(key_path_text(container(), k), "required key missing");
}

// ---- keys -------------------------------------------------------------------------

template <size_t N> bool State::fixed_key(Frame &f, const Keys<N> &table, std::string_view k)
{
    f.field = field_of(table, k);
    if (f.field < 0)
        return fail(container(), "unknown key " + quote_text(k));
    f.seen |= 1u << f.field;
    return true;
}

bool State::section_key(Frame &f, std::string_view k)
{
    switch (f.kind()) {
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
        f.field = decimal_key(k, max_instance);
        return f.field >= 0 || fail(key_path_text(container(), k),
                                    "not an instance number 0.." + std::to_string(max_instance));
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

// A key of the firmware root, before any other check: "dtb" makes it a blob,
// and a key before it an unknown one.
bool State::prom_root_key(Frame &f, std::string_view k)
{
    if (prom_first_key.empty())
        prom_first_key = k;
    if (k != "dtb")
        return faulted() || section_key(f, k);
    if (prom_first_key != "dtb") {
        if (prom_clean && fatal.empty())
            fault.clear();
        f.target = Fill<Kind::skip>{};
        return fail(container(), "unknown key " + quote_text(prom_first_key));
    }
    f.target = Fill<Kind::prom_blob>{std::get<Fill<Kind::prom_node>>(f.target).to};
    f.field = static_cast<int>(BlobField::dtb);
    return true;
}

// ---- values -----------------------------------------------------------------------

bool State::section_value(Frame &f, const Scalar &v, Into &to)
{
    return std::visit([&](auto fill) { return value(fill, f, v, to); }, f.target) || go_on();
}

bool State::value(Fill<Kind::top> fill, Frame &f, const Scalar &v, Into &to)
{
    Machine &m = *fill.to;
    const bool object = v.type == Type::object;
    switch (f.at<TopField>()) {
    case TopField::format: {
        int64_t n = 0;
        if (!integer(v, {}, INT64_MIN, INT64_MAX, n))
            return false;
        if (n != 1)
            return note(path({}), "unsupported format " + std::to_string(n));
        m.format = 1;
        return true;
    }
    case TopField::sysinfo_platform:
        return text(v, m.sysinfo_platform.emplace());
    case TopField::prom:
        return open<Kind::prom_node>(v, to, m.prom);
    case TopField::attachment_points:
        if (object)
            return open<Kind::ap_error>(v, to, m.attachment_points_error);
        if (v.type == Type::array)
            return open<Kind::ap_list>(v, to, m.attachment_points.emplace());
        return wrong_type({}, "array or {\"error\": N}", v.type);
    case TopField::devinfo:
        return open<Kind::devinfo>(v, to, m.devinfo);
    case TopField::path_to_inst:
        // A text or lines give the file's text; {"file": PATH} names it.
        if (v.type == Type::text) {
            m.path_to_inst.emplace(v.text);
            return true;
        }
        if (object)
            return open<Kind::pti_file>(v, to, m.path_to_inst_file);
        if (v.type == Type::array)
            return open<Kind::pti_lines>(v, to, m.path_to_inst.emplace());
        return wrong_type({}, "array, text or {\"file\": PATH}", v.type);
    case TopField::devices:
        return open<Kind::devices>(v, to, m.devices);
    case TopField::framebuffers:
        return open<Kind::framebuffers>(v, to, m.framebuffers);
    // A Machine with a fault is dropped whole, so a section may be made
    // before its type is checked.
    case TopField::kstats:
        return open<Kind::kstats>(v, to, m.kstats.emplace());
    case TopField::klrsmconf:
        return open<Kind::klrsmconf>(v, to, m.klrsmconf.emplace());
    case TopField::dr:
        return open<Kind::dr>(v, to, m.dr.emplace());
    case TopField::host:
        return open<Kind::host>(v, to, m.host);
    }
    return true;
}

// ---- the end of a container ----------------------------------------------------------

bool State::section_end(Frame &f)
{
    const bool ok = std::visit(
        [&](auto fill) {
            constexpr Kind kind = decltype(fill)::kind;
            if constexpr (kind == Kind::top)
                return f.has(TopField::prom) || missing_key("prom");
            else if constexpr (kind == Kind::prom_node)
                return prom_node_end(f, *fill.to);
            else if constexpr (kind == Kind::prom_blob)
                return prom_blob_end();
            else if constexpr (kind == Kind::di_node)
                return f.has(NodeField::name) || missing_key("name");
            else if constexpr (kind == Kind::value_list || kind == Kind::driver_list)
                return value_list_end(f, *fill.to);
            else if constexpr (kind == Kind::bytes)
                return f.has(OnlyField::only) || missing_key("bytes");
            else if constexpr (kind == Kind::ap_error)
                return f.has(OnlyField::only) || missing_key("error");
            else if constexpr (kind == Kind::pti_file)
                return f.has(OnlyField::only) || missing_key("file");
            else if constexpr (kind == Kind::framebuffer)
                return !(f.has(FbField::record) && f.note != nullptr) ||
                       fail(container(), std::string("\"record\" and \"") + f.note + "\" together");
            else if constexpr (kind == Kind::dr_texts)
                return dr_texts_end(f, *fill.to);
            else
                return true;
        },
        f.target);
    return ok || go_on();
}

// ---- the files a description names ----------------------------------------------------

// The file a {"file"} or {"dtb"} reference names, found from the
// description's folder; name is the text as written, for messages.  False
// after a fault, which where names.
bool State::named_file(const Scalar &v, const std::string &where, std::string &name,
                       std::string &file)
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

// {"file": PATH}: checked here, read only when the platform root is made.
bool State::index_file(std::optional<std::string> &to, const Scalar &v)
{
    const std::string where = path({});
    std::string name, file, err;
    if (!named_file(v, where, name, file))
        return false;
    if (!files::check(file, err))
        return note(where, "cannot read " + quote_text(name) + ": " + err);
    to = absolute_name(file);
    m.input_files.push_back(*to);
    return true;
}

// {"dtb": PATH}: the firmware tree of a blob, read and checked whole when the
// root ends, for only then is it known that "dtb" stands alone.
bool State::prom_blob_end()
{
    const std::string where = key_path_text(container(), "dtb");
    std::string name, file, blob, err;
    if (!named_file(prom_dtb, where, name, file))
        return false;
    if (!files::read(file, blob, err))
        return note(where, "cannot read " + quote_text(name) + ": " + err);
    try {
        m.prom = dtb::read_blob(reinterpret_cast<const unsigned char *>(blob.data()), blob.size());
    } catch (const LoadError &e) {
        return note(where, quote_text(name) + ": " + e.what());
    }
    m.prom_blob = name;
    m.input_files.push_back(absolute_name(file));
    return true;
}

// ---- the events -------------------------------------------------------------------------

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
    if (f.kind() == Kind::prom_node && f.depth == 0 && s.frames.size() == 2)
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
                                      " levels (depth " + std::to_string(s.frames.size() + 1) +
                                      ")");
    const Scalar v = Scalar::of(object ? Type::object : Type::array);
    Into to;
    bool go = true;
    Frame next;
    if (s.frames.empty()) {
        if (object)
            to.target = Fill<Kind::top>{&s.m};
        else
            go = s.wrong_type({}, "object", v.type) || s.go_on();
    } else {
        const Frame &f = s.frames.back();
        next.place_key = f.key;
        next.place_index = f.index;
        if (!s.faulted())
            go = s.section_value(s.frames.back(), v, to);
    }
    if (std::holds_alternative<Fill<Kind::prom_node>>(to.target) && s.frames.size() == 1)
        s.prom_clean = s.fault.empty();
    next.object = object;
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
