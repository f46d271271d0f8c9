// SPDX-License-Identifier: MIT
// The path-to-instance index: the device-directory listing, the record
// parser and the host tables it fills.
//
// The host's h_create and h_enter fail only when memory runs out, so this
// program is linked with both wrapped (-Wl,--wrap): a test can make either
// fail to reach the exits that follow.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <stdlib.h>

#include "morvantis.h"
#include "mvtest.h"

namespace {
// Which host table operation is to fail: none, creating a table, or entering
// into one table.
enum class Fail { none, create, enter_ni, enter_nbs };
// Read by both wrappers below on every call. TableFailuresEndTheHost sets it, and TearDown puts it
// back to none so that a test that stops early cannot leave later ones failing.
Fail failing = Fail::none;
}  // namespace

extern "C" {
// With --wrap the linker sends the program's calls of h_create to __wrap_h_create and binds
// __real_h_create to the host's own function. The names must match exactly, hence the C linkage.
h_table *__real_h_create(int capacity);
int __real_h_enter(h_table *t, h_key key, void *e, int flags);

h_table *__wrap_h_create(int capacity)
{
    // A null result stands for memory running out; the capacity does not matter, so the first
    // table asked for already fails.
    return failing == Fail::create ? nullptr : __real_h_create(capacity);
}

// Fails for one chosen table only, told by comparing t with the host's global table pointers;
// entries into other tables pass through. The result 0 is what the host takes as failure.
int __wrap_h_enter(h_table *t, h_key key, void *e, int flags)
{
    if ((failing == Fail::enter_ni && t == pti_by_ni) ||
        (failing == Fail::enter_nbs && t == pti_by_nbs))
        return 0;
    return __real_h_enter(t, key, e, flags);
}
}

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// The error_code overload does not throw: when the directory cannot be read, the result is an
// empty string and the comparison in the test shows it.
std::string cwd()
{
    std::error_code ec;
    return fs::current_path(ec).string();
}

// Gives each test a scratch directory with a small device directory in it and a path_to_inst file
// that load() writes and has the host read. The host keeps its state in globals, so SetUp points
// them here and TearDown takes them back.
class Pti : public mvtest::HostTest {
  protected:
    void SetUp() override
    {
        HostTest::SetUp();
        ASSERT_FALSE(dir_.path.empty());
        root_ = dir_.path.string();
        devices_ = root_ + "/devices";
        // create_directories also makes devices_ itself, so the entries after it need only their
        // own last component.
        fs::create_directories(devices_ + "/top@0,0");
        fs::create_directory(devices_ + "/ssm@0,0");
        // A plain file among the directories: its name looks like a device directory's, but
        // records under it must be refused.
        std::ofstream(devices_ + "/file@0,0") << "not a directory\n";
        // The target is relative to the directory holding the link, so link@0,0 leads to the real
        // top@0,0, while gone@0,0 below leads nowhere.
        fs::create_directory_symlink("top@0,0", devices_ + "/link@0,0");
        fs::create_directory_symlink("nowhere", devices_ + "/gone@0,0");
        // The host gets a bare pointer into devices_, so that string must not change or go away
        // until TearDown has set device_dir_name to a literal again.
        device_dir_name = devices_.c_str();
        file_ = root_ + "/path_to_inst";
    }

    void TearDown() override
    {
        // Done while the fixture's strings still exist: they are destroyed after TearDown, and
        // device_dir_name must no longer point into them by then.
        failing = Fail::none;
        delete_device_index();
        device_dir_name = "/devices";
        HostTest::TearDown();
    }

    void use_file(const std::string &path)
    {
        // ptifile owns a heap string. The old one is freed here and a copy put in its place, as
        // the caller's string may be a temporary.
        std::free(ptifile);
        ptifile = cfstrdup(path.c_str());
    }

    void load(const std::string &text)
    {
        // Written by length, so a NUL inside the text reaches the file. The stream is a temporary
        // that closes at the end of this statement, so the bytes are in the file before the host
        // reads it.
        std::ofstream(file_, std::ios::binary | std::ios::trunc)
            .write(text.data(), static_cast<std::streamsize>(text.size()));
        use_file(file_);
        process_pti_morvantis(0);
    }

    mvtest::TempDir dir_{"pti"};
    std::string root_, devices_, file_;
};

// The paths of pinfolist in its order.
std::vector<std::string> paths()
{
    std::vector<std::string> out;
    // A null path becomes a visible "<null>", since building a std::string from a null pointer is
    // undefined; a comparison then fails with a readable list.
    for (int i = 0; i < pti_entries; ++i)
        out.emplace_back(pinfolist[i]->pti_path ? pinfolist[i]->pti_path : "<null>");
    return out;
}

// The checked fields of a pti_entry with the strings copied, so that the defaulted == compares
// text and not pointers.
struct Record {
    std::string path, top;
    int topaddr, tophalf;
    std::string leaf;
    int leafaddr, leafsub, depth, instance;
    std::string driver;
    bool operator==(const Record &) const = default;
};

// googletest prints a Record through this when a comparison fails. Addresses come out in decimal:
// the unit address 18 of a path shows as 24.
std::ostream &operator<<(std::ostream &os, const Record &r)
{
    return os << r.path << " top=" << r.top << " " << r.topaddr << "/" << r.tophalf
              << " leaf=" << r.leaf << " " << r.leafaddr << "," << r.leafsub << " depth=" << r.depth
              << " instance=" << r.instance << " driver=" << r.driver;
}

std::string text(const char *s)
{
    return s ? s : "<null>";
}

Record record_of(const pti_entry *e)
{
    return {text(e->pti_path),     text(e->pti_topname), e->pti_topaddr, e->pti_tophalf,
            text(e->pti_leafname), e->pti_leafaddr,      e->pti_leafsub, e->pti_depth,
            e->pti_instance,       text(e->pti_driver)};
}

// ---- record fields ------------------------------------------------------------

TEST_F(Pti, RecordFields)
{
    struct Case {
        const char *name;
        std::string line;
        Record want;
    };
    // In the expected values topaddr is read as hexadecimal and tophalf is its half rounded down:
    // 0x18 is 24 and gives 12, 0x1f is 31 and gives 15. For ffffffff, which is -1, the half stays
    // -1, where C++ division would give 0. A missing number is -1 in the leaf but 0 in the top.
    // Depth counts the components after the device directory.
    const Case cases[] = {
        {"worked line",
         R"("/top@0,0/pci@18,0/network@1,1" 2 "drv")"
         "\n",
         {"/pci@18,0/network@1,1", "pci", 0x18, 12, "network", 1, 1, 2, 2, "drv"}},
        {"device directory second",
         R"("/node@2,0/top@0,0/pci@18,0/network@1,1" 2 "drv")"
         "\n",
         {"/pci@18,0/network@1,1", "pci", 0x18, 12, "network", 1, 1, 2, 2, "drv"}},
        {"depth one",
         R"("/top@0,0/pci@19,0" 5 "pcib")"
         "\n",
         {"/pci@19,0", "pci", 0x19, 12, "pci", 0x19, 0, 1, 5, "pcib"}},
        {"leaf without unit address",
         R"("/top@0,0/sbus@3,0/QXAR,disk" 0 "sd")"
         "\n",
         {"/sbus@3,0/QXAR,disk", "sbus", 3, 1, "QXAR,disk", -1, -1, 2, 0, "sd"}},
        {"leaf with one number",
         R"("/top@0,0/sbus@3,0/disk@4" 1 "sd")"
         "\n",
         {"/sbus@3,0/disk@4", "sbus", 3, 1, "disk", 4, -1, 2, 1, "sd"}},
        {"top address keeps its sign",
         R"("/top@0,0/pci@ffffffff,0/disk@a,b" 7 "sd")"
         "\n",
         {"/pci@ffffffff,0/disk@a,b", "pci", -1, -1, "disk", 10, 11, 2, 7, "sd"}},
        {"tabs and 32-bit unit numbers",
         "\"/top@0,0/central@1f,0/fhc@0,f8800000\"\t 12\t\"fhc\"\n",
         {"/central@1f,0/fhc@0,f8800000", "central", 0x1f, 15, "fhc", 0,
          static_cast<int>(0xf8800000u), 2, 12, "fhc"}},
        {"top without unit address",
         R"("/top@0,0/pci/disk@3,1" 4 "sd")"
         "\n",
         {"/pci/disk@3,1", "pci", 0, 0, "disk", 3, 1, 2, 4, "sd"}},
        {"link to a device directory",
         R"("/link@0,0/bcx@2,0" 3 "bcx")"
         "\n",
         {"/bcx@2,0", "bcx", 2, 1, "bcx", 2, 0, 1, 3, "bcx"}},
        {"numbers past the common form",
         R"("/top@0,0/pci@0x18,0/disk@123456789abcdef01,+2" 0000000012 "sd")"
         "\n",
         {"/pci@0x18,0/disk@123456789abcdef01,+2", "pci", 0x18, 12, "disk", -1, 2, 2, 12, "sd"}},
        {"largest instance",
         R"("/top@0,0/pci@1,0" 2147483647 "d")"
         "\n",
         {"/pci@1,0", "pci", 1, 0, "pci", 1, 0, 1, 2147483647, "d"}},
        {"negative instance",
         R"("/top@0,0/pci@1,0" -2147483648 "d")"
         "\n",
         {"/pci@1,0", "pci", 1, 0, "pci", 1, 0, 1, INT32_MIN, "d"}},
        {"driver unclosed at the text's end",
         R"("/top@0,0/pci@1,0" 9 "drv)",
         {"/pci@1,0", "pci", 1, 0, "pci", 1, 0, 1, 9, "drv"}},
    };
    // The cases share one fixture, so from the second on each load also has to replace the index
    // the case before it left.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        load(c.line);
        // Fatal on purpose: pinfolist[0] is read next and is a record only when there is one.
        ASSERT_EQ(pti_entries, 1);
        const pti_entry *e = pinfolist[0];
        EXPECT_EQ(record_of(e), c.want);
        // The length counts the closing NUL: "/pci@19,0" has 9 characters and a pti_pathlen of 10.
        EXPECT_EQ(e->pti_pathlen, static_cast<int>(c.want.path.size() + 1));
        EXPECT_EQ(e->pti_flags, 0);
        EXPECT_EQ(pinfolist[1], nullptr);
        // The table by path is keyed by the shortened path with the number 0, the table by driver
        // by its name and instance. Both must lead to the very entry in the list, not to a copy.
        EXPECT_EQ(h_lookup(pti_by_nbs, makekey_ni(c.want.path.c_str(), 0)), e);
        EXPECT_EQ(h_lookup(pti_by_ni, makekey_ni(c.want.driver.c_str(), c.want.instance)), e);
    }
}

// ---- which lines become records -------------------------------------------------

TEST_F(Pti, OnlyKeptKindsUnderADeviceDirectoryAreEntered)
{
    const std::string before = cwd();
    // One reason for refusal per line: the first character is not a quote, the node is of no kept
    // kind, the first component is unlisted, a file or a dangling link, the device directory comes
    // third, or nothing follows it. Extra letters are refused in sbus2, xsbus, bcxz and centrals,
    // yet upcix is kept, so pci may stand inside a longer name.
    load("# \"/top@0,0/pci@1,0\" 1 \"comment\"\n"
         "\n"
         " \"/top@0,0/pci@1,1\" 1 \"blank\"\n"
         "\t\"/top@0,0/pci@1,2\" 1 \"tab\"\n"
         "\"/top@0,0/memory-controller@1c,0\" 0 \"mc\"\n"
         "\"/nodir@0,0/pci@1,3\" 0 \"unlisted\"\n"
         "\"/file@0,0/pci@1,4\" 0 \"file\"\n"
         "\"/gone@0,0/pci@1,5\" 0 \"dangling\"\n"
         "\"/a@0,0/b@0,0/top@0,0/pci@1,6\" 0 \"third\"\n"
         "\"/top@0,0\" 0 \"last\"\n"
         "\"/top@0,0/sbus2@1,0\" 0 \"near\"\n"
         "\"/top@0,0/xsbus@1,0\" 0 \"near\"\n"
         "\"/top@0,0/bcxz@1,0\" 0 \"near\"\n"
         "\"/top@0,0/centrals@1,0\" 0 \"near\"\n"
         "\"/top@0,0/upcix@5,0\" 5 \"e\"\n"
         "\"/top@0,0/QXAR,xfb@4,0\" 4 \"e\"\n"
         "\"/top@0,0/central@3,0\" 3 \"e\"\n"
         "\"/top@0,0/bcx@2,0\" 2 \"e\"\n"
         "\"/top@0,0/sbus@1,0\" 1 \"e\"\n"
         "\"/ssm@0,0/pci@0,0\" 0 \"e\"\n");
    // Sorted by driver and instance, the reverse of the file's order.
    EXPECT_EQ(paths(), (std::vector<std::string>{"/pci@0,0", "/sbus@1,0", "/bcx@2,0",
                                                 "/central@3,0", "/QXAR,xfb@4,0", "/upcix@5,0"}));
    EXPECT_EQ(pinfolist[pti_entries], nullptr);
    // The text and the listing are gone, the working directory is back.
    EXPECT_EQ(ptibuf.fb_text, nullptr);
    EXPECT_EQ(ptibuf.fb_size, 0);
    EXPECT_EQ(ptibuf.fb_lines, 0);
    EXPECT_EQ(dir_list, nullptr);
    EXPECT_EQ(cwd(), before);
}

// Records with equal keys all stay in the list, so the count is four, but a lookup gives the one
// that came first.
TEST_F(Pti, EqualKeysFindTheFirstRecord)
{
    load("\"/top@0,0/pci@1,0\" 3 \"a\"\n"
         "\"/top@0,0/pci@1,0\" 4 \"b\"\n"
         "\"/ssm@0,0/pci@1,0\" 5 \"c\"\n"
         "\"/top@0,0/pci@2,0\" 3 \"a\"\n");
    ASSERT_EQ(pti_entries, 4);
    // -1 means not found; no record here has that instance, so the two cannot be confused.
    auto nbs = [](const char *path) {
        auto *e = static_cast<pti_entry *>(h_lookup(pti_by_nbs, makekey_ni(path, 0)));
        return e ? e->pti_instance : -1;
    };
    auto ni = [](const char *driver, int instance) {
        auto *e = static_cast<pti_entry *>(h_lookup(pti_by_ni, makekey_ni(driver, instance)));
        return e ? text(e->pti_path) : "<none>";
    };
    // Three records share this path, since the device directory, top@0,0 or ssm@0,0, is no part of
    // the key. The first of them has instance 3.
    EXPECT_EQ(nbs("/pci@1,0"), 3);
    EXPECT_EQ(nbs("/pci@2,0"), 3);
    // The path as the file spells it, device directory included, is not a key.
    EXPECT_EQ(nbs("/top@0,0/pci@1,0"), -1);
    // Driver a with instance 3 occurs twice, for /pci@1,0 and /pci@2,0; the earlier record
    // answers.
    EXPECT_EQ(ni("a", 3), "/pci@1,0");
    EXPECT_EQ(ni("b", 4), "/pci@1,0");
    EXPECT_EQ(ni("c", 5), "/pci@1,0");
    EXPECT_EQ(ni("a", 4), "<none>");
}

// Broken lines give no record and do not disturb their neighbours; numbers,
// quotes and names are looked for on their own line only.
TEST_F(Pti, BrokenLines)
{
    // Its driver g sorts after the d of the broken lines and before h, which fixes its place in
    // the expected lists: after a kept d record, before the h one.
    const std::string good = "\"/top@0,0/pci@9,0\" 9 \"g\"\n";
    // With the three letters of pci this makes a name of 255 characters, the longest still
    // accepted; one more x makes 256 and the record is dropped.
    const std::string x252(252, 'x');
    struct Case {
        const char *name;
        std::string text;
        std::vector<std::string> want;
    };
    // Each broken line stands beside the good one, so a parser that ran on into the next line
    // would lose or alter /pci@9,0. The instance 4294967296 is 2 to the 32nd and would become 0 if
    // cut to 32 bits. The NUL case needs the s suffix, as a plain literal would end at the NUL;
    // the whole record after it must vanish too.
    const std::vector<Case> cases = {
        {"missing closing quote", "\"/top@0,0/pci@1,0 1 d\n" + good, {"/pci@9,0"}},
        {"no instance", "\"/top@0,0/pci@1,0\" \"d\"\n" + good, {"/pci@9,0"}},
        {"instance on the next line", "\"/top@0,0/pci@1,0\"\n7 \"d\"\n" + good, {"/pci@9,0"}},
        {"instance not a number", "\"/top@0,0/pci@1,0\" x1 \"d\"\n" + good, {"/pci@9,0"}},
        {"instance beyond 32 bits", "\"/top@0,0/pci@1,0\" 4294967296 \"d\"\n" + good, {"/pci@9,0"}},
        {"no driver", "\"/top@0,0/pci@1,0\" 1\n" + good, {"/pci@9,0"}},
        {"no driver at the text's end", good + "\"/top@0,0/pci@1,0\" 1", {"/pci@9,0"}},
        {"kept node name of 256 characters",
         "\"/top@0,0/pci" + x252 + "x@1,0/disk@1\" 1 \"d\"\n" + good,
         {"/pci@9,0"}},
        {"kept node name of 255 characters",
         "\"/top@0,0/pci" + x252 + "@1,0/disk@1\" 1 \"d\"\n" + good,
         {"/pci" + x252 + "@1,0/disk@1", "/pci@9,0"}},
        {"leaf name of 256 characters",
         "\"/top@0,0/pci@1,0/" + std::string(256, 'y') + "\" 1 \"d\"\n" + good,
         {"/pci@9,0"}},
        {"leading component of 512 characters",
         "\"/" + std::string(512, 'a') + "/top@0,0/pci@1,0\" 1 \"d\"\n" + good,
         {"/pci@9,0"}},
        {"leading component of 511 characters",
         "\"/" + std::string(511, 'a') + "/top@0,0/pci@1,0\" 1 \"d\"\n" + good,
         {"/pci@1,0", "/pci@9,0"}},
        {"nothing after the device directory", "\"/top@0,0/\" 1 \"d\"\n" + good, {"/pci@9,0"}},
        {"embedded NUL ends the text",
         good + "\"/top@0,0/pci@1\0,0\" 1 \"d\"\n\"/top@0,0/pci@2,0\" 2 \"e\"\n"s,
         {"/pci@9,0"}},
        {"only a quote", "\"\n" + good, {"/pci@9,0"}},
        {"only a quote at the text's end", good + "\"", {"/pci@9,0"}},
        {"last line without newline",
         good + "\"/top@0,0/pci@2,0\" 2 \"h\"",
         {"/pci@9,0", "/pci@2,0"}},
        {"comment without newline", good + "# end", {"/pci@9,0"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        load(c.text);
        EXPECT_EQ(paths(), c.want);
        // Even a case that yields few records must leave a list, closed by a null pointer after
        // the last entry.
        ASSERT_NE(pinfolist, nullptr);
        EXPECT_EQ(pinfolist[pti_entries], nullptr);
        for (int i = 0; i < pti_entries; ++i)
            EXPECT_NE(pinfolist[i]->pti_driver, nullptr);
    }
}

// ---- reading again --------------------------------------------------------------------

TEST_F(Pti, NothingReadKeepsTheIndexAndClearsClaims)
{
    load("\"/top@0,0/pci@1,0\" 1 \"a\"\n\"/top@0,0/sbus@2,0\" 2 \"a\"\n");
    ASSERT_EQ(pti_entries, 2);
    // The address of the list itself: finding it unchanged later shows that the old index was
    // kept, not built again with equal content.
    pti_entry **kept = pinfolist;
    const std::string empty = root_ + "/empty";
    // Opening the stream creates the file with no bytes in it, and the check makes sure it exists,
    // so that this case differs from the missing file.
    ASSERT_TRUE(std::ofstream(empty)) << empty;

    struct Case {
        const char *name;
        const char *file;  // null: no file named
    };
    const Case cases[] = {
        {"missing file", "/nonexistent/path_to_inst"},
        {"empty file", empty.c_str()},
        {"no file named", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Claims every record first; without this the zero flags expected after the read would
        // prove nothing.
        for (int i = 0; i < pti_entries; ++i)
            pinfolist[i]->pti_flags |= PTI_CLAIMED;
        // Not use_file(), because one case needs ptifile to be null and that helper always stores
        // a string.
        std::free(ptifile);
        ptifile = c.file ? cfstrdup(c.file) : nullptr;
        process_pti_morvantis(0);
        ASSERT_EQ(pinfolist, kept);
        EXPECT_EQ(paths(), (std::vector<std::string>{"/pci@1,0", "/sbus@2,0"}));
        for (int i = 0; i < pti_entries; ++i)
            EXPECT_EQ(pinfolist[i]->pti_flags, 0);
        EXPECT_NE(h_lookup(pti_by_nbs, makekey_ni("/sbus@2,0", 0)), nullptr);
    }
}

TEST_F(Pti, NewReadReplacesTheIndex)
{
    load("\"/top@0,0/pci@1,0\" 1 \"a\"\n\"/top@0,0/sbus@2,0\" 2 \"a\"\n");
    load("\"/top@0,0/bcx@3,0\" 3 \"b\"\n");
    EXPECT_EQ(paths(), std::vector<std::string>{"/bcx@3,0"});
    // The old keys must be gone from both tables, or a lookup could return an entry of the index
    // that was replaced.
    EXPECT_EQ(h_lookup(pti_by_nbs, makekey_ni("/pci@1,0", 0)), nullptr);
    EXPECT_EQ(h_lookup(pti_by_ni, makekey_ni("a", 1)), nullptr);
    EXPECT_EQ(h_lookup(pti_by_nbs, makekey_ni("/bcx@3,0", 0)), pinfolist[0]);
}

// ---- device index ----------------------------------------------------------------

TEST_F(Pti, DeviceIndexListsDirectoriesOnly)
{
    // Made beside devices_ and not in it, or the first case would list it as well.
    fs::create_directory(root_ + "/empty");
    struct Case {
        const char *name;
        std::string dir;
        std::set<std::string> want;
    };
    const std::vector<Case> cases = {
        {"directories and links to them", devices_, {"link@0,0", "ssm@0,0", "top@0,0"}},
        {"empty directory", root_ + "/empty", {}},
        {"missing directory", root_ + "/none", {}},
        {"a file in its place", devices_ + "/file@0,0", {}},
    };
    const std::string before = cwd();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        device_dir_name = c.dir.c_str();
        create_device_index();
        create_device_index();  // a second listing replaces the first
        // A set, because the order of a directory listing is not fixed. A set also hides repeats,
        // so n counts the list's nodes: if the second listing were added to the first, n would be
        // 6 for three names.
        std::set<std::string> got;
        std::size_t n = 0;
        for (const dir_list_entry *e = dir_list; e != nullptr; e = e->next, ++n)
            got.insert(text(e->name));
        EXPECT_EQ(got, c.want);
        EXPECT_EQ(n, c.want.size());
        // Checked in every case, including the directories that cannot be listed, so a failed
        // listing must not leave the process elsewhere.
        EXPECT_EQ(cwd(), before);
        delete_device_index();
        EXPECT_EQ(dir_list, nullptr);
    }
}

}  // namespace

namespace {

// A regular expression that matches text as it stands.
std::string literal(const std::string &text)
{
    // The death test takes its message as a regular expression. A backslash goes before each
    // special character, so "a.b" becomes "a\.b" and matches only a real dot.
    std::string re;
    for (char ch : text) {
        if (std::string_view(".[]{}()*+?^$|\\").find(ch) != std::string_view::npos)
            re += '\\';
        re += ch;
    }
    return re;
}

// A table that cannot be made, or a record that cannot be entered, ends the
// host with the message and status it is given.
TEST_F(Pti, TableFailuresEndTheHost)
{
    // In this style the child process starts the test program anew and runs this test up to the
    // death statement, so it builds its own fixture instead of inheriting a forked copy of this
    // process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string line = "\"/top@0,0/pci@18,0/network@1,1\" 2 \"drv\"\n";
    // The two messages for entering name the key that failed: driver and instance for one table,
    // shortened path and instance for the other. They tell which of the two entries ended the
    // host.
    struct Case {
        Fail fail;
        const char *message;
    } cases[] = {
        {Fail::create, "cfgreader: malloc"},
        {Fail::enter_ni, "cfgreader: fatal error entering drv, 2 into ni tbl"},
        {Fail::enter_nbs, "cfgreader: fatal error entering /pci@18,0/network@1,1, 2 into nbs tbl"},
    };
    for (const Case &c : cases) {
        failing = c.fail;
        // load() runs only in the child, so the exit does not end this process and its tables stay
        // as they were. The message is looked for in the child's standard error.
        EXPECT_EXIT(load(line), ::testing::ExitedWithCode(1), literal(c.message));
    }
    // The same line loads once nothing is made to fail, which shows that the exits above came from
    // the wrappers and not from the record.
    failing = Fail::none;
    load(line);
    EXPECT_EQ(pti_entries, 1);
}

}  // namespace
