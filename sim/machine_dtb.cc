// SPDX-License-Identifier: MIT
// Firmware trees as flattened device-tree blobs: the blob form of a tree
// (names, unit addresses, the project's own properties), written with
// libfdt's sequential writer and read back with libfdt's walkers.
#include "machine_dtb.h"

extern "C" {
#include <libfdt.h>
}

#include <charconv>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "loader/files.h"
#include "loader/messages.h"
#include "toolbox/escape.h"

namespace mvsim::dtb {

namespace {

// The loader refuses firmware trees deeper than this; a blob is held to the
// same bound.
constexpr int max_node_depth = 64;
// A tag's size as the blob's offsets count, which are int.
constexpr int tag_size = FDT_TAGSIZE;

bool in_node_set(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ',' ||
           c == '.' || c == '_' || c == '+' || c == '-';
}

bool in_prop_set(unsigned char c)
{
    return in_node_set(c) || c == '*' || c == '#' || c == '?';
}

template <typename Pred> bool all_in(std::string_view s, Pred in_set)
{
    for (unsigned char c : s)
        if (!in_set(c))
            return false;
    return !s.empty();
}

bool begins(std::string_view s, std::string_view head)
{
    return s.substr(0, head.size()) == head;
}

void append_hex(std::string &out, uint32_t v)
{
    char buf[8];
    auto r = std::to_chars(buf, buf + sizeof buf, v, 16);
    out.append(buf, r.ptr);
}

std::string hex_of(std::string_view s)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(s.size() * 2);
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::optional<std::string> unhex(std::string_view hex)
{
    if (hex.size() % 2 != 0)
        return std::nullopt;
    std::string out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int hi = json::hex_value(hex[i]), lo = json::hex_value(hex[i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
    }
    return out;
}

uint32_t cell_at(const Bytes &v, std::size_t i)
{
    const unsigned char *p = v.data() + 4 * i;
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

const Bytes *find(const PromNode &n, std::string_view name)
{
    for (const Prop &p : n.props)
        if (p.first == name)
            return &p.second;
    return nullptr;
}

// The blob name of a firmware property.
std::string prop_name(const std::string &name)
{
    const bool own =
        name == "name" || name == "phandle" || name == "linux,phandle" || begins(name, prefix);
    if (!own && all_in(name, in_prop_set))
        return name;
    return std::string(hex_prop) + hex_of(name);
}

std::string devprop_name(const std::string &name)
{
    if (all_in(name, in_prop_set))
        return std::string(dev_prop) + name;
    return std::string(dev_hex_prop) + hex_of(name);
}

// The node-name part of a child that has a name: the name itself when the
// form can hold it, else the name with '_' for each byte it cannot.
std::string node_base(const PromNode &n)
{
    if (!n.name || n.name->empty())
        return "mv,node";
    std::string base = *n.name;
    for (char &c : base)
        if (!in_node_set(static_cast<unsigned char>(c)))
            c = '_';
    return base;
}

// "%x,%x" of the first two cells of "reg" (one cell when it holds one), else
// "%x" of "portid"; empty without either.
std::string unit_address(const PromNode &n)
{
    std::string unit;
    if (const Bytes *reg = find(n, "reg"); reg != nullptr && reg->size() >= 4) {
        append_hex(unit, cell_at(*reg, 0));
        if (reg->size() >= 8) {
            unit += ',';
            append_hex(unit, cell_at(*reg, 1));
        }
    } else if (const Bytes *port = find(n, "portid"); port != nullptr && port->size() >= 4) {
        append_hex(unit, cell_at(*port, 0));
    }
    return unit;
}

// The node names of n's children, unique among them.
std::vector<std::string> child_names(const PromNode &n)
{
    const std::size_t count = n.children.size();
    std::vector<std::string> names(count);
    std::unordered_map<std::string, std::size_t> same_base;
    for (std::size_t i = 0; i < count; ++i) {
        names[i] = node_base(n.children[i]);
        ++same_base[names[i]];
    }
    std::unordered_map<std::string, uint32_t> place;  // among the siblings of a base
    std::unordered_map<std::string, std::size_t> taken;
    for (std::size_t i = 0; i < count; ++i) {
        std::string unit = unit_address(n.children[i]);
        const uint32_t at = place[names[i]]++;
        if (unit.empty() && same_base[names[i]] > 1)
            append_hex(unit, at);
        if (!unit.empty())
            names[i] += '@' + unit;
        // Unit addresses made above hold no '_', so the suffix makes a name
        // no other sibling has.
        const std::size_t k = ++taken[names[i]];
        if (k > 1)
            names[i] += (unit.empty() ? "@_" : "_") + std::to_string(k);
    }
    return names;
}

const unsigned char *text_data(const std::string &s)
{
    return reinterpret_cast<const unsigned char *>(s.c_str());
}

void emit_node(const PromNode &n, const std::string &node_name, bool root, Emitter &e)
{
    e.begin_node(node_name);
    // The text with its NUL, as the firmware holds it.
    if (n.name && (root || node_name.substr(0, node_name.find('@')) != *n.name))
        e.property(std::string(name_prop), text_data(*n.name), n.name->size() + 1);
    else if (!n.name && !root)
        e.property(std::string(no_name_prop), nullptr, 0);
    for (const Prop &p : n.props)
        e.property(prop_name(p.first), p.second.data(), p.second.size());
    for (const TextProp &p : n.devprops)
        e.property(devprop_name(p.first), text_data(p.second), p.second.size() + 1);
    const std::vector<std::string> names = child_names(n);
    for (std::size_t i = 0; i < n.children.size(); ++i)
        emit_node(n.children[i], names[i], false, e);
    e.end_node();
}

// libfdt's result when it is an error.
struct FdtError {
    int code;
};

int checked(int r)
{
    if (r < 0)
        throw FdtError{r};
    return r;
}

std::size_t padded(std::size_t n)
{
    return (n + 3) / 4 * 4;
}

// An upper bound of the blob's size without its names, and the names: once
// each (shared_names) or all of them (all_names).
class Measure : public Emitter {
  public:
    std::size_t size = sizeof(fdt_header) + 2 * sizeof(fdt_reserve_entry) + sizeof(fdt32_t);
    std::unordered_set<std::string> names;
    std::size_t shared_names = 0, all_names = 0;

    void begin_node(const std::string &name) override
    {
        size += sizeof(fdt32_t) + padded(name.size() + 1);
    }
    void property(const std::string &name, const unsigned char *, std::size_t n) override
    {
        size += sizeof(struct fdt_property) + padded(n);
        all_names += name.size() + 1;
        if (names.insert(name).second)
            shared_names += name.size() + 1;
    }
    void end_node() override { size += sizeof(fdt32_t); }
};

class Writer : public Emitter {
  public:
    explicit Writer(void *fdt) : fdt_(fdt) {}
    void begin_node(const std::string &name) override
    {
        checked(fdt_begin_node(fdt_, name.c_str()));
    }
    void property(const std::string &name, const unsigned char *data, std::size_t n) override
    {
        if (n > static_cast<std::size_t>(INT_MAX))
            throw FdtError{-FDT_ERR_NOSPACE};
        checked(fdt_property(fdt_, name.c_str(), data, static_cast<int>(n)));
    }
    void end_node() override { checked(fdt_end_node(fdt_)); }

  private:
    void *fdt_;
};

// libfdt's writer looks every property name up in the names written so far;
// past this many different names it writes each one anew, so that writing
// stays linear in the tree (the blob holds a name more than once then).
constexpr std::size_t max_shared_names = 512;

// The node at fault, by the node names from the root.  A blob's names may
// hold any byte: controls are escaped and a long path keeps its end, so that
// the message stays one short line.
[[noreturn]] void fault(const std::vector<std::string_view> &path, const std::string &what)
{
    constexpr std::size_t max_path = 160;
    std::string p;
    for (std::size_t i = 1; i < path.size(); ++i) {
        p += '/';
        for (unsigned char c : path[i]) {
            if (c < 0x20 || c == 0x7f || c == '\\') {
                toolbox::append_hex_escape(p, c);
            } else {
                p += static_cast<char>(c);
            }
        }
    }
    if (p.empty())
        p = "/";
    else if (p.size() > max_path)
        p = "..." + p.substr(p.size() - max_path);
    throw LoadError("node " + p + ": " + what);
}

// A value the project keeps as a text: its bytes up to a final NUL.
std::optional<std::string> text_value(const char *data, int len)
{
    if (len < 1 || data[len - 1] != '\0')
        return std::nullopt;
    return std::string(data, static_cast<std::size_t>(len - 1));
}

// The first item whose name repeats an earlier one's, in order; null when
// the names are unique.  Few items are compared pairwise, more through seen.
template <typename Item>
const std::string *repeated_name(const std::vector<Item> &items,
                                 std::unordered_set<std::string_view> &seen)
{
    constexpr std::size_t pairwise = 16;
    if (items.size() <= pairwise) {
        for (std::size_t i = 1; i < items.size(); ++i)
            for (std::size_t j = 0; j < i; ++j)
                if (items[j].first == items[i].first)
                    return &items[i].first;
        return nullptr;
    }
    seen.clear();
    for (const Item &item : items)
        if (!seen.insert(item.first).second)
            return &item.first;
    return nullptr;
}

// The tree of a blob that fdt_check_full has passed, read in one walk over
// its tags with libfdt's fdt_next_tag.  A node's properties come before its
// children, as the format has it; the node whose properties are being read is
// always the deepest one open.
class TreeReader {
  public:
    explicit TreeReader(const void *fdt) : fdt_(fdt) {}

    PromNode read()
    {
        PromNode root;
        path_.assign(1, "");
        open_.assign(1, &root);
        int next = 0;
        if (fdt_next_tag(fdt_, 0, &next) != FDT_BEGIN_NODE)
            unreadable("its properties", -FDT_ERR_BADOFFSET);
        begin_props();
        for (int offset = next;; offset = next) {
            switch (fdt_next_tag(fdt_, offset, &next)) {
            case FDT_NOP:
                break;
            case FDT_PROP:
                if (!in_props_)
                    fault(path_, "a property after the node's children");
                property(offset);
                break;
            case FDT_BEGIN_NODE:
                begin_node(offset, next);
                break;
            case FDT_END_NODE:
                if (in_props_)
                    end_props();
                open_.pop_back();
                path_.pop_back();
                // The walk ends with the root.
                if (open_.empty())
                    return root;
                break;
            default:
                unreadable("the next node", next < 0 ? next : -FDT_ERR_BADSTRUCTURE);
            }
        }
    }

  private:
    const void *fdt_;
    std::vector<std::string_view> path_;  // node names from the root's ""
    std::vector<PromNode *> open_;        // the nodes of path_
    bool in_props_ = false;               // the deepest node's properties being read
    bool name_given_ = false;             // it has "mv,name" or "mv,no-name"
    bool has_name_prop_ = false;          // it has "mv,hex,6e616d65"
    std::unordered_set<std::string_view> seen_;

    PromNode &node() { return *open_.back(); }
    bool at_root() const { return open_.size() == 1; }

    void begin_props()
    {
        in_props_ = true;
        name_given_ = false;
        has_name_prop_ = false;
    }

    [[noreturn]] void unreadable(const char *what, int err)
    {
        fault(path_, std::string("cannot read ") + what + ": " + fdt_strerror(err));
    }

    void begin_node(int offset, int next)
    {
        if (in_props_)
            end_props();
        // fdt_next_tag has found the name's NUL before next.
        const auto room = static_cast<unsigned>(next - offset) - FDT_TAGSIZE;
        const auto *name = static_cast<const char *>(fdt_offset_ptr(fdt_, offset + tag_size, room));
        if (name == nullptr)
            unreadable("a node name", -FDT_ERR_BADSTRUCTURE);
        path_.emplace_back(name, strnlen(name, room));
        if (path_.size() - 1 > max_node_depth)
            fault(path_, "nesting deeper than " + std::to_string(max_node_depth) + " levels");
        open_.push_back(&node().children.emplace_back());
        begin_props();
    }

    // One property of the deepest node, the tag at offset.
    void property(int offset)
    {
        PromNode &n = node();
        constexpr int head = sizeof(struct fdt_property);
        const auto *prop =
            static_cast<const struct fdt_property *>(fdt_offset_ptr(fdt_, offset, head));
        if (prop == nullptr)
            unreadable("a property", -FDT_ERR_BADSTRUCTURE);
        // fdt_next_tag has checked the value's bytes; screen() has held the
        // length below the blob's size.
        const uint32_t size = fdt32_ld(&prop->len);
        const auto *value = static_cast<const char *>(fdt_offset_ptr(fdt_, offset + head, size));
        if (value == nullptr)
            unreadable("a property", -FDT_ERR_BADSTRUCTURE);
        int name_len = 0;
        const char *pname =
            fdt_get_string(fdt_, static_cast<int>(fdt32_ld(&prop->nameoff)), &name_len);
        if (pname == nullptr)
            unreadable("a property", name_len);
        const int len = static_cast<int>(size);
        const std::string_view name(pname, static_cast<std::size_t>(name_len));
        if (name == name_prop || name == no_name_prop) {
            if (name_given_)
                fault(path_, "\"mv,name\" or \"mv,no-name\" given twice");
            name_given_ = true;
            if (name == no_name_prop) {
                if (len != 0)
                    fault(path_, "\"mv,no-name\" holds a value");
                return;
            }
            n.name = text_value(value, len);
            if (!n.name)
                fault(path_, "\"mv,name\" is not a text with its NUL");
            return;
        }
        if (begins(name, dev_prop) || begins(name, dev_hex_prop)) {
            std::optional<std::string> dname;
            if (begins(name, dev_prop))
                dname = std::string(name.substr(dev_prop.size()));
            else if (!(dname = unhex(name.substr(dev_hex_prop.size()))))
                fault(path_,
                      json::quote_text(name) + ": not hexadecimal digits after \"mv,dev-hex,\"");
            std::optional<std::string> text = text_value(value, len);
            if (!text)
                fault(path_, json::quote_text(name) + ": not a text with its NUL");
            n.devprops.emplace_back(std::move(*dname), std::move(*text));
            return;
        }
        std::optional<std::string> fname;
        if (begins(name, hex_prop)) {
            if (!(fname = unhex(name.substr(hex_prop.size()))))
                fault(path_, json::quote_text(name) + ": not hexadecimal digits after \"mv,hex,\"");
            if (*fname == "name")
                has_name_prop_ = true;
        } else if (begins(name, prefix)) {
            fault(path_, "unknown property " + json::quote_text(name));
        } else if (name == "name") {
            fault(path_, "a \"name\" property: the node name or \"mv,name\" gives it");
        } else {
            fname = std::string(name);
        }
        const auto *bytes = reinterpret_cast<const unsigned char *>(value);
        n.props.emplace_back(std::move(*fname), Bytes(bytes, bytes + size));
    }

    // What holds of the deepest node once its properties are read.
    void end_props()
    {
        in_props_ = false;
        PromNode &n = node();
        // Names are unique in a description's objects; a blob is held to that.
        if (const std::string *twice = repeated_name(n.props, seen_))
            fault(path_, "property " + json::quote_text(*twice) + " given twice");
        if (const std::string *twice = repeated_name(n.devprops, seen_))
            fault(path_, "devprop " + json::quote_text(*twice) + " given twice");
        // The root's node name is empty; elsewhere the node name gives "name".
        if (!name_given_ && !at_root())
            n.name = std::string(path_.back().substr(0, path_.back().find('@')));
        // As in a description: "name" comes first and once.
        if (n.name && has_name_prop_)
            fault(path_, "\"mv,hex,6e616d65\" (\"name\") conflicts with the node's \"name\"");
        // The host makes slot(N) nodes below the root for the boards.
        if (open_.size() == 2 && n.name && begins(*n.name, "slot("))
            fault(path_, json::quote_text(*n.name) + " collides with the host's own slot nodes");
    }
};

// What must hold before libfdt walks a blob at all.  libfdt 1.6 adds a
// property's length to its offset in 32 bits unchecked: a length of 2^31 or
// more turns the walk back (fdt_check_full then loops forever on a length of
// -12, and passes negative lengths on), so every property's length is held to
// the blob's size first, and every tag must move the walk forward.  Blobs
// before version 16 (node names as whole paths) make fdt_check_full follow a
// null name; they are refused, as a blob too short for the header is, and a
// blob whose blocks are not aligned as the format aligns them.
void screen(const void *fdt, std::size_t size)
{
    auto broken = [](const std::string &why) { throw LoadError("broken blob: " + why); };
    if (size < sizeof(fdt_header))
        broken(fdt_strerror(-FDT_ERR_TRUNCATED));
    if (int r = fdt_check_header(fdt); r != 0)
        broken(fdt_strerror(r));
    if (fdt_version(fdt) < 16)
        broken("version " + std::to_string(fdt_version(fdt)) +
               ", before 16, names nodes by whole paths and is not read");
    if (fdt_totalsize(fdt) > size)
        broken(fdt_strerror(-FDT_ERR_TRUNCATED));
    // libfdt hands out the blob's tags and reservations as pointers to its
    // structures at the offsets the header gives; the format aligns those
    // blocks, and a blob that does not would be read through misaligned
    // pointers.
    auto misaligned = [&broken](const char *block, uint32_t offset, uint32_t align) {
        if (offset % align != 0)
            broken(std::string("the ") + block + " starts at offset " + std::to_string(offset) +
                   ", not at a multiple of " + std::to_string(align));
    };
    misaligned("memory reservation block", fdt_off_mem_rsvmap(fdt), 8);
    misaligned("structure block", fdt_off_dt_struct(fdt), 4);
    for (int offset = 0;;) {
        const void *tag = fdt_offset_ptr(fdt, offset, FDT_TAGSIZE);
        if (tag == nullptr)
            return;  // fdt_check_full tells what is missing
        if (fdt32_ld(static_cast<const fdt32_t *>(tag)) == FDT_PROP) {
            const void *len = fdt_offset_ptr(fdt, offset + tag_size, sizeof(fdt32_t));
            if (len == nullptr)
                return;
            if (fdt32_ld(static_cast<const fdt32_t *>(len)) > fdt_totalsize(fdt))
                broken(fdt_strerror(-FDT_ERR_BADSTRUCTURE));
        }
        int next = 0;
        if (fdt_next_tag(fdt, offset, &next) == FDT_END)
            return;
        if (next <= offset)
            broken(fdt_strerror(-FDT_ERR_BADSTRUCTURE));
        offset = next;
    }
}

// A copy of a blob at an address libfdt accepts (8-byte aligned), when the
// given one is not.
const void *aligned(const unsigned char *data, std::size_t size, std::unique_ptr<uint64_t[]> &copy)
{
    if (reinterpret_cast<std::uintptr_t>(data) % alignof(uint64_t) == 0 && data != nullptr)
        return data;
    copy = std::make_unique<uint64_t[]>(size / sizeof(uint64_t) + 1);
    if (size != 0)
        std::memcpy(copy.get(), data, size);
    return copy.get();
}

}  // namespace

std::size_t max_blob_size()
{
    return files::max_file_size;
}

void emit(const PromNode &root, Emitter &e)
{
    emit_node(root, "", true, e);
}

Bytes write_blob(const PromNode &root)
{
    Measure m;
    emit(root, m);
    const bool shared = m.names.size() <= max_shared_names;
    const std::size_t size = m.size + (shared ? m.shared_names : m.all_names);
    if (size > static_cast<std::size_t>(INT_MAX))
        throw std::runtime_error("the firmware tree is too large for a blob");
    Bytes blob(size);
    const uint32_t flags = shared ? 0 : FDT_CREATE_FLAG_NO_NAME_DEDUP;
    try {
        void *fdt = blob.data();
        checked(fdt_create_with_flags(fdt, static_cast<int>(blob.size()), flags));
        checked(fdt_finish_reservemap(fdt));
        Writer w(fdt);
        emit(root, w);
        checked(fdt_finish(fdt));
        blob.resize(fdt_totalsize(fdt));
    } catch (const FdtError &e) {
        throw std::runtime_error(std::string("cannot write the blob: ") + fdt_strerror(e.code));
    }
    return blob;
}

PromNode read_blob(const unsigned char *data, std::size_t size)
{
    if (size > max_blob_size())
        throw LoadError("larger than " + std::to_string(max_blob_size() >> 20) + " MiB");
    std::unique_ptr<uint64_t[]> copy;
    const void *fdt = aligned(data, size, copy);
    screen(fdt, size);
    if (int r = fdt_check_full(fdt, size); r != 0)
        throw LoadError(std::string("broken blob: ") + fdt_strerror(r));

    return TreeReader(fdt).read();
}

}  // namespace mvsim::dtb
