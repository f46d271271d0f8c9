// The sections of a machine description: each is read in file order and
// checked whole, so that a broken description never reaches a stand-in.
#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>

#include "machine_dtb.h"
#include "machine_files.h"
#include "machine_json.h"

namespace mvsim {

namespace {

using namespace json;
namespace fs = std::filesystem;

// Firmware and device-information trees deeper than this are refused; the
// node readers recurse once per level.
constexpr int max_node_depth = 64;

// Appends v as four bytes, the most significant first, whatever the byte order of the host:
// 0x12345678 becomes 12 34 56 78.
void put_cell(Bytes &out, uint32_t v)
{
    // The shift is signed because the loop ends when it drops below 0 (24, 16, 8, 0, then -8); an
    // unsigned one would wrap and never end.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<unsigned char>(v >> shift));
}

// The closing NUL is part of the value, so texts put one after another stay apart, and an empty
// text still gives one byte.
void put_text(Bytes &out, const std::string &s)
{
    out.insert(out.end(), s.begin(), s.end());
    out.push_back(0);
}

// Reads one 32-bit cell, which may be written signed or unsigned: the cast wraps modulo 2^32, so
// -1 and 4294967295 both give 0xffffffff. 4294967296 is out of range.
uint32_t cell_value(const Json &v, const Path &path)
{
    return static_cast<uint32_t>(integer(v, path, INT32_MIN, UINT32_MAX));
}

// Reads {"bytes": "0a1F"} as the bytes 0a 1f. The caller has made sure that v is an object; any
// other key is refused, and so is an empty object.
Bytes bytes_object(const Json &v, const Path &path)
{
    // Optional, to tell a missing "bytes" from an empty text, which is a good value of no bytes.
    std::optional<Bytes> out;
    for (auto it = v.begin(); it != v.end(); ++it) {
        if (it.key() != "bytes")
            unknown_key(path, it.key());
        // The value as a whole is at fault, so faults in the digits name it.
        out = hex_bytes(text(it.value(), key_path(path, "bytes")), path);
    }
    if (!out)
        missing_key(path, "bytes");
    return *out;
}

// The firmware encoding of one property value.
Bytes prom_value(const Json &v, const Path &path)
{
    // The JSON type picks the encoding: a text gets its closing NUL, an integer is one cell, an
    // array is a run of either kind, and an object spells out raw bytes.
    Bytes out;
    if (v.is_string()) {
        put_text(out, v.get_ref<const std::string &>());
    } else if (v.is_number_integer()) {
        put_cell(out, cell_value(v, path));
    } else if (v.is_array()) {
        // An empty array gives a property without any bytes. It must return here, for front() may
        // not be called on an empty array.
        if (v.empty())
            return out;
        // The first element settles the kind for the whole array; a later one of the other kind is
        // refused under its own index. So [1, "a"] fails at [1] with "expected integer, got text".
        const bool cells = v.front().is_number_integer();
        if (!cells && !v.front().is_string())
            wrong_type(index_path(path, 0), "integer or text", v.front());
        for (size_t i = 0; i < v.size(); ++i) {
            const Path p = index_path(path, i);
            if (cells)
                put_cell(out, cell_value(v[i], p));
            else
                put_text(out, text(v[i], p));
        }
    } else if (v.is_object()) {
        out = bytes_object(v, path);
    } else {
        // Booleans, null and numbers with a fraction or an exponent end here.
        wrong_type(path, "a property value", v);
    }
    return out;
}

// "0x8000_1E00_0003_8000": one 64-bit big-endian word.  Underscores only
// group the digits and may stand anywhere after the prefix.
void put_word(Bytes &out, const std::string &s, const Path &path)
{
    // Gathers the digits in w, four bits each, and appends the eight bytes only when the whole
    // text has passed.
    uint64_t w = 0;
    int digits = 0;
    // Starts behind the "0x", which driver_value has found at the front of every text it hands
    // over.
    for (size_t i = 2; i < s.size(); ++i) {
        char c = s[i];
        if (c == '_')
            continue;
        int d = -1;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        if (d < 0)
            fail(path, "non-hex digit in " + quote_text(s));
        // Leading zeros count as digits too. Sixteen digits fill the 64 bits exactly; a
        // seventeenth would push the first one out of w.
        if (++digits > 16)
            fail(path, "more than 16 hex digits");
        w = (w << 4) | static_cast<uint64_t>(d);
    }
    // Reached by "0x" alone and by "0x__", which hold nothing but the prefix and separators.
    if (digits == 0)
        fail(path, "no hex digits");
    // Always eight bytes, however few digits were written: "0x1_F" gives seven zero bytes and then
    // 1f.
    for (int shift = 56; shift >= 0; shift -= 8)
        out.push_back(static_cast<unsigned char>(w >> shift));
}

// A driver property: as a firmware value, or a list of 64-bit words given
// as "0x..." texts.
Bytes driver_value(const Json &v, const Path &path)
{
    // Word lists are looked for only in non-empty arrays made of texts alone. That check also has
    // to come first because is_word below takes each element as a string without asking.
    if (v.is_array() && !v.empty() &&
        std::all_of(v.begin(), v.end(), [](const Json &e) { return e.is_string(); })) {
        // Only a lower-case "0x" at the very start marks a word; "0X10" counts as an ordinary
        // text.
        auto is_word = [](const Json &e) {
            return e.get_ref<const std::string &>().rfind("0x", 0) == 0;
        };
        size_t words = static_cast<size_t>(std::count_if(v.begin(), v.end(), is_word));
        // Every text has the prefix, so the list is one of words; a fault in a word is reported
        // under its index.
        if (words == v.size()) {
            Bytes out;
            for (size_t i = 0; i < v.size(); ++i)
                put_word(out, v[i].get_ref<const std::string &>(), index_path(path, i));
            return out;
        }
        // With some words and some plain texts, neither encoding would fit the whole list, so it
        // is refused rather than guessed at.
        if (words != 0)
            fail(path, "mixes \"0x\" words and other texts");
    }
    // Everything else is encoded as in the firmware. A lone "0x10" outside an array also comes
    // here and stays a text of five bytes, its NUL included.
    return prom_value(v, path);
}

// Reads an object as a list of properties in file order. The value argument is the encoder,
// prom_value or driver_value; the path it is given is a temporary that lives only for the call, so
// it may use the path for messages but must not keep it. Names need no check for duplicates, since
// the JSON parser refuses equal keys.
template <typename F> std::vector<Prop> props(const Json &v, const Path &path, F value)
{
    object(v, path);
    std::vector<Prop> out;
    for (auto it = v.begin(); it != v.end(); ++it)
        out.emplace_back(it.key(), value(it.value(), key_path(path, it.key())));
    return out;
}

// The counterpart of props for values that stay text: nothing is encoded and no NUL is added, and
// a value of another type is refused under its key.
std::vector<TextProp> text_props(const Json &v, const Path &path)
{
    object(v, path);
    std::vector<TextProp> out;
    for (auto it = v.begin(); it != v.end(); ++it)
        out.emplace_back(it.key(), text(it.value(), key_path(path, it.key())));
    return out;
}

// The root is at depth 0, so depth 64 still passes and 65 fails. Each level of nodes takes two
// JSON levels, the object and its "children" array, so this limit is met well before
// max_json_depth.
void depth_check(const Path &path, int depth)
{
    if (depth > max_node_depth)
        fail(path, "nesting deeper than " + std::to_string(max_node_depth) + " levels");
}

// The host makes slot(N) nodes below the root for the boards; a firmware
// node of the root that looks like one would break the shape of the tree
// that the plug-in's board passes rely on.
void not_a_slot_name(const PromNode &n, const Path &path)
{
    // Tests for the prefix only, so "slot(3)" and "slot(x" are both refused. A node without a name
    // passes.
    if (n.name && n.name->rfind("slot(", 0) == 0)
        fail(key_path(path, "name"),
             quote_text(*n.name) + " collides with the host's own slot nodes");
}

// Fills n in place and calls itself for the children. All keys are optional here, the name too,
// and they may come in any order, which is why the clash between "name" and "props" is looked for
// only after the loop.
void prom_node(const Json &v, const Path &path, int depth, PromNode &n)
{
    depth_check(path, depth);
    object(v, path);
    for (auto it = v.begin(); it != v.end(); ++it) {
        const std::string &k = it.key();
        const Path p = key_path(path, k);
        if (k == "name") {
            n.name = text(it.value(), p);
        } else if (k == "props") {
            n.props = props(it.value(), p, prom_value);
        } else if (k == "devprops") {
            n.devprops = text_props(it.value(), p);
        } else if (k == "children") {
            const Json &a = array(it.value(), p);
            // Sized once before any child is read: each child is then built where it stays, and
            // the references handed down remain valid, since the vector does not grow during the
            // recursion.
            n.children.resize(a.size());
            for (size_t i = 0; i < a.size(); ++i) {
                prom_node(a[i], index_path(p, i), depth + 1, n.children[i]);
                // Depth 0 is the root, so only its direct children are checked; deeper nodes may
                // use such names. The check follows the reading because the child's name is not
                // known before.
                if (depth == 0)
                    not_a_slot_name(n.children[i], index_path(p, i));
            }
        } else {
            unknown_key(path, k);
        }
    }
    // "name" is the node's first firmware property; a second one in "props"
    // would shadow or be shadowed depending on the reader.
    if (n.name)
        for (const Prop &pr : n.props)
            if (pr.first == "name")
                fail(key_path(key_path(path, "props"), "name"),
                     "conflicts with the node's \"name\"");
}

// Works like prom_node, but a name is required at every level and "props" accepts lists of 64-bit
// words as well.
void di_node(const Json &v, const Path &path, int depth, DiNode &n)
{
    depth_check(path, depth);
    object(v, path);
    // Records that the key was there, so that an empty name counts as given.
    bool named = false;
    for (auto it = v.begin(); it != v.end(); ++it) {
        const std::string &k = it.key();
        const Path p = key_path(path, k);
        if (k == "name") {
            n.name = text(it.value(), p);
            named = true;
        } else if (k == "prom_props") {
            n.prom_props = props(it.value(), p, prom_value);
        } else if (k == "props") {
            // The two property lists differ in their encoder: ["0x10"] under "props" is one word
            // of eight bytes, while under "prom_props" it is a text of five bytes.
            n.props = props(it.value(), p, driver_value);
        } else if (k == "children") {
            const Json &a = array(it.value(), p);
            n.children.resize(a.size());
            for (size_t i = 0; i < a.size(); ++i)
                di_node(a[i], index_path(p, i), depth + 1, n.children[i]);
        } else {
            unknown_key(path, k);
        }
    }
    if (!named)
        missing_key(path, "name");
}

Devinfo devinfo(const Json &v, const Path &path)
{
    Devinfo d;
    // Stands when the description has no "root": a tree of a single node without properties.
    d.root.name = "/";
    object(v, path);
    // "fail" may stand beside "root": a failing firmware-property snapshot
    // still comes after a good device snapshot.
    for (auto it = v.begin(); it != v.end(); ++it) {
        const Path p = key_path(path, it.key());
        if (it.key() == "root") {
            // Drops the default node whole, so nothing of it is left in the root that is read;
            // di_node then insists on a name.
            d.root = DiNode{};
            di_node(it.value(), p, 0, d.root);
        } else if (it.key() == "fail") {
            std::string f = text(it.value(), p);
            if (f == "di_init")
                d.fail = Devinfo::Fail::di_init;
            else if (f == "di_prom_init")
                d.fail = Devinfo::Fail::di_prom_init;
            else
                fail(p, "unknown call " + quote_text(f));
        } else {
            unknown_key(path, it.key());
        }
    }
    return d;
}

// Every key is optional, and a field without its key keeps what AttachmentPoint starts with. The
// numeric fields take any int32; whether a value has a meaning is not checked here.
AttachmentPoint attachment_point(const Json &v, const Path &path)
{
    AttachmentPoint ap;
    object(v, path);
    for (auto it = v.begin(); it != v.end(); ++it) {
        const std::string &k = it.key();
        const Path p = key_path(path, k);
        const Json &x = it.value();
        if (k == "logical_id")
            ap.logical_id = text(x, p);
        else if (k == "physical_id")
            ap.physical_id = text(x, p);
        else if (k == "class")
            ap.ap_class = text(x, p);
        else if (k == "info")
            ap.info = text(x, p);
        else if (k == "type")
            ap.type = text(x, p);
        else if (k == "receptacle")
            ap.receptacle = int32(x, p);
        else if (k == "occupant")
            ap.occupant = int32(x, p);
        else if (k == "condition")
            ap.condition = int32(x, p);
        else if (k == "busy")
            ap.busy = int32(x, p);
        else if (k == "status_time")
            ap.status_time = int32(x, p);
        else
            unknown_key(path, k);
    }
    return ap;
}

// Takes either the list of points or {"error": N}. The error form sets only the error number and
// leaves the list as it was.
void attachment_points(const Json &v, const Path &path, Machine &m)
{
    if (v.is_object()) {
        // Needed for the empty object, over which the loop never runs: {} is neither a list nor an
        // error and is refused below.
        bool have = false;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (it.key() != "error")
                unknown_key(path, it.key());
            const Path p = key_path(path, "error");
            m.attachment_points_error = int32(it.value(), p);
            if (m.attachment_points_error == 0)
                fail(p, "must not be 0");
            have = true;
        }
        if (!have)
            missing_key(path, "error");
        return;
    }
    if (!v.is_array())
        wrong_type(path, "array or {\"error\": N}", v);
    // Gathered aside and moved into the machine only once every point has been read.
    std::vector<AttachmentPoint> aps;
    for (size_t i = 0; i < v.size(); ++i)
        aps.push_back(attachment_point(v[i], index_path(path, i)));
    m.attachment_points = std::move(aps);
}

// The file a {"file"} or {"dtb"} reference names, found from the
// description's folder; name is the text as written, for messages.
std::string named_file(const Json &v, const Path &path, const std::string &base_dir,
                       std::string &name)
{
    // Set before any check, so that the caller can quote the name as written; the return value is
    // the resolved file to open.
    name = text(v, path);
    // A NUL would end the name the system sees.
    if (name.find('\0') != std::string::npos)
        fail(path, "file name contains a NUL byte: " + quote_text(name));
    return files::resolve(base_dir, name);
}

// The name a file goes by in the machine's list of input files: absolute
// where the folder can be told.
std::string absolute_name(const std::string &file)
{
    // With an error code the call does not throw on a file system error; the name is then used as
    // it stands.
    std::error_code ec;
    fs::path absolute = fs::absolute(file, ec);
    return ec ? file : absolute.string();
}

// {"dtb": PATH}: the firmware tree of a blob, read and checked whole here.
bool prom_blob(Machine &m, const Json &v, const Path &path, const std::string &base_dir)
{
    // False means that the value is no blob reference and nothing was touched, so the caller reads
    // it as a node. A value that is no object goes that way too, and prom_node words the fault.
    if (!v.is_object() || !v.contains("dtb"))
        return false;
    // Once "dtb" is there, the value is a reference and nothing else: {"dtb": "a", "name": "b"}
    // fails on "name" instead of being taken for a node.
    for (auto it = v.begin(); it != v.end(); ++it)
        if (it.key() != "dtb")
            unknown_key(path, it.key());
    const Path p = key_path(path, "dtb");
    std::string name, blob, err;
    // The const operator[] requires that the key exists, which contains() has established above.
    const std::string file = named_file(v["dtb"], p, base_dir, name);
    if (!files::read(file, blob, err))
        fail(p, "cannot read " + quote_text(name) + ": " + err);
    // The blob reader knows neither the key path nor the file name, so its fault is thrown again
    // with both in front.
    try {
        m.prom = dtb::read_blob(reinterpret_cast<const unsigned char *>(blob.data()), blob.size());
    } catch (const LoadError &e) {
        fail(p, quote_text(name) + ": " + e.what());
    }
    // The name is kept as written here, while the list of input files gets the absolute one.
    m.prom_blob = name;
    m.input_files.push_back(absolute_name(file));
    return true;
}

// A text or lines give the file's text; {"file": PATH} is checked here and
// read only when the platform root is made.
void path_to_inst(Machine &m, const Json &v, const Path &path, const std::string &base_dir)
{
    if (v.is_string()) {
        // A single text is taken as it is, newlines included; nothing is added at its end.
        m.path_to_inst = v.get<std::string>();
        return;
    }
    if (v.is_array()) {
        // Each line gets its own newline, the last one too: ["a", "b"] gives "a\nb\n", and an
        // empty array gives an empty text.
        std::string out;
        for (size_t i = 0; i < v.size(); ++i) {
            const Path p = index_path(path, i);
            std::string line = text(v[i], p);
            // A newline inside would silently turn one entry into two.
            if (line.find('\n') != std::string::npos)
                fail(p, "line contains a newline");
            out += line;
            out += '\n';
        }
        m.path_to_inst = std::move(out);
        return;
    }
    if (!v.is_object())
        wrong_type(path, "array, text or {\"file\": PATH}", v);
    std::optional<std::string> out;
    for (auto it = v.begin(); it != v.end(); ++it) {
        if (it.key() != "file")
            unknown_key(path, it.key());
        const Path p = key_path(path, "file");
        std::string name, err;
        const std::string file = named_file(it.value(), p, base_dir, name);
        if (!files::check(file, err))
            fail(p, "cannot read " + quote_text(name) + ": " + err);
        // Made absolute now, because the file is opened only later and a relative name would then
        // depend on the working directory of that moment.
        out = absolute_name(file);
    }
    if (!out)
        missing_key(path, "file");
    m.path_to_inst_file = std::move(out);
    // Copied from the member, not from out, which the line above has moved from.
    m.input_files.push_back(*m.path_to_inst_file);
}

// The longest name a folder of the host's file system may have.
constexpr size_t max_device_name = 255;

std::vector<std::string> devices(const Json &v, const Path &path)
{
    array(v, path);
    std::vector<std::string> out;
    for (size_t i = 0; i < v.size(); ++i) {
        const Path p = index_path(path, i);
        std::string d = text(v[i], p);
        // The host makes these as real directories under its root.
        if (d.empty() || d == "." || d == ".." || d.find('/') != std::string::npos ||
            d.find('\0') != std::string::npos)
            fail(p, "not a single path component: " + quote_text(d));
        // Counted in bytes, not characters. The message stays short all the same, since quote_text
        // cuts the name.
        if (d.size() > max_device_name)
            fail(p, "name longer than " + std::to_string(max_device_name) +
                        " bytes: " + quote_text(d));
        out.push_back(std::move(d));
    }
    return out;
}

// Object keys that stand for numbers are written in plain decimal, so that
// "7" and "07" cannot both name one thing.
int decimal_key(const std::string &k, int max, const Path &path, const char *what)
{
    // Accepts "0", "7" and "31", but not "", "07", "+7" or "-1". The limit of four digits also
    // keeps std::stoi within the range of int, so it cannot throw.
    bool ok = !k.empty() && k.size() <= 4 && (k.size() == 1 || k[0] != '0') &&
              std::all_of(k.begin(), k.end(), [](char c) { return c >= '0' && c <= '9'; });
    int n = ok ? std::stoi(k) : -1;
    // Both kinds of fault get one message: with a max of 31, "07" fails on its spelling and "32"
    // on its value, each as "not a board number 0..31".
    if (!ok || n > max)
        fail(path, std::string("not ") + what + " 0.." + std::to_string(max));
    return n;
}

Framebuffer framebuffer(const Json &v, const Path &path)
{
    static constexpr std::array<const char *, 4> words = {"strapping", "fbc_version", "dac_id",
                                                          "ram_id"};
    Framebuffer fb;
    object(v, path);
    // Keeps the last word key seen, for the message below; together with record it tells whether
    // both ways of giving the bytes were used.
    const char *word_key = nullptr;
    bool record = false;
    for (auto it = v.begin(); it != v.end(); ++it) {
        const std::string &k = it.key();
        const Path p = key_path(path, k);
        auto w = std::find(words.begin(), words.end(), k);
        if (w != words.end()) {
            uint32_t x = cell_value(it.value(), p);
            // The place in the words table is the place in the record, four bytes for each word:
            // "strapping" goes to bytes 0..3 and "dac_id", at index 2, to bytes 8..11. Reordering
            // the table would move the fields. The loop below stores the most significant byte
            // first.
            size_t at = static_cast<size_t>(w - words.begin()) * 4;
            for (int i = 0; i < 4; ++i)
                fb.record[at + static_cast<size_t>(i)] =
                    static_cast<unsigned char>(x >> (24 - 8 * i));
            word_key = *w;
        } else if (k == "record") {
            Bytes b = hex_bytes(text(it.value(), p), p);
            // The record must be given whole, as 512 hex digits; a short one is not padded.
            if (b.size() != fb.record.size())
                fail(p, "expected 256 bytes, got " + std::to_string(b.size()));
            std::copy(b.begin(), b.end(), fb.record.begin());
            record = true;
        } else if (k == "ioctl_fails") {
            fb.ioctl_fails = boolean(it.value(), p);
        } else {
            unknown_key(path, k);
        }
    }
    // Checked after the loop because the keys come in any order, and whichever came later would
    // have overwritten bytes of the other.
    if (record && word_key)
        fail(path, std::string("\"record\" and \"") + word_key + "\" together");
    return fb;
}

// Maps instance numbers to framebuffers. Since decimal_key admits one spelling for each number and
// the parser refuses equal keys, no entry can replace an earlier one.
std::map<int32_t, Framebuffer> framebuffers(const Json &v, const Path &path)
{
    object(v, path);
    std::map<int32_t, Framebuffer> out;
    for (auto it = v.begin(); it != v.end(); ++it) {
        const Path p = key_path(path, it.key());
        int n = decimal_key(it.key(), 999, p, "an instance number");
        out[n] = framebuffer(it.value(), p);
    }
    return out;
}

// Names and classes of statistics live in fixed 31-byte fields.
constexpr size_t kstat_name_max = 30;

KstatSet kstat_set(const Json &v, const Path &path)
{
    KstatSet ks;
    // Without a "data" key the set has data that is empty, which is not the same as having none.
    ks.data.emplace();
    object(v, path);
    for (auto it = v.begin(); it != v.end(); ++it) {
        const std::string &k = it.key();
        const Path p = key_path(path, k);
        const Json &x = it.value();
        if (k == "module") {
            ks.module = short_text(x, p, kstat_name_max);
        } else if (k == "instance") {
            ks.instance = int32(x, p);
        } else if (k == "name") {
            ks.name = short_text(x, p, kstat_name_max);
        } else if (k == "class") {
            ks.ks_class = short_text(x, p, kstat_name_max);
        } else if (k == "type") {
            ks.type = int32(x, p);
        } else if (k == "read_fails") {
            ks.read_fails = boolean(x, p);
        } else if (k == "data") {
            if (x.is_null()) {
                // Null takes the data away altogether, whereas {} leaves an empty list.
                ks.data.reset();
                continue;
            }
            if (!x.is_object())
                wrong_type(p, "object or null", x);
            ks.data.emplace();
            for (auto s = x.begin(); s != x.end(); ++s) {
                const Path sp = key_path(p, s.key());
                // The limit of 30 bytes leaves room for the closing NUL in a field of 31.
                if (s.key().size() > kstat_name_max)
                    fail(sp,
                         "statistic name longer than " + std::to_string(kstat_name_max) + " bytes");
                ks.data->emplace_back(s.key(), int32(s.value(), sp));
            }
        } else {
            unknown_key(path, k);
        }
    }
    return ks;
}

std::vector<KstatSet> kstats(const Json &v, const Path &path)
{
    array(v, path);
    std::vector<KstatSet> out;
    for (size_t i = 0; i < v.size(); ++i)
        out.push_back(kstat_set(v[i], index_path(path, i)));
    return out;
}

KlrsmMember member(const Json &v, const Path &path)
{
    KlrsmMember mb;
    object(v, path);
    for (auto it = v.begin(); it != v.end(); ++it) {
        const Path p = key_path(path, it.key());
        // The range is checked before the value is narrowed to eight bits; unchecked, 256 would
        // turn into 0.
        if (it.key() == "node_id")
            mb.node_id = static_cast<uint8_t>(integer(it.value(), p, 0, 255));
        else if (it.key() == "name")
            mb.name = short_text(it.value(), p, 255);
        else
            unknown_key(path, it.key());
    }
    return mb;
}

// Does not check that v is an object: klrsmconf calls it only for objects, and a new caller has to
// do the same.
KlrsmController controller(const Json &v, const Path &path)
{
    KlrsmController c;
    for (auto it = v.begin(); it != v.end(); ++it) {
        const Path p = key_path(path, it.key());
        if (it.key() == "controller_id") {
            c.controller_id = int32(it.value(), p);
        } else if (it.key() == "config_value") {
            // Takes the whole unsigned range up to 18446744073709551615; a negative number is
            // refused as out of range.
            c.config_value = unsigned64(it.value(), p);
        } else if (it.key() == "members") {
            const Json &a = array(it.value(), p);
            for (size_t i = 0; i < a.size(); ++i)
                c.members.push_back(member(a[i], index_path(p, i)));
        } else {
            unknown_key(path, it.key());
        }
    }
    return c;
}

Klrsmconf klrsmconf(const Json &v, const Path &path)
{
    static constexpr std::array<const char *, 3> entry_points = {
        "klrsm_get_num_controllers", "klrsm_get_config", "klrsm_free_config"};
    Klrsmconf k;
    object(v, path);
    for (auto it = v.begin(); it != v.end(); ++it) {
        const Path p = key_path(path, it.key());
        const Json &x = it.value();
        if (it.key() == "controllers") {
            array(x, p);
            for (size_t i = 0; i < x.size(); ++i) {
                const Path cp = index_path(p, i);
                // A null entry keeps its place in the list, so the controllers after it keep their
                // indexes.
                if (x[i].is_null())
                    k.controllers.emplace_back(std::nullopt);
                else if (x[i].is_object())
                    k.controllers.emplace_back(controller(x[i], cp));
                else
                    wrong_type(cp, "object or null", x[i]);
            }
        } else if (it.key() == "num_controllers") {
            // Stored as given and not compared with the length of "controllers", so a description
            // can state a count that differs from the list.
            k.num_controllers = int32(x, p);
        } else if (it.key() == "missing_symbols") {
            array(x, p);
            for (size_t i = 0; i < x.size(); ++i) {
                const Path sp = index_path(p, i);
                std::string s = text(x[i], sp);
                // Only the three names above are accepted, so a misspelt one is reported instead
                // of having no effect.
                if (std::find(entry_points.begin(), entry_points.end(), s) == entry_points.end())
                    fail(sp, "unknown entry point " + quote_text(s));
                k.missing_symbols.push_back(std::move(s));
            }
        } else {
            unknown_key(path, it.key());
        }
    }
    return k;
}

// Reads both "drdaq" and "drGetData". Only the first may list "ap_ids"; for the other the pointer
// is null, and the key is then refused as unknown.
DrStatus dr_status(const Json &v, const Path &path, std::vector<std::string> *ap_ids)
{
    DrStatus st;
    object(v, path);
    for (auto it = v.begin(); it != v.end(); ++it) {
        const Path p = key_path(path, it.key());
        if (it.key() == "status") {
            st.status = int32(it.value(), p);
        } else if (it.key() == "error") {
            // An explicit null leaves no text and sets no_error_text; without the key, neither
            // field is touched.
            st.error = text_or_null(it.value(), p);
            st.no_error_text = !st.error;
        } else if (ap_ids != nullptr && it.key() == "ap_ids") {
            const Json &a = array(it.value(), p);
            for (size_t i = 0; i < a.size(); ++i)
                ap_ids->push_back(text(a[i], index_path(p, i)));
        } else {
            unknown_key(path, it.key());
        }
    }
    return st;
}

DrRecord dr_record(const Json &v, const Path &path)
{
    DrRecord r;
    object(v, path);
    for (auto it = v.begin(); it != v.end(); ++it) {
        const Path p = key_path(path, it.key());
        if (it.key() == "board") {
            r.board = int32(it.value(), p);
        } else if (it.key() == "type") {
            r.type = text(it.value(), p);
        } else if (it.key() == "texts") {
            const Json &a = array(it.value(), p);
            // The texts are told apart by position alone, so the list must be complete; null marks
            // an entry that has no text.
            if (a.size() != r.texts.size())
                fail(p, "expected " + std::to_string(r.texts.size()) + " entries, got " +
                            std::to_string(a.size()));
            for (size_t i = 0; i < a.size(); ++i)
                r.texts[i] = text_or_null(a[i], index_path(p, i));
        } else {
            unknown_key(path, it.key());
        }
    }
    return r;
}

Dr dr(const Json &v, const Path &path)
{
    Dr d;
    object(v, path);
    for (auto it = v.begin(); it != v.end(); ++it) {
        const std::string &k = it.key();
        const Path p = key_path(path, k);
        if (k == "drdaq") {
            // The ids go into the Dr itself, beside the status that is returned.
            d.drdaq = dr_status(it.value(), p, &d.ap_ids);
        } else if (k == "records") {
            const Json &a = array(it.value(), p);
            for (size_t i = 0; i < a.size(); ++i)
                d.records.push_back(dr_record(a[i], index_path(p, i)));
        } else if (k == "drGetData") {
            d.drGetData = dr_status(it.value(), p, nullptr);
        } else if (k == "mem_unconfigure") {
            d.mem_unconfigure = text_props(it.value(), p);
        } else if (k == "mem_unconfigure_error") {
            d.mem_unconfigure_error = text(it.value(), p);
        } else {
            unknown_key(path, k);
        }
    }
    return d;
}

// The highest board number, shared by "show_boards" and "board_props" so that both accept the same
// range, 0..31.
constexpr int max_board = 31;

HostSettings host(const Json &v, const Path &path)
{
    HostSettings h;
    object(v, path);
    for (auto it = v.begin(); it != v.end(); ++it) {
        const std::string &k = it.key();
        const Path p = key_path(path, k);
        const Json &x = it.value();
        if (k == "total_memory") {
            h.total_memory = text_or_null(x, p);
        } else if (k == "storage") {
            array(x, p);
            for (size_t i = 0; i < x.size(); ++i) {
                const Path sp = index_path(p, i);
                object(x[i], sp);
                Storage s;
                for (auto f = x[i].begin(); f != x[i].end(); ++f) {
                    if (f.key() == "machine")
                        s.machine = text(f.value(), key_path(sp, f.key()));
                    else if (f.key() == "platform")
                        s.platform = text(f.value(), key_path(sp, f.key()));
                    else
                        unknown_key(sp, f.key());
                }
                h.storage.push_back(std::move(s));
            }
        } else if (k == "velmor") {
            h.velmor = boolean(x, p);
        } else if (k == "show_boards") {
            array(x, p);
            // Set even when the array is empty, so that an empty list of boards differs from a
            // missing key.
            h.show_boards.emplace();
            for (size_t i = 0; i < x.size(); ++i)
                h.show_boards->push_back(
                    static_cast<int32_t>(integer(x[i], index_path(p, i), 0, max_board)));
        } else if (k == "board_props") {
            object(x, p);
            for (auto b = x.begin(); b != x.end(); ++b) {
                const Path bp = key_path(p, b.key());
                // As with the framebuffers, each board number has one spelling, so no board's
                // properties are overwritten by a second key.
                int n = decimal_key(b.key(), max_board, bp, "a board number");
                h.board_props[n] = text_props(b.value(), bp);
            }
        } else {
            unknown_key(path, k);
        }
    }
    return h;
}

}  // namespace

// Parses the text, then hands each top-level key to the reader of its section. The first fault
// throws LoadError, so a caller gets a machine read whole or none at all; only "prom" is required.
Machine parse_machine(const std::string &json_text, const std::string &source,
                      const std::string &base_dir)
{
    // The document is released from its leaves up however the reading ends.
    struct Parsed {
        Json json;
        ~Parsed() { json::release(json); }
    };
    // Must outlive every Path made below, since these hold views of the keys in the document.
    const Parsed parsed{json::parse(json_text)};
    const Json &doc = parsed.json;
    object(doc, Path());
    Machine m;
    m.source = source;
    // Set here as well as in devinfo(), which does not run when the description has no "devinfo"
    // key.
    m.devinfo.root.name = "/";
    bool have_prom = false;
    // A named object, because key_path keeps a pointer to its parent: a temporary Path() would be
    // gone by the time p is used in a message.
    const Path top;
    // File order also decides which of several faults is the one reported.
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        const std::string &k = it.key();
        const Path p = key_path(top, k);
        const Json &x = it.value();
        if (k == "format") {
            // The whole int64 range is let through so that a format of 2 is reported as
            // unsupported rather than as out of range.
            int64_t f = integer(x, p, INT64_MIN, INT64_MAX);
            if (f != 1)
                fail(p, "unsupported format " + std::to_string(f));
            m.format = 1;
        } else if (k == "sysinfo_platform") {
            m.sysinfo_platform = text(x, p);
        } else if (k == "prom") {
            // The firmware root as a Node, or {"dtb": PATH}.
            if (!prom_blob(m, x, p, base_dir))
                prom_node(x, p, 0, m.prom);
            have_prom = true;
        } else if (k == "attachment_points") {
            attachment_points(x, p, m);
        } else if (k == "devinfo") {
            m.devinfo = devinfo(x, p);
        } else if (k == "path_to_inst") {
            path_to_inst(m, x, p, base_dir);
        } else if (k == "devices") {
            m.devices = devices(x, p);
        } else if (k == "framebuffers") {
            m.framebuffers = framebuffers(x, p);
        } else if (k == "kstats") {
            m.kstats = kstats(x, p);
        } else if (k == "klrsmconf") {
            m.klrsmconf = klrsmconf(x, p);
        } else if (k == "dr") {
            m.dr = dr(x, p);
        } else if (k == "host") {
            m.host = host(x, p);
        } else {
            unknown_key(Path(), k);
        }
    }
    // Can be told only after the loop, as "prom" may stand anywhere among the keys.
    if (!have_prom)
        missing_key(Path(), "prom");
    return m;
}

}  // namespace mvsim
