// SPDX-License-Identifier: MIT
// The interconnect cache: where a rebuild stops and what each table then
// holds, the configuration records read at their offsets, the link-state and
// route-type texts, the optical-module counts, and the library unloaded after
// every rebuild.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kli_machines.h"
#include "kliklrsm.h"
#include "mvtest.h"

namespace fs = std::filesystem;

namespace {

using klitest::chip;
using klitest::controller;
using klitest::route;
using mvtest::case_name;

// What the five getters return, kept as they come: a negative value stands for a step that failed,
// so -1 in routes differs from 0 rows. The defaulted comparison lets a test check the five numbers
// in one EXPECT_EQ.
struct Counts {
    int controllers, members, routes, klis, links;
    bool operator==(const Counts &) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Counts; a failed comparison then names the numbers instead of dumping bytes.
void PrintTo(const Counts &c, std::ostream *os)
{
    *os << "{controllers " << c.controllers << ", members " << c.members << ", routes " << c.routes
        << ", klis " << c.klis << ", links " << c.links << "}";
}

Counts counts()
{
    controller_entry *c = nullptr;
    kli_entry *k = nullptr;
    member_entry *m = nullptr;
    link_entry *l = nullptr;
    route_entry *r = nullptr;
    // Braced initialisers run left to right and fill the fields by position: controllers, members,
    // routes, klis, links. The pointers above are declared in another order, and since the fields
    // are all int, two swapped getters would still compile.
    Counts n{get_controller_data(&c), get_member_data(&m), get_route_data(&r), get_kli_data(&k),
             get_link_data(&l)};
    // A positive count must come with a table; with zero or a negative count the pointer may be
    // null. EXPECT is used because ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(n.controllers <= 0 || c != nullptr);
    EXPECT_TRUE(n.members <= 0 || m != nullptr);
    EXPECT_TRUE(n.routes <= 0 || r != nullptr);
    EXPECT_TRUE(n.klis <= 0 || k != nullptr);
    EXPECT_TRUE(n.links <= 0 || l != nullptr);
    return n;
}

// Addresses to start a pointer from: a getter that leaves its argument alone keeps the dummy's
// address, while one that hands out null overwrites it.
controller_entry dummy_controller;
kli_entry dummy_kli;
member_entry dummy_member;
link_entry dummy_link;
route_entry dummy_route;

// Gives each test a simulated machine and its platform root. A test calls use() or rebuild()
// first, because rebuild_current() dereferences root_.
class KliCache : public mvtest::HostTest {
  protected:
    void TearDown() override
    {
        // The tables belong to the cache and not to the fixture, so rows left here would still be
        // there for the next test in the same process.
        free_kli_klrsm_data();
        root_.reset();
        HostTest::TearDown();
    }
    void use(const mvsim::Machine &m)
    {
        // The root is built from mvsim::current(), so the machine has to be set first. On a second
        // call the new root is constructed before the assignment destroys the old one; a test that
        // must not have both at once resets root_ beforehand.
        mvsim::set_current(m);
        root_ = std::make_unique<mvsim::PlatformRoot>(mvsim::current());
    }
    // Rebuilds the cache for the description; err_ keeps what went to
    // standard error.
    int rebuild(const std::string &json)
    {
        use(mvtest::machine(json));
        return rebuild_current();
    }
    // Rebuilds against the root already in place, which lets a test run a second rebuild or alter
    // the root in between. Only the rebuild itself runs under the capture, and each call replaces
    // err_.
    int rebuild_current()
    {
        ::testing::internal::CaptureStderr();
        int r = cache_kli_klrsm_data();
        err_ = ::testing::internal::GetCapturedStderr();
        EXPECT_FALSE(klitest::library_loaded(*root_)) << "library still loaded after a rebuild";
        return r;
    }
    std::unique_ptr<mvsim::PlatformRoot> root_;
    std::string err_;
};

// ---- where a rebuild stops ---------------------------------------------------------

const std::string dlsym_failed =
    "dlsym for library '/usr/platform/tavo4u/lib/libklrsmconf.so.1' failed:\n\t";

// One row: the statistics and library configuration to start from, then the result, table counts
// and error text the rebuild must leave.
struct StopCase {
    const char *what;
    std::string kstats;
    std::string klrsmconf;
    int result;
    Counts counts;
    std::string err_prefix;  // what standard error begins with ("" : nothing at all)
    // Looked at only when err_prefix is not empty, so rows that expect silence leave it out.
    const char *err_names = "";
};

// Prints the row's name alone; the JSON texts would bury the failure message.
void PrintTo(const StopCase &c, std::ostream *os)
{
    *os << c.what;
}

// One chip on port 29 with three link states: it accounts for the 1 kli and 3 links in the rows
// that reach the end.
const std::string chip29 = chip(0, 0, 29, {0, 1, 0});
const std::string two_members = R"({"controllers": [)" + controller(0, {"m1", "m2"}) + "]}";

class RebuildStops : public KliCache, public ::testing::WithParamInterface<StopCase> {};

TEST_P(RebuildStops, TablesAndResultAsTheStepLeftThem)
{
    const StopCase &c = GetParam();
    EXPECT_EQ(rebuild(klitest::machine(c.kstats, c.klrsmconf)), c.result);
    EXPECT_EQ(counts(), c.counts);
    if (c.err_prefix.empty()) {
        EXPECT_EQ(err_, "");
    } else {
        EXPECT_EQ(err_.substr(0, c.err_prefix.size()), c.err_prefix);
        EXPECT_NE(err_.find(c.err_names), std::string::npos) << err_;
        EXPECT_EQ(err_.back(), '\n');
        // The prefix holds one newline, after "failed:", and the message ends with the other. A
        // count of two therefore means a single failed lookup was reported, with nothing after it.
        EXPECT_EQ(std::count(err_.begin(), err_.end(), '\n'), 2) << err_;
    }
}

const std::string one_controller = R"({"controllers": [)" + controller(0) + "]}";
// The names go into the JSON array as they are, so the caller supplies the quotes and commas. A
// controller is configured as well, so the zero counts come from the missing entry point and not
// from an empty configuration.
const std::string missing(const std::string &names)
{
    return R"({"controllers": [)" + controller(0) + R"(], "missing_symbols": [)" + names + "]}";
}

// The counts show the order of the steps: controllers and members, then routes, then klis and
// links. In first_route_missing m1 has no route record, so routes is -1 and klis is still 0; in
// route_missing_after_one_read the two rows of m1 stay although the result is -1. In no_statistics
// there are no members and so no routes to read, and the kli step is the one that fails. A
// negative controller count is returned unchanged, -3 here, while the tables stay empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, RebuildStops,
    ::testing::Values(
        StopCase{"no_library", chip29, "", -1, {0, 0, 0, 0, 0}, ""},
        StopCase{"count_missing",
                 chip29,
                 missing(R"("klrsm_get_num_controllers")"),
                 -1,
                 {0, 0, 0, 0, 0},
                 dlsym_failed,
                 "klrsm_get_num_controllers"},
        StopCase{"config_missing",
                 chip29,
                 missing(R"("klrsm_get_config")"),
                 -1,
                 {0, 0, 0, 0, 0},
                 dlsym_failed,
                 "klrsm_get_config"},
        StopCase{"release_missing",
                 chip29,
                 missing(R"("klrsm_free_config")"),
                 -1,
                 {0, 0, 0, 0, 0},
                 dlsym_failed,
                 "klrsm_free_config"},
        StopCase{"first_missing_in_lookup_order_named",
                 chip29,
                 missing(R"("klrsm_free_config", "klrsm_get_config")"),
                 -1,
                 {0, 0, 0, 0, 0},
                 dlsym_failed,
                 "klrsm_get_config"},
        StopCase{"no_controllers", chip29, R"({"controllers": []})", 0, {0, 0, 0, 0, 0}, ""},
        StopCase{"negative_count",
                 chip29,
                 R"({"controllers": [)" + controller(0) + R"(], "num_controllers": -3})",
                 -3,
                 {0, 0, 0, 0, 0},
                 ""},
        StopCase{"every_index_without_configuration",
                 chip29,
                 R"({"controllers": [null, null]})",
                 0,
                 {0, 0, 0, 0, 0},
                 ""},
        StopCase{"count_beyond_the_array",
                 chip29,
                 R"({"controllers": [null, )" + controller(0) + R"(], "num_controllers": 6})",
                 0,
                 {1, 0, 0, 1, 3},
                 ""},
        StopCase{"no_statistics", "", one_controller, -1, {1, 0, 0, -1, 0}, ""},
        StopCase{"no_chips", route(0, "m1", 0, {}), one_controller, 0, {1, 0, 0, 0, 0}, ""},
        StopCase{"route_missing_after_one_read",
                 chip29 + ", " + route(0, "m1", 0, {{29, {0, 2}}}),
                 two_members,
                 -1,
                 {1, 2, 2, 0, 0},
                 ""},
        StopCase{"first_route_missing",
                 chip29 + ", " + route(0, "m2", 0, {{29, {0}}}),
                 two_members,
                 -1,
                 {1, 2, -1, 0, 0},
                 ""},
        StopCase{"full_rebuild",
                 chip29 + ", " + route(0, "m1", 0, {{29, {0, 2}}}) + ", " +
                     route(0, "m2", 1, {{29, {2}}}),
                 two_members,
                 0,
                 {1, 2, 3, 1, 3},
                 ""}),
    case_name<StopCase>);

TEST_F(KliCache, RebuildStartsFromEmptyTables)
{
    const std::string full =
        chip29 + ", " + route(0, "m1", 0, {{29, {0, 2}}}) + ", " + route(0, "m2", 1, {{29, {2}}});
    ASSERT_EQ(rebuild(klitest::machine(full, two_members)), 0);
    // The second rebuild runs with the tables still full. Rows added to the old ones would double
    // the counts to 2, 4, 6, 2 and 6.
    ASSERT_EQ(rebuild_current(), 0);
    EXPECT_EQ(counts(), (Counts{1, 2, 3, 1, 3}));
    // Drops the old root before use() constructs the next one.
    root_.reset();
    use(mvtest::machine(klitest::machine(full, "")));
    EXPECT_EQ(rebuild_current(), -1);
    // A rebuild that fails at its start must also drop the rows of the rebuild before it.
    EXPECT_EQ(counts(), (Counts{0, 0, 0, 0, 0}));
    // Without the library every table is handed out as null.
    controller_entry *c = &dummy_controller;
    kli_entry *k = &dummy_kli;
    member_entry *m = &dummy_member;
    link_entry *l = &dummy_link;
    route_entry *r = &dummy_route;
    get_controller_data(&c);
    get_kli_data(&k);
    get_member_data(&m);
    get_link_data(&l);
    get_route_data(&r);
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(k, nullptr);
    EXPECT_EQ(m, nullptr);
    EXPECT_EQ(l, nullptr);
    EXPECT_EQ(r, nullptr);
    // Releasing tables that are already empty must leave them empty; TearDown then does it once
    // more.
    free_kli_klrsm_data();
    EXPECT_EQ(counts(), (Counts{0, 0, 0, 0, 0}));
}

// The steps are exported, so a caller may run one again without a release
// between: the step then rebuilds its own table instead of writing past it.
TEST_F(KliCache, StepRunTwiceRebuildsItsTable)
{
    use(mvtest::machine(klitest::machine(chip29 + ", " + chip(1, 1, 30, {0, 0, 0}),
                                         R"({"controllers": [)" + controller(4, {"m1"}) + ", " +
                                             controller(5) + "]}")));
    // The second pass runs on the tables of the first, with no release between. Appended rows
    // would show as 4 controllers, 2 members and 4 klis.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        ASSERT_EQ(cache_controller_data(), 0);
        ASSERT_EQ(cache_kli_data(), 0);
        controller_entry *c = nullptr;
        // ASSERT, since the lines below index the table up to this count.
        ASSERT_EQ(get_controller_data(&c), 2);
        EXPECT_EQ(c[0].controller_id, 4);
        EXPECT_EQ(c[1].controller_id, 5);
        member_entry *m = nullptr;
        ASSERT_EQ(get_member_data(&m), 1);
        EXPECT_EQ(std::string(m[0].name), "m1");
        kli_entry *k = nullptr;
        ASSERT_EQ(get_kli_data(&k), 2);
        EXPECT_EQ(k[1].portid, 30);
    }
    // The steps were called directly, so the check inside rebuild_current() did not run; this one
    // covers them.
    EXPECT_FALSE(klitest::library_loaded(*root_));
}

// The root holds the library as a link where it can; the check that a
// rebuild closed it must still see it while it is open.
TEST_F(KliCache, LibraryCheckSeesTheOpenLibrary)
{
    use(mvtest::machine(klitest::machine(chip29, R"({"controllers": []})")));
    // The test takes its own handle, which makes the library count as open until dlclose. Were
    // library_loaded() to miss it here, the EXPECT_FALSE after each rebuild would pass without
    // proving anything.
    void *h = dlopen(root_->resolve(klitest::library_path).c_str(), RTLD_LAZY);
    ASSERT_NE(h, nullptr) << dlerror();
    EXPECT_TRUE(klitest::library_loaded(*root_));
    dlclose(h);
    EXPECT_FALSE(klitest::library_loaded(*root_));
}

// The library is loaded from the root the run made, through its descriptor:
// the root renamed and its name made a link to a folder that holds another
// library changes nothing.
TEST_F(KliCache, TheLibraryComesFromTheRootMadeWhereverItsNameLeads)
{
    const std::string full =
        chip29 + ", " + route(0, "m1", 0, {{29, {0, 2}}}) + ", " + route(0, "m2", 1, {{29, {2}}});
    use(mvtest::machine(klitest::machine(full, two_members)));
    // Taken before the rename, since both the link and the way back need the original name.
    const fs::path name = root_->path();
    const fs::path moved = name.string() + ".moved", decoy = name.string() + ".decoy";
    // The decoy repeats the library's path below the root, so a lookup by the root's name would
    // find a file there.
    fs::create_directories(decoy / "usr/platform/tavo4u/lib");
    // Leaves out every entry point: loaded, it would fail the rebuild.
    fs::copy_file(std::string(MV_BUILD_PRIVATE_LIBDIR) + "/klrsmconf/libklrsmconf-x7.so.1",
                  decoy / "usr/platform/tavo4u/lib/libklrsmconf.so.1");
    fs::rename(name, moved);
    fs::create_directory_symlink(decoy, name);
    // The checks from here on are EXPECT, so the clean-up below runs even when one fails.
    EXPECT_EQ(rebuild_current(), 0);
    EXPECT_EQ(err_, "");
    EXPECT_EQ(counts(), (Counts{1, 2, 3, 1, 3}));
    // Removes the link itself and not the decoy it points to. It has to go first, because a
    // directory cannot be renamed onto a link; the root then has its name back before TearDown
    // destroys it.
    fs::remove(name);
    fs::rename(moved, name);
    fs::remove_all(decoy);
}

// ---- what the tables hold --------------------------------------------------------------

TEST_F(KliCache, ConfigurationRecordsReadAtTheirOffsets)
{
    // 255 characters is the longest name kept whole; MemberNameLongerThanItsFieldIsCut has the
    // other side of that limit.
    const std::string long_name(255, 'n');
    const std::string conf =
        R"({"controllers": [null, {"controller_id": 7, "config_value": 4294967305, "members": [
             {"node_id": 0, "name": "first"}, {"node_id": 255, "name": ")" +
        long_name + R"("}, {"node_id": 17, "name": ""}]}, )" + controller(-2, {"other"}) + "]}";
    EXPECT_EQ(rebuild(klitest::machine("", conf)), -1);  // no statistics for the routes
    controller_entry *c = nullptr;
    // The null entry at index 0 takes no row, so c[0] is the controller from index 1. Controllers
    // and members are filled before the routes fail, which is why they can be read after a result
    // of -1.
    ASSERT_EQ(get_controller_data(&c), 2);
    EXPECT_EQ(c[0].controller_id, 7);
    EXPECT_EQ(c[0].config_value, 9);  // the low half of 0x1_0000_0009
    EXPECT_EQ(c[1].controller_id, -2);
    member_entry *m = nullptr;
    ASSERT_EQ(get_member_data(&m), 4);
    struct Want {
        int controller, node;
        std::string name;
    };
    // Members follow one another in configuration order across controllers, three of controller 7
    // and then one of -2, each with its controller's id.
    const std::vector<Want> want = {
        {7, 0, "first"}, {7, 255, long_name}, {7, 17, ""}, {-2, 1, "other"}};
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(m[i].controller_id, want[i].controller);
        EXPECT_EQ(m[i].node_id, want[i].node);
        EXPECT_EQ(std::string(m[i].name), want[i].name);
    }
}

TEST_F(KliCache, MemberNameLongerThanItsFieldIsCut)
{
    mvsim::Machine m =
        mvtest::machine(klitest::machine("", R"({"controllers": [)" + controller(3, {"x"}) + "]}"));
    // The name is lengthened in the machine itself, after the JSON has been read.
    m.klrsmconf->controllers[0]->members[0].name = std::string(400, 'y');
    use(m);
    EXPECT_EQ(rebuild_current(), -1);
    member_entry *mb = nullptr;
    ASSERT_EQ(get_member_data(&mb), 1);
    // 400 characters become 255. Building a string from the field stops at the terminator, so this
    // also shows that the cut name is terminated.
    EXPECT_EQ(std::string(mb[0].name), std::string(255, 'y'));
}

TEST_F(KliCache, RoutesCarryTheirMemberAndLinks)
{
    // One row per link: m1 has links 0 and 2 on port 29 and link 1 on port 28, m2 has link 2 on
    // port 29, four rows in all.
    const std::string kstats = chip29 + ", " + route(0, "m1", 0, {{29, {0, 2}}, {28, {1}}}) + ", " +
                               route(0, "m2", 2, {{29, {2}}});
    ASSERT_EQ(rebuild(klitest::machine(kstats, two_members)), 0);
    route_entry *r = nullptr;
    ASSERT_EQ(get_route_data(&r), 4);
    struct Want {
        const char *member;
        int portid, link, node, gnid;
        const char *type;
    };
    // Node and gnid start again at 20 and 30 for each port's list and go up by one per link, so
    // the second link of m1 on port 29 has 21 and 31. The type follows the route's own code: 0 for
    // m1 is MULTIHOP, 2 for m2 lies outside the table.
    const std::vector<Want> want = {{"m1", 29, 0, 20, 30, "MULTIHOP"},
                                    {"m1", 29, 2, 21, 31, "MULTIHOP"},
                                    {"m1", 28, 1, 20, 30, "MULTIHOP"},
                                    {"m2", 29, 2, 20, 30, "UNKNOWN"}};
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_STREQ(r[i].member_name, want[i].member);
        EXPECT_EQ(r[i].controller_id, 0);
        EXPECT_EQ(r[i].local_portid, want[i].portid);
        EXPECT_EQ(r[i].link_id, want[i].link);
        EXPECT_EQ(r[i].node_id, want[i].node);
        EXPECT_EQ(r[i].gnid, want[i].gnid);
        EXPECT_EQ(r[i].num_changes, 4);
        EXPECT_STREQ(r[i].route_type, want[i].type);
    }
}

// One code is put to both texts, whose tables differ in length: link states run from 0 to 5, route
// types from 0 to 1.
struct TextCase {
    const char *what;
    int code;
    const char *link_state;
    const char *route_type;
};

// A plain parameterised test without the KliCache fixture, as the two functions need neither a
// root nor a filled cache.
class CodeTexts : public ::testing::TestWithParam<TextCase> {};

TEST_P(CodeTexts, CodeOutsideTheTableIsUnknown)
{
    EXPECT_STREQ(link_state_text(GetParam().code), GetParam().link_state);
    EXPECT_STREQ(route_type_text(GetParam().code), GetParam().route_type);
}

// The edges are -1 and 6 for link states, -1 and 2 for route types.
INSTANTIATE_TEST_SUITE_P(
    Cases, CodeTexts,
    ::testing::Values(TextCase{"missing", -1, "UNKNOWN", "UNKNOWN"},
                      TextCase{"zero", 0, "LINK UP", "MULTIHOP"},
                      TextCase{"one", 1, "LINK DOWN", "PASSTHROUGH"},
                      TextCase{"two", 2, "LINK NOT PRESENT", "UNKNOWN"},
                      TextCase{"three", 3, "WAIT FOR SC LINK TAKEDOWN", "UNKNOWN"},
                      TextCase{"four", 4, "WAIT FOR SC LINK UP", "UNKNOWN"},
                      TextCase{"five", 5, "SC ERROR WAIT FOR LINK DOWN", "UNKNOWN"},
                      TextCase{"six", 6, "UNKNOWN", "UNKNOWN"},
                      TextCase{"seven", 7, "UNKNOWN", "UNKNOWN"}),
    case_name<TextCase>);

TEST_F(KliCache, LinksCarryTheirStateText)
{
    const std::string conf = R"({"controllers": [)" + controller(0) + "]}";
    // State 7 is outside the table and the second link has no state at all; both must read UNKNOWN
    // and still get their row.
    ASSERT_EQ(rebuild(klitest::machine(chip(0, 0, 29, {7, std::nullopt, 2}), conf)), 0);
    link_entry *l = nullptr;
    ASSERT_EQ(get_link_data(&l), 3);
    const char *want[] = {"UNKNOWN", "UNKNOWN", "LINK NOT PRESENT"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(l[i].local_link, i);
        EXPECT_EQ(l[i].local_portid, 29);
        EXPECT_EQ(l[i].remote_link, 10 + i);
        EXPECT_STREQ(l[i].status, want[i]);
        EXPECT_STREQ(l[i].validity, "VALID");
    }
    kli_entry *k = nullptr;
    ASSERT_EQ(get_kli_data(&k), 1);
    // Links in state 2 are left out of this count, while the unknown 7 and the missing state are
    // included: 2 of the 3 links.
    EXPECT_EQ(k[0].parolis, 2);
}

TEST_F(KliCache, ChipsWithOnePortIdUnderTwoControllersCountApart)
{
    const std::string conf = R"({"controllers": [)" + controller(0) + ", " + controller(1) + "]}";
    // Port 29 appears under both controllers. Leaving out links in state 2, the first chip has 2
    // and the second 1; a count keyed by port alone would give 3 for both.
    const std::string kstats = chip(0, 0, 29, {0, 0, 2}) + ", " + chip(1, 1, 29, {2, 1, 2}) + ", " +
                               chip(2, 0, 30, {0, 0, 0});
    ASSERT_EQ(rebuild(klitest::machine(kstats, conf)), 0);
    kli_entry *k = nullptr;
    ASSERT_EQ(get_kli_data(&k), 3);
    EXPECT_EQ(k[0].controller_id, 0);
    EXPECT_EQ(k[0].parolis, 2);
    EXPECT_EQ(k[1].controller_id, 1);
    EXPECT_EQ(k[1].parolis, 1);
    EXPECT_EQ(k[2].parolis, 3);
    // Called with null for the number alone: three chips with three links each.
    EXPECT_EQ(get_link_data(nullptr), 9);
}

}  // namespace
