// SPDX-License-Identifier: MIT
// cfgreader end to end: the built program on small machine descriptions and
// on the default domain.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cfgreader_fixture.h"
#include "mvtest.h"
#include "session/pass.h"

namespace {

using namespace mvtest;
using json = nlohmann::ordered_json;
const json *find_child(const json &n, const std::string &name)
{
    for (const auto &c : n["children"])
        if (c["name"] == name)
            return &c;
    return nullptr;
}

// The road of one board: a processor and a memory controller with port id 9
// on board 2 of a Tavo Kell 420.
const char *road_machine = R"({
  "sysinfo_platform": "QXAR,Tavo-Kell",
  "prom": {"name": "root", "props": {"banner-name": "Tavo Kell 420", "clock-frequency": 150000000},
    "children": [
      {"name": "QXAR,PlexaSPARC-III", "props": {"portid": 9, "device_type": "cpu", "reg": [466, 0],
        "icache-size": 32768, "ecache-size": 8388608}},
      {"name": "QXAR,memory-controller", "props": {"portid": 9, "reg": [1033, 4194304],
        "bank-status": ["Active", "Empty", "Active", "Empty"]}},
      {"name": "pci", "props": {"portid": 24, "reg": [1024, 6291456]},
        "children": [{"name": "network", "props": {"reg": [2048, 0]}},
                     {"name": "usb", "props": {"reg": [2304, 0]}}]}
    ]},
  "attachment_points": [
    {"logical_id": "D0.SB2", "type": "CPU_Board", "condition": 1, "receptacle": 3, "occupant": 5},
    {"logical_id": "D0.SB2::cpu1", "type": "cpu", "condition": 1},
    {"logical_id": "D0.IB6", "type": "PCI_I/O_Board", "condition": 2}
  ],
  "devices": ["top@0,0"],
  "path_to_inst": ["\"/top@0,0/pci@18,600000\" 0 \"pcib\"",
                   "\"/top@0,0/pci@18,600000/network@1\" 3 \"neth\""],
  "devinfo": {"root": {"name": "/", "children": [
    {"name": "memory-controller", "prom_props": {"portid": 9},
     "props": {"logical-bank-ma-regs": ["0x8000_1E00_0003_8000", "0x8000_1E00_0003_8000",
                                        "0x8000_1E00_0003_8000", "0x8000_1E00_0003_8000"]}}]}}
})";

TEST_F(CfgreaderTest, RoadOfOneBoard)
{
    json doc = run_json(write_machine(road_machine));
    EXPECT_EQ(doc["version"], 1);
    EXPECT_EQ(doc["platform"], "Tavo-Kell-420");
    EXPECT_EQ(doc["banner"], "Tavo Kell 420");
    EXPECT_EQ(doc["clock"], "150 MHz");
    ASSERT_EQ(doc["boards"].size(), 2u);
    // Each board's entry carries what its node in the tree says of it.
    const json board_leds =
        json::parse(R"([{"number": 3, "state": "off"}, {"number": 2, "state": "off"},
                                      {"number": 1, "state": "on"}])");
    EXPECT_EQ(doc["boards"][0], json({{"num", 2},
                                      {"type", 2},
                                      {"type_name", "cpu/memory"},
                                      {"label", "SB2"},
                                      {"condition", "OK"},
                                      {"memory_mb", 2048},
                                      {"leds", board_leds}}));
    EXPECT_EQ(doc["boards"][1], json({{"num", 6},
                                      {"type", 6},
                                      {"type_name", "pci I/O"},
                                      {"label", "IB6"},
                                      {"condition", "FAILING"},
                                      {"memory_mb", nullptr},
                                      {"leds", board_leds}}));

    const json &tree = doc["tree"];
    EXPECT_EQ(tree["name"], "system");
    EXPECT_EQ(tree["props"]["view_points"], "front rear");
    EXPECT_EQ(tree["props"]["image_name"], "chassis");
    EXPECT_EQ(tree["props"]["System_clock_frequency"], "150 MHz");

    const json *slot = find_child(tree, "slot(2)");
    ASSERT_NE(slot, nullptr);
    ASSERT_EQ(slot->at("children").size(), 1u);
    const json &board = slot->at("children")[0];
    EXPECT_EQ(board["name"], "board(2)");
    json bp = board["props"];
    EXPECT_EQ(bp["board-num"], "2");
    EXPECT_EQ(bp["board#"], "2");
    EXPECT_EQ(bp["hot-pluggable"], "yes");
    EXPECT_EQ(bp["type"], "CPU_Board");
    EXPECT_EQ(bp["type-int"], "2");
    EXPECT_EQ(bp["condition"], "OK");
    EXPECT_EQ(bp["label_name"], "SB2");
    EXPECT_EQ(bp["hpu"], "yes");
    // The controller's four banks of 512 MB start from the board's "0 MB".
    EXPECT_EQ(bp["memory_size"], "2048 MB");
    EXPECT_EQ(tree["props"]["total_memory"], "2048 MB");
    EXPECT_EQ(bp["image_name"], "cpu-board");
    EXPECT_EQ(bp["view_points"], "top");
    EXPECT_EQ(bp["pdistr"], "slot-2");
    EXPECT_EQ(slot->at("props")["image_name"], "-");

    // Both nodes of port id 9 sit on board 2, with their properties as text,
    // and after them the board's three LEDs, numbered 3, 2, 1.
    ASSERT_EQ(board["children"].size(), 5u);
    const json &cpu = board["children"][0];
    EXPECT_EQ(cpu["props"]["portid"], "9");
    EXPECT_EQ(cpu["props"]["xpa-mid"], "9");
    EXPECT_EQ(cpu["props"]["reg"], "466,0");
    // The pre-processing walk gives the processor its final name and texts.
    EXPECT_EQ(cpu["name"], "cpu-unit");
    EXPECT_EQ(cpu["props"]["icache-size"], "32.0 KB");
    EXPECT_EQ(cpu["props"]["ecache-size"], "8.0 MB");
    EXPECT_EQ(cpu["props"]["unit"], "P1");
    EXPECT_EQ(cpu["props"]["processor-id"], "9");
    EXPECT_EQ(cpu["props"]["model"], "QXAR,PlexaSPARC-III");
    EXPECT_EQ(cpu["props"]["board#"], "2");
    const json &mc = board["children"][1];
    EXPECT_EQ(mc["props"]["portid"], "9");
    EXPECT_EQ(mc["props"]["reg"], "1033,4194304");
    std::string bank = mc["props"]["bank-status"];
    EXPECT_FALSE(bank.empty());
    EXPECT_EQ(bank.find_first_not_of("0123456789abcdef"), std::string::npos) << bank;

    EXPECT_EQ(cpu["props"]["image_name"], "cpu-unit");
    EXPECT_EQ(cpu["props"]["pdistr"], "cpu-unit-P1");
    // Not in the index: named after the unit address, with the path as second name.
    EXPECT_EQ(mc["name"], "memory-controller(9,400000)");
    EXPECT_EQ(mc["path"], "/system/slot(2)/board(2)/memory-controller(9,400000)@1033,4194304");
    EXPECT_EQ(mc["label"], "/memory-controller@9,400000");
    EXPECT_EQ(mc["props"]["image_name"], "-");

    // Four logical banks of 512 MB: DIMMs 0, 2, 4, 6 of physical bank 0 carry
    // the status text of bank 2, DIMMs 1, 3, 5, 7 that of bank 3.
    const json &dimms = mc["children"];
    ASSERT_EQ(dimms.size(), 8u);
    const int order[] = {0, 2, 4, 6, 1, 3, 5, 7};
    for (std::size_t i = 0; i < 8; ++i) {
        const json &d = dimms[i];
        const std::string n = std::to_string(order[i]);
        EXPECT_EQ(d["name"], "dimm(" + n + ")");
        EXPECT_EQ(d["path"], mc["path"].get<std::string>() + "/dimm(" + n + ")");
        EXPECT_EQ(d["label"], "memory-controller(9,400000).dimm(" + n + ")");
        EXPECT_EQ(d["props"], json({{"dimm-size", "256 MB"},
                                    {"portid", "9"},
                                    {"bank-size", "1024 MB"},
                                    {"physical-bank#", order[i] % 2 == 0 ? "0" : "1"},
                                    {"dimm#", n},
                                    {"bank-status", order[i] % 2 == 0 ? "Active" : "Empty"},
                                    {"image_name", "dimm"},
                                    {"pdistr", "dimm-1-" + n}}));
    }

    // Nothing fills the status snapshot: LED 3 and 2 are off, LED 1 is on.
    const char *leds[][4] = {{"led(3)", "off", "3", "led-off"},
                             {"led(2)", "off", "2", "led-off"},
                             {"led(1)", "on", "1", "led-green"}};
    for (int i = 0; i < 3; ++i) {
        const json &led = board["children"][2 + i];
        EXPECT_EQ(led["name"], leds[i][0]);
        EXPECT_EQ(led["props"], json({{"state", leds[i][1]},
                                      {"led-num", leds[i][2]},
                                      {"image_name", leds[i][3]},
                                      {"pdistr", std::string("led-") + leds[i][2]}}));
    }

    // The I/O board: found nodes get their instance and driver.
    const json *ib = find_child(tree, "slot(6)");
    ASSERT_NE(ib, nullptr);
    const json &board6 = ib->at("children")[0];
    EXPECT_EQ(board6["props"]["type"], "PCI_I/O_Boa");
    EXPECT_EQ(board6["props"]["type-int"], "7");
    EXPECT_EQ(board6["props"]["condition"], "FAILING");
    EXPECT_EQ(board6["props"]["label_name"], "IB6");
    const json &pci = board6["children"][0];
    EXPECT_EQ(pci["name"], "pci");
    EXPECT_EQ(pci["label"], "pcib");
    EXPECT_EQ(pci["props"]["instance"], "0");
    EXPECT_EQ(pci["children"][0]["name"], "network");
    EXPECT_EQ(pci["children"][0]["label"], "neth");
    EXPECT_EQ(pci["children"][0]["props"]["instance"], "3");
    // 0x900 has a bit in 0x1C0, so the node carries "xpa-mid", and below "pci"
    // the port id wins over the register for it.
    EXPECT_EQ(pci["children"][1]["name"], "usb(0,3)");
    EXPECT_EQ(pci["children"][1]["label"], "/pci@18,600000/usb@0,3");

    EXPECT_TRUE(run_root_empty());
}

TEST_F(CfgreaderTest, DefaultDomainIsAFullTavoKell420)
{
    Exec r = run({"--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    json doc = json::parse(r.out);
    EXPECT_EQ(doc["platform"], "Tavo-Kell-420");
    EXPECT_EQ(doc["clock"], "150 MHz");
    std::vector<int> nums;
    for (const auto &b : doc["boards"])
        nums.push_back(b["num"]);
    EXPECT_EQ(nums, (std::vector<int>{0, 1, 2, 3, 4, 6, 7, 8, 9}));
    for (int n : {0, 1, 2, 3, 4}) {
        const json *slot = find_child(doc["tree"], "slot(" + std::to_string(n) + ")");
        ASSERT_NE(slot, nullptr) << n;
        const json &board = slot->at("children")[0];
        EXPECT_EQ(board["children"].size(), 11u)
            << "four processors, four memory controllers and three LEDs";
    }
    EXPECT_TRUE(run_root_empty());

    // The text printout and the shipped file show the same domain, to the
    // bank-status addresses.
    Exec text = run({});
    Exec file = run({"--machine", std::string(MV_SOURCE_DIR) + "/machines/tavo-kell-420.json"});
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(text.out, file.out);
    EXPECT_NE(text.out.find("\nsystem "), std::string::npos);
}

// When the attachment-point library fails, no board gets its type: each such
// board is reported in one line, keeps what it has, and the pass goes on.
TEST_F(CfgreaderTest, AFailingAttachmentPointLibraryLeavesTheRestOfThePass)
{
    std::ifstream in(std::string(MV_SOURCE_DIR) + "/machines/tavo-kell-420.json");
    json m = json::parse(in);
    m["attachment_points"] = {{"error", 2}};
    Exec r = run({"--machine", write_machine(m.dump()).string(), "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(
        r.err.find("postprocess_tree_morvantis: board(2) has no \"type-int\"; left as it is\n"),
        std::string::npos)
        << r.err;
    json doc = json::parse(r.out);
    const json *slot = find_child(doc["tree"], "slot(2)");
    ASSERT_NE(slot, nullptr);
    const json &board = slot->at("children")[0];
    EXPECT_FALSE(board["props"].contains("type-int"));
    EXPECT_EQ(board["props"]["hpu"], "yes");
    EXPECT_EQ(board["props"]["pdistr"], "slot-2");
    // Processors, memory controllers and their DIMMs are all there.
    ASSERT_EQ(board["children"].size(), 8u);
    EXPECT_EQ(board["children"][0]["name"], "cpu-unit");
    EXPECT_EQ(board["children"][1]["children"].size(), 8u);
    EXPECT_EQ(doc["tree"]["props"]["total_memory"], "40960 MB");
    EXPECT_TRUE(run_root_empty());
}

TEST_F(CfgreaderTest, PlatformRefusals)
{
    struct Case {
        const char *sysinfo;  // null: sysinfo fails
        std::string err;
    } cases[] = {
        // The plug-in's own report, then the host's line: the name it passed
        // and the one the shipped descriptions use, which the plug-in serves.
        {"\"QXAR,Other\"",
         "cfgreader: QXAR,Other not a supported platform\n"
         "cfgreader: the host passed the platform name \"QXAR,Other\" (the description's "
         "\"sysinfo_platform\"); the plug-in serves \"QXAR,Tavo-Kell\", the name the shipped "
         "descriptions use\n"},
        {"\"QXAR,\\n\\u001b[2J\"",
         // The report keeps its words; the bytes that would act on a
         // terminal are written out.
         "cfgreader: QXAR,\\x0a\\x1b[2J not a supported platform\n"
         "cfgreader: the host passed the platform name \"QXAR,\\x0a\\x1b[2J\" (the description's "
         "\"sysinfo_platform\"); the plug-in serves \"QXAR,Tavo-Kell\", the name the shipped "
         "descriptions use\n"},
        {nullptr, "cfgreader: sysinfo(get platform).\n"
                  "cfgreader: sysinfo failed (the description has no \"sysinfo_platform\"); the "
                  "plug-in serves \"QXAR,Tavo-Kell\", the name the shipped descriptions use\n"},
    };
    for (const Case &c : cases) {
        std::string m = R"({"prom": {"name": "root"})";
        if (c.sysinfo)
            m += std::string(R"(, "sysinfo_platform": )") + c.sysinfo;
        m += "}";
        Exec r = run({"--machine", write_machine(m).string()});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(run_root_empty());
    }
}

TEST_F(CfgreaderTest, PromPrintout)
{
    fs::path m = write_machine(R"({"sysinfo_platform": "QXAR,Morvantis",
      "prom": {"name": "root", "props": {"banner-name": "Tavo Kell 210"},
        "children": [{"name": "cpu", "props": {"portid": 5, "device_type": "cpu"}},
                     {"name": "options"}]}})");
    Exec r = run({"--prom", "--machine", m.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "root banner-name=\"Tavo Kell 210\"\n"
                     " options\n"
                     "board 1: cpu/memory\n"
                     " cpu portid=\"...\" device_type=\"cpu\"\n");
}

TEST_F(CfgreaderTest, JsonStaysCleanAndValid)
{
    // The failed attachment-point listing prints on standard output; in JSON
    // mode it must land on standard error.  A value with bytes that are not
    // UTF-8 still gives valid JSON.
    fs::path m = write_machine(R"({"sysinfo_platform": "QXAR,Morvantis",
      "prom": {"name": "root", "props": {"--stub--": {"bytes": "41ff4200"}}}})");
    Exec r = run({"--json", "--machine", m.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    json doc = json::parse(r.out);
    EXPECT_EQ(doc["platform"], "QXAR,Morvantis");
    EXPECT_EQ(doc["banner"], nullptr);
    EXPECT_EQ(doc["tree"]["props"]["--stub--"], "A\xef\xbf\xbd"
                                                "B");
    EXPECT_NE(r.err.find("Error while processing cfgadm data"), std::string::npos) << r.err;
}

TEST_F(CfgreaderTest, TextEscapesNamesLabelsAndPropertyNames)
{
    // A newline in a name must not forge a line, nor an escape sequence reach
    // the terminal: names, second names and property names are escaped as
    // values are.
    fs::path m = write_machine(R"({"sysinfo_platform": "QXAR,Tavo-Kell",
      "prom": {"name": "root", "props": {"banner-name": "Tavo Kell 420"},
        "devprops": {"x\ny\u001b[2J\u007f\u00e9": "v"},
        "children": [{"name": "pci", "props": {"portid": 24, "reg": [1024, 6291456]},
          "children": [{"name": "u\nb\"\\\u001b[31m", "props": {"reg": [2304, 0]}}]}]},
      "attachment_points": [{"logical_id": "D0.IB6", "type": "PCI_I/O_Board"}]})");
    Exec r = run({"--machine", m.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    for (unsigned char c : r.out)
        EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << "byte " << int(c);
    // DEL and the two bytes of a letter outside ASCII are escaped as well.
    EXPECT_NE(r.out.find("\nsystem total_memory=\"0 MB\" x\\x0ay\\x1b[2J\\x7f\\xc3\\xa9=\"v\" "),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\n        u\\x0ab\\\"\\\\\\x1b[31m(0,3) "
                         "</pci@18,600000/u\\x0ab\\\"\\\\\\x1b[31m@0,3> xpa-mid="),
              std::string::npos)
        << r.out;
}

TEST_F(CfgreaderTest, BadCommandLineAndMissingFile)
{
    Exec r = run({"--nonsense"});
    EXPECT_EQ(r.status, 2);
    Exec both = run({"--json", "--prom"});
    EXPECT_EQ(both.status, 2);
    Exec missing = run({"--machine", (tmp / "absent.json").string()});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err.rfind("cfgreader: " + (tmp / "absent.json").string() + ": ", 0), 0u)
        << missing.err;
    EXPECT_TRUE(run_root_empty());
}

}  // namespace

namespace {

TEST_F(CfgreaderTest, AnAbortedRunLeavesNothingBehind)
{
    Exec r = run({"--plugin", std::string(MV_BUILD_LIBDIR) + "/libmvtest_abort.so"});
    EXPECT_EQ(r.status, 128 + SIGABRT);
    EXPECT_TRUE(run_root_empty());
}

TEST_F(CfgreaderTest, RefusesAPluginWithoutItsTable)
{
    // A library that loads but exports no machinevec, and one that is not there.
    std::string lib = std::string(MV_BUILD_PRIVATE_LIBDIR) + "/libmvsim.so";
    Exec r = run({"--plugin", lib});
    EXPECT_EQ(r.status, 3);
    // Each message carries the loader's reason, on one line.
    EXPECT_EQ(r.err.rfind("cfgreader: " + lib + ": no machinevec table: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("undefined symbol: machinevec"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    Exec missing = run({"--plugin", (tmp / "nothere.so").string()});
    EXPECT_EQ(missing.status, 3);
    EXPECT_EQ(missing.err.rfind(
                  "cfgreader: cannot load plug-in " + (tmp / "nothere.so").string() + ": ", 0),
              0u)
        << missing.err;
    EXPECT_NE(missing.err.find("cannot open shared object file"), std::string::npos) << missing.err;
    // The path once: the loader's own "PATH: " before its reason is dropped.
    const std::string other = std::string(MV_BUILD_PRIVATE_LIBDIR) + "/libvarda.so.1";
    Exec untabled = run({"--plugin", other});
    EXPECT_EQ(untabled.err,
              "cfgreader: " + other + ": no machinevec table: undefined symbol: machinevec\n");
    EXPECT_EQ(missing.err.find(tmp.string()), missing.err.rfind(tmp.string())) << missing.err;
    EXPECT_TRUE(run_root_empty());
}

// A library the host opens and then refuses is closed again, whichever check
// refuses it; one it takes stays loaded, as the sides of --diff rely on.
TEST(PluginLoad, ARefusedPluginIsClosedAgain)
{
    const struct {
        std::string path;
        std::string err;
    } refused[] = {
        {std::string(MV_BUILD_PRIVATE_LIBDIR) + "/libvarda.so.1", ": no machinevec table: "},
        {std::string(MV_BUILD_LIBDIR) + "/libmvtest_empty_slot.so", ": machinevec slot 5 is empty"},
        {std::string(MV_BUILD_LIBDIR) + "/libmvtest_no_device_dir.so", ": no device_dir_name: "},
    };
    auto loaded = [](const std::string &path) {
        void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (h != nullptr)
            dlclose(h);
        return h != nullptr;
    };
    for (const auto &r : refused) {
        ASSERT_FALSE(loaded(r.path)) << r.path;
        cfgreader::Plugin p;
        std::string err;
        EXPECT_FALSE(cfgreader::load_plugin(r.path, p, err)) << r.path;
        EXPECT_EQ(err.rfind(r.path + r.err, 0), 0u) << err;
        EXPECT_EQ(p.handle, nullptr) << r.path;
        EXPECT_FALSE(loaded(r.path)) << r.path;
    }
    const std::string taken = std::string(MV_BUILD_LIBDIR) + "/libmvtest_complete.so";
    cfgreader::Plugin p;
    std::string err;
    ASSERT_TRUE(cfgreader::load_plugin(taken, p, err)) << err;
    EXPECT_NE(p.handle, nullptr);
    EXPECT_TRUE(loaded(taken));
}

}  // namespace

namespace {

int dev_null()
{
    static int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    return fd;
}

struct SignalCase {
    const char *what;
    int sig;
};

void PrintTo(const SignalCase &c, std::ostream *os)
{
    *os << c.what;
}

class EndingSignal : public CfgreaderTest, public ::testing::WithParamInterface<SignalCase> {};

// A signal that ends the run while its platform root exists removes it, and
// the run still ends by that signal.
TEST_P(EndingSignal, RemovesThePlatformRoot)
{
    Steered s = start({"--plugin", wait_plugin()}, dev_null());
    ASSERT_TRUE(s.waiting());
    EXPECT_FALSE(run_root_empty()) << "the root exists while the plug-in runs";
    kill(s.pid, GetParam().sig);
    int st = s.wait_status();
    ASSERT_TRUE(WIFSIGNALED(st)) << "status " << st;
    EXPECT_EQ(WTERMSIG(st), GetParam().sig);
    EXPECT_TRUE(run_root_empty());
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignal,
                         ::testing::Values(SignalCase{"SIGTERM", SIGTERM},
                                           SignalCase{"SIGINT", SIGINT},
                                           SignalCase{"SIGHUP", SIGHUP},
                                           SignalCase{"SIGQUIT", SIGQUIT}),
                         mvtest::case_name<SignalCase>);

TEST_F(CfgreaderTest, ThePlatformRootIsAbsoluteUnderARelativeTmpdir)
{
    const std::string dir = tmp.string();
    Steered s = start({"--plugin", wait_plugin()}, dev_null(), [&dir] {
        if (chdir(dir.c_str()) != 0)
            _exit(126);
        setenv("TMPDIR", "run", 1);
    });
    ASSERT_TRUE(s.waiting());
    EXPECT_EQ(fs::path(s.devices).parent_path().parent_path(), tmp / "run") << s.devices;
    ASSERT_EQ(::write(s.in, "x", 1), 1);
    int st = s.wait_status();
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "status " << st;
    EXPECT_TRUE(run_root_empty());
}

std::string read_all(int fd)
{
    std::string got;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0)
        got.append(buf, static_cast<size_t>(n));
    return got;
}

TEST_F(CfgreaderTest, AClosedPipeOnStandardOutputEndsWithStatus4)
{
    // cfgreader | head: the reader is gone before the printout, in every mode.
    for (const char *mode : {"--json", "--prom", "--short", "--machine=-"}) {
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        ::close(out[0]);
        std::string def = slurp(std::string(MV_SOURCE_DIR) + "/machines/tavo-kell-420.json");
        Steered s = start({mode}, out[1]);
        ::close(out[1]);
        // "--machine=-" reads the description from the test, then prints as text.
        if (std::string_view(mode) == "--machine=-") {
            ASSERT_EQ(::write(s.in, def.data(), def.size()), static_cast<ssize_t>(def.size()));
        }
        ::close(s.in);
        s.in = -1;
        std::string err = read_all(s.err);
        int st = s.wait_status();
        ASSERT_TRUE(WIFEXITED(st)) << mode << ": ended by signal " << WTERMSIG(st);
        EXPECT_EQ(WEXITSTATUS(st), 4) << mode;
        // Quietly, as the standard tools end there; the plug-in's own lines
        // may be there in JSON mode.
        EXPECT_EQ(err.find("cfgreader: "), std::string::npos) << mode << ": " << err;
        EXPECT_TRUE(run_root_empty()) << mode;
    }
}

TEST_F(CfgreaderTest, ASentSigpipeIsIgnored)
{
    // Writes to a closed pipe fail with EPIPE instead; a SIGPIPE from
    // elsewhere then changes nothing either.
    Steered s = start({"--plugin", wait_plugin()}, dev_null());
    ASSERT_TRUE(s.waiting());
    kill(s.pid, SIGPIPE);
    ASSERT_EQ(::write(s.in, "x", 1), 1);
    int st = s.wait_status();
    ASSERT_TRUE(WIFEXITED(st)) << "ended by signal " << WTERMSIG(st);
    EXPECT_EQ(WEXITSTATUS(st), 0);
    EXPECT_TRUE(run_root_empty());
}

TEST_F(CfgreaderTest, AnIgnoredSignalStaysIgnored)
{
    // Started under nohup: SIGHUP does not end the run.
    Steered s = start({"--plugin", wait_plugin()}, dev_null(), [] { signal(SIGHUP, SIG_IGN); });
    ASSERT_TRUE(s.waiting());
    kill(s.pid, SIGHUP);
    ASSERT_EQ(::write(s.in, "x", 1), 1);
    int st = s.wait_status();
    ASSERT_TRUE(WIFEXITED(st)) << "ended by signal " << WTERMSIG(st);
    EXPECT_EQ(WEXITSTATUS(st), 0);
    EXPECT_TRUE(run_root_empty());
}

TEST_F(CfgreaderTest, KilledAtAnyPointLeavesNothingBehind)
{
    // Kills spread over the whole run: while the root is built, used and
    // removed.
    for (int i = 0; i < 40; ++i) {
        Steered s = start({}, dev_null());
        std::this_thread::sleep_for(std::chrono::microseconds(250 * i));
        kill(s.pid, SIGTERM);
        int st = s.wait_status();
        EXPECT_TRUE((WIFEXITED(st) && WEXITSTATUS(st) == 0) ||
                    (WIFSIGNALED(st) && WTERMSIG(st) == SIGTERM))
            << "status " << st;
        ASSERT_TRUE(run_root_empty()) << "after a kill at " << 250 * i << " us";
    }
}

// A path-to-instance file that cannot be written whole refuses the run, also
// when the fault shows only as the file is closed.
TEST_F(CfgreaderTest, AShortPathToInstanceFileRefusesTheRun)
{
    std::string lines = "[";
    for (int i = 0; i < 40; ++i)
        lines += std::string(i ? "," : "") + R"("\"/pci@18,600000/network@)" + std::to_string(i) +
                 R"(\" )" + std::to_string(i) + R"( \"neth\"")";
    lines += "]";
    fs::path m = write_machine(R"({"sysinfo_platform": "QXAR,Tavo-Kell", "prom": {"name": "root"},
        "path_to_inst": )" + lines +
                               "}");
    Steered s = start({"--machine", m.string()}, dev_null(), [] {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit small {
            1024, 1024
        };
        setrlimit(RLIMIT_FSIZE, &small);
    });
    ::close(s.in);
    s.in = -1;
    std::string err;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(s.err, buf, sizeof buf)) > 0)
        err.append(buf, static_cast<size_t>(n));
    int st = s.wait_status();
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 1);
    EXPECT_EQ(err.rfind("cfgreader: cannot write ", 0), 0u) << err;
    EXPECT_NE(err.find("/etc/path_to_inst: File too large\n"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_TRUE(run_root_empty());
}

}  // namespace

namespace {

const std::string machine_630 = std::string(MV_SOURCE_DIR) + "/machines/tavo-kell-630.json";

// ---- limits and early signals ------------------------------------------------------------

enum class Limit { descriptors, file_size, early_sigpipe };

struct LimitCase {
    std::string what;
    Limit limit;
    int value;         // descriptors or bytes
    std::string mode;  // "" for the text printout
    bool output_file;  // -o FILE rather than standard output on a file
};

void PrintTo(const LimitCase &c, std::ostream *os)
{
    *os << c.what;
}

std::vector<LimitCase> limit_cases()
{
    std::vector<LimitCase> cases;
    const std::pair<const char *, const char *> modes[] = {{"text", ""},
                                                           {"json", "--json"},
                                                           {"short", "--short"},
                                                           {"prom", "--prom"},
                                                           {"svg", "--svg"}};
    // The sanitizers' own checks need two free descriptors of their own
    // (they probe memory through a pipe): with one, they fail on their own.
#ifdef MV_SANITIZED
    constexpr int lowest = 5;
#else
    constexpr int lowest = 4;
#endif
    for (int n : {4, 5, 6, 7, 8, 16})
        for (const auto &[name, mode] : modes)
            if (n >= lowest)
                cases.push_back({"descriptors_" + std::to_string(n) + "_" + name,
                                 Limit::descriptors, n, mode, false});
    // ulimit -f 1: a kilobyte.
    cases.push_back({"file_size_output_file_text", Limit::file_size, 1024, "", true});
    cases.push_back({"file_size_output_file_json", Limit::file_size, 1024, "--json", true});
    cases.push_back({"file_size_standard_output_on_a_file", Limit::file_size, 1024, "", false});
    cases.push_back({"sigpipe_while_the_description_is_read", Limit::early_sigpipe, 0, "", false});
    return cases;
}

class LimitedRun : public CfgreaderTest, public ::testing::WithParamInterface<LimitCase> {
  protected:
    // What the run prints without a limit, once a mode.
    std::string reference(const std::string &mode)
    {
        static std::map<std::string, std::string> seen;
        auto it = seen.find(mode);
        if (it != seen.end())
            return it->second;
        std::vector<std::string> args{"--machine", machine_630};
        if (!mode.empty())
            args.push_back(mode);
        Exec r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return seen[mode] = r.out;
    }
};

// The process has started and waits for its standard input.
bool blocked_on_input(pid_t pid)
{
    const std::string proc = "/proc/" + std::to_string(pid);
    for (int i = 0; i < 2000; ++i) {
        std::error_code ec;
        const fs::path exe = fs::read_symlink(proc + "/exe", ec);
        std::ifstream stat(proc + "/stat");
        std::string line;
        std::getline(stat, line);
        const std::size_t close = line.rfind(')');
        if (!ec && exe.filename() == "cfgreader" && close != std::string::npos &&
            line.size() > close + 2 && line[close + 2] == 'S')
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Either the run prints what it prints without the limit, or it ends with a
// status that is not 0 and one line that says why; the platform root goes in
// every case.
TEST_P(LimitedRun, FailsWithOneLineOrPrintsTheSame)
{
    const LimitCase &c = GetParam();
    const std::string expected = c.limit == Limit::descriptors ? reference(c.mode) : "";
    const fs::path out_file = tmp / "out";
    std::vector<std::string> args{"--machine", c.limit == Limit::early_sigpipe ? "-" : machine_630};
    if (!c.mode.empty())
        args.push_back(c.mode);
    if (c.output_file)
        args.insert(args.end(), {"-o", out_file.string()});

    int out_fd = -1;
    if (c.limit == Limit::early_sigpipe) {
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        ::close(p[0]);  // nobody reads: the printout meets a closed pipe
        out_fd = p[1];
    } else {
        out_fd = ::open((tmp / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(out_fd, 0);
    }
    const Limit limit = c.limit;
    const int value = c.value;
    Steered s = start(args, out_fd, [limit, value] {
        // Only the three standard streams: the limit counts from there,
        // whatever the test runner left open.
        close_range(3, ~0u, 0);
        if (limit == Limit::descriptors) {
            rlimit r{static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
            setrlimit(RLIMIT_NOFILE, &r);
        } else if (limit == Limit::file_size) {
            rlimit r{static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
            setrlimit(RLIMIT_FSIZE, &r);
        }
    });
    ::close(out_fd);
    if (c.limit == Limit::early_sigpipe) {
        // Sent while the run reads its description, before any root exists.
        ASSERT_TRUE(blocked_on_input(s.pid));
        ASSERT_EQ(kill(s.pid, SIGPIPE), 0);
        const std::string text = slurp(std::string(MV_SOURCE_DIR) + "/machines/tavo-kell-420.json");
        // A run that the signal ended reads no more: the write then fails
        // here rather than end the test.
        void (*old)(int) = signal(SIGPIPE, SIG_IGN);
        EXPECT_EQ(::write(s.in, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        signal(SIGPIPE, old);
    }
    ::close(s.in);
    s.in = -1;
    std::string err;
    char buf[4096];
    for (ssize_t n; (n = ::read(s.err, buf, sizeof buf)) > 0;)
        err.append(buf, static_cast<size_t>(n));
    const int st = s.wait_status();
    ASSERT_TRUE(WIFEXITED(st)) << "ended by signal " << WTERMSIG(st);
    const int status = WEXITSTATUS(st);
    EXPECT_TRUE(run_root_empty());

    switch (c.limit) {
    case Limit::descriptors:
        if (status == 0) {
            EXPECT_EQ(slurp(tmp / "stdout"), expected);
            EXPECT_EQ(err, "");
        } else {
            EXPECT_EQ(err.rfind("cfgreader: ", 0), 0u) << err;
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        }
        break;
    case Limit::file_size:
        EXPECT_EQ(status, 4);
        EXPECT_EQ(err, "cfgreader: cannot write " +
                           (c.output_file ? out_file.string() : std::string("the output")) +
                           ": File too large\n");
        break;
    case Limit::early_sigpipe:
        // The closed pipe ends the run quietly, as the standard tools end there.
        EXPECT_EQ(status, 4);
        EXPECT_EQ(err, "");
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Limits, LimitedRun, ::testing::ValuesIn(limit_cases()),
                         mvtest::case_name<LimitCase>);

// The least limit on descriptors (ulimit -n, with the three standard streams
// open) under which each mode runs, on the 630, which has every kind of
// device and file: the platform root holds three for the whole run; making it
// and a pass hold two more at a time; a document's stream (or the -o file)
// one; --watch its signal and inotify descriptors; --png the renderer that
// loads beside the run.  At that limit the run prints what it prints without
// one; one below it, it is refused before it starts, naming the limit it
// needs.  A run that lacked one during the pass would print a wrong tree as
// whole (--json, --svg and --png did, with status 0).  --check and --dts run
// no pass; below their limit the dynamic loader fails (with the sanitizers,
// their own checks do, which need two descriptors of their own).
struct DescriptorCase {
    std::string what;
    // @OUT@: a file of the test, compared as standard output is; @COPY@: a
    // copy of the 630 that a watch follows.
    std::vector<std::string> args;
    int least;

    bool has(const std::string &arg) const
    {
        return std::find(args.begin(), args.end(), arg) != args.end();
    }
    bool watch() const { return has("--watch"); }
    bool output_file() const { return has("@OUT@"); }
    // The two domains differ.
    int status() const { return has("--diff") ? 1 : 0; }
};

void PrintTo(const DescriptorCase &c, std::ostream *os)
{
    *os << c.what;
}

#ifdef MV_SANITIZED
constexpr int least_without_pass = 5;
#else
constexpr int least_without_pass = 4;
#endif

const std::string machine_630_without_sb5 =
    std::string(MV_SOURCE_DIR) + "/machines/tavo-kell-630-without-sb5.json";

std::vector<DescriptorCase> descriptor_cases()
{
    const std::string m = machine_630, b = machine_630_without_sb5;
    return {
        {"text", {"--machine", m}, 8},
        {"text_to_a_file", {"--machine", m, "-o", "@OUT@"}, 9},
        {"json", {"--machine", m, "--json"}, 9},
        {"json_to_a_file", {"--machine", m, "--json", "-o", "@OUT@"}, 9},
        {"short", {"--machine", m, "--short"}, 9},
        {"prom", {"--machine", m, "--prom"}, 8},
        {"svg", {"--machine", m, "--svg"}, 9},
        {"png", {"--machine", m, "--png", "-o", "@OUT@"}, 10},
        {"then", {"--machine", m, "--then", b}, 8},
        {"then_json", {"--machine", m, "--json", "--then", b}, 9},
        {"diff", {"--diff", m, b}, 10},
        {"diff_json_to_a_file", {"--diff", m, b, "--json", "-o", "@OUT@"}, 10},
        {"watch", {"--machine", "@COPY@", "--watch"}, 10},
        {"watch_json", {"--machine", "@COPY@", "--watch", "--json"}, 11},
        {"check", {"--check", m}, least_without_pass},
        {"dts", {"--machine", m, "--dts"}, least_without_pass},
    };
}

class DescriptorLimit : public CfgreaderTest, public ::testing::WithParamInterface<DescriptorCase> {
  protected:
    struct Outcome {
        int status = -1;  // 128 + the signal for a run a signal ended
        std::string out, err;
    };

    // The case's run under a limit of limit descriptors (none: 0).  A watch
    // is ended with SIGTERM once it has printed its first state and then,
    // after its description was written again, the next state's line.
    Outcome run_limited(int limit)
    {
        const DescriptorCase &c = GetParam();
        const fs::path out_file = tmp / "out", copy = tmp / "watched" / "m.json";
        std::vector<std::string> args;
        for (const std::string &a : c.args)
            args.push_back(a == "@OUT@" ? out_file.string() : a == "@COPY@" ? copy.string() : a);
        if (c.watch()) {
            fs::create_directories(copy.parent_path());
            fs::copy_file(machine_630, copy, fs::copy_options::overwrite_existing);
            fs::copy_file(std::string(MV_SOURCE_DIR) + "/machines/tavo-kell-630.path_to_inst",
                          copy.parent_path() / "tavo-kell-630.path_to_inst",
                          fs::copy_options::overwrite_existing);
        }
        fs::remove(out_file);
        // Not the fixture's own "stdout", which single_text's run writes.
        const fs::path stdout_file = tmp / "limited-stdout";
        const std::size_t text_size = c.watch() && !c.has("--json") ? single_text().size() : 0;
        int out_fd = ::open(stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        EXPECT_GE(out_fd, 0);
        Steered s = start(args, out_fd, [limit] {
            // Only the three standard streams: the limit counts from there,
            // whatever the test runner left open.
            close_range(3, ~0u, 0);
            if (limit > 0) {
                rlimit r{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
                setrlimit(RLIMIT_NOFILE, &r);
            }
        });
        ::close(out_fd);
        // However the test ends, the run does not outlive it.
        struct Ender {
            pid_t pid;
            ~Ender()
            {
                if (pid > 0 && kill(pid, SIGKILL) == 0)
                    waitpid(pid, nullptr, 0);
            }
        } ender{s.pid};
        if (c.watch()) {
            // The first state is one line of JSON, or as long as a single
            // run's text; the refresh adds a line "== NAME", or one of JSON.
            const bool json = c.has("--json");
            auto printed = [&](std::size_t states) {
                for (int i = 0; i < 20000; ++i) {
                    const std::string now = slurp(stdout_file);
                    const auto lines =
                        static_cast<std::size_t>(std::count(now.begin(), now.end(), '\n'));
                    const bool first = json ? lines >= 1 : now.size() >= text_size;
                    const bool second =
                        json ? lines >= 2
                             : now.find("\n== " + copy.string() + "\n") != std::string::npos;
                    if (states == 1 ? first : second)
                        return true;
                    siginfo_t si{};
                    if (waitid(P_PID, static_cast<id_t>(s.pid), &si, WEXITED | WNOHANG | WNOWAIT) ==
                            0 &&
                        si.si_pid != 0)
                        return false;  // ended: its status is read below
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                return false;
            };
            if (printed(1)) {
                std::ofstream(copy, std::ios::app) << "\n";
                if (printed(2))
                    kill(s.pid, SIGTERM);
            }
        }
        ::close(s.in);
        s.in = -1;
        Outcome o;
        char buf[4096];
        for (ssize_t n; (n = ::read(s.err, buf, sizeof buf)) > 0;)
            o.err.append(buf, static_cast<size_t>(n));
        const int st = s.wait_status();
        ender.pid = -1;
        o.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        o.out = slurp(stdout_file);
        if (c.output_file())
            o.out += "-o:" + (fs::exists(out_file) ? slurp(out_file) : std::string("<none>"));
        return o;
    }

    // What a single run of the 630 prints.
    std::string single_text()
    {
        Exec r = run({"--machine", machine_630});
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }
};

TEST_P(DescriptorLimit, RunsAtTheLeastLimitAndIsRefusedBelowIt)
{
    const DescriptorCase &c = GetParam();
    const Outcome free = run_limited(0);
    ASSERT_EQ(free.status, c.status()) << free.err;
    ASSERT_EQ(free.err, "");

    const Outcome at = run_limited(c.least);
    EXPECT_EQ(at.status, c.status()) << at.err;
    EXPECT_EQ(at.err, "");
    EXPECT_TRUE(at.out == free.out) << "the output differs at a limit of " << c.least;
    EXPECT_TRUE(run_root_empty());

    const Outcome below = run_limited(c.least - 1);
    // Below the limit of a run without a pass the failure is not the
    // program's own: the dynamic loader's one line, or a sanitizer's report.
    EXPECT_NE(below.status, 0);
    EXPECT_NE(below.err, "");
    if (c.least != least_without_pass) {
        // --diff keeps 1 for "the trees differ".
        EXPECT_EQ(below.status, c.has("--diff") ? 2 : 1);
        EXPECT_EQ(below.err, "cfgreader: too few file descriptors for the run: it needs " +
                                 std::to_string(c.least) + " open at once, and the limit is " +
                                 std::to_string(c.least - 1) + " (ulimit -n)\n");
        // Refused before the -o file is made.
        EXPECT_EQ(below.out, c.output_file() ? "-o:<none>" : "");
    }
    EXPECT_TRUE(run_root_empty());
}

INSTANTIATE_TEST_SUITE_P(Limits, DescriptorLimit, ::testing::ValuesIn(descriptor_cases()),
                         mvtest::case_name<DescriptorCase>);

// ---- the board rows ----------------------------------------------------------------------

TEST_F(CfgreaderTest, ShortShowsADashForAnEmptyValue)
{
    fs::path m = write_machine(R"({"sysinfo_platform": "QXAR,Tavo-Kell",
      "prom": {"name": "root", "props": {"banner-name": "Tavo Kell 420"},
        "children": [{"name": "pci", "props": {"portid": 24, "reg": [1024, 6291456]}}]},
      "attachment_points": [{"logical_id": "D0.IB6", "type": "PCI_I/O_Board"}],
      "host": {"board_props": {"6": {"memory_size": ""}}}})");
    Exec r = run({"--short", "--machine", m.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "BOARD  LABEL  TYPE         CONDITION  MEMORY  LEDS\n"
                     "6      IB6    PCI_I/O_Boa  UNKNOWN    -       3:off 2:off 1:on\n");
}

// ---- picture tables ----------------------------------------------------------------------

TEST_F(CfgreaderTest, PictureTablesWithImpossibleValuesAreRefused)
{
    json table =
        json::parse(slurp(std::string(MV_SOURCE_DIR) + "/cfgreader/picture/pictures.json"));
    struct {
        const char *key;
        std::function<void(json &)> spoil;
        const char *message;
    } cases[] = {
        {"negative", [](json &t) { t["models"]["Tavo-Kell-420"]["views"][0]["w"] = -199990; },
         "models.Tavo-Kell-420.views[0].w: not an integer from 0 to 100000"},
        {"onload", [](json &t) { t["pictures"]["chassis"]["onload"] = "alert(1)"; },
         "pictures.chassis.onload: unknown key"},
        {"format", [](json &t) { t["format"] = "cfgmorvantis-pictures 9"; },
         "format: not \"cfgmorvantis-pictures 1\""},
    };
    for (const auto &c : cases) {
        json bad = table;
        c.spoil(bad);
        const fs::path file = tmp / (std::string(c.key) + ".json");
        std::ofstream(file) << bad.dump();
        Exec r = run({"--svg", "--pictures", file.string()});
        EXPECT_EQ(r.status, 2) << c.key;
        EXPECT_EQ(r.err, "cfgreader: " + file.string() + ": " + c.message + "\n");
        EXPECT_EQ(r.out, "") << c.key;
        EXPECT_TRUE(run_root_empty()) << c.key;
    }
}

// The table is read as every other input: a regular file within the loader's
// limit.  /dev/zero was read until memory ran out, a FIFO waited for a
// writer, and a file of any size was read whole.
TEST_F(CfgreaderTest, PictureTablesAreReadAsEveryOtherInput)
{
    const fs::path fifo = tmp / "fifo.json", big = tmp / "big.json";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::ofstream(big).close();
    fs::resize_file(big, (64u << 20) + 1);  // sparse: one byte over the limit
    const struct {
        std::string file, mode, why;
    } cases[] = {
        {"/dev/zero", "--svg", "not a regular file"},
        {fifo.string(), "--svg", "not a regular file"},
        {big.string(), "--png", "larger than 64 MiB"},
        {tmp.string(), "--svg", "Is a directory"},
        {(tmp / "none.json").string(), "--png", "No such file or directory"},
    };
    for (const auto &c : cases) {
        Exec r = run({c.mode, "--pictures", c.file, "-o", (tmp / "picture").string()});
        EXPECT_EQ(r.status, 2) << c.file;
        EXPECT_EQ(r.err, "cfgreader: " + c.file + ": cannot read: " + c.why + "\n");
        EXPECT_EQ(r.out, "") << c.file;
        EXPECT_TRUE(run_root_empty()) << c.file;
    }
}

// ---- the temporary directory -------------------------------------------------------------

TEST_F(CfgreaderTest, ATemporaryDirectoryAnyoneMayRenameInIsRefused)
{
    fs::permissions(run_dir, fs::perms::all);
    Exec r = run({"--short"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "cfgreader: refusing the temporary directory " + run_dir.string() +
                         ": anyone may write in it and it has no sticky bit\n");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(run_root_empty());
}

// The interconnect library's path inside the root once depended on the
// root's length: nothing of the output may.
TEST_F(CfgreaderTest, ALongTemporaryDirectoryChangesNothing)
{
    Exec plain = run({"--machine", machine_630});
    ASSERT_EQ(plain.status, 0) << plain.err;
    fs::path longer = tmp;
    while (longer.string().size() < 230)
        longer /= std::string(std::min<std::size_t>(40, 230 - longer.string().size()), 'd');
    fs::create_directories(longer);
    run_dir = longer;
    Exec r = run({"--machine", machine_630});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, plain.out);
    EXPECT_NE(plain.out.find("parolis"), std::string::npos);
    EXPECT_TRUE(run_root_empty());
}

// Another process swaps every new root for a link to a decoy as soon as it
// appears.  The runs go on in the folders they made, or stop with one line;
// nothing of theirs ever reaches the decoy.
TEST_F(CfgreaderTest, ARootSwappedForALinkAsSoonAsItAppearsLeadsNowhereElse)
{
    const fs::path decoy = tmp / "decoy", moved = tmp / "moved";
    fs::create_directory(decoy);
    fs::create_directory(moved);
    Exec ref = run({"--machine", machine_630});
    ASSERT_EQ(ref.status, 0) << ref.err;

    const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, run_dir.c_str(), IN_CREATE | IN_ONLYDIR), 0);
    std::atomic<bool> stop{false};
    std::atomic<int> swapped{0};
    std::thread watcher([&] {
        alignas(inotify_event) char buf[8192];
        int k = 0;
        while (!stop) {
            pollfd p{watch, POLLIN, 0};
            if (poll(&p, 1, 10) <= 0)
                continue;
            const ssize_t n = ::read(watch, buf, sizeof buf);
            for (ssize_t off = 0; off < n;) {
                const auto *e = reinterpret_cast<const inotify_event *>(buf + off);
                off += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
                if ((e->mask & IN_ISDIR) == 0 || e->len == 0)
                    continue;
                const fs::path name = run_dir / e->name;
                if (::rename(name.c_str(), (moved / std::to_string(k++)).c_str()) == 0 &&
                    ::symlink(decoy.c_str(), name.c_str()) == 0)
                    ++swapped;
            }
        }
    });
    int stopped = 0;
    for (int i = 0; i < 50; ++i) {
        Exec r = run({"--machine", machine_630});
        if (r.status == 0) {
            EXPECT_EQ(r.out, ref.out) << "run " << i;
            EXPECT_EQ(r.err, "") << "run " << i;
        } else {
            ++stopped;
            EXPECT_EQ(r.status, 1) << "run " << i << ": " << r.err;
            EXPECT_EQ(r.err.rfind("cfgreader: the platform root ", 0), 0u) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        }
        EXPECT_TRUE(fs::is_empty(decoy)) << "run " << i;
    }
    stop = true;
    watcher.join();
    ::close(watch);
    EXPECT_GT(swapped.load(), 0);
    EXPECT_EQ(stopped, swapped.load());
    // The folders taken away hold nothing of the runs'.
    for (const auto &e : fs::directory_iterator(moved))
        EXPECT_TRUE(fs::is_empty(e.path())) << e.path();
    for (const auto &e : fs::directory_iterator(run_dir))
        EXPECT_TRUE(fs::is_symlink(e.path())) << e.path();
}

}  // namespace
