// SPDX-License-Identifier: MIT
// The path-to-instance index: reads the host's path-to-instance file into
// the host's tables (pinfolist, pti_by_ni, pti_by_nbs).  The paths in the
// file start with a top-level directory of the device directory that the
// device tree does not have, so the device directories are listed first and
// the first one met is cut off every path.  The listing and the file text
// live for one call of process_pti_morvantis.
//
// Every scan over the file text is bounded by the end of its line and by the
// text's terminating NUL: a broken line is skipped, it never makes the parser
// run on into the next line or past the text.
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "morvantis.h"

extern "C" {
const char *device_dir_name = "/devices";
dir_list_entry *dir_list = nullptr;
file_buf ptibuf = {};
}

namespace {

// A component longer than its buffer (NUL included) cannot be matched or
// named, so the line that holds it is no record.
constexpr std::size_t component_size = 512;  // a component skipped in front of the kept path
constexpr std::size_t node_name_size = 256;  // the node name of the kept top and of the leaf

// ---- device index -------------------------------------------------------------

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    int get() const { return fd_; }

  private:
    int fd_;
};

// Changes back to a remembered working directory when it goes out of scope.
class ReturnTo {
  public:
    explicit ReturnTo(const Fd &dir) : dir_(dir) {}
    ReturnTo(const ReturnTo &) = delete;
    ReturnTo &operator=(const ReturnTo &) = delete;
    ~ReturnTo()
    {
        if (fchdir(dir_.get()) != 0) {
            // Nothing is left to try: the directory was open a moment ago.
        }
    }

  private:
    const Fd &dir_;
};

struct CloseDir {
    void operator()(DIR *d) const { closedir(d); }
};

// ---- file text ----------------------------------------------------------------

using std::string_view;

// The line at start without its newline, ending at the newline or at the
// text's end.
string_view line_at(const char *start, const char *end)
{
    string_view rest(start, static_cast<std::size_t>(end - start));
    return rest.substr(0, rest.find('\n'));
}

// The first kept component may be a bus, a bridge of the central board, a
// frame buffer or anything on a PCI bus; nodes of other kinds are not
// numbered through this file.
bool kept_kind(string_view name)
{
    return name == "sbus" || name == "bcx" || name == "central" ||
           name.find("xfb") != string_view::npos || name.find("pci") != string_view::npos;
}

// A short piece is copied to the stack to be NUL-bounded; a longer one
// (rare: no unit address or instance needs it) goes to the heap.
class Bounded {
  public:
    explicit Bounded(string_view piece)
    {
        if (piece.size() < sizeof small_) {
            piece.copy(small_, piece.size());
            small_[piece.size()] = '\0';
        } else {
            large_.assign(piece);
        }
    }
    const char *c_str() const { return large_.empty() ? small_ : large_.c_str(); }

  private:
    char small_[64];
    std::string large_;
};

// A hexadecimal unit-address number, read like "%x" from a NUL-bounded copy
// of its piece: a piece that does not begin with a hexadecimal digit gives
// 0, and the value is kept modulo 2^32 in a 32-bit field.
constexpr auto hex_digits = [] {
    std::array<int8_t, 256> d{};
    d.fill(-1);
    for (int c = '0'; c <= '9'; ++c)
        d[static_cast<std::size_t>(c)] = static_cast<int8_t>(c - '0');
    for (int c = 'a'; c <= 'f'; ++c) {
        d[static_cast<std::size_t>(c)] = static_cast<int8_t>(c - 'a' + 10);
        d[static_cast<std::size_t>(c - 'a' + 'A')] = static_cast<int8_t>(c - 'a' + 10);
    }
    return d;
}();

int hex_digit(char c)
{
    return hex_digits[static_cast<unsigned char>(c)];
}

int32_t hex_number(string_view piece)
{
    // The common piece, plain digits with no blank, sign or "0x" in front
    // and too short to overflow, is read here; the rest as "%x" reads it.
    bool plain = !piece.empty() && hex_digit(piece[0]) >= 0 &&
                 !(piece.size() > 1 && piece[0] == '0' && (piece[1] == 'x' || piece[1] == 'X'));
    if (plain) {
        uint64_t v = 0;
        std::size_t i = 0;
        for (int d; i < piece.size() && i < 15 && (d = hex_digit(piece[i])) >= 0; ++i)
            v = v << 4 | static_cast<uint64_t>(d);
        if (i == piece.size() || hex_digit(piece[i]) < 0)
            return static_cast<int32_t>(static_cast<uint32_t>(v));
    }
    Bounded copy(piece);
    unsigned long v = std::strtoul(copy.c_str(), nullptr, 16);
    return static_cast<int32_t>(static_cast<uint32_t>(v));
}

// The instance number: an optional sign and decimal digits, read from a
// NUL-bounded copy of its piece.  A piece without digits, or a number that
// does not fit 32 bits, is no instance.
std::optional<int32_t> decimal_number(string_view piece, std::size_t *used)
{
    // Up to nine plain digits cannot overflow and are read here.
    std::size_t n = 0;
    int32_t plain = 0;
    auto digit = [&piece](std::size_t i) { return piece[i] >= '0' && piece[i] <= '9'; };
    while (n < piece.size() && n < 9 && digit(n))
        plain = plain * 10 + (piece[n++] - '0');
    if (n > 0 && (n == piece.size() || !digit(n))) {
        *used = n;
        return plain;
    }
    Bounded copy(piece);
    char *end = nullptr;
    errno = 0;
    long v = std::strtol(copy.c_str(), &end, 10);
    if (end == copy.c_str() || errno == ERANGE || v < INT32_MIN || v > INT32_MAX)
        return std::nullopt;
    *used = static_cast<std::size_t>(end - copy.c_str());
    return static_cast<int32_t>(v);
}

// One record line before it is entered; the views point into the line.
struct Fields {
    string_view path;
    string_view topname;
    string_view leafname;
    string_view driver;
    int32_t topaddr = 0;
    int32_t leafaddr = -1;
    int32_t leafsub = -1;
    int32_t instance = 0;
    int32_t depth = 0;
};

// The first c in [p, end), or end.
const char *find_char(const char *p, const char *end, char c)
{
    while (p < end && *p != c)
        ++p;
    return p;
}

// Parses a record line whose kept path starts at p (p[-1] is the '/' in
// front of it); the line ends at end, its newline or the text's end.
// Nothing when the line is no record.  The path is read in one scan that
// notes its components as it goes.
std::optional<Fields> parse_record(const char *p, const char *end)
{
    Fields f;

    // A path without its closing quote on its own line is no record: the
    // quote is not looked for on later lines.
    const char *top_end = nullptr;  // the '/' after the first kept component
    const char *top_at = nullptr;   // its '@'
    const char *leaf = p;           // the last component
    const char *leaf_at = nullptr;  // its '@'
    int32_t slashes = 1;
    const char *quote = p;
    for (; quote < end && *quote != '"'; ++quote) {
        if (*quote == '/') {
            if (top_end == nullptr)
                top_end = quote;
            leaf = quote + 1;
            leaf_at = nullptr;
            ++slashes;
        } else if (*quote == '@' && leaf_at == nullptr) {
            leaf_at = quote;
            if (top_end == nullptr)
                top_at = quote;
        }
    }
    if (quote == end)
        return std::nullopt;
    if (top_end == nullptr)
        top_end = quote;
    f.path = string_view(p - 1, static_cast<std::size_t>(quote - (p - 1)));
    f.depth = slashes;

    f.topname =
        string_view(p, static_cast<std::size_t>((top_at != nullptr ? top_at : top_end) - p));
    if (f.topname.size() >= node_name_size || !kept_kind(f.topname))
        return std::nullopt;
    // A top component without '@' has no unit address: the address stays 0
    // rather than being taken from a later component.
    if (top_at != nullptr)
        f.topaddr =
            hex_number(string_view(top_at + 1, static_cast<std::size_t>(top_end - top_at - 1)));

    f.leafname =
        string_view(leaf, static_cast<std::size_t>((leaf_at != nullptr ? leaf_at : quote) - leaf));
    if (f.leafname.size() >= node_name_size)
        return std::nullopt;
    if (leaf_at != nullptr && leaf_at + 1 < quote) {
        string_view unit(leaf_at + 1, static_cast<std::size_t>(quote - leaf_at - 1));
        f.leafaddr = hex_number(unit);
        std::size_t comma = unit.find(',');
        if (comma != string_view::npos && comma + 1 < unit.size())
            f.leafsub = hex_number(unit.substr(comma + 1));
    }

    // The instance follows the path on the same line, after blanks and tabs
    // only: a line that breaks there does not borrow a number from the next.
    const char *i = quote + 1;
    while (i < end && (*i == ' ' || *i == '\t'))
        ++i;
    const char *piece_end = i;
    while (piece_end < end && *piece_end != ' ' && *piece_end != '\t' && *piece_end != '"')
        ++piece_end;
    std::size_t used = 0;
    std::optional<int32_t> instance =
        decimal_number(string_view(i, static_cast<std::size_t>(piece_end - i)), &used);
    if (!instance)
        return std::nullopt;
    f.instance = *instance;

    // The driver name opens with a quote on the same line; a line without
    // one has no driver and is not entered.  Its closing quote may be
    // missing on the last line: the name then runs to the line's end.
    const char *open = find_char(i + used, end, '"');
    if (open == end)
        return std::nullopt;
    const char *close = find_char(open + 1, end, '"');
    f.driver = string_view(open + 1, static_cast<std::size_t>(close - open - 1));
    return f;
}

// Copies s with its NUL to at and returns at; at moves past the copy.
char *place_text(char *&at, string_view s)
{
    char *text = at;
    s.copy(text, s.size());
    text[s.size()] = '\0';
    at += s.size() + 1;
    return text;
}

// The record and its four texts are one block: the host releases a record
// with one free and never frees its texts on their own.
pti_entry *new_record(const Fields &f)
{
    std::size_t texts = f.path.size() + f.topname.size() + f.leafname.size() + f.driver.size() + 4;
    auto *e = static_cast<pti_entry *>(cfcalloc(sizeof(pti_entry) + texts));
    char *at = reinterpret_cast<char *>(e + 1);
    e->pti_path = place_text(at, f.path);
    e->pti_pathlen = static_cast<int32_t>(f.path.size() + 1);
    e->pti_topname = place_text(at, f.topname);
    e->pti_leafname = place_text(at, f.leafname);
    e->pti_driver = place_text(at, f.driver);
    e->pti_topaddr = f.topaddr;
    e->pti_tophalf = f.topaddr >> 1;
    e->pti_leafaddr = f.leafaddr;
    e->pti_leafsub = f.leafsub;
    e->pti_instance = f.instance;
    e->pti_depth = f.depth;
    return e;
}

// A record with a path already in pti_by_nbs keeps the first one there (and
// a repeated driver and instance the first one in pti_by_ni); both records
// are listed and counted all the same.
void enter_record(pti_entry *e)
{
    if (h_enter(pti_by_ni, makekey_ni(e->pti_driver, e->pti_instance), e, 0) == 0) {
        _error2("fatal error entering %s, %d into ni tbl\n", e->pti_driver, e->pti_instance);
        delete_device_index();
        do_exit(1);
    }
    if (h_enter(pti_by_nbs, makekey_ni(e->pti_path, 0), e, 0) == 0) {
        _error2("fatal error entering %s, %d into nbs tbl\n", e->pti_path, e->pti_instance);
        delete_device_index();
        do_exit(1);
    }
}

h_table *create_table(int capacity)
{
    h_table *t = h_create(capacity);
    if (t == nullptr)
        do_exit(_error("malloc"));
    return t;
}

void release_text()
{
    std::free(ptibuf.fb_text);
    ptibuf.fb_text = nullptr;
    ptibuf.fb_size = 0;
    ptibuf.fb_lines = 0;
}

}  // namespace

extern "C" {

void process_pti_morvantis(long)
{
    if (read_file(ptifile, &ptibuf) <= 0) {
        clear_pti_flags();
        return;
    }

    int lines = ptibuf.fb_lines;
    if (pinfolist != nullptr)
        free_pti_data();
    // One record at most per line; a negative line count lists nothing and
    // makes h_create fail below.
    std::size_t capacity = lines > 0 ? static_cast<std::size_t>(lines) : 0;
    pinfolist = static_cast<pti_entry **>(cfcalloc((capacity + 1) * sizeof(pti_entry *)));
    pti_by_ni = create_table(lines);
    pti_by_nbs = create_table(lines);

    create_device_index();

    // The text ends at its first NUL, and never beyond the size read.
    char *text = ptibuf.fb_text;
    std::size_t size = ptibuf.fb_size > 0 ? static_cast<std::size_t>(ptibuf.fb_size) : 0;
    char *end = text != nullptr ? text + strnlen(text, size) : text;

    // The count check keeps a line count that falls short of the text from
    // overrunning pinfolist.
    std::size_t count = 0;
    for (char *start = text; start != end && count < capacity;) {
        string_view line = line_at(start, end);
        char *next = start + line.size();
        if (next < end)
            ++next;  // past the newline

        if (line.empty() || line.front() == '#') {
            start = next;
            continue;
        }
        char *p = set_pti_record_ptr(start);
        if (p != start) {
            if (std::optional<Fields> f = parse_record(p, start + line.size())) {
                pti_entry *e = new_record(*f);
                enter_record(e);
                pinfolist[count++] = e;
            }
        }
        start = next;
    }

    // The records hold copies of their texts: the file text goes before the
    // sort claims its own space.
    release_text();
    pinfolist[count] = nullptr;
    std::qsort(pinfolist, count, sizeof(pti_entry *), pticmp_di);
    pti_entries = static_cast<int>(count);
    delete_device_index();
}

void create_device_index(void)
{
    // A list left from an earlier call is released rather than dropped.
    delete_device_index();
    if (device_dir_name == nullptr)
        return;

    Fd old(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (old.get() < 0)
        return;
    // Every return from here on changes back to the remembered directory.
    ReturnTo back(old);
    if (chdir(device_dir_name) != 0)
        return;
    std::unique_ptr<DIR, CloseDir> listing(opendir("."));
    if (!listing)
        return;

    dir_list_entry **tail = &dir_list;
    while (dirent *d = readdir(listing.get())) {
        if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0)
            continue;
        // The status follows symbolic links, as the platform's own listing
        // does: a link to a directory names a device directory too.
        struct stat st;
        if (fstatat(dirfd(listing.get()), d->d_name, &st, 0) != 0 || !S_ISDIR(st.st_mode))
            continue;
        auto *e = static_cast<dir_list_entry *>(std::calloc(1, sizeof(dir_list_entry)));
        char *name = strdup(d->d_name);
        if (e == nullptr || name == nullptr) {
            // Out of memory: the index lacks this directory, as if unreadable.
            std::free(e);
            std::free(name);
            continue;
        }
        e->name = name;
        *tail = e;
        tail = &e->next;
    }
}

void delete_device_index(void)
{
    while (dir_list != nullptr) {
        dir_list_entry *next = dir_list->next;
        std::free(dir_list->name);
        std::free(dir_list);
        dir_list = next;
    }
}

char *set_pti_record_ptr(char *line)
{
    if (line == nullptr || line[0] != '"')
        return line;
    char *p = line + 1;
    if (*p == '/')
        ++p;
    // Only the first two components may name the device directory.
    for (int i = 0; i < 2; ++i) {
        std::size_t n = 0;
        while (p[n] != '\0' && p[n] != '\n' && p[n] != '/' && p[n] != '"')
            ++n;
        if (p[n] != '/' || n >= component_size)
            return line;
        string_view comp(p, n);
        for (const dir_list_entry *d = dir_list; d != nullptr; d = d->next)
            if (mv::eq(d->name, comp))
                return p + n + 1;
        p += n + 1;
    }
    return line;
}

}  // extern "C"
