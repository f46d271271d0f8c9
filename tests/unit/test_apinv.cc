// SPDX-License-Identifier: MIT
// The attachment-point inventory over the stand-in configuration library,
// and the stand-in library itself.
#include <config_admin.h>
#include <dlfcn.h>
#include <sys/resource.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "devCfgInfo.h"
#include "morvantis.h"
#include "mvtest.h"

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the address sanitizer with a macro, Clang through __has_feature. The feature test
// is nested because a preprocessor without __has_feature could not parse it in the same condition.
#define MV_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MV_TEST_ASAN 1
#endif
#endif

#ifdef MV_TEST_ASAN
// The failed-allocation case asks for a block far beyond this cap; the
// sanitizer then answers null as the C library would.
extern "C" const char *__asan_default_options()
{
    // 65536 MB is 64 GiB, which INT_MAX records exceed once a record is larger than 32 bytes.
    // Without the first option the sanitizer would end the process where the test wants a null.
    return "allocator_may_return_null=1:max_allocation_size_mb=65536";
}
#endif

// ---- a configuration library that can be made to misbehave -------------------------
//
// The plug-in's calls land here.  Normally they go on to the stand-in
// library, opened by its path in the build tree; a test may instead hand out
// raw elements and a count of its own.

namespace fake {
bool active = false;
std::vector<cfg_ap_elem> elems;
// Kept apart from elems.size(), so that a test can announce more elements than it hands out.
int count = 0;
}  // namespace fake

using list_fn = int (*)(int, char *const *, cfg_ap_elem **, int *, const char *, const char *,
                        char **, int);

static list_fn real_config_list_ext()
{
    // Opened once and kept open, since the function pointer below stays in use. RTLD_LOCAL keeps
    // the library's own config_list_ext out of the global lookup, where it could compete with the
    // one defined here; dlsym finds it through the handle instead.
    static void *lib = dlopen(MV_BUILD_PRIVATE_LIBDIR "/libcfgadm.so", RTLD_NOW | RTLD_LOCAL);
    static list_fn fn =
        lib != nullptr ? reinterpret_cast<list_fn>(dlsym(lib, "config_list_ext")) : nullptr;
    return fn;
}

// Has the signature of the library function and takes its place for callers in this program. With
// the fake off, the arguments and the result pass through unchanged. If the library cannot be
// opened the result is -99, which matches no result expected by these tests.
extern "C" int config_list_ext(int n, char *const *ids, cfg_ap_elem **list, int *count,
                               const char *opts, const char *listopts, char **err, int flags)
{
    if (!fake::active) {
        list_fn real = real_config_list_ext();
        return real != nullptr ? real(n, ids, list, count, opts, listopts, err, flags) : -99;
    }
    // Lists of this call are released with free, as Listing does, so the block comes from malloc.
    // Its size follows elems and ignores fake::count.
    auto *block = static_cast<cfg_ap_elem *>(std::malloc(fake::elems.size() * sizeof(cfg_ap_elem)));
    std::memcpy(block, fake::elems.data(), fake::elems.size() * sizeof(cfg_ap_elem));
    *list = block;
    *count = fake::count;
    return 0;
}

namespace {

// A board in its ordinary state: the codes 3, 5 and 1 read back as CONNECTED, CONFIGURED and OK.
// The physical id is derived, so "SB4" gives "/platform/dr:SB4". Tests change single fields of the
// result.
mvsim::AttachmentPoint ap(const char *id, const char *type)
{
    mvsim::AttachmentPoint a;
    a.logical_id = id;
    a.physical_id = std::string("/platform/dr:") + id;
    a.ap_class = "board";
    a.info = "powered-on";
    a.type = type;
    a.receptacle = 3;
    a.occupant = 5;
    a.condition = 1;
    a.status_time = 1166745600;
    return a;
}

using Aps = std::vector<mvsim::AttachmentPoint>;

// The machines are written as descriptions, so the section's keys are the
// ones a description file uses.
nlohmann::ordered_json machine_with(const char *key, nlohmann::ordered_json value)
{
    nlohmann::ordered_json m = {{"prom", {{"name", "root"}}}};
    // With a null key the section is missing altogether, which the library reports differently
    // from a section holding an empty list.
    if (key != nullptr)
        m[key] = std::move(value);
    return m;
}

void use_aps(const Aps &aps)
{
    // Starts as an explicit array so that no points at all are written as [] and not as null.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const mvsim::AttachmentPoint &a : aps)
        list.push_back({{"logical_id", a.logical_id},
                        {"physical_id", a.physical_id},
                        {"class", a.ap_class},
                        {"receptacle", a.receptacle},
                        {"occupant", a.occupant},
                        {"condition", a.condition},
                        {"busy", a.busy},
                        {"status_time", a.status_time},
                        {"info", a.info},
                        {"type", a.type}});
    mvtest::use_machine(machine_with("attachment_points", list).dump());
}

void use_error(int32_t n)
{
    // The section becomes an object in place of a list, such as {"error": 7}, and the library then
    // returns that number.
    mvtest::use_machine(machine_with("attachment_points", {{"error", n}}).dump());
}

void use_absent()
{
    // The second argument is ignored because the key is null.
    mvtest::use_machine(machine_with(nullptr, nullptr).dump());
}

// The result is only what the refresh printed, empty on success. The inventory itself is left in
// the globals devcfginfo_list, devcfginfo_list_len, boardmap and prom_changed, which the tests
// read afterwards.
std::string refresh()
{
    return mvtest::capture_stdout([] { get_devcfginfo_list(); });
}

// Refreshes with a list that holds no board attachment point, so that the
// next refresh compares against a count of 0 whatever ran before.
void settle_no_boards()
{
    // One point that is neither SB nor IB is needed here: an empty list counts as a failed refresh
    // and would leave the remembered count as it was.
    use_aps({ap("scsi0", "scsi-bus")});
    refresh();
}

std::vector<int> boardmap_now()
{
    // Uses the iterator-range constructor, so the whole map is copied and a mismatch prints every
    // slot.
    return {boardmap, boardmap + BOARDMAP_SIZE};
}

// The expected map: -1 in each slot except that of board, which holds the index of its record in
// the list. A negative board means no slot is taken. There is no upper check, so board must be
// below BOARDMAP_SIZE.
std::vector<int> map_with(int board, int index)
{
    std::vector<int> m(BOARDMAP_SIZE, -1);
    if (board >= 0)
        m[board] = index;
    return m;
}

std::string text(const char *s)
{
    return s != nullptr ? s : "<null>";
}

class ApInv : public ::testing::Test {
  protected:
    void SetUp() override { mvsim::clear_current(); }
    void TearDown() override
    {
        // The inventory lives in globals that outlast a test. The fake is switched off here as
        // well, because a failing ASSERT can leave a test while it is still active.
        clearout();
        fake::active = false;
        fake::elems.clear();
        mvsim::clear_current();
        unsetenv("MORVANTIS_MACHINE");
    }
};

// ---- the inventory ----------------------------------------------------------------

TEST_F(ApInv, BoardAndComponentNumbersFromLogicalId)
{
    struct Case {
        const char *id, *type;
        int expnum, instnum, mapped_board;
        bool counted;
    };
    // The board number follows SB or IB, and a prefix such as "D0." is skipped. "IB8::pci2" gives
    // board 8, instance 2, while "IB9::pci" has no digits and "mem0" gets no instance, so both
    // give -1. Boards 10 and 12 keep their numbers but lie outside the map. "SBx" has no number
    // and is still counted; "PCI0" is not.
    const Case cases[] = {
        {"D0.SB0", "CPU_Board", 0, -1, 0, true},  {"IB6", "PCI_I/O_Board", 6, -1, 6, true},
        {"D0.SB0::cpu1", "cpu", 0, 1, -1, true},  {"SB0::mem0", "memory", 0, -1, -1, true},
        {"IB8::pci2", "pci", 8, 2, -1, true},     {"IB9::pci", "pci", 9, -1, -1, true},
        {"SB12", "CPU_Board", 12, -1, -1, true},  {"IB10", "", 10, -1, -1, true},
        {"SBx", "CPU_Board", -1, -1, -1, true},   {"D0.IB", "", -1, -1, -1, true},
        {"PCI0", "CPU_Board", -1, -1, -1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        // The previous count must be 0 in every round. Only then does prom_changed tell whether
        // this single point was counted.
        settle_no_boards();
        use_aps({ap(c.id, c.type)});
        EXPECT_EQ(refresh(), "");
        ASSERT_EQ(devcfginfo_list_len, 1);
        const cfginfo_item &r = devcfginfo_list[0];
        EXPECT_EQ(r.expnum, c.expnum);
        EXPECT_EQ(r.slotnum, c.expnum);
        EXPECT_EQ(r.instnum, c.instnum);
        EXPECT_EQ(text(r.apLogicalId), c.id);
        EXPECT_EQ(boardmap_now(), map_with(c.mapped_board, 0));
        EXPECT_EQ(prom_changed, c.counted ? 1 : 0);
    }
}

TEST_F(ApInv, TypeOfEachKindOfAttachmentPoint)
{
    struct Case {
        const char *id, *type_in, *type_out;
        bool mapped;
    };
    // Output types are cut to 11 characters, so "PCI_I/O_Board" becomes "PCI_I/O_Boa". A board
    // whose type is not recognised gets "SB" or "IB" and is still mapped. A component is mapped
    // only when it carries a recognised board type.
    const Case cases[] = {
        {"SB1", "CPU_Board", "CPU_Board", true},
        {"SB1", "disk", "SB", true},
        {"SB1::cpu0", "cpu", "cpu", false},
        {"SB1::cpu0", "CPU_Board", "CPU_Board", true},  // the type is tested before the "::"
        {"IB2", "PCI_I/O_Board", "PCI_I/O_Boa", true},
        {"IB2", "CPCI_I/O_Board", "CPCI_I/O_Bo", true},
        {"IB2", "Kell_Link/Controller", "Kell_Link/C", true},
        {"IB2", "Odd_IO_Board", "IB", true},
        {"IB2::pci0", "pci", "pci", false},
        {"IB2::pci0", "Kell_Link/Controller", "Kell_Link/C", true},
        {"scsi0", "scsi-bus", "scsi-bus", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.id) + " " + c.type_in);
        use_aps({ap(c.id, c.type_in)});
        refresh();
        ASSERT_EQ(devcfginfo_list_len, 1);
        EXPECT_EQ(text(devcfginfo_list[0].type), c.type_out);
        // The board is taken from the record itself, since its number is tested elsewhere. Only
        // whether the slot is taken matters here.
        int board = devcfginfo_list[0].slotnum;
        EXPECT_EQ(boardmap_now(), map_with(c.mapped ? board : -1, 0));
    }
}

TEST_F(ApInv, ComponentsDoNotTakeTheBoardsPlace)
{
    use_aps({ap("D0.SB0", "CPU_Board"), ap("D0.SB0::cpu1", "cpu"), ap("D0.SB0::mem0", "memory"),
             ap("D0.IB6", "Odd_IO_Board"), ap("D0.IB6::pci0", "pci")});
    refresh();
    ASSERT_EQ(devcfginfo_list_len, 5);
    std::vector<int> expected = map_with(0, 0);
    // The record of IB6 is fourth in the list, index 3. If its component took the slot over, the
    // value would be 4.
    expected[6] = 3;
    EXPECT_EQ(boardmap_now(), expected);
    // Only cpu1 and pci0 yield an instance; the boards and mem0 stay at -1.
    const int inst[] = {-1, 1, -1, -1, 0};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(devcfginfo_list[i].expnum, i < 3 ? 0 : 6) << i;
        EXPECT_EQ(devcfginfo_list[i].instnum, inst[i]) << i;
    }
}

TEST_F(ApInv, PromChangedFollowsTheBoardCountAcrossRefreshes)
{
    enum Kind { list, error, absent, empty };
    struct Step {
        Kind kind;
        Aps aps;
        int prom_changed;
    };
    // Components count as well, so this list counts 3. Three other boards therefore look like no
    // change, while adding SB1 makes 4 and is noticed.
    const Aps board0 = {ap("SB0", "CPU_Board"), ap("SB0::cpu1", "cpu"), ap("SB0::mem0", "memory")};
    Aps board01 = board0;
    board01.push_back(ap("SB1", "CPU_Board"));
    // A list sets prom_changed by comparing its count with that of the last good list. A failed or
    // empty refresh leaves both the flag and the remembered count alone: the flag stays 1 after
    // the change to 4 and 0 after the repeat. The last step compares 0 with 4, not with the empty
    // list before it.
    const Step steps[] = {
        {list, board0, 1},  // the first list with boards after none
        {list, board0, 0},
        {list, {ap("IB1", "pci"), ap("IB2", "pci"), ap("IB3", "pci")}, 0},  // same count
        {list, board01, 1},
        {error, {}, 1},
        {absent, {}, 1},
        {list, board01, 0},  // compared with the last list, not with the failures
        {error, {}, 0},
        {empty, {}, 0},
        {list, {ap("scsi0", "scsi-bus")}, 1},
    };
    // Makes the first step a change from 0 to 3, whichever tests ran earlier.
    settle_no_boards();
    int n = 0;
    for (const Step &s : steps) {
        SCOPED_TRACE("step " + std::to_string(n++));
        switch (s.kind) {
        case list:
            use_aps(s.aps);
            break;
        case error:
            use_error(5);
            break;
        case absent:
            use_absent();
            break;
        case empty:
            use_aps({});
            break;
        }
        refresh();
        EXPECT_EQ(prom_changed, s.prom_changed);
    }
}

TEST_F(ApInv, StatesConditionsAndTimes)
{
    struct Case {
        int32_t receptacle, occupant, condition, time;
        const char *conn, *cfg, *cond;
        int32_t time_out;
    };
    // Receptacle and occupant share one numbering: 0 NONE, 1 EMPTY, 2 DISCONNECTED, 3 CONNECTED, 4
    // UNCONFIGURED, 5 CONFIGURED. Conditions run from 0 UNKNOWN to 4 UNUSABLE. Codes outside these
    // ranges, negative ones included, read as UNKNOWN. A time of -1 becomes 0, but -2 is kept, so
    // only that one value is special.
    const Case cases[] = {
        {3, 5, 1, 1166745600, "CONNECTED", "CONFIGURED", "OK", 1166745600},
        {0, 1, 0, -1, "NONE", "EMPTY", "UNKNOWN", 0},
        {2, 4, 2, 0, "DISCONNECTED", "UNCONFIGURED", "FAILING", 0},
        {1, 3, 3, -2, "EMPTY", "CONNECTED", "FAILED", -2},
        {5, 0, 4, 1, "CONFIGURED", "NONE", "UNUSABLE", 1},
        {6, -1, 5, 2, "UNKNOWN", "UNKNOWN", "UNKNOWN", 2},
        {INT_MIN, INT_MAX, -1, 3, "UNKNOWN", "UNKNOWN", "UNKNOWN", 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.conn + std::string("/") + c.cfg + "/" + c.cond);
        mvsim::AttachmentPoint a = ap("SB4", "CPU_Board");
        a.receptacle = c.receptacle;
        a.occupant = c.occupant;
        a.condition = c.condition;
        a.status_time = c.time;
        a.busy = 1;
        use_aps({a});
        refresh();
        ASSERT_EQ(devcfginfo_list_len, 1);
        const cfginfo_item &r = devcfginfo_list[0];
        EXPECT_EQ(text(r.connStatus), c.conn);
        EXPECT_EQ(text(r.cfgStatus), c.cfg);
        EXPECT_EQ(text(r.condition), c.cond);
        EXPECT_EQ(r.statusTime, c.time_out);
        EXPECT_EQ(r.busyInd, 1);
        EXPECT_EQ(text(r.apPhysicalId), "/platform/dr:SB4");
        EXPECT_EQ(text(r.apClass), "board");
        EXPECT_EQ(text(r.info), "powered-on");
    }
}

// Keeps allocations of the address space beyond a few gigabytes failing
// while it lives (the sanitizer build caps them through its options).
class AddressSpaceCap {
  public:
    AddressSpaceCap()
    {
#ifndef MV_TEST_ASAN
        getrlimit(RLIMIT_AS, &saved_);
        rlimit cap = saved_;
        // 16 GiB. The shift is done in rlim_t because 16 << 30 does not fit an int. Only the soft
        // limit is lowered, so the destructor may raise it again without privileges.
        cap.rlim_cur = rlim_t{16} << 30;
        // An existing limit that is already lower is left in force.
        if (saved_.rlim_cur == RLIM_INFINITY || saved_.rlim_cur > cap.rlim_cur)
            setrlimit(RLIMIT_AS, &cap);
#endif
    }
    ~AddressSpaceCap()
    {
#ifndef MV_TEST_ASAN
        setrlimit(RLIMIT_AS, &saved_);
#endif
    }
    // The destructor of a copy would lift the cap while the original still relies on it.
    AddressSpaceCap(const AddressSpaceCap &) = delete;
    AddressSpaceCap &operator=(const AddressSpaceCap &) = delete;

  private:
    rlimit saved_{};
};

TEST_F(ApInv, FailedRefreshesReportAndLeaveTheInventoryEmpty)
{
    enum Kind { error, absent, empty, no_memory };
    struct Case {
        Kind kind;
        const char *message;
    };
    const Case cases[] = {
        {error, "Error while processing cfgadm data: ret = 7\n"},
        {absent, "Error while processing cfgadm data: ret = 2\n"},
        {empty, "Empty list return from libcfgadm\n"},
        {no_memory, "Error in calloc\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        // Each case starts from a filled inventory, so that the checks for emptiness show the
        // failed refresh cleared it.
        use_aps({ap("SB2", "CPU_Board")});
        refresh();
        ASSERT_EQ(devcfginfo_list_len, 1);

        std::string out;
        switch (c.kind) {
        case error:
            use_error(7);
            break;
        case absent:
            use_absent();
            break;
        case empty:
            use_aps({});
            break;
        case no_memory:
            // A count whose records cannot be allocated; the one element
            // handed out is never read.
            fake::active = true;
            fake::elems.assign(1, cfg_ap_elem{});
            // The element block is real but holds one element, so the refresh must stop at its own
            // allocation, before it reads any further.
            fake::count = INT_MAX;
            break;
        }
        {
            // The cap ends with this block, so the comparisons and messages after it allocate
            // under the usual limit.
            AddressSpaceCap cap;
            if (c.kind == no_memory) {
                // Called through a volatile pointer so that the compiler
                // cannot elide the allocation.
                void *(*volatile alloc)(std::size_t, std::size_t) = std::calloc;
                void *probe = alloc(INT_MAX, sizeof(cfginfo_item));
                const bool failed = probe == nullptr;
                std::free(probe);
                // If the allocation succeeded, the refresh would go on to read INT_MAX elements
                // from a block of one. The test therefore stops here, before calling it.
                ASSERT_TRUE(failed) << "the allocation cannot be made to fail here";
            }
            out = refresh();
        }
        fake::active = false;
        // The number in the message is the library's return value: the one from the description
        // for an error section, 2 for a missing section.
        EXPECT_EQ(out, c.message);
        EXPECT_EQ(devcfginfo_list, nullptr);
        EXPECT_EQ(devcfginfo_list_len, 0);
        EXPECT_EQ(boardmap_now(), map_with(-1, 0));
    }
}

TEST_F(ApInv, FullWidthFieldsAreReadWithinTheirWidth)
{
    // Every text fills its field without a NUL; the type is the last field
    // of the last element, so reading past it leaves the block.
    cfg_ap_elem e;
    std::memset(&e, 'x', sizeof e);
    // Copies three characters and no NUL, so the field continues with 'x'. The board number must
    // end at the first of them and give 3.
    std::memcpy(e.ap_logical_id, "SB3", 3);
    std::memcpy(e.ap_type, "CPU_Board", 9);
    e.ap_receptacle = 3;
    e.ap_occupant = 5;
    e.ap_condition = 1;
    e.ap_busy = 0;
    e.ap_status_time = -1;
    fake::active = true;
    fake::elems.assign(1, e);
    fake::count = 1;
    refresh();
    ASSERT_EQ(devcfginfo_list_len, 1);
    const cfginfo_item &r = devcfginfo_list[0];
    EXPECT_EQ(text(r.apLogicalId), "SB3" + std::string(CFG_AP_LOG_ID_LEN - 3, 'x'));
    EXPECT_EQ(text(r.apPhysicalId), std::string(CFG_AP_PHYS_ID_LEN, 'x'));
    EXPECT_EQ(text(r.apClass), std::string(CFG_AP_CLASS_LEN, 'x'));
    EXPECT_EQ(text(r.info), std::string(CFG_AP_INFO_LEN, 'x'));
    // All 12 bytes of the field survive, since nothing was cut by the library. The text is still
    // taken for a CPU board although it does not end after the name; otherwise the type would read
    // "SB" instead.
    EXPECT_EQ(text(r.type), "CPU_Boardxxx");
    EXPECT_EQ(r.expnum, 3);
    EXPECT_EQ(boardmap_now(), map_with(3, 0));
}

TEST_F(ApInv, DumpListsRecordsAndBoardMap)
{
    // A component of the same board as the first record, differing in its busy flag and info, so
    // that a mix-up of the two records shows in the text.
    mvsim::AttachmentPoint cpu = ap("D0.SB1::cpu2", "cpu");
    cpu.busy = 1;
    cpu.status_time = -1;
    cpu.info = "cpuid 6";
    use_aps({ap("D0.SB1", "CPU_Board"), cpu});
    refresh();
    // The status time is not printed. The ten map lines tie this text to a BOARDMAP_SIZE of 10,
    // and slot 1 holds 0, the board's own record and not that of its cpu.
    const std::string expected = "in dump_devcfg... \n"
                                 "in dump_devcfg...  devcfginfo_list[0]:\n"
                                 "    -------> expnum       = 1\n"
                                 "    -------> slotnum      = 1\n"
                                 "    -------> instnum      = -1\n"
                                 "    -------> apLogicalId  = D0.SB1\n"
                                 "    -------> apPhysicalId = /platform/dr:D0.SB1\n"
                                 "    -------> apClass = board\n"
                                 "    -------> connStatus   = CONNECTED\n"
                                 "    -------> cfgStatus    = CONFIGURED\n"
                                 "    -------> condition    = OK\n"
                                 "    -------> type         = CPU_Board\n"
                                 "    -------> busyInd      = 0\n"
                                 "    -------> info         = powered-on\n"
                                 "in dump_devcfg...  devcfginfo_list[1]:\n"
                                 "    -------> expnum       = 1\n"
                                 "    -------> slotnum      = 1\n"
                                 "    -------> instnum      = 2\n"
                                 "    -------> apLogicalId  = D0.SB1::cpu2\n"
                                 "    -------> apPhysicalId = /platform/dr:D0.SB1::cpu2\n"
                                 "    -------> apClass = board\n"
                                 "    -------> connStatus   = CONNECTED\n"
                                 "    -------> cfgStatus    = CONFIGURED\n"
                                 "    -------> condition    = OK\n"
                                 "    -------> type         = cpu\n"
                                 "    -------> busyInd      = 1\n"
                                 "    -------> info         = cpuid 6\n"
                                 "\n board maps\n"
                                 "    -------> boardmap[0]   = -1\n"
                                 "    -------> boardmap[1]   = 0\n"
                                 "    -------> boardmap[2]   = -1\n"
                                 "    -------> boardmap[3]   = -1\n"
                                 "    -------> boardmap[4]   = -1\n"
                                 "    -------> boardmap[5]   = -1\n"
                                 "    -------> boardmap[6]   = -1\n"
                                 "    -------> boardmap[7]   = -1\n"
                                 "    -------> boardmap[8]   = -1\n"
                                 "    -------> boardmap[9]   = -1\n";
    EXPECT_EQ(mvtest::capture_stdout([] { dump_devcfginfo_list(); }), expected);
}

TEST_F(ApInv, CfginfoItemCopiesTheBoardsOwnRecord)
{
    mvsim::AttachmentPoint io = ap("D0.IB7", "CPCI_I/O_Board");
    io.condition = 3;
    io.busy = 1;
    io.status_time = 99;
    use_aps({ap("D0.SB0", "CPU_Board"), io, ap("D0.IB7::pci1", "pci")});
    refresh();

    cfginfo_item item{};
    init_cfginfo_item_data(&item);
    // Looks the board up by number: 7 leads to record 1. The pci component has the same number but
    // must not be returned.
    get_cfginfo_item(&item, 7);
    EXPECT_EQ(item.expnum, 7);
    EXPECT_EQ(item.slotnum, 7);
    EXPECT_EQ(item.instnum, -1);
    EXPECT_EQ(text(item.apLogicalId), "D0.IB7");
    EXPECT_EQ(text(item.apPhysicalId), "/platform/dr:D0.IB7");
    EXPECT_EQ(text(item.apClass), "board");
    EXPECT_EQ(text(item.connStatus), "CONNECTED");
    EXPECT_EQ(text(item.cfgStatus), "CONFIGURED");
    EXPECT_EQ(text(item.condition), "FAILED");
    EXPECT_EQ(item.statusTime, 99);
    EXPECT_EQ(text(item.type), "CPCI_I/O_Bo");
    EXPECT_EQ(item.busyInd, 1);
    EXPECT_EQ(text(item.info), "powered-on");
    // The copy is the caller's: it outlives the inventory.
    EXPECT_NE(item.type, devcfginfo_list[1].type);
    // Empties the inventory while the item is still in use; the next line would then read released
    // memory if the strings were shared.
    clearout();
    EXPECT_EQ(text(item.type), "CPCI_I/O_Bo");
    free_cfginfo_item_data(&item);
    EXPECT_EQ(item.type, nullptr);
    EXPECT_EQ(item.apLogicalId, nullptr);
    EXPECT_EQ(item.info, nullptr);

    // The machine is still current, so this fills the inventory again. Without it the lookups
    // below would find nothing for lack of records.
    refresh();
    char mark[] = "untouched";
    // 3 is a slot without a board, -1 and 10 lie just outside the map on either side, and INT_MAX
    // lies far beyond it.
    for (int board : {3, -1, 10, INT_MAX}) {
        SCOPED_TRACE(board);
        cfginfo_item empty{};
        init_cfginfo_item_data(&empty);
        empty.expnum = 42;
        // A marker on the stack: comparing the pointer shows that the field was not replaced. The
        // item must not go to free_cfginfo_item_data.
        empty.type = mark;
        get_cfginfo_item(&empty, board);
        EXPECT_EQ(empty.expnum, 42);
        EXPECT_EQ(empty.type, mark);
        EXPECT_EQ(empty.apLogicalId, nullptr);
    }
    // All three calls must accept a null item; returning at all is the test.
    get_cfginfo_item(nullptr, 0);
    init_cfginfo_item_data(nullptr);
    free_cfginfo_item_data(nullptr);
}

// ---- the stand-in library ---------------------------------------------------------

struct Listing {
    // ret and count start at -1, which no test expects, so a matching value proves that the
    // library wrote it. If the library is missing, ret keeps its -1 and the checks fail.
    int ret = -1;
    cfg_ap_elem *list = nullptr;
    int count = -1;
    char *err = nullptr;

    // Calls the library directly, past the config_list_ext defined in this program, so the fake
    // has no influence here.
    Listing(int n, char *const *ids, int flags)
    {
        list_fn real = real_config_list_ext();
        if (real != nullptr)
            ret = real(n, ids, &list, &count, nullptr, nullptr, &err, flags);
    }
    ~Listing()
    {
        std::free(list);
        std::free(err);
    }
    // A copy would free the same list and error text twice.
    Listing(const Listing &) = delete;
    Listing &operator=(const Listing &) = delete;
};

// Checks the bytes from index from up to width, not including width. For "SB5" the start is 3, so
// the NUL and the padding after it are covered.
bool zero_from(const char *field, std::size_t from, std::size_t width)
{
    for (std::size_t i = from; i < width; ++i)
        if (field[i] != '\0')
            return false;
    return true;
}

TEST_F(ApInv, StandInCutsTextsToTheirFields)
{
    ASSERT_NE(real_config_list_ext(), nullptr);
    mvsim::AttachmentPoint a;
    a.logical_id = std::string(40, 'L');
    a.physical_id = "/platform/dr:SB5";
    // Twelve characters in a field of twelve bytes: the last must give way to the NUL, which
    // leaves "twelve_char".
    a.ap_class = "twelve_chars";
    a.info = std::string(5000, 'i');
    a.type = "PCI_I/O_Board";
    a.receptacle = 1;
    a.occupant = 4;
    a.condition = 2;
    a.busy = 1;
    a.status_time = -1;
    use_aps({a, ap("SB5", "CPU_Board")});

    Listing l(0, nullptr, CFG_FLAG_LIST_ALL);
    ASSERT_EQ(l.ret, 0);
    ASSERT_EQ(l.count, 2);
    ASSERT_NE(l.list, nullptr);
    const cfg_ap_elem &e = l.list[0];
    // The string is read up to its NUL, so a length of one less than the field also shows that the
    // cut text was terminated.
    EXPECT_EQ(std::string(e.ap_logical_id), std::string(CFG_AP_LOG_ID_LEN - 1, 'L'));
    EXPECT_EQ(std::string(e.ap_physical_id), a.physical_id);
    EXPECT_TRUE(zero_from(e.ap_physical_id, a.physical_id.size(), CFG_AP_PHYS_ID_LEN));
    EXPECT_EQ(std::string(e.ap_class), "twelve_char");
    EXPECT_EQ(std::string(e.ap_info), std::string(CFG_AP_INFO_LEN - 1, 'i'));
    EXPECT_EQ(std::string(e.ap_type), "PCI_I/O_Boa");
    EXPECT_EQ(e.ap_receptacle, 1);
    EXPECT_EQ(e.ap_occupant, 4);
    EXPECT_EQ(e.ap_condition, 2);
    EXPECT_EQ(e.ap_busy, 1);
    EXPECT_EQ(e.ap_status_time, -1);
    // The neighbour of the element with overlong texts, which would be damaged if one of them ran
    // past its element.
    const cfg_ap_elem &f = l.list[1];
    EXPECT_EQ(std::string(f.ap_logical_id), "SB5");
    EXPECT_TRUE(zero_from(f.ap_logical_id, 3, CFG_AP_LOG_ID_LEN));
    EXPECT_TRUE(zero_from(f.ap_type, 9, CFG_AP_TYPE_LEN));
    EXPECT_EQ(l.err, nullptr);
}

TEST_F(ApInv, StandInEmptyListIsNoBlock)
{
    use_aps({});
    Listing l(0, nullptr, CFG_FLAG_LIST_ALL);
    EXPECT_EQ(l.ret, 0);
    EXPECT_EQ(l.count, 0);
    // Without elements there is no allocation, and the caller has nothing to release.
    EXPECT_EQ(l.list, nullptr);
}

TEST_F(ApInv, StandInFailures)
{
    char id[] = "SB0";
    char *ids[] = {id, nullptr};
    enum Kind { good, error, absent, unloadable };
    struct Case {
        const char *what;
        Kind kind;
        int n;
        char *const *ids;
        int flags, ret;
    };
    // The first three calls are refused with 2 although a good machine is current, because their
    // arguments are not accepted. An error number from the description comes back unchanged, even
    // a negative one.
    const Case cases[] = {
        {"other flags", good, 0, nullptr, 0, 2},
        {"an id count", good, 1, nullptr, CFG_FLAG_LIST_ALL, 2},
        {"an id list", good, 0, ids, CFG_FLAG_LIST_ALL, 2},
        {"error 9", error, 0, nullptr, CFG_FLAG_LIST_ALL, 9},
        {"error -3", error, 0, nullptr, CFG_FLAG_LIST_ALL, -3},
        {"no attachment points", absent, 0, nullptr, CFG_FLAG_LIST_ALL, 2},
        {"no loadable machine", unloadable, 0, nullptr, CFG_FLAG_LIST_ALL, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // No machine may be left from the case before, so that in the unloadable case
        // MORVANTIS_MACHINE is what decides.
        mvsim::clear_current();
        switch (c.kind) {
        case good:
            use_aps({ap("SB0", "CPU_Board")});
            break;
        case error:
            use_error(c.ret);
            break;
        case absent:
            use_absent();
            break;
        case unloadable:
            setenv("MORVANTIS_MACHINE", "/nonexistent/machine.json", 1);
            break;
        }
        Listing l(c.n, c.ids, c.flags);
        EXPECT_EQ(l.ret, c.ret);
        EXPECT_EQ(l.list, nullptr);
        EXPECT_EQ(l.count, 0);
        // A failure must bring a text of its own. The null check comes first, as the next line
        // builds a string from the pointer.
        ASSERT_NE(l.err, nullptr);
        EXPECT_NE(std::string(l.err), "");
        unsetenv("MORVANTIS_MACHINE");
    }
}

}  // namespace
