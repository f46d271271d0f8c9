// SPDX-License-Identifier: MIT
// The machine description loader: the model a description gives, the exact
// message for each kind of broken description, file references and the
// process's current machine.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/magic.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>

#include "loader/parsers.h"
#include "machine.h"
#include "mvtest.h"
#include "platform_root.h"

namespace fs = std::filesystem;
using mvsim::Bytes;

namespace {

// Every description of these tests goes through both parsers: where the
// checked one takes a description the fast one takes it too and gives the
// same Machine; where the checked one refuses it the fast one gives nothing.
mvsim::Machine parse(const std::string &json, const std::string &base = ".")
{
    // Throws LoadError on a text it refuses, so a description that was meant to be good ends the
    // test here, before the parsers are compared.
    mvsim::Machine m = mvsim::parse_machine_checked(json, "test.json", base);
    // The fast parser reports a refusal by an empty result and gives no reason, which is why
    // wording is only ever checked on the other one.
    std::optional<mvsim::Machine> fast = mvsim::parse_machine_fast(json, "test.json", base);
    EXPECT_TRUE(fast.has_value()) << "the fast parser refused " << json.substr(0, 200);
    // The expectation above does not stop the function, so an empty result must not be
    // dereferenced here. Comparing to a bool also keeps two whole machines out of the failure
    // output.
    EXPECT_TRUE(!fast || *fast == m) << "the parsers disagree on " << json.substr(0, 200);
    return m;
}

std::string load_error(const std::string &json, const std::string &base = ".")
{
    // Does not stop the function when it fails, so the caller still gets the checked parser's
    // message to compare.
    EXPECT_FALSE(mvsim::parse_machine_fast(json, "test.json", base).has_value())
        << "the fast parser took " << json.substr(0, 200);
    try {
        mvsim::parse_machine_checked(json, "test.json", base);
    } catch (const mvsim::LoadError &e) {
        return e.what();
    }
    // Reached only when the checked parser took the text. No wanted message reads like this, so
    // the caller's comparison fails and shows what happened.
    return "<no error>";
}

// Declared early because both_parsers needs it before its definition.
std::string slurp(const fs::path &p);

// A description file through both parsers, as load_machine_file reads it.
void both_parsers(const fs::path &file, bool good)
{
    // The file's own folder is the base, so relative references inside it resolve. For a bad file
    // the message is dropped here and only the fast parser's refusal counts; the caller checks the
    // wording through load_machine_file.
    const std::string text = slurp(file), dir = file.parent_path().string();
    if (good)
        parse(text, dir);
    else
        load_error(text, dir);
}

// Takes ints so that values such as 0xff and character literals can stand in one list without a
// cast each. Every value is cut to its low eight bits.
Bytes bytes(std::initializer_list<int> b)
{
    Bytes out;
    for (int x : b)
        out.push_back(static_cast<unsigned char>(x));
    return out;
}

// A text property ends with a NUL byte, so "ab" gives 61 62 00. Pass false for the bytes alone.
Bytes text_bytes(const std::string &s, bool nul = true)
{
    Bytes out(s.begin(), s.end());
    if (nul)
        out.push_back(0);
    return out;
}

// A file that cannot be opened gives an empty string, the same as an empty file. A caller that
// needs the text has to check for that itself.
std::string slurp(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The stream is closed when the function returns, so the text is on disk before the caller loads
// the file.
void spit(const fs::path &p, const std::string &text)
{
    std::ofstream out(p, std::ios::binary);
    out << text;
}

using TempDir = mvtest::TempDir;

// Sets (or, with null, unsets) an environment variable for a scope.
class ScopedEnv {
  public:
    // Keeps the pointer to the name, not a copy, so the name has to outlive the object. The
    // callers pass string literals.
    ScopedEnv(const char *name, const char *value) : name_(name)
    {
        // The old value is copied before setenv or unsetenv runs, since the pointer from getenv
        // may no longer be good after either.
        if (const char *old = std::getenv(name))
            old_ = old;
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    // Puts the variable back as it was, and a variable that was not set is removed again instead
    // of being left empty.
    ~ScopedEnv()
    {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }
    // A copy would restore the variable a second time, possibly after someone else had changed it.
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

  private:
    const char *name_;
    // Empty when the variable was not set, which differs from one set to an empty text.
    std::optional<std::string> old_;
};

// Uses every section at least once. The word RECORD is a placeholder and not valid hex, so the
// text parses only after the test has put real digits there. Several objects have keys out of
// alphabetical order, such as "zeta" before "alpha" and "z" before "a", so a parser that sorted
// them would be noticed.
const std::string full_description_text = R"({
  "format": 1,
  "sysinfo_platform": "QXAR,Tavo-Kell",
  "prom": {
    "name": "root",
    "props": {
      "zeta": "ab",
      "cell": 4294967295,
      "neg": -1,
      "reg": [1, 256],
      "compatible": ["a", "bc"],
      "raw": {"bytes": "00fFa0"},
      "empty": {"bytes": ""},
      "alpha": [],
      "hexy": ["0x1"]
    },
    "devprops": {"model": "M", "device_type": "cpu"},
    "children": [
      {"name": "c0", "children": [{"name": "g"}]},
      {"props": {"name": "bare"}}
    ]
  },
  "attachment_points": [
    {"logical_id": "D0.SB0", "physical_id": "/devices/x", "class": "board", "receptacle": 3,
     "occupant": 5, "condition": 1, "busy": -2147483648, "status_time": 2147483647,
     "info": "i", "type": "CPU_Board"},
    {}
  ],
  "devinfo": {
    "root": {
      "name": "/",
      "children": [{
        "name": "memory-controller",
        "prom_props": {"portid": 2},
        "props": {"regs": ["0x8000_1E00_0003_8000", "0x1"], "names": ["a", "b"], "n": 7}
      }]
    },
    "fail": "di_prom_init"
  },
  "path_to_inst": ["\"/a\" 0 \"x\"", ""],
  "devices": ["top@0,0", "pseudo"],
  "framebuffers": {
    "10": {"strapping": 5, "fbc_version": 12288, "dac_id": 4294967295, "ram_id": 1, "ioctl_fails": true},
    "2": {"record": "RECORD"}
  },
  "kstats": [
    {"module": "klrsm", "instance": 1, "name": "status", "class": "net", "type": 3,
     "data": {"z": 1, "a": -5}, "read_fails": true},
    {"module": "m", "data": null}
  ],
  "klrsmconf": {
    "controllers": [
      {"controller_id": 4, "config_value": 18446744073709551615,
       "members": [{"node_id": 255, "name": "n2"}]},
      null
    ],
    "num_controllers": 3,
    "missing_symbols": ["klrsm_free_config"]
  },
  "dr": {
    "drdaq": {"status": 0, "ap_ids": ["D0.SB0", "D0.IB6"]},
    "records": [{"board": 6, "type": "I/O",
                 "texts": ["a", null, "c", null, null, null, null, null, null, null, null, "l"]}],
    "drGetData": {"status": -1, "error": "no data"},
    "mem_unconfigure": {"D0.SB1": "one", "D0.SB0": "zero"},
    "mem_unconfigure_error": "nope"
  },
  "host": {
    "total_memory": null,
    "storage": [{"machine": "QXAR,Velmor-4000", "platform": "QXAR,Velmor"}],
    "velmor": true,
    "show_boards": [0, 31],
    "board_props": {"6": {"hot-plugged": "true"}}
  }
})";

// 256 bytes: ff, 254 zero bytes, 01.
const std::string record_hex = "ff" + std::string(508, '0') + "01";

TEST(MachineParse, EverySectionGivesTheModel)
{
    // The search is case-sensitive, so it finds the placeholder and not the "record" or "records"
    // keys. The 6 is the placeholder's length, and 512 hex digits take its place.
    std::string text = full_description_text;
    text.replace(text.find("RECORD"), 6, record_hex);
    const mvsim::Machine m = parse(text);
    EXPECT_EQ(m.source, "test.json");
    EXPECT_EQ(m.sysinfo_platform, "QXAR,Tavo-Kell");

    // Firmware properties keep file order and their byte encodings.
    EXPECT_EQ(m.prom.name, "root");
    // An integer becomes a big-endian word of four bytes, so 4294967295 and -1 give the same ff ff
    // ff ff, and [1, 256] gives 00 00 00 01 00 00 01 00. A list of texts is joined with a NUL
    // after each. Both an empty list and empty "bytes" give no bytes at all. A "0x1" here is
    // ordinary text, unlike in the devinfo section.
    const std::vector<mvsim::Prop> want_props = {
        {"zeta", text_bytes("ab")},
        {"cell", bytes({0xff, 0xff, 0xff, 0xff})},
        {"neg", bytes({0xff, 0xff, 0xff, 0xff})},
        {"reg", bytes({0, 0, 0, 1, 0, 0, 1, 0})},
        {"compatible", bytes({'a', 0, 'b', 'c', 0})},
        {"raw", bytes({0x00, 0xff, 0xa0})},
        {"empty", {}},
        {"alpha", {}},
        {"hexy", text_bytes("0x1")},
    };
    EXPECT_EQ(m.prom.props, want_props);
    // These stay texts and are not turned into bytes with a closing NUL, as the firmware
    // properties are.
    EXPECT_EQ(m.prom.devprops,
              (std::vector<mvsim::TextProp>{{"model", "M"}, {"device_type", "cpu"}}));
    // An assertion, because the lines below index into the list and must not run when it is
    // shorter.
    ASSERT_EQ(m.prom.children.size(), 2u);
    EXPECT_EQ(m.prom.children[0].name, "c0");
    ASSERT_EQ(m.prom.children[0].children.size(), 1u);
    EXPECT_EQ(m.prom.children[0].children[0].name, "g");
    // A node named only through its properties keeps the name there, and its own name field stays
    // empty.
    EXPECT_FALSE(m.prom.children[1].name.has_value());
    EXPECT_EQ(m.prom.children[1].props, (std::vector<mvsim::Prop>{{"name", text_bytes("bare")}}));

    ASSERT_TRUE(m.attachment_points.has_value());
    ASSERT_EQ(m.attachment_points->size(), 2u);
    // The first entry sets every field, with busy and status_time at the two ends of a signed
    // 32-bit integer.
    const mvsim::AttachmentPoint &ap = (*m.attachment_points)[0];
    EXPECT_EQ(ap.logical_id, "D0.SB0");
    EXPECT_EQ(ap.physical_id, "/devices/x");
    EXPECT_EQ(ap.ap_class, "board");
    EXPECT_EQ(ap.info, "i");
    EXPECT_EQ(ap.type, "CPU_Board");
    EXPECT_EQ(ap.receptacle, 3);
    EXPECT_EQ(ap.occupant, 5);
    EXPECT_EQ(ap.condition, 1);
    EXPECT_EQ(ap.busy, INT32_MIN);
    EXPECT_EQ(ap.status_time, INT32_MAX);
    // An empty object is a valid entry, with empty texts and zero numbers.
    EXPECT_EQ((*m.attachment_points)[1].logical_id, "");
    EXPECT_EQ((*m.attachment_points)[1].condition, 0);
    // A list of points and an error exclude each other: with the list given, the error stays 0.
    EXPECT_EQ(m.attachment_points_error, 0);

    EXPECT_EQ(m.devinfo.fail, mvsim::Devinfo::Fail::di_prom_init);
    EXPECT_EQ(m.devinfo.root.name, "/");
    ASSERT_EQ(m.devinfo.root.children.size(), 1u);
    const mvsim::DiNode &mc = m.devinfo.root.children[0];
    EXPECT_EQ(mc.prom_props, (std::vector<mvsim::Prop>{{"portid", bytes({0, 0, 0, 2})}}));
    // In driver properties a list of "0x" texts is read as 64-bit words. Underscores are dropped
    // and short numbers are padded in front, so "0x1" gives seven zero bytes and 01, and the two
    // entries make 16 bytes. A plain integer such as 7 still takes four.
    const std::vector<mvsim::Prop> want_driver = {
        {"regs", bytes({0x80, 0x00, 0x1e, 0x00, 0x00, 0x03, 0x80, 0x00, 0, 0, 0, 0, 0, 0, 0, 1})},
        {"names", bytes({'a', 0, 'b', 0})},
        {"n", bytes({0, 0, 0, 7})},
    };
    EXPECT_EQ(mc.props, want_driver);

    // Each entry becomes one line with its own newline. The second entry is empty, which is why
    // the text ends with two.
    EXPECT_EQ(m.path_to_inst, "\"/a\" 0 \"x\"\n\n");
    EXPECT_EQ(m.devices, (std::vector<std::string>{"top@0,0", "pseudo"}));

    ASSERT_EQ(m.framebuffers.size(), 2u);
    // The keys are texts in JSON but instance numbers in the model, so "10" is looked up as 10.
    const mvsim::Framebuffer &fb = m.framebuffers.at(10);
    const Bytes words(fb.record.begin(), fb.record.begin() + 16);
    // The four named fields fill the first 16 bytes in the order strapping, fbc_version, dac_id,
    // ram_id, each as a big-endian word. The version 12288 is 0x3000 and shows as 00 00 30 00.
    EXPECT_EQ(words, bytes({0, 0, 0, 5, 0, 0, 0x30, 0, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 1}));
    // The remaining 240 of the 256 bytes have to be zero when the record is built from single
    // fields.
    EXPECT_TRUE(std::all_of(fb.record.begin() + 16, fb.record.end(),
                            [](unsigned char c) { return c == 0; }));
    EXPECT_TRUE(fb.ioctl_fails);
    const mvsim::Framebuffer &rec = m.framebuffers.at(2);
    // A record given whole is stored unchanged. The first and last bytes differ from the zeros
    // between them, so a shifted copy would show.
    EXPECT_EQ(rec.record[0], 0xff);
    EXPECT_EQ(rec.record[1], 0x00);
    EXPECT_EQ(rec.record[255], 0x01);
    EXPECT_FALSE(rec.ioctl_fails);

    ASSERT_TRUE(m.kstats.has_value());
    ASSERT_EQ(m.kstats->size(), 2u);
    const mvsim::KstatSet &ks = (*m.kstats)[0];
    EXPECT_EQ(ks.module, "klrsm");
    EXPECT_EQ(ks.instance, 1);
    EXPECT_EQ(ks.name, "status");
    EXPECT_EQ(ks.ks_class, "net");
    EXPECT_EQ(ks.type, 3);
    EXPECT_TRUE(ks.read_fails);
    ASSERT_TRUE(ks.data.has_value());
    // The statistics keep their file order and their sign. A map would have put "a" first.
    EXPECT_EQ(*ks.data, (std::vector<std::pair<std::string, int32_t>>{{"z", 1}, {"a", -5}}));
    // The second set leaves out the type, which then defaults to 1, and has null data, which is
    // kept apart from an empty set of statistics.
    EXPECT_EQ((*m.kstats)[1].type, 1);
    EXPECT_FALSE((*m.kstats)[1].data.has_value());

    ASSERT_TRUE(m.klrsmconf.has_value());
    ASSERT_EQ(m.klrsmconf->controllers.size(), 2u);
    ASSERT_TRUE(m.klrsmconf->controllers[0].has_value());
    const mvsim::KlrsmController &c = *m.klrsmconf->controllers[0];
    EXPECT_EQ(c.controller_id, 4);
    // The largest unsigned 64-bit value, which would be lost if the number passed through a signed
    // integer or a double.
    EXPECT_EQ(c.config_value, UINT64_MAX);
    ASSERT_EQ(c.members.size(), 1u);
    EXPECT_EQ(c.members[0].node_id, 255);
    EXPECT_EQ(c.members[0].name, "n2");
    // A null in the list holds its place as an empty entry, so the controllers after it would keep
    // their index.
    EXPECT_FALSE(m.klrsmconf->controllers[1].has_value());
    // Taken from the description as it stands. It says 3 while the list has two entries, so it is
    // not derived from the list.
    EXPECT_EQ(m.klrsmconf->num_controllers, 3);
    EXPECT_EQ(m.klrsmconf->missing_symbols, (std::vector<std::string>{"klrsm_free_config"}));

    ASSERT_TRUE(m.dr.has_value());
    EXPECT_EQ(m.dr->drdaq.status, 0);
    EXPECT_FALSE(m.dr->drdaq.error.has_value());
    EXPECT_EQ(m.dr->ap_ids, (std::vector<std::string>{"D0.SB0", "D0.IB6"}));
    ASSERT_EQ(m.dr->records.size(), 1u);
    EXPECT_EQ(m.dr->records[0].board, 6);
    EXPECT_EQ(m.dr->records[0].type, "I/O");
    // The record has 12 places and null marks one without text. Checking the first, second and
    // last shows that the nulls do not shift what follows them.
    EXPECT_EQ(m.dr->records[0].texts[0], "a");
    EXPECT_FALSE(m.dr->records[0].texts[1].has_value());
    EXPECT_EQ(m.dr->records[0].texts[11], "l");
    EXPECT_EQ(m.dr->drGetData.status, -1);
    EXPECT_EQ(m.dr->drGetData.error, "no data");
    EXPECT_FALSE(m.dr->drGetData.no_error_text);
    // File order again, with SB1 before SB0.
    EXPECT_EQ(m.dr->mem_unconfigure,
              (std::vector<mvsim::TextProp>{{"D0.SB1", "one"}, {"D0.SB0", "zero"}}));
    EXPECT_EQ(m.dr->mem_unconfigure_error, "nope");

    // Null gives no total at all, whereas leaving the key out gives the default "0 MB".
    EXPECT_FALSE(m.host.total_memory.has_value());
    ASSERT_EQ(m.host.storage.size(), 1u);
    EXPECT_EQ(m.host.storage[0].machine, "QXAR,Velmor-4000");
    EXPECT_EQ(m.host.storage[0].platform, "QXAR,Velmor");
    EXPECT_TRUE(m.host.velmor);
    // 0 and 31 are the lowest and highest board numbers accepted; the broken descriptions include
    // 32.
    EXPECT_EQ(m.host.show_boards, (std::vector<int32_t>{0, 31}));
    EXPECT_EQ(m.host.board_props.at(6), (std::vector<mvsim::TextProp>{{"hot-plugged", "true"}}));
}

// Most sections are optional, and the model keeps "absent" apart from "present but empty" where
// that matters: a missing "dr" gives no value, while an empty one gives a value filled with
// defaults.
TEST(MachineParse, AbsentSectionsTakeTheirDefaults)
{
    // The shortest description that loads, since "prom" is the one section that has to be there.
    const mvsim::Machine m = parse(R"({"prom": {}})");
    EXPECT_EQ(m.format, 1);
    EXPECT_FALSE(m.sysinfo_platform.has_value());
    EXPECT_FALSE(m.prom.name.has_value());
    EXPECT_FALSE(m.attachment_points.has_value());
    EXPECT_EQ(m.devinfo.fail, mvsim::Devinfo::Fail::none);
    EXPECT_EQ(m.devinfo.root.name, "/");
    EXPECT_TRUE(m.devinfo.root.children.empty());
    EXPECT_FALSE(m.path_to_inst.has_value());
    EXPECT_FALSE(m.kstats.has_value());
    EXPECT_FALSE(m.klrsmconf.has_value());
    EXPECT_FALSE(m.dr.has_value());
    EXPECT_EQ(m.host.total_memory, "0 MB");
    EXPECT_FALSE(m.host.show_boards.has_value());

    // The object form of attachment_points stands for a failing call and leaves no list. A
    // path_to_inst given as one text is used unchanged, without the newline that the list form
    // adds to each entry.
    const mvsim::Machine e = parse(R"({"prom": {}, "attachment_points": {"error": -3},
                                       "path_to_inst": "as is", "dr": {}})");
    EXPECT_FALSE(e.attachment_points.has_value());
    EXPECT_EQ(e.attachment_points_error, -3);
    EXPECT_EQ(e.path_to_inst, "as is");
    ASSERT_TRUE(e.dr.has_value());
    EXPECT_EQ(e.dr->mem_unconfigure_error, "no such attachment point");
}

// A failure's text: absent gives the library's default, null gives none.
TEST(MachineParse, DrErrorAbsentNullOrText)
{
    // The model needs two fields to tell three cases apart. Absent leaves the text empty and
    // no_error_text false, null leaves the text empty and sets no_error_text, and a text fills the
    // first.
    const mvsim::Machine m = parse(R"({"prom": {}, "dr": {
        "drdaq": {"status": 5, "error": null},
        "drGetData": {"status": 4}}})");
    ASSERT_TRUE(m.dr.has_value());
    EXPECT_FALSE(m.dr->drdaq.error.has_value());
    EXPECT_TRUE(m.dr->drdaq.no_error_text);
    EXPECT_FALSE(m.dr->drGetData.error.has_value());
    EXPECT_FALSE(m.dr->drGetData.no_error_text);

    // The same with the two calls swapped, so a flag shared between them or set on the wrong one
    // would fail here.
    const mvsim::Machine t =
        parse(R"({"prom": {}, "dr": {"drGetData": {"status": 4, "error": null}}})");
    EXPECT_TRUE(t.dr->drGetData.no_error_text);
    EXPECT_FALSE(t.dr->drdaq.no_error_text);

    EXPECT_EQ(load_error(R"({"prom": {}, "dr": {"drdaq": {"error": 1}}})"),
              "dr.drdaq.error: expected text or null, got integer");
}

// A description that must be refused, with the whole message expected from the checked parser. The
// message leads with the path of the key at fault, or with a line and column when the text is not
// valid JSON.
struct BadCase {
    // A string and not a character pointer, because some cases contain NUL bytes and are built
    // with their length. The first of those is 12 bytes of JSON, the NUL and 5 more, 18 in all,
    // and so the NUL is reported at column 13.
    std::string json;
    // Long names and numbers are shortened in the message: a key of 5000 letters is shown as its
    // first 64 followed by "...".
    std::string message;
};

// Each broken description and the one line it must give.
const BadCase bad_cases[] = {
    {R"({"prom": {"children": [{"props": {"reg": 4294967296}}]}})",
     "prom.children[0].props.reg: integer 4294967296 out of range"},
    {R"({"prom": {"props": {"reg": [0, -2147483649]}}})",
     "prom.props.reg[1]: integer -2147483649 out of range"},
    {R"({"prom": {"props": {"reg": [0, 18446744073709551616]}}})",
     "prom.props.reg[1]: integer 18446744073709551616 out of range"},
    {R"({"prom": {}, "attachment_points": [{}, {}, {"conditon": 1}]})",
     R"(attachment_points[2]: unknown key "conditon")"},
    {R"({"prom": {"props": {"x": {"bytes": "abc"}}}})", "prom.props.x: odd number of hex digits"},
    {R"({"prom": {"props": {"x": {"bytes": "0g"}}}})", R"(prom.props.x: non-hex digit "g")"},
    {R"({"prom": {"props": {"x": {"bytes": "\u00e9"}}}})", R"(prom.props.x: non-hex digit "\xc3")"},
    {R"({"prom": {"props": {"x": {"byte": "00"}}}})", R"(prom.props.x: unknown key "byte")"},
    {R"({"prom": {"props": {"x": {}}}})", "prom.props.x.bytes: required key missing"},
    {R"({"prom": {"props": {"x": true}}})", "prom.props.x: expected a property value, got boolean"},
    {R"({"prom": {"props": {"x": 1.5}}})", "prom.props.x: expected a property value, got number"},
    {R"({"prom": {"props": {"x": [1, "a"]}}})", "prom.props.x[1]: expected integer, got text"},
    {R"({"prom": {"props": {"x": [null]}}})",
     "prom.props.x[0]: expected integer or text, got null"},
    {R"({"prom": {"props": {"a.b\n": true}}})",
     R"(prom.props["a.b\x0a"]: expected a property value, got boolean)"},
    {R"({"prom": {"name": "n", "props": {"name": "m"}}})",
     R"(prom.props.name: conflicts with the node's "name")"},
    {R"({"prom": {"devprops": {"model": 1}}})", "prom.devprops.model: expected text, got integer"},
    {R"({"prom": {"children": {}}})", "prom.children: expected array, got object"},
    {R"({"prom": {"kids": []}})", R"(prom: unknown key "kids")"},
    {R"({"prom": []})", "prom: expected object, got array"},
    {R"({"format": 1})", "prom: required key missing"},
    {R"({"format": 2, "prom": {}})", "format: unsupported format 2"},
    {R"({"format": "1", "prom": {}})", "format: expected integer, got text"},
    {R"({"prom": {}, "prom": {}})", R"(top level: duplicate key "prom")"},
    {R"({"prom": {"props": {"a": 1, "b": 2, "a": 3}}})", R"(prom.props: duplicate key "a")"},
    // Objects past a handful of keys are checked through a set of their keys.
    {R"({"prom": {"props": {"k0": 0, "k1": 1, "k2": 2, "k3": 3, "k4": 4, "k5": 5, "k6": 6, "k7": 7, "k8": 8, "k9": 9, "k10": 10, "k11": 11, "k12": 12, "k13": 13, "k14": 14, "k15": 15, "k16": 16, "k17": 17, "k18": 18, "k19": 19, "k2": 0}}})",
     R"(prom.props: duplicate key "k2")"},
    {R"({"prom": {"props": {"k0": 0, "k1": 1, "k2": 2, "k3": 3, "k4": 4, "k5": 5, "k6": 6, "k7": 7, "k8": 8, "k9": 9, "k10": 10, "k11": 11, "k12": 12, "k13": 13, "k14": 14, "k15": 15, "k16": 16, "k17": 17, "k18": 18, "k19": 19, "k19": 0}}})",
     R"(prom.props: duplicate key "k19")"},
    {R"({"prom": {"children": [{}, {"props": {"k": 1, "k": 2}}]}})",
     R"(prom.children[1].props: duplicate key "k")"},
    {R"({"prom": {}, "extra": 1})", R"(top level: unknown key "extra")"},
    {R"([1])", "top level: expected object, got array"},
    {"{\"prom\": {}\n  \"x\": 1}",
     "line 2, column 5: syntax error while parsing object - unexpected string "
     "literal; expected '}'"},
    {"", "line 1, column 1: syntax error while parsing value - unexpected end of input; expected "
         "'[', '{', or "
         "a literal"},
    {R"({"prom": {}, "sysinfo_platform": null})", "sysinfo_platform: expected text, got null"},
    {R"({"prom": {}, "attachment_points": {"error": 0}})",
     "attachment_points.error: must not be 0"},
    {R"({"prom": {}, "attachment_points": {}})", "attachment_points.error: required key missing"},
    {R"({"prom": {}, "attachment_points": "x"})",
     R"(attachment_points: expected array or {"error": N}, got text)"},
    {R"({"prom": {}, "attachment_points": [{"busy": 2147483648}]})",
     "attachment_points[0].busy: integer 2147483648 out of range"},
    {R"({"prom": {}, "devinfo": {"fail": "di_fini"}})", R"(devinfo.fail: unknown call "di_fini")"},
    {R"({"prom": {}, "devinfo": {"root": {}}})", "devinfo.root.name: required key missing"},
    {R"({"prom": {}, "devinfo": {"root": {"name": "/", "props": {"r": ["0x1", "2"]}}}})",
     R"(devinfo.root.props.r: mixes "0x" words and other texts)"},
    {R"({"prom": {}, "devinfo": {"root": {"name": "/", "props": {"r": ["0x"]}}}})",
     "devinfo.root.props.r[0]: no hex digits"},
    {R"({"prom": {}, "devinfo": {"root": {"name": "/", "props": {"r": ["0x1_0000_0000_0000_0000"]}}}})",
     "devinfo.root.props.r[0]: more than 16 hex digits"},
    {R"({"prom": {}, "devinfo": {"root": {"name": "/", "props": {"r": ["0x12z"]}}}})",
     R"(devinfo.root.props.r[0]: non-hex digit in "0x12z")"},
    {R"({"prom": {}, "path_to_inst": ["a\nb"]})", "path_to_inst[0]: line contains a newline"},
    {R"({"prom": {}, "path_to_inst": 3})",
     R"(path_to_inst: expected array, text or {"file": PATH}, got integer)"},
    {R"({"prom": {}, "path_to_inst": {"file": "no-such-file.txt"}})",
     R"(path_to_inst.file: cannot read "no-such-file.txt": No such file or directory)"},
    {R"({"prom": {}, "devices": ["ok", ""]})", R"(devices[1]: not a single path component: "")"},
    {R"({"prom": {}, "devices": ["a/b"]})", R"(devices[0]: not a single path component: "a/b")"},
    {R"({"prom": {}, "devices": [".."]})", R"(devices[0]: not a single path component: "..")"},
    {R"({"prom": {}, "devices": ["a\u0000b"]})",
     R"(devices[0]: not a single path component: "a\x00b")"},
    {R"({"prom": {}, "framebuffers": {"1000": {}}})",
     "framebuffers.1000: not an instance number 0..999"},
    {R"({"prom": {}, "framebuffers": {"07": {}}})",
     "framebuffers.07: not an instance number 0..999"},
    {R"({"prom": {}, "framebuffers": {"0": {"record": "00"}}})",
     "framebuffers.0.record: expected 256 bytes, got 1"},
    {R"({"prom": {}, "framebuffers": {"0": {"dac_id": 1, "record": ")" + record_hex + R"("}}})",
     R"(framebuffers.0: "record" and "dac_id" together)"},
    {R"({"prom": {}, "framebuffers": {"0": {"ioctl_fails": 1}}})",
     "framebuffers.0.ioctl_fails: expected boolean, got integer"},
    {R"({"prom": {}, "kstats": [{"name": "0123456789012345678901234567890"}]})",
     "kstats[0].name: text longer than 30 bytes"},
    {R"({"prom": {}, "kstats": [{"data": {"0123456789012345678901234567890": 1}}]})",
     "kstats[0].data.0123456789012345678901234567890: statistic name longer than 30 bytes"},
    {R"({"prom": {}, "kstats": [{"data": []}]})",
     "kstats[0].data: expected object or null, got array"},
    {R"({"prom": {}, "klrsmconf": {"missing_symbols": ["klrsm_open"]}})",
     R"(klrsmconf.missing_symbols[0]: unknown entry point "klrsm_open")"},
    {R"({"prom": {}, "klrsmconf": {"controllers": [{"members": [{"node_id": 256}]}]}})",
     "klrsmconf.controllers[0].members[0].node_id: integer 256 out of range"},
    {R"({"prom": {}, "klrsmconf": {"controllers": [{"config_value": -1}]}})",
     "klrsmconf.controllers[0].config_value: integer -1 out of range"},
    {R"({"prom": {}, "klrsmconf": {"controllers": [3]}})",
     "klrsmconf.controllers[0]: expected object or null, got integer"},
    {R"({"prom": {}, "dr": {"records": [{"texts": []}]}})",
     "dr.records[0].texts: expected 12 entries, got 0"},
    {R"({"prom": {}, "dr": {"records": [{"texts": [1,2,3,4,5,6,7,8,9,10,11,12]}]}})",
     "dr.records[0].texts[0]: expected text or null, got integer"},
    {R"({"prom": {}, "dr": {"drGetData": {"ap_ids": []}}})",
     R"(dr.drGetData: unknown key "ap_ids")"},
    {R"({"prom": {}, "host": {"show_boards": [32]}})",
     "host.show_boards[0]: integer 32 out of range"},
    {R"({"prom": {}, "host": {"board_props": {"x": {}}}})",
     "host.board_props.x: not a board number 0..31"},
    {R"({"prom": {}, "host": {"storage": [{"machine": "m", "arrays": 1}]}})",
     R"(host.storage[0]: unknown key "arrays")"},
    {R"({"prom": {}, "host": {"velmor": "yes"}})", "host.velmor: expected boolean, got text"},
    // Names the host gives its own nodes below the root.
    {R"j({"prom": {"children": [{"name": "cpu"}, {"name": "slot(3)"}]}})j",
     R"j(prom.children[1].name: "slot(3)" collides with the host's own slot nodes)j"},
    {R"j({"prom": {"children": [{"name": "slot("}]}})j",
     R"j(prom.children[0].name: "slot(" collides with the host's own slot nodes)j"},
    // A "dtb" key makes the firmware root a blob wherever it stands.
    {R"({"prom": {"name": 5, "dtb": "x.dtb"}})", R"(prom: unknown key "name")"},
    {R"({"prom": {"dtb": 5, "children": []}})", R"(prom: unknown key "children")"},
    {R"({"prom": {"dtb": 5}})", "prom.dtb: expected text, got integer"},
    {R"({"prom": {"dtb": "no-such.dtb"}})",
     R"(prom.dtb: cannot read "no-such.dtb": No such file or directory)"},
    // What the fast parser's library would take and the checked one refuses.
    {R"({"prom": {"name": "\udc00"}})",
     "line 1, column 25: syntax error while parsing value - invalid string: surrogate "
     "U+DC00..U+DFFF must follow U+D800..U+DBFF; last read: '\"\\udc00'"},
    {R"({"prom": {"props": {"x": 1e400}}})", "line 1, column 30: number overflow parsing '1e400'"},
    // A control byte in a text, which the fast parser's 16-byte copy lets through.
    {"{\"prom\": {\"name\": \"a\x1f"
     "b\"}}",
     "line 1, column 21: syntax error while parsing value - invalid string: control character "
     "U+001F (US) must be escaped to \\u001F; last read: '\"a<U+001F>'"},
    // A text that ends inside a character of several bytes.
    {"{\"prom\": {\"name\": \"\xf3",
     "line 1, column 21: syntax error while parsing value - invalid string: ill-formed UTF-8 "
     "byte; last read: '\"\xf3'"},
    // A number with a minus sign is signed, -0 too.
    {R"({"prom": {}, "klrsmconf": {"controllers": [{"config_value": -0}]}})",
     "klrsmconf.controllers[0].config_value: integer 0 out of range"},
    // The parser would stop at a NUL and ignore the rest.
    {std::string("{\"prom\": {}}\0 junk", 18), "line 1, column 13: NUL byte in the description"},
    {std::string("{\"prom\": {}\n\0}", 14), "line 2, column 1: NUL byte in the description"},
    {R"({"prom": {}, "path_to_inst": {"file": "test.json\u0000x"}})",
     R"(path_to_inst.file: file name contains a NUL byte: "test.json\x00x")"},
    // Every message stays one short line, however long the text at fault.
    {R"({"prom": {}, "devices": [")" + std::string(256, 'd') + R"("]})",
     R"(devices[0]: name longer than 255 bytes: ")" + std::string(64, 'd') + R"("...)"},
    {R"({"prom": {}, ")" + std::string(5000, 'k') + R"(": 1})",
     R"(top level: unknown key ")" + std::string(64, 'k') + R"("...)"},
    {R"({"prom": {"props": {")" + std::string(5000, 'p') + R"(": true}}})",
     R"(prom.props[")" + std::string(64, 'p') + R"("...]: expected a property value, got boolean)"},
    {R"({"prom": {"props": {"x": )" + std::string(100, '9') + "}}}",
     "prom.props.x: integer " + std::string(64, '9') + "... out of range"},
    {R"({"prom": {"props": {"x": )" + std::string(5000, '9') + "}}}",
     "line 1, column 5025: number overflow parsing '" + std::string(135, '9') + "..."},
};

// The number cases sit just past the limits. A firmware integer may be anything from -2147483648
// to 4294967295, so 4294967296 and -2147483649 are each one too far, and both are repeated in the
// message as written.
TEST(MachineParse, BrokenDescriptionsGiveTheirMessage)
{
    // Runs all cases even after a failure. The description is cut to 200 bytes in the output,
    // since some of them are thousands long.
    for (const BadCase &c : bad_cases)
        EXPECT_EQ(load_error(c.json), c.message) << c.json.substr(0, 200);
}

// No JSON text holds a raw control byte.  The fast parser's library checks
// some bytes one at a time and copies others 16 at a time, letting 0x1a to
// 0x1f through there; wherever the byte stands, in a text or in a key, the
// fast parser refuses what the checked one refuses.
TEST(MachineParse, RawControlBytesAreRefusedAtAnyOffset)
{
    // 0x01 stands for the bytes caught on either way through, and the rest are the range that the
    // 16-byte copy lets pass.
    for (const int c : {0x01, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f}) {
        // 40 positions cover two full blocks of 16 and a tail of 8, so the byte lands on every
        // place within a block and in the rest after them.
        for (std::size_t at = 0; at < 40; ++at) {
            // Made anew for each position, so that only one byte of the text is ever at fault.
            std::string text(40, 'a');
            text[at] = static_cast<char>(c);
            // The same text once as a value and once as a key, since either may hold the byte.
            for (const std::string &json : {R"({"prom": {"name": ")" + text + R"("}})",
                                            R"({"prom": {"props": {")" + text + R"(": 1}}})"}) {
                // load_error has already checked that the fast parser refuses the text. Only part
                // of the message is compared, because the rest names the byte and its column and
                // so changes with each round.
                const std::string err = load_error(json);
                EXPECT_NE(err.find("must be escaped"), std::string::npos)
                    << "byte " << c << " at " << at << ": " << err;
            }
        }
    }
}

TEST(MachineParse, LimitsAdmitWhatIsWithinThem)
{
    // slot( only collides directly below the root; a 255-byte device name is
    // the longest a folder may have.
    const mvsim::Machine m = parse(R"j({"prom": {"children": [{"name": "cpu", "children":
        [{"name": "slot(3)"}]}, {"name": "slots"}]}, "devices": [")j" +
                                   std::string(255, 'd') + R"("]})");
    // Reaching this line shows that the nested name was accepted; the same name directly below the
    // root is among the broken descriptions.
    EXPECT_EQ(m.prom.children[0].children[0].name, "slot(3)");
    // One letter less than the 256 that the broken descriptions have refused.
    EXPECT_EQ(m.devices.at(0).size(), 255u);
    // A byte-order mark in front is passed over; a surrogate pair is one character.
    EXPECT_EQ(parse("\xef\xbb\xbf"
                    R"({"prom": {"name": "\ud83d\ude00"}})")
                  .prom.name,
              "\xf0\x9f\x98\x80");
}

// n levels of children below the firmware root.
std::string nested_prom(int n)
{
    // Opens the objects first and closes them afterwards. For n = 1 the result is {"prom":
    // {"name": "r", "children": [{"name": "c"}]}}: one "}]" for each level, then "}}" for the root
    // node and the whole text.
    std::string s = R"({"prom": {"name": "r")";
    for (int i = 0; i < n; ++i)
        s += R"(, "children": [{"name": "c")";
    for (int i = 0; i < n; ++i)
        s += "}]";
    return s + "}}";
}

TEST(MachineParse, NestingIsBounded)
{
    // 64 levels below the root are the most allowed, and the next check goes one deeper.
    EXPECT_NO_THROW(parse(nested_prom(64)));
    // The path keeps its first and last keys, and the message says the depth.
    EXPECT_EQ(load_error(nested_prom(65)),
              "prom.children[0].children[0].children[0]...children[0].children[0].children[0]."
              "children[0].children[0]: nesting deeper than 64 levels (depth 65)");

    // The device tree of the driver side has the same limit, shown with 65 levels. The closing
    // "}}}" ends the root node, the section and the whole text.
    std::string di = R"({"prom": {}, "devinfo": {"root": {"name": "r")";
    for (int i = 0; i < 65; ++i)
        di += R"(, "children": [{"name": "c")";
    for (int i = 0; i < 65; ++i)
        di += "}]";
    di += "}}}";
    // Searching backwards from position 0 can match only at the very start, so this asks whether
    // the message begins with that path.
    EXPECT_EQ(load_error(di).rfind("devinfo.root.children[0]", 0), 0u);
    EXPECT_NE(load_error(di).find(": nesting deeper than 64 levels (depth 65)"), std::string::npos);

    // Plain JSON nesting is bounded before any section sees it.
    const std::string deep =
        R"({"prom": {}, "x": )" + std::string(100000, '[') + std::string(100000, ']') + "}";
    // The key "x" is unknown too, but the nesting is reported, so the depth is checked before the
    // keys are. The count stops at 257, the first level too deep, and does not run on to the
    // 100000 brackets in the text.
    const std::string msg = load_error(deep);
    EXPECT_NE(msg.find(": nesting deeper than 256 levels (depth 257)"), std::string::npos);
    EXPECT_EQ(msg.find('\n'), std::string::npos);
    // The path to the fault would be long if written out, so this checks that it is shortened as
    // well.
    EXPECT_LT(msg.size(), 200u) << msg;
}

TEST(MachineParse, ShippedDescriptionsParse)
{
    // Counts the files tried, since an empty or moved folder would otherwise let the test pass
    // without checking anything.
    int seen = 0;
    for (const auto &e : fs::directory_iterator(fs::path(MV_SOURCE_DIR) / "machines")) {
        if (e.path().extension() != ".json")
            continue;
        ++seen;
        // Goes through the loader the program uses, and the next line then checks that the two
        // parsers agree on the same file.
        EXPECT_NO_THROW(mvsim::load_machine_file(e.path().string())) << e.path();
        both_parsers(e.path(), true);
    }
    EXPECT_GT(seen, 0);
    // The built-in description has no path, so it is named by a word in parentheses.
    const mvsim::Machine d = mvsim::default_machine();
    EXPECT_EQ(d.source, "(default)");
    // Compared whole without printing: the text is long.
    EXPECT_TRUE(mvsim::default_machine_text() ==
                slurp(fs::path(MV_SOURCE_DIR) / "machines/tavo-kell-420.json"))
        << "the embedded default differs from machines/tavo-kell-420.json";
}

// Every fixture under tests/machines/bad gives the message in its .expect.
TEST(MachineParse, BadFixturesGiveTheirExpectedMessage)
{
    int seen = 0;
    for (const auto &e : fs::directory_iterator(fs::path(MV_SOURCE_DIR) / "tests/machines/bad")) {
        if (e.path().extension() != ".json")
            continue;
        ++seen;
        // The expected message lies beside its description, so "x.json" is checked against
        // "x.expect".
        fs::path expect = e.path();
        expect.replace_extension(".expect");
        std::string want = slurp(expect);
        // A text file usually ends with a newline but a message does not, so all newlines at the
        // end are taken off before comparing.
        while (!want.empty() && want.back() == '\n')
            want.pop_back();
        // A missing file also reads as empty, so this catches a description that was added without
        // its expected message.
        ASSERT_FALSE(want.empty()) << expect;
        // Here only the refusal by both parsers is checked. The wording is compared below, from
        // the loader itself.
        both_parsers(e.path(), false);
        try {
            mvsim::load_machine_file(e.path().string());
            ADD_FAILURE() << e.path() << " loaded";
        } catch (const mvsim::LoadError &err) {
            EXPECT_EQ(err.what(), want) << e.path();
        }
    }
    // A lower bound and not an exact number, so fixtures can be added freely while the loss of
    // many would be noticed.
    EXPECT_GE(seen, 8);
}

TEST(MachineFile, FileReferencesResolveFromTheDescriptionsFolder)
{
    TempDir t;
    fs::create_directories(t.path / "sub/data");
    // The last line has no newline on purpose of the check below: the text must reach the platform
    // root exactly as it is in the file.
    spit(t.path / "sub/data/pti.txt", "\"/a\" 0 \"x\"\nno newline at end");
    // The reference is relative to sub, where the description lies, and not to the folder above
    // it.
    spit(t.path / "sub/m.json", R"({"prom": {}, "path_to_inst": {"file": "data/pti.txt"}})");
    spit(t.path / "abs.json", R"({"prom": {}, "path_to_inst": {"file": ")" +
                                  (t.path / "sub/data/pti.txt").string() + R"("}})");

    // The working directory plays no part.
    const fs::path old = fs::current_path();
    // From "/" the name "data/pti.txt" would not lead to the file, so the load can succeed only by
    // using the description's folder.
    fs::current_path("/");
    const mvsim::Machine m = mvsim::load_machine_file((t.path / "sub/m.json").string());
    const mvsim::Machine a = mvsim::load_machine_file((t.path / "abs.json").string());
    // The working directory belongs to the whole process, so it is set back for the tests that
    // follow.
    fs::current_path(old);
    // A file reference leaves only the resolved path in the model. The text itself is not read
    // into path_to_inst, which stays empty.
    EXPECT_EQ(m.path_to_inst_file, (t.path / "sub/data/pti.txt").string());
    EXPECT_FALSE(m.path_to_inst.has_value());
    EXPECT_EQ(m.source, (t.path / "sub/m.json").string());
    // An absolute reference and a relative one end at the same path.
    EXPECT_EQ(a.path_to_inst_file, m.path_to_inst_file);
    {
        // The run's platform root holds the file's text whole.
        mvsim::PlatformRoot root(m);
        // Read in binary so that the bytes are compared as they are, including the missing newline
        // at the end.
        std::ifstream in(root.pti_file(), std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text, "\"/a\" 0 \"x\"\nno newline at end");
    }

    // parse_machine resolves from the folder it is given.
    EXPECT_EQ(parse(R"({"prom": {}, "path_to_inst": {"file": "data/pti.txt"}})",
                    (t.path / "sub").string())
                  .path_to_inst_file,
              m.path_to_inst_file);
    // A folder can be opened for reading but not read as a file, so the loader has to report it by
    // itself. The message repeats the name as written, not the resolved path.
    EXPECT_EQ(
        load_error(R"({"prom": {}, "path_to_inst": {"file": "data"}})", (t.path / "sub").string()),
        R"(path_to_inst.file: cannot read "data": Is a directory)");
}

// A file on another file system than the platform root cannot be hard-linked
// there: the root names it through a symbolic link, and nothing is copied.
TEST(MachineFile, FileOnAnotherFileSystemIsLinkedIntoTheRoot)
{
    // Without a writable /dev/shm there may be no second file system to use, and the test has
    // nothing to show.
    if (!fs::is_directory("/dev/shm") || ::access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no memory file system to hold the file";
    const TempDir shm("mvmachine", "/dev/shm");
    const fs::path &dir = shm.path;
    TempDir disk;
    struct stat a {
    }, b{};
    // st_dev identifies the file system a file is on. With equal numbers a hard link would be
    // possible and the symbolic link expected below would not be needed.
    if (::stat(dir.c_str(), &a) != 0 || ::stat(disk.path.c_str(), &b) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "the temporary folder is on the same file system";
    // 20000 different lines, so a shortened or repeated read could not compare equal.
    std::string text;
    for (int i = 0; i < 20000; ++i)
        text += "\"/pci@" + std::to_string(i) + "\" " + std::to_string(i) + " \"x\"\n";
    spit(dir / "pti.txt", text);
    const mvsim::Machine m =
        parse(R"({"prom": {}, "path_to_inst": {"file": "pti.txt"}})", dir.string());
    {
        // Sends the root to the other file system. It is declared before the root and so destroyed
        // after it, which leaves TMPDIR in place for as long as the root exists.
        ScopedEnv tmpdir("TMPDIR", disk.path.c_str());
        mvsim::PlatformRoot root(m);
        EXPECT_TRUE(fs::is_symlink(root.pti_file()));
        // The link holds the full path of the file, so it works from whatever folder it is read.
        EXPECT_EQ(fs::read_symlink(root.pti_file()), dir / "pti.txt");
        std::ifstream in(root.pti_file(), std::ios::binary);
        std::string seen((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(seen, text);
    }
}

// What a watch follows: the description and the files it names.
TEST(MachineFile, TheFilesADescriptionIsReadFrom)
{
    TempDir t;
    // An empty file is enough, since only its name matters here.
    spit(t.path / "pti.txt", "");
    spit(t.path / "m.json", R"({"prom": {}, "path_to_inst": {"file": "pti.txt"}})");
    const mvsim::Machine m = mvsim::load_machine_file((t.path / "m.json").string());
    // The description comes first and the files it names follow, each with its full path.
    EXPECT_EQ(m.input_files, (std::vector<std::string>{(t.path / "m.json").string(),
                                                       (t.path / "pti.txt").string()}));
    EXPECT_TRUE(mvsim::default_machine().input_files.empty());
}

// The one way in: whatever the source, a fault leaves with the source's name,
// its place in the text when it has one, and what is wrong.
struct LoadCase {
    const char *what;
    // A function and not a ready source, because the folder of the case is made only when the test
    // runs.
    std::function<mvsim::Source(const fs::path &dir)> source;
    // A name in parentheses is a label for a source without a file and is expected unchanged;
    // other names are put behind the folder's path.
    std::string file;  // relative to the folder of the case
    // Both are 0 when the fault is in the content and not at a place in the text.
    int line, column;
    // The fault alone, without the line, column or file name that the error adds in front of it.
    std::string problem;
};

class LoadErrors : public ::testing::TestWithParam<LoadCase> {};

TEST_P(LoadErrors, NameTheirSourcePlaceAndProblem)
{
    const LoadCase &c = GetParam();
    TempDir t;
    spit(t.path / "syntax.json", "{\n  \"prom\": {},\n}\n");
    // Valid JSON with an unsupported format. The fault shows only once the sections are read, and
    // so it has no line or column.
    spit(t.path / "format.json", R"({"prom": {}, "format": 2})");
    const std::string file =
        c.file.empty() || c.file[0] == '(' ? c.file : (t.path / c.file).string();
    try {
        mvsim::load(c.source(t.path));
        ADD_FAILURE() << "loaded";
    } catch (const mvsim::LoadError &e) {
        // The parts are compared one by one first, since a caller may use them without the
        // composed text.
        EXPECT_EQ(e.file, file);
        EXPECT_EQ(e.line, c.line);
        EXPECT_EQ(e.column, c.column);
        EXPECT_EQ(e.problem, c.problem);
        const std::string place = c.line == 0 ? ""
                                              : "line " + std::to_string(c.line) + ", column " +
                                                    std::to_string(c.column) + ": ";
        EXPECT_EQ(e.what(), place + c.problem);
        EXPECT_EQ(e.message(), file + ": " + place + c.problem);
    }
}

// Used by two cases. In the second of them the text passed along is only "{", which would give
// another message, so this wording shows that the file was read again.
const std::string syntax_problem =
    "syntax error while parsing object key - unexpected '}'; expected string literal";

INSTANTIATE_TEST_SUITE_P(
    Sources, LoadErrors,
    ::testing::Values(
        LoadCase{
            "file syntax",
            [](const fs::path &d) { return mvsim::Source::file((d / "syntax.json").string()); },
            "syntax.json", 3, 1, syntax_problem},
        LoadCase{
            "file section",
            [](const fs::path &d) { return mvsim::Source::file((d / "format.json").string()); },
            "format.json", 0, 0, "format: unsupported format 2"},
        LoadCase{"file missing",
                 [](const fs::path &d) { return mvsim::Source::file((d / "none.json").string()); },
                 "none.json", 0, 0, "cannot read: No such file or directory"},
        // The fast parser spoils a text it refuses: the checked one words
        // the fault of the file, read again.
        LoadCase{"file text read already, read again for the checked parser",
                 [](const fs::path &d) {
                     // The text given here differs from the file, so the place and wording can
                     // come only from the file on disk.
                     return mvsim::Source::file((d / "syntax.json").string(), "{");
                 },
                 "syntax.json", 3, 1, syntax_problem},
        LoadCase{"text",
                 [](const fs::path &) {
                     return mvsim::Source::text("{\"prom\": {},\n\n \"x\": 1}", "(stdin)");
                 },
                 "(stdin)", 0, 0, "top level: unknown key \"x\""},
        LoadCase{"text NUL byte",
                 [](const fs::path &) {
                     return mvsim::Source::text(std::string("{\n \0}", 5), "(given)");
                 },
                 "(given)", 2, 2, "NUL byte in the description"},
        LoadCase{"text naming a missing file",
                 [](const fs::path &d) {
                     // A text has no folder of its own, so the folder for its references is passed
                     // along with it.
                     return mvsim::Source::text(R"({"prom": {}, "path_to_inst": {"file": "gone"}})",
                                                "(given)", d.string());
                 },
                 "(given)", 0, 0,
                 "path_to_inst.file: cannot read \"gone\": No such file or directory"}),
    mvtest::case_name<LoadCase>);

// A file read already is parsed as given, named by its path and first among
// the files it was read from; standard input and the built-in description are
// read by the loader, under the names they are shown by.
TEST(MachineLoad, EachSourceGivesItsMachine)
{
    TempDir t;
    const std::string path = (t.path / "m.json").string();
    // The file and the text passed below give different names, so the result tells which of the
    // two was parsed.
    spit(path, R"({"prom": {"name": "on disk"}})");
    mvsim::Machine m = mvsim::load(mvsim::Source::file(path, R"({"prom": {"name": "given"}})"));
    EXPECT_EQ(m.prom.name, "given");
    EXPECT_EQ(m.source, path);
    // The path is listed although its text was handed over, so something watching the input files
    // still follows it.
    EXPECT_EQ(m.input_files, std::vector<std::string>{path});

    const mvsim::Machine builtin = mvsim::load(mvsim::Source::builtin());
    EXPECT_EQ(builtin.source, "(default)");
    // The built-in description comes from no file, so there is nothing to list.
    EXPECT_TRUE(builtin.input_files.empty());
    EXPECT_TRUE(builtin == mvsim::default_machine());

    // Standard input, here the description file put there.
    const int saved = ::dup(STDIN_FILENO);
    // Keeps the real standard input under another number, to be put back once the load is done.
    ASSERT_GE(saved, 0);
    const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(in, 0);
    // Descriptor 0 now refers to the file by itself, so the first descriptor can be closed right
    // after.
    ASSERT_EQ(::dup2(in, STDIN_FILENO), STDIN_FILENO);
    ::close(in);
    // Declared outside the block so that the result can be checked after standard input has been
    // put back.
    std::optional<mvsim::Machine> piped;
    // An exception leaving the test from here would skip the two calls that restore standard
    // input, so it is turned into a recorded failure.
    try {
        piped = mvsim::load(mvsim::Source::standard_input("(piped)"));
    } catch (const mvsim::LoadError &e) {
        ADD_FAILURE() << e.message();
    }
    ::dup2(saved, STDIN_FILENO);
    ::close(saved);
    // Comes only after the restoring, since a failed assertion leaves the function at once.
    ASSERT_TRUE(piped.has_value());
    EXPECT_EQ(piped->prom.name, "on disk");
    EXPECT_EQ(piped->source, "(piped)");
    // Standard input is no file that can be named, even though a file was put behind it here.
    EXPECT_TRUE(piped->input_files.empty());
}

// The root goes where TMPDIR says; without it, to the memory file system.
TEST(MachineFile, PlatformRootFolder)
{
    const mvsim::Machine m = parse(R"({"prom": {}})", ".");
    TempDir t;
    {
        // In a block of its own, so that the variable has its old value again before the second
        // half of the test.
        ScopedEnv tmpdir("TMPDIR", t.path.c_str());
        mvsim::PlatformRoot root(m);
        EXPECT_EQ(fs::path(root.path()).parent_path(), t.path);
    }
    // The memory folder is expected only when it really is a tmpfs and can be written and entered.
    // Otherwise the system's temporary folder is the one to use, and the test accepts either
    // according to the machine it runs on.
    struct statfs sf {};
    const bool memory = ::statfs("/dev/shm", &sf) == 0 && sf.f_type == TMPFS_MAGIC &&
                        ::access("/dev/shm", W_OK | X_OK) == 0;
    // Null removes the variable until the test ends, whatever the environment had set.
    ScopedEnv tmpdir("TMPDIR", nullptr);
    mvsim::PlatformRoot root(m);
    const std::string &made = root.path();
    // With TMPDIR removed, temp_directory_path also gives its fallback here, so both sides look at
    // the same environment.
    EXPECT_EQ(fs::path(made).parent_path(),
              memory ? fs::path("/dev/shm") : fs::temp_directory_path());
    EXPECT_EQ(fs::path(made).filename().string().rfind("cfgreader-", 0), 0u) << made;
    // The description lists no devices, yet the folder for them is there.
    EXPECT_TRUE(fs::is_directory(made + "/devices"));
}

TEST(MachineFile, UnreadableFile)
{
    TempDir t;
    // The second path is the temporary folder itself. The messages leave out the path, since
    // what() does not name the file.
    struct {
        std::string path;
        const char *message;
    } cases[] = {
        {(t.path / "missing.json").string(), "cannot read: No such file or directory"},
        {t.path.string(), "cannot read: Is a directory"},
    };
    for (const auto &c : cases) {
        try {
            mvsim::load_machine_file(c.path);
            ADD_FAILURE() << c.path;
        } catch (const mvsim::LoadError &e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

// A FIFO would make the open wait for a writer: refused at once, both as the
// description and as a file it names.
TEST(MachineFile, OnlyRegularFilesAreRead)
{
    TempDir t;
    const fs::path fifo = t.path / "fifo";
    // Nothing ever opens this FIFO for writing, so an ordinary open for reading would never
    // return.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    spit(t.path / "m.json", R"({"prom": {}, "path_to_inst": {"file": "fifo"}})");
    alarm(20);  // a hang ends the test program instead of the suite
    try {
        mvsim::load_machine_file(fifo.string());
        ADD_FAILURE() << "read a FIFO";
    } catch (const mvsim::LoadError &e) {
        EXPECT_STREQ(e.what(), "cannot read: not a regular file");
    }
    // The same FIFO reached through a reference. The message then names the key and the file as
    // written in the description.
    try {
        mvsim::load_machine_file((t.path / "m.json").string());
        ADD_FAILURE() << "read a FIFO";
    } catch (const mvsim::LoadError &e) {
        EXPECT_STREQ(e.what(), R"(path_to_inst.file: cannot read "fifo": not a regular file)");
    }
    // A device opens without waiting but never comes to an end, so reading it whole would not
    // finish.
    try {
        mvsim::load_machine_file("/dev/zero");
        ADD_FAILURE() << "read a device";
    } catch (const mvsim::LoadError &e) {
        EXPECT_STREQ(e.what(), "cannot read: not a regular file");
    }
    // Cancels the alarm, which would otherwise end the program during some later test.
    alarm(0);
}

// The current machine is shared by the whole process, so these tests clear it on both sides to be
// independent of their order.
class CurrentMachine : public ::testing::Test {
  protected:
    void SetUp() override { mvsim::clear_current(); }
    // Removes the variable too, or the next test to ask for a current machine would look for a
    // file in a folder that is gone.
    void TearDown() override
    {
        mvsim::clear_current();
        unsetenv("MORVANTIS_MACHINE");
    }
    TempDir dir;
};

TEST_F(CurrentMachine, LoadsTheFileNamedInTheEnvironment)
{
    const std::string file = (dir.path / "good.json").string();
    spit(file, R"({"prom": {"name": "from-env"}})");
    setenv("MORVANTIS_MACHINE", file.c_str(), 1);
    // Setting the variable loads nothing. The file is read by the first call of current() below.
    EXPECT_FALSE(mvsim::has_current());
    EXPECT_EQ(mvsim::current().prom.name, "from-env");
    EXPECT_EQ(mvsim::current().source, file);
    EXPECT_TRUE(mvsim::has_current());

    // Once loaded it stays, until cleared.
    unsetenv("MORVANTIS_MACHINE");
    // The variable is gone, so the name can come only from the machine that was kept.
    EXPECT_EQ(mvsim::current().prom.name, "from-env");
    mvsim::clear_current();
    // With nothing kept and no variable set, the built-in description is used.
    EXPECT_EQ(mvsim::current().source, "(default)");

    // Replaces the machine that the line above has just loaded, without a clear in between.
    mvsim::set_current(parse(R"({"prom": {"name": "set"}})"));
    EXPECT_EQ(mvsim::current().prom.name, "set");
}

TEST_F(CurrentMachine, BadFileKeepsFailing)
{
    const std::string file = (dir.path / "bad.json").string();
    spit(file, R"({"prom": {"nmae": "x"}})");
    setenv("MORVANTIS_MACHINE", file.c_str(), 1);
    // The second round shows that a failure is not forgotten: the call must throw again and not
    // fall back to the built-in description.
    for (int i = 0; i < 2; ++i) {
        try {
            mvsim::current();
            ADD_FAILURE() << "loaded a bad description";
        } catch (const mvsim::LoadError &e) {
            EXPECT_STREQ(e.what(), R"(prom: unknown key "nmae")");
        }
        // A failed load does not count as having a machine.
        EXPECT_FALSE(mvsim::has_current());
    }
    // A machine set afterwards replaces the failure.
    mvsim::set_current(parse(R"({"prom": {}})"));
    // The variable still names the bad file, so this passes only if the machine set by hand takes
    // precedence.
    EXPECT_NO_THROW(mvsim::current());
}

}  // namespace
