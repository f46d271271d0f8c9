// SPDX-License-Identifier: MIT
// Frame-buffer boards: the instance from the path-to-instance index, the
// driver's system-information record read from the device file, the chip
// identification texts, and the storage-array port of a disk path.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <sys/xfbio.h>

#include "morvantis.h"
#include "mvtest.h"
#include "platform_root.h"

namespace {

namespace fs = std::filesystem;
using Props = mvtest::PropList;

// One line for index(): a full device path and the instance it stands for. The path is only
// pointed to, so its text must last until index() has returned.
struct IndexLine {
    const char *path;
    int instance;
};

// The path a node "QXAR,xfb" directly below the root gets for port id 30 when it has no "reg"
// property: 30 is 1e in hex, and the low part is then 0.
constexpr const char *xfb_path = "/QXAR,xfb@1e,0";  // port id 30
constexpr int xfb_port = 30;

// Opening /proc/self/fd takes a descriptor of its own, which is counted too. Each call adds that
// same one, so two results can be compared with each other, but a single result is not the exact
// number.
std::size_t open_descriptors()
{
    std::size_t n = 0;
    for (const auto &e : fs::directory_iterator("/proc/self/fd")) {
        (void)e;
        ++n;
    }
    return n;
}

// A test first calls devices() and index(), then add(), then read_info(): the index gives the node
// its instance, and the instance picks the device file below the platform root.
class Xfb : public mvtest::HostTest {
  protected:
    void SetUp() override
    {
        HostTest::SetUp();
        root = cfghost::new_devtree_root("system");
        rootp_cur = root;  // the host's reset releases the tree
    }
    void TearDown() override
    {
        // Done by hand because the member would otherwise last until the fixture is destroyed,
        // which is after HostTest::TearDown() has run.
        platform.reset();
        HostTest::TearDown();
    }

    // A platform root whose dev/fbs holds the given "framebuffers" section.
    void devices(const std::string &framebuffers)
    {
        // The argument is pasted in as the value of "framebuffers", so it must be a complete JSON
        // object; the brace added here closes the outer one.
        platform = std::make_unique<mvsim::PlatformRoot>(
            mvtest::machine(R"({"prom": {}, "framebuffers": )" + framebuffers + "}"));
    }

    // Fills the host's index the way the path-to-instance reader leaves it.
    static void index(const std::vector<IndexLine> &lines)
    {
        pti_by_nbs = h_create(16);
        // One slot more than there are lines; the loop leaves the last one as the allocation made
        // it.
        pinfolist = static_cast<pti_entry **>(cfcalloc((lines.size() + 1) * sizeof(pti_entry *)));
        for (std::size_t i = 0; i < lines.size(); ++i) {
            pti_entry *e = mvtest::pti_record(lines[i].path, "xfb", lines[i].instance);
            // The key is made as entry() makes it, from the path and 0, or lookups would miss. A
            // failed ASSERT returns from index() only: pti_entries is then not set and the test
            // body goes on.
            ASSERT_NE(h_enter(pti_by_nbs, makekey_ni(e->pti_path, 0), e, 0), 0);
            pinfolist[i] = e;
        }
        pti_entries = static_cast<int>(lines.size());
    }

    static pti_entry *entry(const char *path)
    {
        // The tests use the result without a null check, so ask only for a path that index() was
        // given.
        return static_cast<pti_entry *>(h_lookup(pti_by_nbs, makekey_ni(path, 0)));
    }

    // Puts a node directly below the root and gives it the properties in list order. That order
    // matters, as the tests compare whole property lists. Names may repeat: two nodes of one name
    // share one device path.
    devtree_node *add(const char *name, const Props &props = {})
    {
        devtree_node *n = insert_devtree_node(root, 0, name);
        for (const auto &[k, v] : props)
            devtree_addprop(n, k.c_str(), v.c_str());
        return n;
    }

    // Reads the driver's details and checks that nothing was printed and no
    // descriptor was left open.
    void read_info(devtree_node *n, int portid = xfb_port)
    {
        // Counted before the captures begin and again after both have ended, so that descriptors
        // the captures use themselves do not enter the comparison.
        const std::size_t before = open_descriptors();
        ::testing::internal::CaptureStderr();
        const std::string out = mvtest::capture_stdout(
            [&] { EXPECT_EQ(read_xfb_driver_info_morvantis(n, portid), n); });
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(out, "");
        EXPECT_EQ(err, "");
        EXPECT_EQ(open_descriptors(), before) << "a descriptor was left open";
    }

    // Needs devices() to have run, since platform is null before it. The file need not exist: the
    // name is built from the instance alone.
    std::string device_file(int instance) const
    {
        return platform->resolve("/dev/fbs/xfb" + std::to_string(instance));
    }

    // Not owned here: a plain pointer to the tree that rootp_cur also holds, valid from SetUp()
    // until the host's reset.
    devtree_node *root = nullptr;
    std::unique_ptr<mvsim::PlatformRoot> platform;
};

// ---- identification texts ------------------------------------------------------------------

struct ManfCase {
    const char *what;
    // Read from the top: 4 bits of version, 16 bits of part number, 11 bits of maker, and bit 0,
    // which has no effect on the text.
    uint32_t id;
    const char *text;
};

// GoogleTest finds this overload through the argument's type and prints the case's name in place
// of the raw bytes of the struct.
void PrintTo(const ManfCase &c, std::ostream *os)
{
    *os << c.what;
}

class ManfId : public ::testing::TestWithParam<ManfCase> {};

TEST_P(ManfId, NamesTheChip)
{
    char buf[xfb_text_size];
    // Compares pointers, not text: the function must hand back the caller's own buffer. The line
    // after it compares the text.
    EXPECT_EQ(fmt_manf_id(GetParam().id, buf), buf);
    EXPECT_STREQ(buf, GetParam().text);
}

// 0x1012300B splits into version 1, part 0x123 and maker 0x00B >> 1 = 5. The part number is
// printed differently by maker: 0x123 is "123" in hex for Mitsubishi, "291" in decimal for
// Brooktree, and "0x123" for the others.
INSTANTIATE_TEST_SUITE_P(
    Cases, ManfId,
    ::testing::Values(
        ManfCase{"Mitsubishi", 0x10123039, "Mitsubishi 123, version 1"},
        ManfCase{"Brooktree", 0x101231AD, "Brooktree 291, version 1"},
        ManfCase{"other maker", 0x1012300B, "JED code 5, Part num 0x123, version 1"},
        ManfCase{"bit 0 not read", 0x10123038, "Mitsubishi 123, version 1"},
        ManfCase{"Brooktree widest fields", 0xFFFFF1AD, "Brooktree 65535, version 15"},
        ManfCase{"every bit set", 0xFFFFFFFF, "JED code 2047, Part num 0xffff, version 15"},
        ManfCase{"zero", 0, "JED code 0, Part num 0x0, version 0"}),
    mvtest::case_name<ManfCase>);

// ---- details from the driver ---------------------------------------------------------------

struct InfoCase {
    // The device text is the JSON object of one frame buffer; fields it leaves out are expected to
    // read as zero, as the "zero record" case shows.
    const char *what;
    const char *device;  // frame-buffer device 0
    Props props;         // after "instance" 0
};

void PrintTo(const InfoCase &c, std::ostream *os)
{
    *os << c.what;
}

class DriverInfo : public Xfb, public ::testing::WithParamInterface<InfoCase> {};

TEST_P(DriverInfo, AddsTheFiveDetailsInOrder)
{
    const InfoCase &c = GetParam();
    devices(std::string(R"({"0": )") + c.device + "}");
    // Instance 0 ties the node to the one device made above, dev/fbs/xfb0.
    index({{xfb_path, 0}});
    devtree_node *n = add("QXAR,xfb");
    read_info(n);
    Props expected{{"instance", "0"}};
    expected.insert(expected.end(), c.props.begin(), c.props.end());
    EXPECT_EQ(mvtest::props_of(n), expected);
    EXPECT_NE(entry(xfb_path)->pti_flags & PTI_CLAIMED, 0);
}

// Pads the digits with 'f' to 512, which is 256 bytes. The argument may have at most 512 digits:
// with more, the unsigned subtraction wraps round to a huge length.
std::string hex_record(const std::string &first_words)
{
    return first_words + std::string(2 * std::size_t{256} - first_words.size(), 'f');
}

// Strapping bit 0 gives the buffer, bit 2 the double memory, and bits 3 and 4 the revision. So 5
// (binary 00101) is double memory, rev 0, Double, and 24 (binary 11000) is rev 3, Single. The ids
// are decimal here: 269627821 is 0x101231AD and 269627449 is 0x10123039.
INSTANTIATE_TEST_SUITE_P(
    Cases, DriverInfo,
    ::testing::Values(InfoCase{"strapping 5",
                               R"({"strapping": 5, "fbc_version": 12288, "dac_id": 269627821,
                     "ram_id": 269627449})",
                               {{"revision", "double memory rev 0"},
                                {"FBC_version", "0x3000"},
                                {"DAC", "Brooktree 291, version 1"},
                                {"3DRAM", "Mitsubishi 123, version 1"},
                                {"buffer", "Double"}}},
                      InfoCase{"strapping 24",
                               R"({"strapping": 24, "dac_id": 269627403})",
                               {{"revision", "rev 3"},
                                {"FBC_version", "0x0"},
                                {"DAC", "JED code 5, Part num 0x123, version 1"},
                                {"3DRAM", "JED code 0, Part num 0x0, version 0"},
                                {"buffer", "Single"}}},
                      // The buffering bit apart from the revision bits.
                      InfoCase{"strapping 1",
                               R"({"strapping": 1})",
                               {{"revision", "rev 0"},
                                {"FBC_version", "0x0"},
                                {"DAC", "JED code 0, Part num 0x0, version 0"},
                                {"3DRAM", "JED code 0, Part num 0x0, version 0"},
                                {"buffer", "Double"}}},
                      InfoCase{"strapping 4",
                               R"({"strapping": 4})",
                               {{"revision", "double memory rev 0"},
                                {"FBC_version", "0x0"},
                                {"DAC", "JED code 0, Part num 0x0, version 0"},
                                {"3DRAM", "JED code 0, Part num 0x0, version 0"},
                                {"buffer", "Single"}}},
                      InfoCase{"zero record",
                               "{}",
                               {{"revision", "rev 0"},
                                {"FBC_version", "0x0"},
                                {"DAC", "JED code 0, Part num 0x0, version 0"},
                                {"3DRAM", "JED code 0, Part num 0x0, version 0"},
                                {"buffer", "Single"}}}),
    mvtest::case_name<InfoCase>);

// Big-endian words, read byte by byte; the bytes after the fourth word are
// not read.
TEST_F(Xfb, WholeRecordIsReadWordByWord)
{
    // The four words are strapping, FBC version, DAC id and 3DRAM id, in that order. Strapping
    // with every bit set still gives rev 3, so the revision is cut to two bits; f0000000 has only
    // its version bits set, hence version 15.
    devices(R"({"0": {"record": ")" + hex_record("ffffffffdeadbeef10123039f0000000") + R"("}})");
    index({{xfb_path, 0}});
    devtree_node *n = add("QXAR,xfb");
    read_info(n);
    EXPECT_EQ(mvtest::props_of(n), (Props{{"instance", "0"},
                                          {"revision", "double memory rev 3"},
                                          {"FBC_version", "0xdeadbeef"},
                                          {"DAC", "Mitsubishi 123, version 1"},
                                          {"3DRAM", "JED code 0, Part num 0x0, version 15"},
                                          {"buffer", "Double"}}));
}

// ---- instances -----------------------------------------------------------------------------

TEST_F(Xfb, InstanceIsClaimedOnce)
{
    devices(R"({"0": {"strapping": 5}})");
    index({{xfb_path, 0}});
    devtree_node *first = add("QXAR,xfb");
    // Same name and port, so the same path and the same index entry as the first node. The first
    // read claims the entry; the second finds it claimed and adds neither an instance nor any
    // detail from the driver.
    devtree_node *second = add("QXAR,xfb", {{"model", "second"}});
    read_info(first);
    read_info(second);
    EXPECT_EQ(mvtest::prop(first, "instance"), "0");
    EXPECT_EQ(mvtest::prop(first, "buffer"), "Double");
    EXPECT_EQ(mvtest::props_of(second), (Props{{"model", "second"}}));
    EXPECT_EQ(entry(xfb_path)->pti_flags, PTI_CLAIMED);
}

TEST_F(Xfb, EntryClaimedBeforeGivesNothing)
{
    devices(R"({"0": {}})");
    index({{xfb_path, 0}});
    entry(xfb_path)->pti_flags = PTI_CLAIMED;
    devtree_node *n = add("QXAR,xfb");
    // The instance step is tried alone first, then as part of the whole read. Device 0 exists, so
    // only the claimed entry can be what keeps the node empty.
    EXPECT_EQ(assign_xfb_instance_morvantis(n, xfb_port), n);
    read_info(n);
    EXPECT_EQ(mvtest::props_of(n), Props{});
}

TEST_F(Xfb, UnitAddressTakesTheLowPartFromReg)
{
    // Bit 23 of the register's second number is masked off, as for every
    // unit address.
    devices(R"({"3": {"strapping": 24}})");
    index({{xfb_path, 0}, {"/QXAR,xfb@1e,11", 3}});
    // 8388625 is 0x800011; without bit 23 it is 0x11, which gives "1e,11" with port id 30. The 1e
    // comes from the port id passed in, not from the first number of "reg".
    devtree_node *n = add("QXAR,xfb", {{"reg", "456,8388625"}});
    read_info(n);
    EXPECT_EQ(mvtest::prop(n, "instance"), "3");
    EXPECT_EQ(mvtest::prop(n, "revision"), "rev 3");
    // The entry for low part 0 stays unclaimed, so the lookup did not fall back to the bare port
    // address.
    EXPECT_EQ(entry(xfb_path)->pti_flags, 0);
}

TEST_F(Xfb, ComponentTooLongForItsBufferIsNotLookedUp)
{
    // 59 characters of name, '@' and "1e,0" make 64: one more than the
    // component's buffer holds.
    const std::string name(59, 'x');
    // The path as a 63-character cut would leave it, without the final "0". It is indexed on
    // purpose: a lookup with a shortened name would find it, claim it and add an instance.
    const std::string cut = "/" + (name + "@1e,0").substr(0, 63);
    devices(R"({"0": {}})");
    index({{cut.c_str(), 0}});
    devtree_node *n = add(name.c_str());
    read_info(n);
    EXPECT_EQ(mvtest::props_of(n), Props{});
    EXPECT_EQ(entry(cut.c_str())->pti_flags, 0);
}

TEST_F(Xfb, NullNodeIsPassedBack)
{
    // Neither devices() nor index() has run here, so a null node has to be handled without their
    // help.
    EXPECT_EQ(read_xfb_driver_info_morvantis(nullptr, xfb_port), nullptr);
    EXPECT_EQ(assign_xfb_instance_morvantis(nullptr, xfb_port), nullptr);
}

// ---- quiet failures ------------------------------------------------------------------------

struct FailCase {
    const char *what;
    const char *framebuffers;
    // The test binds this path to instance 1 in every case.
    const char *indexed_path;
    Props props;  // the node's properties afterwards, after "model"
};

void PrintTo(const FailCase &c, std::ostream *os)
{
    *os << c.what;
}

// read_info() adds its own checks to each case: no output, and no descriptor left open, also when
// the request fails after the device file was found.
class QuietFailure : public Xfb, public ::testing::WithParamInterface<FailCase> {};

TEST_P(QuietFailure, NodeKeepsWhatItHad)
{
    const FailCase &c = GetParam();
    devices(c.framebuffers);
    index({{c.indexed_path, 1}});
    devtree_node *n = add("QXAR,xfb", {{"model", "kept"}});
    read_info(n);
    Props expected{{"model", "kept"}};
    expected.insert(expected.end(), c.props.begin(), c.props.end());
    EXPECT_EQ(mvtest::props_of(n), expected);
}

// How far the read gets decides what stays. Port 1f is not the node's 1e, so nothing is added.
// With only xfb0 present, or with a refused request, the instance was already added and remains,
// but none of the five details follow.
INSTANTIATE_TEST_SUITE_P(
    Cases, QuietFailure,
    ::testing::Values(
        FailCase{"no instance", R"({"1": {"strapping": 5}})", "/QXAR,xfb@1f,0", {}},
        FailCase{"no device file", R"({"0": {"strapping": 5}})", xfb_path, {{"instance", "1"}}},
        FailCase{"request fails",
                 R"({"1": {"strapping": 5, "ioctl_fails": true}})",
                 xfb_path,
                 {{"instance", "1"}}}),
    mvtest::case_name<FailCase>);

// ---- the stand-in driver -------------------------------------------------------------------

TEST_F(Xfb, DriverAnswersOnlyItsRequestOnItsDevices)
{
    devices(R"({"0": {"strapping": 5}, "1": {"ioctl_fails": true}})");
    unsigned char record[XFB_SYS_INFO_SIZE] = {};

    const int fd = open(device_file(0).c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ioctl(fd, XFB_SYS_INFO, record), 0);
    // Strapping is the first big-endian word, so its lowest byte is at offset 3.
    EXPECT_EQ(record[3], 5);
    int pending = -1;  // any other request is the system's
    EXPECT_EQ(ioctl(fd, FIONREAD, &pending), 0);
    // For a regular file the system counts the bytes from the current offset to the end. The full
    // size therefore also shows that the request before it did not move the offset.
    EXPECT_EQ(pending, XFB_SYS_INFO_SIZE);
    close(fd);

    const int refusing = open(device_file(1).c_str(), O_RDWR);
    ASSERT_GE(refusing, 0);
    EXPECT_EQ(ioctl(refusing, XFB_SYS_INFO, record), -1);
    close(refusing);

    // A record-sized file elsewhere is no frame-buffer device.
    const std::string other = platform->resolve("/dev/record");
    // Same bytes and same size as a real device file, so only its place can make the driver turn
    // it down.
    fs::copy_file(device_file(0), other);
    const int plain = open(other.c_str(), O_RDWR);
    ASSERT_GE(plain, 0);
    // Cleared so that the ENOTTY checked below comes from this call and not from an earlier one.
    errno = 0;
    EXPECT_EQ(ioctl(plain, XFB_SYS_INFO, record), -1);
    EXPECT_EQ(errno, ENOTTY);
    close(plain);
}

TEST_F(Xfb, PlatformRootHoldsOneDeviceFilePerFrameBuffer)
{
    devices(R"({"0": {"strapping": 5}, "2": {"ioctl_fails": true}})");
    EXPECT_EQ(fs::file_size(device_file(0)), XFB_SYS_INFO_SIZE);
    // A device whose request is to fail is present, but as an empty file.
    EXPECT_EQ(fs::file_size(device_file(2)), 0u);
    EXPECT_FALSE(fs::exists(device_file(1)));
}

// ---- storage-array port --------------------------------------------------------------------

struct VelmorCase {
    const char *what;
    const char *path;
    const char *port;  // null: no port path, and the text is unchanged
    // Compared only when port is not null; the null cases check the whole buffer against its
    // original instead.
    const char *left;  // the text from its start afterwards
};

void PrintTo(const VelmorCase &c, std::ostream *os)
{
    *os << c.what;
}

class VelmorPort : public ::testing::TestWithParam<VelmorCase> {};

TEST_P(VelmorPort, CutsThePortPathOutOfTheDiskPath)
{
    const VelmorCase &c = GetParam();
    // A guard byte in front shows anything written before the text.
    std::string buf = std::string("#") + c.path;
    const std::string original = buf;
    // The function edits the text in place, so it gets a pointer into the test's own buffer; buf
    // must not be resized while text is in use.
    char *text = buf.data() + 1;
    char *port = get_velmor_port_morvantis(text);
    EXPECT_EQ(buf[0], '#');
    if (c.port == nullptr) {
        EXPECT_EQ(port, nullptr);
        // Compares the full length of the string, so a terminator written into the middle would
        // show up, which a C string comparison could miss.
        EXPECT_EQ(buf, original);
    } else {
        ASSERT_NE(port, nullptr);
        EXPECT_STREQ(port, c.port);
        // Stops at the terminator the cut has put in, so this is the text before the disk
        // component.
        EXPECT_STREQ(text, c.left);
    }
}

// The text is cut at the first "/sd@" and the port is what follows "devices" in the rest:
// "/devices/pci@1f,0/scsi@3/sd@2,0:c" becomes "/devices/pci@1f,0/scsi@3", and the port is
// "/pci@1f,0/scsi@3". Null comes back when either part is missing, when no slash follows
// "devices", or when the only disk stands before it.
INSTANTIATE_TEST_SUITE_P(
    Cases, VelmorPort,
    ::testing::Values(
        VelmorCase{"controller port", "/devices/pci@1f,0/scsi@3/sd@2,0:c", "/pci@1f,0/scsi@3",
                   "/devices/pci@1f,0/scsi@3"},
        VelmorCase{"first disk wins", "/devices/pci@1f,0/sd@1/x/sd@2,0", "/pci@1f,0",
                   "/devices/pci@1f,0"},
        VelmorCase{"no leading slash", "devices/pci@1/sd@0", "/pci@1", "devices/pci@1"},
        // The disk sits on the device root: the port path is empty.
        VelmorCase{"disk on the device root", "/devices/sd@0", "", "/devices"},
        VelmorCase{"no devices", "/pci@1f,0/scsi@3/sd@2,0:c", nullptr, nullptr},
        VelmorCase{"no disk", "/devices/pci@1f,0/scsi@3/st@2,0", nullptr, nullptr},
        VelmorCase{"no slash after devices", "/devicessd@2,0", nullptr, nullptr},
        VelmorCase{"disk at the very start", "sd@2,0/devices/pci@1f,0", nullptr, nullptr},
        VelmorCase{"disk before devices", "/sd@2,0/devices/pci@1f,0/scsi@3", nullptr, nullptr},
        VelmorCase{"empty", "", nullptr, nullptr}),
    mvtest::case_name<VelmorCase>);

// Kept apart from the table because the test there builds a std::string from the path, which a
// null pointer does not allow.
TEST(VelmorPortEdge, NullPathGivesNull)
{
    EXPECT_EQ(get_velmor_port_morvantis(nullptr), nullptr);
}

}  // namespace
