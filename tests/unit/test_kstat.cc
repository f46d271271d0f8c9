// SPDX-License-Identifier: MIT
// The interconnect statistics reader over the stand-in statistics library,
// and the stand-in library itself.  Every test ends with no statistics
// handle left open.
#include <kstat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "kstat_internal.h"
#include "mvtest.h"

// ---- allocations that can be made to fail --------------------------------------------
//
// The reader's calloc and realloc calls land here (the test is linked with
// --wrap); while a test has armed fail_at, that allocation (counted from 0
// over both calls) answers null.

namespace alloc {
// Counted from 0; a negative value switches the failing off, which is the state outside a
// FailingAllocation.
int fail_at = -1;
int seen = 0;
// The test for a negative fail_at comes first and skips the increment, so calls made while nothing
// is armed are not counted. With fail_at 1 the first call compares 0 and is granted, the second
// compares 1 and is refused, and later calls are granted again.
bool granted()
{
    return fail_at < 0 || seen++ != fail_at;
}
}  // namespace alloc

// The linker binds the __real_ names to the C library's functions. The diversion covers this
// test's own calloc calls too, so a test has to allocate its own list before it arms a failure.
extern "C" void *__real_calloc(std::size_t n, std::size_t size);
extern "C" void *__real_realloc(void *p, std::size_t size);
extern "C" void *__wrap_calloc(std::size_t n, std::size_t size)
{
    return alloc::granted() ? __real_calloc(n, size) : nullptr;
}
// A refused call returns null and leaves the block at p as it was, just as a failing realloc does,
// so the reader still owns the old block.
extern "C" void *__wrap_realloc(void *p, std::size_t size)
{
    return alloc::granted() ? __real_realloc(p, size) : nullptr;
}

namespace {

// Arms the allocation count for one call of the reader.
struct FailingAllocation {
    // The count restarts with each object, so the positions in the test rows are relative to the
    // call under test and not to the whole run.
    explicit FailingAllocation(int at)
    {
        alloc::seen = 0;
        alloc::fail_at = at;
    }
    ~FailingAllocation() { alloc::fail_at = -1; }
};

// ---- machines ------------------------------------------------------------------------

std::string set(const std::string &module, int instance, const std::string &name,
                const std::string &data, const std::string &extra = R"("class": "net")")
{
    // extra is put in as raw JSON members and replaces the default, class included. A caller that
    // wants a class and a type has to give both, and one that passes only "read_fails" makes a set
    // without a class.
    return R"({"module": ")" + module + R"(", "instance": )" + std::to_string(instance) +
           R"(, "name": ")" + name + R"(", )" + extra + R"(, "data": )" + data + "}";
}
std::string chip(int instance, const std::string &data,
                 const std::string &extra = R"("class": "misc")")
{
    return set("klrsm", instance, "status", data, extra);
}
// A route set is keyed by the controller as its instance and the member as its name; the reader's
// lookups by controller and member depend on that.
std::string route(int controller, const std::string &member, const std::string &data,
                  const std::string &extra = R"("class": "net")")
{
    return set("klrsm_route", controller, member, data, extra);
}

// Chip at instance 3: controller 1, port 9, link 0 fully described, link 1
// unused, link 2 with its state only.
const std::string chip_a = chip(3, R"({"controller_id": 1, "portid": 9, "error_limit": 50,
    "valid_link_0": 1, "remote_cnode_id_0": 2, "remote_wnode_id_0": 3, "remote_kli_portid_0": 24,
    "remote_linknum_0": 1, "LC_link_state_0": 0, "link_err_takedowns_0": 5,
    "link_cfg_takedowns_0": 6, "link_failed_bringups_0": 7, "max_link_errors_0": 8,
    "avg_link_errors_0": 4, "auto_shutdown_en_0": 1,
    "valid_link_1": 0, "valid_link_2": 1, "LC_link_state_2": 2})");
// Chip at instance 4: controller 1; its own port id (26) differs from the one
// the routes give it (25).
const std::string chip_b = chip(4, R"({"controller_id": 1, "portid": 26, "error_limit": 60,
    "remote_cnode_id_0": 11, "remote_wnode_id_0": 12, "remote_kli_portid_0": 13,
    "remote_linknum_0": 2, "LC_link_state_0": 1, "link_err_takedowns_0": 99,
    "remote_cnode_id_2": 31, "remote_wnode_id_2": 32, "remote_kli_portid_2": 33,
    "remote_linknum_2": 0, "LC_link_state_2": 5})");

// Route of controller 1 to "node-b": chip 3 with its link 0, chip 4 with its
// links 0 and 2.  Link counters of a route's links come from here.
const std::string route_b = route(1, "node-b", R"({"config-version": 2, "route-type": 1,
    "num_klis": 2, "num_stripes": 2, "num_changes": 4,
    "route0_portid": 9, "route0_instance": 3, "route0_numhops": 1, "route0_numlinks": 1,
    "route0_linkid0": 0, "route0_nodeid0": 5, "route0_gnid0": 6,
    "route1_portid": 25, "route1_instance": 4, "route1_numhops": 3, "route1_numlinks": 2,
    "route1_linkid0": 0, "route1_nodeid0": 7, "route1_gnid0": 8,
    "route1_linkid1": 2, "route1_nodeid1": 9, "route1_gnid1": 10,
    "link_err_takedowns_0": 15, "link_cfg_takedowns_0": 16, "link_failed_bringups_0": 17,
    "max_link_errors_0": 18, "avg_link_errors_0": 14, "auto_shutdown_en_0": 0,
    "link_err_takedowns_2": 21})");
// Route of controller 2 to "node-c" over link 2 of chip 4.
const std::string route_c = route(2, "node-c", R"({"num_klis": 1, "route0_portid": 25,
    "route0_instance": 4, "route0_numlinks": 1, "route0_linkid0": 2})");

const std::string long_member = "abcdefghijklmnopqrstuvwxyz0123";  // 30 characters

// The order of the sets becomes the order of the statistics chain, which the expected lists rely
// on.
std::string machine_of(const std::vector<std::string> &sets)
{
    std::string m = R"({"prom": {"name": "root"}, "kstats": [)";
    for (std::size_t i = 0; i < sets.size(); ++i)
        m += (i == 0 ? "" : ", ") + sets[i];
    return m + "]}";
}
// Has no "kstats" member at all, so kstat_open() fails. That differs from machine_of({}), whose
// empty list opens to an empty chain.
const std::string no_facility = R"({"prom": {"name": "root"}})";

using Msgs = std::vector<std::string>;
using Links = std::vector<std::string>;

// ---- records as text -------------------------------------------------------------------

std::string describe(const kli_link &l)
{
    char buf[256];
    // The precision for member_name is the size of the field, so a name that fills it without a
    // terminating null is still printed without reading past it.
    std::snprintf(buf, sizeof buf,
                  "ctl=%d port=%d link=%d remote=%d,%d,%d,%d state=%d valid=%d limit=%d "
                  "counters=%d,%d,%d,%d,%d,%d member='%.*s'",
                  l.controller_id, l.local_portid, l.local_link, l.remote_cnode_id,
                  l.remote_wnode_id, l.remote_portid, l.remote_link, l.link_state, l.valid,
                  l.error_limit, l.err_takedowns, l.cfg_takedowns, l.failed_bringups,
                  l.max_link_errors, l.avg_link_errors, l.auto_shutdown,
                  static_cast<int>(sizeof l.member_name), l.member_name);
    return buf;
}

std::vector<std::string> describe(const kli_link *list, int n)
{
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i)
        out.push_back(describe(list[i]));
    return out;
}

// A list handed back: null with no links; on failure the caller's pointer untouched.
void expect_links(int n, const kli_link *list, const kli_link *caller, const Links &want)
{
    if (n < 0)
        EXPECT_EQ(list, caller);
    else if (n == 0)
        EXPECT_EQ(list, nullptr);
    else
        EXPECT_EQ(describe(list, n), want);
}

// Marks record entries that were not written. A real reading of 77 would look the same, so no
// machine in these tests uses that number.
constexpr int32_t untouched = 77;

// Every entry of the record; one the reader left as the caller had it shows as "_".
std::string describe(const route_info &r)
{
    auto v = [](int32_t x) { return x == untouched ? std::string("_") : std::to_string(x); };
    std::string s = v(r.config_version) + " " + v(r.route_type) + " " + v(r.num_klis) + " " +
                    v(r.num_stripes) + " " + v(r.num_changes);
    // Walks the whole arrays and ignores num_klis and numlinks, so an entry written beyond the
    // counts shows up in the text.
    for (int i = 0; i < ROUTE_MAX_KLIS; ++i) {
        s += " | " + v(r.portid[i]) + "," + v(r.numhops[i]) + "," + v(r.numlinks[i]);
        for (int j = 0; j < ROUTE_MAX_LINKS; ++j)
            s += " " + v(r.linkid[i][j]) + ":" + v(r.nodeid[i][j]) + ":" + v(r.gnid[i][j]);
    }
    return s;
}
// The text of one chip slot that was not written, spelled out for four links; it has to change
// together with ROUTE_MAX_LINKS.
const std::string blank_chip = " | _,_,_ _:_:_ _:_:_ _:_:_ _:_:_";

// ---- fixture ---------------------------------------------------------------------------

std::vector<std::string> messages;
void record_message(const char *msg)
{
    // Copies the text, so the record does not depend on how long the reader keeps its message
    // buffer.
    messages.emplace_back(msg);
}

// The reader's lists grow through realloc and so have to be released with free, not delete.
struct FreeList {
    void operator()(void *p) const { std::free(p); }
};
template <typename T> using List = std::unique_ptr<T, FreeList>;

// Records the reader's messages for comparison and makes every test built on it check for open
// handles. The check runs in TearDown, so objects local to a test body have closed theirs by then.
class KstatTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        mvsim::clear_current();
        messages.clear();
        log_message_hook = record_message;
        // The count is compared with its value at the start of the same test, so a handle leaked
        // by one test is not blamed on the next.
        handles_before = mv_kstat_open_handles();
    }
    void TearDown() override
    {
        log_message_hook = nullptr;
        EXPECT_EQ(mv_kstat_open_handles(), handles_before) << "a statistics handle was left open";
        mvsim::clear_current();
    }
    int handles_before = 0;
};

// ---- get_kli_links ---------------------------------------------------------------------

struct KliCase {
    const char *what;
    std::string machine;
    int instance, controller;
    int result;
    Links links;
    Msgs msgs;
};

void PrintTo(const KliCase &c, std::ostream *os)
{
    *os << c.what;
}

class KliLinks : public KstatTest, public ::testing::WithParamInterface<KliCase> {};

TEST_P(KliLinks, ReadsTheChipsLinksInUse)
{
    const KliCase &c = GetParam();
    mvtest::use_machine(c.machine);
    kli_link caller;
    // Starts at a local object and not at null, so that a list left alone can be told from one set
    // to null.
    kli_link *list = &caller;
    int n = get_kli_links(c.instance, c.controller, &list);
    EXPECT_EQ(n, c.result);
    // Ownership is taken only when there are links; otherwise the pointer still holds the address
    // of the local caller, which must not be freed. Here 0 links leaves the pointer alone, while
    // get_route_links sets it to null.
    if (n >= 1) {
        List<kli_link> owned(list);
        EXPECT_EQ(describe(list, n), c.links);
    } else {
        EXPECT_EQ(list, &caller) << "the list is handed back only with links";
    }
    EXPECT_EQ(messages, c.msgs);
}

// An entry that a set does not have reads as -1, so this is the tail of a link for which the chip
// gives neither limit nor counters.
const std::string unset_counters = "limit=-1 counters=-1,-1,-1,-1,-1,-1 member=''";

// A link is skipped when its valid_link entry is 0. A missing entry reads as -1 and does not skip
// it, so the chip without such entries reports all three links. A set without data fails through
// the controller check: its controller reads as -1, which is not the 1 asked for, hence two
// messages. Without the statistics facility the result is 0, where a failed lookup or read gives
// -1.
INSTANTIATE_TEST_SUITE_P(
    Kstat, KliLinks,
    ::testing::Values(
        KliCase{"link 1 unused",
                machine_of({route_b, chip_b, chip_a}),
                3,
                1,
                2,
                {"ctl=1 port=9 link=0 remote=2,3,24,1 state=0 valid=0 limit=50 "
                 "counters=5,6,7,8,4,1 member=''",
                 "ctl=1 port=9 link=2 remote=-1,-1,-1,-1 state=2 valid=0 limit=50 "
                 "counters=-1,-1,-1,-1,-1,-1 member=''"},
                {}},
        KliCase{"no valid link entries",
                machine_of({chip(3, R"({"controller_id": 1, "portid": 9})")}),
                3,
                1,
                3,
                {"ctl=1 port=9 link=0 remote=-1,-1,-1,-1 state=-1 valid=0 " + unset_counters,
                 "ctl=1 port=9 link=1 remote=-1,-1,-1,-1 state=-1 valid=0 " + unset_counters,
                 "ctl=1 port=9 link=2 remote=-1,-1,-1,-1 state=-1 valid=0 " + unset_counters},
                {}},
        KliCase{"no link in use",
                machine_of({chip(3, R"({"controller_id": 1, "valid_link_0": 0,
                                        "valid_link_1": 0, "valid_link_2": 0})")}),
                3,
                1,
                0,
                {},
                {}},
        KliCase{"chip serves another controller",
                machine_of({chip_a}),
                3,
                0,
                -1,
                {},
                {"No KLI at given instance(3) for controller(0)\n"}},
        KliCase{
            "set without data",
            machine_of({chip(3, "null")}),
            3,
            1,
            -1,
            {},
            {"fmkstat: No data in kstat.\n", "No KLI at given instance(3) for controller(1)\n"}},
        KliCase{"no chip at the instance",
                machine_of({chip_b, route(3, "status", "{}")}),
                3,
                1,
                -1,
                {},
                {"fmkstat: cannot lookup kli kstat\n", "fmkstat: Could not get status kstat\n"}},
        KliCase{"read fails",
                machine_of({chip(3, R"({"controller_id": 1})", R"("read_fails": true)")}),
                3,
                1,
                -1,
                {},
                {"fmkstat: cannot read kli kstat\n", "fmkstat: Could not get status kstat\n"}},
        KliCase{"no statistics facility",
                no_facility,
                3,
                1,
                0,
                {},
                {"fmkstat: Cannot open kstat control\n"}}),
    mvtest::case_name<KliCase>);

// ---- get_route -------------------------------------------------------------------------

struct RouteCase {
    const char *what;
    std::string machine;
    int controller;
    std::string member;
    int result;
    // The whole record in the form describe() gives it, with "_" for each entry that get_route has
    // to leave alone.
    std::string route;
    Msgs msgs;
    std::string stderr_text;
};

void PrintTo(const RouteCase &c, std::ostream *os)
{
    *os << c.what;
}

class Route : public KstatTest, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(Route, FillsTheRouteRecordWithinItsArrays)
{
    const RouteCase &c = GetParam();
    mvtest::use_machine(c.machine);
    // Guards on both sides of the record catch a write past its arrays.
    struct {
        int32_t before[8];
        route_info r;
        int32_t after[8];
    } guarded;
    for (int32_t &x : guarded.before)
        x = untouched;
    for (int32_t &x : guarded.after)
        x = untouched;
    // Fills the record as one run of int32_t, which relies on route_info holding nothing but such
    // integers. Each entry that get_route does not write then prints as "_".
    std::fill_n(reinterpret_cast<int32_t *>(&guarded.r), sizeof guarded.r / sizeof(int32_t),
                untouched);
    ::testing::internal::CaptureStderr();
    int result = get_route(c.controller, c.member.c_str(), &guarded.r);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(describe(guarded.r), c.route);
    EXPECT_EQ(messages, c.msgs);
    EXPECT_EQ(err, c.stderr_text);
    // Both guards must still hold the fill value. A write just past either end of the record lands
    // in them and is not seen by describe().
    for (int32_t x : guarded.before)
        EXPECT_EQ(x, untouched);
    for (int32_t x : guarded.after)
        EXPECT_EQ(x, untouched);
}

// Five header entries, then one blank slot per chip: the record expected after a failure, where
// get_route must write nothing.
std::string untouched_route()
{
    std::string s = "_ _ _ _ _";
    for (int i = 0; i < ROUTE_MAX_KLIS; ++i)
        s += blank_chip;
    return s;
}

// Five chips; chip 0 with six links, chip 1 with one, chips 2 to 4 with none given.
const std::string long_route = route(1, "long", R"({"config-version": 1, "route-type": 0,
    "num_klis": 5, "num_stripes": 1, "num_changes": 0,
    "route0_portid": 10, "route0_numlinks": 6, "route0_linkid0": 100, "route0_linkid1": 101,
    "route0_linkid2": 102, "route0_linkid3": 103, "route0_linkid4": 104, "route0_linkid5": 105,
    "route1_portid": 11, "route1_numlinks": 1, "route1_linkid0": 110,
    "route2_portid": 12, "route3_portid": 13, "route4_portid": 14, "route4_numlinks": 1})");

// The over-long route names 5 chips and 6 links on chip 0; the record keeps 4 of each, and
// num_klis and numlinks are lowered to 4 to match, so a caller can loop by them. Chips 2 and 3
// have no numlinks entry: it reads as -1 and their link entries stay unwritten. Without num_klis
// the count is -1, and route0_portid is not read although the set has it.
INSTANTIATE_TEST_SUITE_P(
    Kstat, Route,
    ::testing::Values(
        RouteCase{"two chips",
                  machine_of({chip_a, route_c, route_b}),
                  1,
                  "node-b",
                  0,
                  "2 1 2 2 4 | 9,1,1 0:5:6 _:_:_ _:_:_ _:_:_ | 25,3,2 0:7:8 2:9:10 _:_:_ _:_:_" +
                      blank_chip + blank_chip,
                  {},
                  ""},
        RouteCase{"no num_klis",
                  machine_of({route(1, "node-b", R"({"config-version": 2, "route0_portid": 9})")}),
                  1,
                  "node-b",
                  0,
                  "2 -1 -1 -1 -1" + blank_chip + blank_chip + blank_chip + blank_chip,
                  {},
                  ""},
        RouteCase{"over-long route is cut",
                  machine_of({long_route}),
                  1,
                  "long",
                  0,
                  "1 0 4 1 0 | 10,-1,4 100:-1:-1 101:-1:-1 102:-1:-1 103:-1:-1"
                  " | 11,-1,1 110:-1:-1 _:_:_ _:_:_ _:_:_"
                  " | 12,-1,-1 _:_:_ _:_:_ _:_:_ _:_:_ | 13,-1,-1 _:_:_ _:_:_ _:_:_ _:_:_",
                  {"fmkstat: route \"long\" of controller 1 has 5 chips and up to 6 links a "
                   "chip; only 4 chips of 4 links are kept\n"},
                  ""},
        RouteCase{"other controller",
                  machine_of({route_b}),
                  2,
                  "node-b",
                  -1,
                  untouched_route(),
                  {"fmkstat: cannot lookup route kstat\n", "fmkstat: Error getting route kstat\n"},
                  ""},
        RouteCase{"read fails",
                  machine_of({route(1, "node-b", R"({"num_klis": 1})", R"("read_fails": true)")}),
                  1,
                  "node-b",
                  -1,
                  untouched_route(),
                  {"fmkstat: cannot read route kstat\n", "fmkstat: Error getting route kstat\n"},
                  ""},
        RouteCase{"no statistics facility",
                  no_facility,
                  1,
                  "node-b",
                  -1,
                  untouched_route(),
                  {"fmkstat: Cannot open kstat control\n"},
                  ""}),
    mvtest::case_name<RouteCase>);

// ---- get_route_links -------------------------------------------------------------------

struct RouteLinksCase {
    const char *what;
    std::string machine;
    int controller;
    std::string member;
    int result;
    Links links;
    Msgs msgs;
};

void PrintTo(const RouteLinksCase &c, std::ostream *os)
{
    *os << c.what;
}

class RouteLinks : public KstatTest, public ::testing::WithParamInterface<RouteLinksCase> {};

TEST_P(RouteLinks, ListsTheLinksOfOneRoute)
{
    const RouteLinksCase &c = GetParam();
    mvtest::use_machine(c.machine);
    kli_link caller;
    kli_link *list = &caller;
    int n = get_route_links(c.controller, c.member.c_str(), &list);
    // Takes over only a list that the reader made. On failure, or when the pointer still leads to
    // the local caller, it holds null, and freeing that does nothing.
    List<kli_link> owned(n >= 0 && list != &caller ? list : nullptr);
    EXPECT_EQ(n, c.result);
    expect_links(n, list, &caller, c.links);
    EXPECT_EQ(messages, c.msgs);
}

// Shows where each value comes from. State, remote end and limit are the chip's: 50 for chip 3, 60
// for chip 4. The port is the route's, 25 and not the 26 that chip 4 gives itself. The counters
// are the route's too, 15 and not the chips' 5 or 99, and they are looked up by link number alone,
// so link 0 of both chips shows the same ones.
const Links links_b = {
    "ctl=1 port=9 link=0 remote=2,3,24,1 state=0 valid=0 limit=50 counters=15,16,17,18,14,0 "
    "member='node-b'",
    "ctl=1 port=25 link=0 remote=11,12,13,2 state=1 valid=0 limit=60 counters=15,16,17,18,14,0 "
    "member='node-b'",
    "ctl=1 port=25 link=2 remote=31,32,33,0 state=5 valid=0 limit=60 "
    "counters=21,-1,-1,-1,-1,-1 member='node-b'"};

// In "links add up to none" the second chip has no numlinks entry, which reads as -1, and 1 + -1 =
// 0 leaves no list. A chip that cannot be found drops the whole route, also the link already read
// from chip 3. The 30-character member is cut to 27 characters. A route that cannot be found gives
// -1 and leaves the caller's pointer alone, where the cases above give 0 and null.
INSTANTIATE_TEST_SUITE_P(
    Kstat, RouteLinks,
    ::testing::Values(
        RouteLinksCase{
            "two chips", machine_of({chip_a, chip_b, route_b}), 1, "node-b", 3, links_b, {}},
        RouteLinksCase{"long member name",
                       machine_of({chip_b, route(1, long_member, R"({"num_klis": 1,
                           "route0_portid": 25, "route0_instance": 4, "route0_numlinks": 1,
                           "route0_linkid0": 2})")}),
                       1,
                       long_member,
                       1,
                       {"ctl=1 port=25 link=2 remote=31,32,33,0 state=5 valid=0 limit=60 "
                        "counters=-1,-1,-1,-1,-1,-1 member='abcdefghijklmnopqrstuvwxyz0'"},
                       {}},
        RouteLinksCase{"links add up to none",
                       machine_of({chip_a, chip_b, route(1, "node-b", R"({"num_klis": 2,
                           "route0_instance": 3, "route0_numlinks": 1, "route0_linkid0": 0,
                           "route1_instance": 4})")}),
                       1,
                       "node-b",
                       0,
                       {},
                       {}},
        RouteLinksCase{
            "a chip of the route is missing",
            machine_of({chip_a, route(1, "node-b", R"({"num_klis": 2,
                           "route0_instance": 3, "route0_numlinks": 1, "route0_linkid0": 0,
                           "route1_instance": 7, "route1_numlinks": 1})")}),
            1,
            "node-b",
            0,
            {},
            {"fmkstat: cannot lookup kli kstat\n", "fmkstat: Error getting kli kstat\n"}},
        RouteLinksCase{"route without data",
                       machine_of({chip_a, route(1, "node-b", "null")}),
                       1,
                       "node-b",
                       0,
                       {},
                       {"fmkstat: No data in kstat.\n"}},
        RouteLinksCase{
            "no such route",
            machine_of({chip_a, chip_b, route_b}),
            1,
            "node-c",
            -1,
            {},
            {"fmkstat: cannot lookup route kstat\n", "fmkstat: Error getting route kstat\n"}},
        RouteLinksCase{"no statistics facility",
                       no_facility,
                       1,
                       "node-b",
                       -1,
                       {},
                       {"fmkstat: Cannot open kstat control\n"}}),
    mvtest::case_name<RouteLinksCase>);

// ---- lookup_kli_links and the caller's list --------------------------------------------

struct Handle {
    // Opens with the object and closes when the test body ends, also after a failed ASSERT, and so
    // before TearDown counts the open handles.
    kstat_ctl_t *kc = kstat_open();
    ~Handle() { kstat_close(kc); }
};

TEST_F(KstatTest, RouteLinksJoinTheCallersListOnlyWhenTheRouteIsWhole)
{
    mvtest::use_machine(machine_of(
        {chip_a, chip_b, route_b,
         route(1, "broken", R"({"num_klis": 2, "route0_instance": 3, "route0_numlinks": 1,
                                "route0_linkid0": 0, "route1_instance": 8, "route1_numlinks": 1})")}));
    Handle h;
    ASSERT_NE(h.kc, nullptr);
    // The list has to come from calloc because lookup_kli_links may reallocate it to add links.
    // The 42 marks the caller's record, so a lost or overwritten one is noticed.
    auto *first = static_cast<kli_link *>(std::calloc(1, sizeof(kli_link)));
    ASSERT_NE(first, nullptr);
    first->local_link = 42;
    int count = 1;
    kli_link *list = first;

    kstat_t *broken = init_route_kstat(h.kc, 1, "broken");
    ASSERT_NE(broken, nullptr);
    // The first chip of this route, instance 3, can be read and the second, instance 8, does not
    // exist. The link from chip 3 must not reach the caller's list, so count and pointer stay as
    // they were.
    lookup_kli_links(h.kc, broken, &count, &list);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(list, first);
    EXPECT_EQ(list[0].local_link, 42);

    kstat_t *whole = init_route_kstat(h.kc, 1, "node-b");
    ASSERT_NE(whole, nullptr);
    lookup_kli_links(h.kc, whole, &count, &list);
    // Ownership is taken after the call because joining may move the list; first must not be used
    // from here on. One old record and the three links of node-b make four.
    List<kli_link> owned(list);
    ASSERT_EQ(count, 4);
    EXPECT_EQ(list[0].local_link, 42);
    EXPECT_EQ(describe(list + 1, 3), links_b);
}

TEST_F(KstatTest, FindNamedTakesTheFirstEntryOfTheExactName)
{
    // The name asked for is a prefix of entry 0 and equals both entry 1 and entry 2. Taking the
    // value -7 shows that names are compared whole and that the first match wins; asking for
    // "port", itself only a prefix, finds nothing and gives -1.
    kstat_named_t entries[3] = {};
    std::strcpy(entries[0].name, "portid_x");
    entries[0].value.i32 = 1;
    std::strcpy(entries[1].name, "portid");
    entries[1].value.i32 = -7;
    std::strcpy(entries[2].name, "portid");
    entries[2].value.i32 = 3;
    kstat_t ks{};
    ks.ks_type = KSTAT_TYPE_NAMED;
    ks.ks_data = entries;
    ks.ks_ndata = 3;
    EXPECT_EQ(find_named(&ks, "portid"), -7);
    EXPECT_EQ(find_named(&ks, "port"), -1);
    EXPECT_TRUE(messages.empty());

    // ks_ndata is still 3, so the missing data has to be noticed before the loop over the entries;
    // a loop driven by the count alone would read through null.
    ks.ks_data = nullptr;
    EXPECT_EQ(find_named(&ks, "portid"), -1);
    EXPECT_EQ(messages, Msgs{"fmkstat: No data in kstat.\n"});
}

// ---- get_all_route_links ---------------------------------------------------------------

struct AllCase {
    const char *what;
    std::string machine;
    int result;
    Links links;
    Msgs msgs;
};

void PrintTo(const AllCase &c, std::ostream *os)
{
    *os << c.what;
}

class AllRouteLinks : public KstatTest, public ::testing::WithParamInterface<AllCase> {};

TEST_P(AllRouteLinks, GathersTheLinksOfEveryRouteSet)
{
    const AllCase &c = GetParam();
    mvtest::use_machine(c.machine);
    kli_link caller;
    kli_link *list = &caller;
    int n = get_all_route_links(&list);
    List<kli_link> owned(n >= 0 && list != &caller ? list : nullptr);
    EXPECT_EQ(n, c.result);
    expect_links(n, list, &caller, c.links);
    EXPECT_EQ(messages, c.msgs);
}

// Route c is set up under controller 2, yet its link is expected with ctl=1: the controller in a
// link record is the one that chip 4 gives. The route has no counters of its own, so all of them
// are -1.
Links links_b_and_c()
{
    Links l = links_b;
    l.push_back("ctl=1 port=25 link=2 remote=31,32,33,0 state=5 valid=0 limit=60 "
                "counters=-1,-1,-1,-1,-1,-1 member='node-c'");
    return l;
}

// The first row mixes sets that add links with sets that must not: another class, another type, no
// data, no entries, and a route whose chip does not exist. Only the last of these is reported.
// What remains is three links of node-b and one of node-c, 4 in all. A set that cannot be read
// likewise adds nothing and does not stop the routes after it.
INSTANTIATE_TEST_SUITE_P(
    Kstat, AllRouteLinks,
    ::testing::Values(
        AllCase{"routes in chain order",
                machine_of({route_b, chip_a,
                            route(1, "misc-class", R"({"num_klis": 1,
                    "route0_instance": 3, "route0_numlinks": 1})",
                                  R"("class": "misc")"),
                            route(1, "chip-missing", R"({"num_klis": 1, "route0_instance": 9,
                    "route0_numlinks": 1})"),
                            route(1, "no-data", "null"),
                            route(1, "not-named", R"({"num_klis": 1, "route0_instance": 3,
                    "route0_numlinks": 1})",
                                  R"("class": "net", "type": 3)"),
                            route(1, "no-entries", "{}"), chip_b, route_c}),
                4,
                links_b_and_c(),
                {"fmkstat: cannot lookup kli kstat\n", "fmkstat: Error getting kli kstat\n"}},
        AllCase{"a route set that cannot be read adds nothing",
                machine_of({chip_a, chip_b,
                            route(1, "node-x", R"({"num_klis": 1, "route0_instance": 3,
                    "route0_numlinks": 1})",
                                  R"("class": "net", "read_fails": true)"),
                            route_c}),
                1,
                {links_b_and_c().back()},
                {"fmkstat: No data in kstat.\n"}},
        AllCase{"no route sets", machine_of({chip_a, chip_b}), 0, {}, {}},
        AllCase{"no statistics facility",
                no_facility,
                -1,
                {},
                {"fmkstat: Cannot open kstat control\n"}}),
    mvtest::case_name<AllCase>);

// ---- fetch_rsm_kli_portids -------------------------------------------------------------

struct PortidCase {
    const char *what;
    std::string machine;
    int result;
    std::string chips;  // "instance:portid:controller ..."; "untouched" or "null" for the list
    Msgs msgs;
};

void PrintTo(const PortidCase &c, std::ostream *os)
{
    *os << c.what;
}

class Portids : public KstatTest, public ::testing::WithParamInterface<PortidCase> {};

TEST_P(Portids, ListsEveryChip)
{
    const PortidCase &c = GetParam();
    mvtest::use_machine(c.machine);
    kli_portid caller;
    kli_portid *list = &caller;
    int n = fetch_rsm_kli_portids(&list);
    // With no chips the list is either null or still the local caller, so it is owned only from
    // one chip upwards.
    List<kli_portid> owned(n >= 1 ? list : nullptr);
    EXPECT_EQ(n, c.result);
    std::string chips;
    if (list == &caller)
        chips = "untouched";
    else if (list == nullptr)
        chips = "null";
    for (int i = 0; i < n; ++i)
        chips += (i == 0 ? "" : " ") + std::to_string(list[i].instance) + ":" +
                 std::to_string(list[i].portid) + ":" + std::to_string(list[i].controller_id);
    EXPECT_EQ(chips, c.chips);
    EXPECT_EQ(messages, c.msgs);
}

// Type 257 is 0x101, whose low byte is 1, the type of the sets that are taken; that chip still has
// to be left out, as does the one of type 3. Chips 6 and 10 are listed with -1 for port and
// controller, and only chip 6, which has no data, is reported. When a chip cannot be read in the
// second pass the list already made is dropped: the result is 0 and null, while a machine without
// chips leaves the pointer untouched.
INSTANTIATE_TEST_SUITE_P(
    Kstat, Portids,
    ::testing::Values(
        PortidCase{
            "every status set in chain order",
            machine_of({chip_a, route_b, chip_b, chip(5, R"({"portid": 30})"), chip(6, "null"),
                        chip(7, R"({"controller_id": 1, "portid": 40})",
                             R"("class": "misc", "type": 3)"),
                        set("klrsm", 8, "other", R"({"portid": 41})"),
                        set("klrsm_x", 9, "status", R"({"portid": 42})"), chip(10, "{}"),
                        chip(11, R"({"portid": 43})", R"("type": 257)")}),
            5,
            "3:9:1 4:26:1 5:30:-1 6:-1:-1 10:-1:-1",
            {"fmkstat: No data in kstat.\n"}},
        PortidCase{"second pass cannot read a chip",
                   machine_of({chip_a, chip(8, R"({"controller_id": 1, "portid": 12})",
                                            R"("read_fails": true)")}),
                   0,
                   "null",
                   {"fmkstat: cannot read kli kstat\n", "fmkstat: Could not get status kstat\n"}},
        PortidCase{"no chip", machine_of({route_b}), 0, "untouched", {}},
        PortidCase{"no statistics facility",
                   no_facility,
                   -1,
                   "untouched",
                   {"fmkstat: Cannot open kstat control\n"}}),
    mvtest::case_name<PortidCase>);

// ---- memory running out ---------------------------------------------------------------

// What one call of the reader gave: its result, then the records handed back
// ("untouched": the caller's pointer as it was; "null").
struct OomCase {
    const char *what;
    int fail_at;
    // A plain function that makes one call of the reader and returns its summary, so the same test
    // body can serve readers with different list types.
    std::string (*run)();
    std::string want;
    Msgs msgs;
};

void PrintTo(const OomCase &c, std::ostream *os)
{
    *os << c.what;
}

// Turns a result into text and frees the list. The caller's own pointer is tested first, since it
// leads to a local object that must be neither read as a list nor freed.
template <typename T>
std::string summary(int n, T *list, const T *caller, std::string (*one)(const T &))
{
    std::string s = std::to_string(n);
    if (list == caller)
        return s + " untouched";
    if (list == nullptr)
        return s + " null";
    for (int i = 0; i < n; ++i)
        s += " " + one(list[i]);
    std::free(list);
    return s;
}
std::string link_summary(const kli_link &l)
{
    return std::string(l.member_name) + ":" + std::to_string(l.local_portid) + "/" +
           std::to_string(l.local_link);
}
std::string chip_summary(const kli_portid &p)
{
    return std::to_string(p.instance) + ":" + std::to_string(p.portid) + ":" +
           std::to_string(p.controller_id);
}

class OutOfMemory : public KstatTest, public ::testing::WithParamInterface<OomCase> {};

TEST_P(OutOfMemory, LeavesNothingHalfMade)
{
    const OomCase &c = GetParam();
    mvtest::use_machine(machine_of({chip_a, chip_b, route_b, route_c}));
    std::string got;
    {
        // Armed only inside this block, so the comparisons below run with normal allocation.
        FailingAllocation failing(c.fail_at);
        got = c.run();
    }
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(messages, c.msgs);
}

// Chip 3 has two links in use and the reader grows its list once for each, so positions 0 and 1
// both fail here. Either way the result is -1 without a message, and the record already read is
// not handed back.
std::string kli_links_of_chip_3()
{
    kli_link caller;
    kli_link *list = &caller;
    int n = get_kli_links(3, 1, &list);
    return summary(n, list, &caller, link_summary);
}
// Whether the list fails while it grows (1) or when it is joined to the caller's (3), the caller
// gets 0 and null along with the message, and no part of the route.
std::string links_of_route_b()
{
    kli_link caller;
    kli_link *list = &caller;
    int n = get_route_links(1, "node-b", &list);
    return summary(n, list, &caller, link_summary);
}
// For route_b the allocations are the scratch buffer 0, the growth 1 to 3 and the join 4; for
// route_c they are 5, 6 and 7. Failing 7 loses only node-c, since node-b's three links have
// already joined. Failing 0 skips node-b without a message, and node-c is still read.
std::string links_of_all_routes()
{
    kli_link caller;
    kli_link *list = &caller;
    int n = get_all_route_links(&list);
    return summary(n, list, &caller, link_summary);
}
// Failing position 1 takes away the scratch buffer of chip 3: the chip stays in the list with port
// 9, but its controller is -1. Chip 4 gets its buffer and is complete. Failing the list itself, at
// 0 or 2, gives up the call with -1.
std::string all_chips()
{
    kli_portid caller;
    kli_portid *list = &caller;
    int n = fetch_rsm_kli_portids(&list);
    return summary(n, list, &caller, chip_summary);
}

const Msgs no_memory = {"fmsktat: no memory\n"};

// Allocations in order: get_route_links grows its own list for route_b's three
// links (0 to 2) and joins it to the caller's (3); get_all_route_links first
// takes a scratch buffer per route set (0 for route_b, 5 for route_c);
// fetch_rsm_kli_portids grows its list (0, 2) and takes a scratch buffer per
// chip (1, 3).
INSTANTIATE_TEST_SUITE_P(
    Kstat, OutOfMemory,
    ::testing::Values(
        OomCase{"chip links first record", 0, kli_links_of_chip_3, "-1 untouched", {}},
        OomCase{"chip links second record", 1, kli_links_of_chip_3, "-1 untouched", {}},
        OomCase{"route links growth", 1, links_of_route_b, "0 null", no_memory},
        OomCase{"route links join", 3, links_of_route_b, "0 null", no_memory},
        OomCase{"all routes scratch buffer", 0, links_of_all_routes, "1 node-c:25/2", {}},
        OomCase{"all routes second join", 7, links_of_all_routes,
                "3 node-b:9/0 node-b:25/0 node-b:25/2", no_memory},
        OomCase{"chips first record", 0, all_chips, "-1 untouched", {}},
        OomCase{"chips second record", 2, all_chips, "-1 untouched", {}},
        OomCase{"chips scratch buffer", 1, all_chips, "2 3:9:-1 4:26:1", {}}),
    mvtest::case_name<OomCase>);

TEST_F(KstatTest, CallersListStaysValidWhenTheJoinFails)
{
    mvtest::use_machine(machine_of({chip_a, chip_b, route_b}));
    Handle h;
    kstat_t *ks = init_route_kstat(h.kc, 1, "node-b");
    ASSERT_NE(ks, nullptr);
    auto *first = static_cast<kli_link *>(std::calloc(1, sizeof(kli_link)));
    ASSERT_NE(first, nullptr);
    // Owned before the call, unlike in the test that joins a whole route, because the failed join
    // must leave the list at this address. If it moved, the comparison with first below would
    // fail.
    List<kli_link> owned(first);
    first->local_link = 42;
    int count = 1;
    kli_link *list = first;
    {
        // Positions 0 to 2 grow the reader's own list for the three links and 3 is the join. The
        // calloc above was made before arming and is not counted.
        FailingAllocation failing(3);
        lookup_kli_links(h.kc, ks, &count, &list);
    }
    EXPECT_EQ(count, 1);
    EXPECT_EQ(list, first);
    EXPECT_EQ(list[0].local_link, 42);
    EXPECT_EQ(messages, no_memory);
}

// ---- the sink --------------------------------------------------------------------------

TEST_F(KstatTest, LogMessageShowsNothing)
{
    // SetUp installed the recording hook, which has to be gone so that the message takes the path
    // it takes without a listener.
    log_message_hook = nullptr;
    ::testing::internal::CaptureStderr();
    std::string out =
        mvtest::capture_stdout([] { log_message("fmkstat: Cannot open kstat control\n"); });
    // Both streams are joined, so output on either of them fails the test.
    EXPECT_EQ(out + ::testing::internal::GetCapturedStderr(), "");
}

// ---- the stand-in library --------------------------------------------------------------

TEST_F(KstatTest, StandInServesTheMachinesSets)
{
    mvtest::use_machine(machine_of({chip_a, chip(5, "null"), chip(6, "{}"),
                                    chip(7, R"({"portid": 1})", R"("read_fails": true)")}));
    kstat_ctl_t *kc = kstat_open();
    ASSERT_NE(kc, nullptr);
    EXPECT_EQ(mv_kstat_open_handles(), handles_before + 1);

    std::vector<std::string> chain;
    // Walked before any read: names, types and entry counts are known as soon as the handle is
    // open, while the data area appears only after kstat_read().
    for (kstat_t *ks = kc->kc_chain; ks != nullptr; ks = ks->ks_next) {
        chain.push_back(std::string(ks->ks_module) + "/" + std::to_string(ks->ks_instance) + "/" +
                        ks->ks_name + "/" + ks->ks_class + " type " + std::to_string(ks->ks_type) +
                        " entries " + std::to_string(ks->ks_ndata));
        EXPECT_EQ(ks->ks_data, nullptr) << "no data before a read";
    }
    // chip_a lists 18 entries, which is why index 17 below is its last one. Chip 7 has an empty
    // class because its "read_fails" text replaced the default class.
    EXPECT_EQ(chain, (std::vector<std::string>{"klrsm/3/status/misc type 1 entries 18",
                                               "klrsm/5/status/misc type 1 entries 0",
                                               "klrsm/6/status/misc type 1 entries 0",
                                               "klrsm/7/status/ type 1 entries 1"}));

    // A shortened name, an instance without a set and a null name each find nothing; null is not
    // taken as a match for any name.
    EXPECT_EQ(kstat_lookup(kc, "klrsm", 3, "stat"), nullptr);
    EXPECT_EQ(kstat_lookup(kc, "klrsm", 4, "status"), nullptr);
    EXPECT_EQ(kstat_lookup(kc, "klrsm", 3, nullptr), nullptr);
    kstat_t *a = kstat_lookup(kc, "klrsm", 3, "status");
    ASSERT_EQ(a, kc->kc_chain);
    // The buffer needs room for ks_ndata entries, since kstat_read copies the whole set into it as
    // well as filling ks_data. The checks below look at both copies.
    std::vector<kstat_named_t> copy(a->ks_ndata);
    EXPECT_NE(kstat_read(kc, a, copy.data()), -1);
    ASSERT_NE(a->ks_data, nullptr);
    const auto *e = static_cast<const kstat_named_t *>(a->ks_data);
    EXPECT_STREQ(e[1].name, "portid");
    EXPECT_EQ(e[1].value.i32, 9);
    EXPECT_EQ(e[1].data_type, KSTAT_DATA_INT32);
    EXPECT_STREQ(copy[17].name, "LC_link_state_2");
    EXPECT_EQ(copy[17].value.i32, 2);

    // Follows the chain in the order the machine listed the sets: chip 5 without data, chip 6 with
    // an empty set, then chip 7, whose read fails. Null data and an empty data area are kept apart
    // because the reader reports only the first.
    kstat_t *none = a->ks_next;
    EXPECT_NE(kstat_read(kc, none, nullptr), -1);
    EXPECT_EQ(none->ks_data, nullptr) << "a set without data has none after a read";
    kstat_t *empty = none->ks_next;
    EXPECT_NE(kstat_read(kc, empty, nullptr), -1);
    EXPECT_NE(empty->ks_data, nullptr) << "an empty set still has its data area";
    EXPECT_EQ(kstat_read(kc, empty->ks_next, nullptr), -1);
    // A set that did not come from this handle's chain must be refused, not read.
    kstat_t foreign{};
    EXPECT_EQ(kstat_read(kc, &foreign, nullptr), -1);

    EXPECT_EQ(kstat_close(kc), 0);
    EXPECT_EQ(mv_kstat_open_handles(), handles_before);
}

TEST_F(KstatTest, StandInCannotOpenWithoutStatistics)
{
    mvtest::use_machine(no_facility);
    EXPECT_EQ(kstat_open(), nullptr);
    // An empty list of sets still opens: the facility is there and has nothing to show, so the
    // handle is valid and its chain is null.
    mvtest::use_machine(machine_of({}));
    kstat_ctl_t *kc = kstat_open();
    ASSERT_NE(kc, nullptr);
    EXPECT_EQ(kc->kc_chain, nullptr);
    kstat_close(kc);
}

}  // namespace
