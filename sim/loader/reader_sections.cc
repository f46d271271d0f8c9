// SPDX-License-Identifier: MIT
// The reader's smaller sections: attachment points, the path-to-instance
// file, device folders, frame buffers, statistics, the interconnect, the Tcl
// domain ("dr") and the host's settings.
#include <algorithm>
#include <cstdint>
#include <iterator>

#include "messages.h"
#include "reader_state.h"

namespace mvsim::reader {

namespace {

using json::quote_text;

// The longest name a folder of the host's file system may have.
constexpr size_t max_device_name = 255;
// A member of an interconnect controller: a node id of one byte, and a name
// of at most this many bytes.
constexpr size_t max_member_name = 255;

}  // namespace

using State = Reader::State;

// ---- attachment points -----------------------------------------------------------------

bool State::value(Fill<Kind::ap_list> fill, Frame &, const Scalar &v, Into &to)
{
    // The new entry is appended before open looks at the type, and the frame then points straight
    // into the vector. That pointer holds because the next element, which may move the entries,
    // comes only after this object has ended.
    return open<Kind::ap>(v, to, fill.to->emplace_back());
}

bool State::value(Fill<Kind::ap> fill, Frame &f, const Scalar &v, Into &)
{
    AttachmentPoint &ap = *fill.to;
    // Both tables follow the order of ApField, since the field number is the index: "busy" is
    // field 8, so it goes to numbers[8 - 5], which is ap.busy.
    std::string *const texts[ap_texts] = {&ap.logical_id, &ap.physical_id, &ap.ap_class, &ap.info,
                                          &ap.type};
    int32_t *const numbers[] = {&ap.receptacle, &ap.occupant, &ap.condition, &ap.busy,
                                &ap.status_time};
    // Catches a key added without a target, but not two targets in the wrong order.
    static_assert(std::size(texts) + std::size(numbers) == ap_keys.size());
    const auto field = static_cast<size_t>(f.field);
    return field < ap_texts ? text(v, *texts[field]) : int32(v, *numbers[field - ap_texts]);
}

// {"error": N}: the list call fails with N.
bool State::value(Fill<Kind::ap_error> fill, Frame &, const Scalar &v, Into &)
{
    int32_t &error = *fill.to;
    if (!int32(v, error))
        return false;
    // The number is already stored when 0 is refused; note returns false, so one expression
    // records the fault and rejects the value.
    return error != 0 || note(path({}), "must not be 0");
}

// ---- the path-to-instance file and the device folders ----------------------------------------

bool State::value(Fill<Kind::pti_lines> fill, Frame &, const Scalar &v, Into &)
{
    std::string &out = *fill.to;
    // The type is checked here rather than by text(), which assigns to its output and would wipe
    // out the lines gathered so far.
    if (v.type != Type::text)
        return wrong_type({}, "text", v.type);
    // A newline inside an element would turn one line into two.
    if (v.text.find('\n') != std::string_view::npos)
        return note(path({}), "line contains a newline");
    out.append(v.text);
    // Each line gets its own ending, so ["a", "b"] becomes "a\nb\n" and an empty text becomes a
    // blank line.
    out += '\n';
    return true;
}

bool State::value(Fill<Kind::pti_file> fill, Frame &, const Scalar &v, Into &)
{
    return index_file(*fill.to, v);
}

bool State::value(Fill<Kind::devices> fill, Frame &, const Scalar &v, Into &)
{
    // Read into a local first, so that a refused name never enters the list.
    std::string d;
    if (!text(v, d))
        return false;
    // The host makes these as real directories under its root.
    if (d.empty() || d == "." || d == ".." || d.find('/') != std::string::npos ||
        d.find('\0') != std::string::npos)
        return note(path({}), "not a single path component: " + quote_text(d));
    // Counted in bytes, not characters: 255 pass, 256 are refused.
    if (d.size() > max_device_name)
        return note(path({}), "name longer than " + std::to_string(max_device_name) +
                                  " bytes: " + quote_text(d));
    fill.to->push_back(std::move(d));
    return true;
}

// ---- frame buffers ---------------------------------------------------------------------------

bool State::value(Fill<Kind::framebuffers> fill, Frame &f, const Scalar &v, Into &to)
{
    // The key is the instance number.
    return open<Kind::framebuffer>(v, to, (*fill.to)[f.field]);
}

bool State::value(Fill<Kind::framebuffer> fill, Frame &f, const Scalar &v, Into &)
{
    Framebuffer &fb = *fill.to;
    if (f.field < fb_words) {
        uint32_t x = 0;
        if (!cell(v, x))
            return false;
        // The word keys come first in FbField, so the field number gives the word's place in the
        // record: fbc_version is field 1 and fills bytes 4 to 7.
        const size_t at = static_cast<size_t>(f.field) * 4;
        // Most significant byte first, whatever the byte order of the host: 0x01020304 is stored
        // as 01 02 03 04. As cell also takes negative numbers down to INT32_MIN, -1 is stored as
        // four bytes of ff.
        for (size_t i = 0; i < 4; ++i)
            fb.record[at + i] = static_cast<unsigned char>(x >> (24 - 8 * i));
        // Kept as a bare pointer, which works because fb_keys is made of string literals: they end
        // in a NUL and outlive the frame.
        f.note = fb_keys[static_cast<size_t>(f.field)].data();
        return true;
    }
    if (f.at<FbField>() == FbField::record) {
        std::string hex;
        if (!text(v, hex))
            return false;
        Bytes b;
        std::string why = hex_bytes(hex, b);
        if (!why.empty())
            return note(path({}), why);
        // The length must match exactly before the copy below, which writes as many bytes as b
        // holds and knows no bound of the record.
        if (b.size() != fb.record.size())
            return note(path({}), "expected " + std::to_string(fb.record.size()) + " bytes, got " +
                                      std::to_string(b.size()));
        std::copy(b.begin(), b.end(), fb.record.begin());
        return true;
    }
    return boolean(v, fb.ioctl_fails);
}

// ---- statistics ------------------------------------------------------------------------------

bool State::value(Fill<Kind::kstats> fill, Frame &, const Scalar &v, Into &to)
{
    // Checked ahead of open, which would check it too, so that no set is appended for an element
    // of another type.
    if (v.type != Type::object)
        return wrong_type({}, "object", v.type);
    KstatSet &ks = fill.to->emplace_back();
    // A set starts with data that is present but empty. Leaving out "data" therefore means no
    // entries, while an explicit null, handled in the kstat handler, means no data at all.
    ks.data.emplace();
    return open<Kind::kstat>(v, to, ks);
}

bool State::value(Fill<Kind::kstat> fill, Frame &f, const Scalar &v, Into &to)
{
    KstatSet &ks = *fill.to;
    switch (f.at<KstatField>()) {
    case KstatField::module:
        return short_text(v, ks.module, kstat_name_max);
    case KstatField::instance:
        return int32(v, ks.instance);
    case KstatField::name:
        return short_text(v, ks.name, kstat_name_max);
    case KstatField::ks_class:
        return short_text(v, ks.ks_class, kstat_name_max);
    case KstatField::type:
        return int32(v, ks.type);
    case KstatField::read_fails:
        return boolean(v, ks.read_fails);
    case KstatField::data:
        if (v.type == Type::null) {
            ks.data.reset();
            return true;
        }
        if (v.type != Type::object)
            return wrong_type({}, "object or null", v.type);
        // Replaces the empty list made when the set was opened; the new frame points inside the
        // optional.
        return open<Kind::kstat_data>(v, to, ks.data.emplace());
    }
    return true;
}

bool State::value(Fill<Kind::kstat_data> fill, Frame &f, const Scalar &v, Into &)
{
    // The keys are free names here, so each becomes an entry in file order. The key is copied
    // because its view need not outlive the container; the 0 is a placeholder that int32
    // overwrites.
    return int32(v, fill.to->emplace_back(std::string(f.key), 0).second);
}

// ---- the interconnect ------------------------------------------------------------------------

bool State::value(Fill<Kind::klrsmconf> fill, Frame &f, const Scalar &v, Into &to)
{
    Klrsmconf &k = *fill.to;
    switch (f.at<KlrsmField>()) {
    case KlrsmField::controllers:
        return open<Kind::controllers>(v, to, k.controllers);
    case KlrsmField::num_controllers:
        // Filling the optional records that a count was given, even when it is 0.
        return int32(v, k.num_controllers.emplace());
    case KlrsmField::missing_symbols:
        return open<Kind::missing_symbols>(v, to, k.missing_symbols);
    }
    return true;
}

bool State::value(Fill<Kind::controllers> fill, Frame &, const Scalar &v, Into &to)
{
    auto &list = *fill.to;
    if (v.type == Type::null) {
        // A null keeps its place in the list as an empty entry, so the controllers after it keep
        // their index.
        list.emplace_back(std::nullopt);
        return true;
    }
    if (v.type != Type::object)
        return wrong_type({}, "object or null", v.type);
    // std::in_place makes an entry that holds a controller; without it the optional would be empty
    // and value() would throw.
    return open<Kind::controller>(v, to, list.emplace_back(std::in_place).value());
}

bool State::value(Fill<Kind::controller> fill, Frame &f, const Scalar &v, Into &to)
{
    KlrsmController &c = *fill.to;
    switch (f.at<ControllerField>()) {
    case ControllerField::controller_id:
        return int32(v, c.controller_id);
    case ControllerField::members:
        return open<Kind::members>(v, to, c.members);
    case ControllerField::config_value:
        // Handled below the switch, because integer() works in int64_t and would have to refuse
        // values above INT64_MAX.
        break;
    }
    // Any unsigned 64-bit value.
    if (v.type == Type::integer && !v.negative) {
        c.config_value = v.u;
        return true;
    }
    // Only integers written with a minus sign get here, so the value to report is in v.i, and the
    // fault is one of range, not of type.
    if (v.type == Type::integer)
        return out_of_range({}, std::to_string(v.i));
    return wrong_type({}, "integer", v.type);
}

bool State::value(Fill<Kind::members> fill, Frame &, const Scalar &v, Into &to)
{
    return open<Kind::member>(v, to, fill.to->emplace_back());
}

bool State::value(Fill<Kind::member> fill, Frame &f, const Scalar &v, Into &)
{
    KlrsmMember &mb = *fill.to;
    if (f.at<MemberField>() == MemberField::name)
        return short_text(v, mb.name, max_member_name);
    int64_t id = 0;
    // The range is checked before the cast, so 255 is kept and 256 is refused instead of wrapping
    // to 0.
    if (!integer(v, {}, 0, UINT8_MAX, id))
        return false;
    mb.node_id = static_cast<uint8_t>(id);
    return true;
}

bool State::value(Fill<Kind::missing_symbols> fill, Frame &, const Scalar &v, Into &)
{
    std::string s;
    if (!text(v, s))
        return false;
    // field_of serves as a plain lookup here: the match is exact, and -1 means that the name is
    // not in the table.
    if (field_of(klrsm_entry_points, s) < 0)
        return note(path({}), "unknown entry point " + quote_text(s));
    fill.to->push_back(std::move(s));
    return true;
}

// ---- the Tcl domain --------------------------------------------------------------------------

bool State::value(Fill<Kind::dr> fill, Frame &f, const Scalar &v, Into &to)
{
    Dr &d = *fill.to;
    switch (f.at<DrField>()) {
    case DrField::drdaq:
        // Opens on the whole Dr, not on d.drdaq, because the "ap_ids" list in the same object is
        // stored beside the status.
        return open<Kind::drdaq>(v, to, d);
    case DrField::records:
        return open<Kind::dr_records>(v, to, d.records);
    case DrField::drGetData:
        return open<Kind::dr_status>(v, to, d.drGetData);
    case DrField::mem_unconfigure:
        return open<Kind::text_props>(v, to, d.mem_unconfigure);
    case DrField::mem_unconfigure_error:
        return text(v, d.mem_unconfigure_error);
    }
    return true;
}

bool State::status_value(DrStatus &st, Frame &f, const Scalar &v)
{
    // Serves two kinds of object, which works because "status" and "error" have the same places in
    // drdaq_keys and dr_status_keys.
    if (f.at<StatusField>() == StatusField::status)
        return int32(v, st.status);
    // text_or_null turns null into an empty optional, which by itself does not tell that null was
    // written; this flag does.
    st.no_error_text = v.type == Type::null;
    return text_or_null(v, st.error);
}

bool State::value(Fill<Kind::drdaq> fill, Frame &f, const Scalar &v, Into &to)
{
    Dr &d = *fill.to;
    // Must come before status_value, which takes any field other than status for the error text.
    if (f.at<StatusField>() == StatusField::ap_ids)
        return open<Kind::ap_ids>(v, to, d.ap_ids);
    return status_value(d.drdaq, f, v);
}

bool State::value(Fill<Kind::dr_status> fill, Frame &f, const Scalar &v, Into &)
{
    return status_value(*fill.to, f, v);
}

bool State::value(Fill<Kind::ap_ids> fill, Frame &, const Scalar &v, Into &)
{
    return text(v, fill.to->emplace_back());
}

bool State::value(Fill<Kind::dr_records> fill, Frame &, const Scalar &v, Into &to)
{
    return open<Kind::dr_record>(v, to, fill.to->emplace_back());
}

bool State::value(Fill<Kind::dr_record> fill, Frame &f, const Scalar &v, Into &to)
{
    DrRecord &r = *fill.to;
    switch (f.at<RecordField>()) {
    case RecordField::board:
        return int32(v, r.board);
    case RecordField::type:
        return text(v, r.type);
    case RecordField::texts:
        // The elements are only held while the array is open; dr_texts_end needs the record to
        // check and store them.
        return open<Kind::dr_texts>(v, to, r);
    }
    return true;
}

bool State::dr_texts_end(Frame &f, DrRecord &r)
{
    // State::values is shared by the open lists, and this one owns the tail from values_from: with
    // 7 values held and a start of 4, it has 3.
    const size_t n = values.size() - f.values_from;
    // The record has a fixed number of texts, so another count is refused before the loop indexes
    // by it. The fault names the array, as no single element is wrong.
    if (n != r.texts.size())
        return note(container(), "expected " + std::to_string(r.texts.size()) + " entries, got " +
                                     std::to_string(n));
    // The element's index is passed along because no value is being read any more, and a message
    // could not otherwise say which one is wrong.
    for (size_t i = 0; i < n; ++i)
        if (!text_or_null(values[f.values_from + i], r.texts[i], At{static_cast<long>(i)}))
            return false;
    return true;
}

// ---- the host's settings ---------------------------------------------------------------------

bool State::value(Fill<Kind::host> fill, Frame &f, const Scalar &v, Into &to)
{
    HostSettings &h = *fill.to;
    switch (f.at<HostField>()) {
    case HostField::total_memory:
        return text_or_null(v, h.total_memory);
    case HostField::storage:
        return open<Kind::storages>(v, to, h.storage);
    case HostField::velmor:
        return boolean(v, h.velmor);
    case HostField::show_boards:
        // An empty array still fills the optional, so it differs from a key left out.
        return open<Kind::show_boards>(v, to, h.show_boards.emplace());
    case HostField::board_props:
        return open<Kind::board_props>(v, to, h.board_props);
    }
    return true;
}

bool State::value(Fill<Kind::storages> fill, Frame &, const Scalar &v, Into &to)
{
    return open<Kind::storage>(v, to, fill.to->emplace_back());
}

bool State::value(Fill<Kind::storage> fill, Frame &f, const Scalar &v, Into &)
{
    Storage &st = *fill.to;
    return text(v, f.at<StorageField>() == StorageField::machine ? st.machine : st.platform);
}

bool State::value(Fill<Kind::show_boards> fill, Frame &, const Scalar &v, Into &)
{
    int64_t b = 0;
    // Boards 0 to 31 pass, so the cast below loses nothing; a number given twice is kept twice.
    if (!integer(v, {}, 0, max_board, b))
        return false;
    fill.to->push_back(static_cast<int32_t>(b));
    return true;
}

bool State::value(Fill<Kind::board_props> fill, Frame &f, const Scalar &v, Into &to)
{
    // The key is the board number.
    return open<Kind::text_props>(v, to, (*fill.to)[f.field]);
}

}  // namespace mvsim::reader
