// SPDX-License-Identifier: MIT
// Firmware trees as device-tree blobs: the tree a blob gives back is the one
// written (through libfdt's writer and through dtc from the source text), the
// names the blob form gives, the source text, and the message for each kind
// of broken blob.
#include <gtest/gtest.h>

extern "C" {
#include <libfdt.h>
}

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

#include "machine.h"
#include "machine_dtb.h"
#include "modes/dts.h"
#include "mvtest.h"

namespace fs = std::filesystem;
using mvsim::Bytes;
using mvsim::PromNode;

namespace {

// Values as 32-bit big-endian cells, the byte order of device-tree data: 0x1c0 becomes 00 00 01
// c0.
Bytes cells(std::initializer_list<uint32_t> v)
{
    Bytes out;
    for (uint32_t c : v)
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<unsigned char>(c >> shift));
    return out;
}

// Adds the NUL that ends a firmware text, so text("") is one zero byte and not an empty value.
Bytes text(const std::string &s)
{
    Bytes out(s.begin(), s.end());
    out.push_back(0);
    return out;
}

// Bytes exactly as listed, without a NUL. The list is of int so that letters and values such as
// 0xff can stand side by side in braces without a narrowing error.
Bytes raw(std::initializer_list<int> b)
{
    Bytes out;
    for (int x : b)
        out.push_back(static_cast<unsigned char>(x));
    return out;
}

// Sets the name even when it is "": a present but empty name differs from a PromNode whose name
// was left unset, and the blob has to keep the two apart.
PromNode named(const std::string &name, std::vector<mvsim::Prop> props = {},
               std::vector<PromNode> children = {})
{
    PromNode n;
    n.name = name;
    n.props = std::move(props);
    n.children = std::move(children);
    return n;
}

// The firmware tree of a machine file from the source folder; "420" reads
// machines/tavo-kell-420.json. A file that does not load ends the test with the loader's
// exception.
PromNode shipped(const std::string &model)
{
    return mvsim::load_machine_file(std::string(MV_SOURCE_DIR) + "/machines/tavo-kell-" + model +
                                    ".json")
        .prom;
}

// Names the node-name form cannot hold, nodes without "name", property
// names that the project carries under its prefix, and values of every form.
PromNode odd_tree()
{
    // Has a property called "name" while its own name stays unset. The first two cells of reg
    // still give it the unit address 1,2.
    PromNode nameless;
    nameless.props = {{"name", text("not a name")}, {"reg", cells({1, 2, 3})}};
    // The length 3 is needed: built from the bare literal, the string would end at the NUL and the
    // case would test plain "x".
    PromNode embedded_nul = named(std::string("x\0y", 3));
    embedded_nul.devprops = {{"model", std::string("a\0b", 3)}};
    // Sits two levels down on purpose. Directly below the root, a node named slot(4) is refused by
    // the reader.
    PromNode deep = named("slot(4)", {}, {named("a@b"), named(""), std::move(embedded_nul)});
    // Values and names chosen to collide with the form: phandle values that device trees reserve,
    // a firmware property that looks like the project's own "mv,name", names that the source
    // syntax would read as something else, and byte runs on the border between text, cells and
    // plain bytes.
    PromNode odd_props = named("QXAR,odd",
                               {{"phandle", cells({0})},
                                {"linux,phandle", cells({0xffffffff})},
                                {"mv,name", text("firmware's own")},
                                {"", raw({1})},
                                {"a b", text("spaced")},
                                {"#address-cells", cells({2})},
                                {"#include", text("x")},
                                {"0x10", raw({})},
                                {"quoted", text("a\"b\\c")},
                                {"pieces", raw({'a', 0, 'b', 0})},
                                {"empty-piece", raw({'a', 0, 0, 'b', 0})},
                                {"three", raw({1, 2, 3})},
                                // Printable, but without the NUL that ends a text: a cell.
                                {"four-letters", raw({'a', 'b', 'c', 'd'})},
                                {"high", raw({0xff, 0})},
                                {"cells", cells({0xdeadbeef, 0})}},
                               {std::move(deep)});
    // Devprops are kept apart from the firmware properties, so an empty name and one with a blank
    // must survive in that list as well.
    odd_props.devprops = {{"unit#", "0"}, {"odd name", "x"}, {"", "empty"}};
    PromNode root;  // a root without "name"
    root.children = {std::move(nameless), std::move(odd_props)};
    return root;
}

// Siblings whose names or unit addresses meet.
PromNode same_names()
{
    // The names these siblings get in the blob are spelt out in
    // UnitAddressesMakeSiblingNamesUnique; the two change together.
    return named("root", {},
                 {named("zs", {{"reg", cells({0xf8, 0x902000, 0, 8})}}),
                  named("zs", {{"reg", cells({0xf8, 0x902000, 0, 8})}}),
                  named("zs", {{"reg", cells({0xf8, 0x904000, 0, 8})}}), named("ac"), named("ac"),
                  named("cpu", {{"portid", cells({0x25})}}), named("foo"),
                  named("foo", {{"reg", cells({0})}}), named("a b"), named("a_b"), named("options"),
                  named("short-reg", {{"reg", raw({1, 2})}})});
}

// More different property names than libfdt's writer looks up, each on two
// nodes.
PromNode many_names()
{
    PromNode a = named("a"), b = named("b");
    // Each name occurs on both nodes with different values, a cell on a and a text on b, so a
    // property tied to the wrong name or node shows up as a difference.
    for (int i = 0; i < 600; ++i) {
        a.props.emplace_back("p" + std::to_string(i), cells({static_cast<uint32_t>(i)}));
        b.props.emplace_back("p" + std::to_string(i), text("x"));
    }
    return named("root", {}, {std::move(a), std::move(b)});
}

struct TreeCase {
    const char *what;
    // A function rather than a tree, so that machine files are read while a test runs and not
    // during static initialisation, where an exception would end the whole program.
    std::function<PromNode()> tree;
};

// The labels become parts of test names, so they are limited to letters, digits and underscores.
const TreeCase tree_cases[] = {
    {"tavo_kell_210", [] { return shipped("210"); }},
    {"tavo_kell_420", [] { return shipped("420"); }},
    {"tavo_kell_425", [] { return shipped("425"); }},
    {"tavo_kell_630", [] { return shipped("630"); }},
    {"odd_names_and_values", odd_tree},
    {"same_names", same_names},
    {"many_names", many_names},
    {"root_alone", [] { return PromNode{}; }},
};

// GoogleTest finds this by argument-dependent lookup; without it a failure would print the bytes
// of the struct.
void PrintTo(const TreeCase &c, std::ostream *os)
{
    *os << c.what;
}

std::string tree_case_name(const ::testing::TestParamInfo<TreeCase> &info)
{
    return info.param.what;
}

PromNode read(const Bytes &blob)
{
    return mvsim::dtb::read_blob(blob.data(), blob.size());
}

// The scratch member stands first because members are initialised in order and dir refers to its
// path.
struct Tmp {
    mvtest::TempDir scratch{"test-dtb"};
    const fs::path &dir = scratch.path;
};

// Binary mode keeps blob bytes unchanged, and the stream closes on return, so the file is complete
// before dtc or the loader opens it.
void write_file(const fs::path &p, const std::string &data)
{
    std::ofstream out(p, std::ios::binary);
    out << data;
}

// A file that cannot be opened gives an empty string, not an error.
std::string slurp(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class TreeRoundTrip : public ::testing::TestWithParam<TreeCase> {};

// Writes and reads with the project's own code, and has libfdt judge the blob in between.
TEST_P(TreeRoundTrip, BlobGivesBackTheTree)
{
    const PromNode tree = GetParam().tree();
    const Bytes blob = mvsim::dtb::write_blob(tree);
    // An independent check: a mistake shared by the project's writer and reader would still give
    // the same tree back.
    EXPECT_EQ(fdt_check_full(blob.data(), blob.size()), 0);
    // Written as a truth check, so a mismatch does not dump two whole trees into the log.
    EXPECT_TRUE(read(blob) == tree);
}

// The source text compiles with dtc (warnings allowed) into a blob that
// gives back the same tree.
TEST_P(TreeRoundTrip, SourceThroughDtcGivesBackTheTree)
{
    const PromNode tree = GetParam().tree();
    Tmp tmp;
    write_file(tmp.dir / "t.dts", cfgreader::firmware_source(tree));
    // The quotes keep folder names with blanks in one piece. Warnings go to a file, which keeps
    // them out of the test output but at hand for the assertion below.
    const std::string cmd = "dtc -I dts -O dtb -o '" + (tmp.dir / "t.dtb").string() + "' '" +
                            (tmp.dir / "t.dts").string() + "' 2>'" +
                            (tmp.dir / "warnings").string() + "'";
    // Zero means that dtc was found, ran and accepted the source; otherwise its own messages are
    // shown.
    ASSERT_EQ(std::system(cmd.c_str()), 0) << slurp(tmp.dir / "warnings");
    const std::string blob = slurp(tmp.dir / "t.dtb");
    EXPECT_TRUE(mvsim::dtb::read_blob(reinterpret_cast<const unsigned char *>(blob.data()),
                                      blob.size()) == tree);
}

INSTANTIATE_TEST_SUITE_P(Trees, TreeRoundTrip, ::testing::ValuesIn(tree_cases), tree_case_name);

// What the blob form is made of, as a list of lines.
class Record : public mvsim::dtb::Emitter {
  public:
    // One line for each call: "{" and the node name, property name "/" value length, and "}" at
    // the end of a node. Values are left out, so a reg of three cells reads "reg/12".
    std::vector<std::string> lines;
    void begin_node(const std::string &name) override { lines.push_back("{" + name); }
    void property(const std::string &name, const unsigned char *, std::size_t n) override
    {
        lines.push_back(name + "/" + std::to_string(n));
    }
    void end_node() override { lines.push_back("}"); }
};

// Runs the emitter without building a blob, so the names can be compared as they were chosen.
std::vector<std::string> record(const PromNode &tree)
{
    Record r;
    mvsim::dtb::emit(tree, r);
    return r.lines;
}

// Siblings with the same reg share an address and the later one gets "_2". Those without an
// address are numbered when their names meet: ac@0, ac@1. The foo numbered 0 then meets the foo
// whose reg is 0, which becomes foo@0_2. A name that is alone stays bare, as does short-reg, whose
// two bytes do not fill a cell.
TEST(BlobForm, UnitAddressesMakeSiblingNamesUnique)
{
    std::vector<std::string> nodes;
    // Keeps the lines that open a node, without the brace; the root comes first as "".
    for (const std::string &l : record(same_names()))
        if (l[0] == '{')
            nodes.push_back(l.substr(1));
    EXPECT_EQ(nodes, (std::vector<std::string>{"", "zs@f8,902000", "zs@f8,902000_2", "zs@f8,904000",
                                               "ac@0", "ac@1", "cpu@25", "foo@0", "foo@0_2",
                                               "a_b@0", "a_b@1", "options", "short-reg"}));
}

TEST(BlobForm, NamesTheFormCannotHoldGoUnderThePrefix)
{
    PromNode t = odd_tree();
    // The other child would add its long list of properties to the expected lines.
    t.children.resize(1);  // the nameless node
    t.name = "QXAR,root";
    // The root's real name moves into mv,name with length 10, nine letters and the NUL. The
    // child's property "name" goes under hex, 6e616d65 being its letters, because the plain word
    // would read as the node's name.
    EXPECT_EQ(record(t),
              (std::vector<std::string>{"{", "mv,name/10", "{mv,node@1,2", "mv,no-name/0",
                                        "mv,hex,6e616d65/11", "reg/12", "}", "}"}));
    // "x y" cannot be a property name in the blob, and "mv,dev,x" could be taken for a devprop, so
    // both are written as hex: 78 20 79 gives mv,hex,782079.
    PromNode u = named("a b", {{"x y", raw({1})}, {"mv,dev,x", raw({})}});
    u.devprops = {{"model", "m"}, {"a b", "t"}};
    PromNode root;
    root.children = {u};
    // The root has no name and gets no line saying so, unlike a nameless node further down, which
    // gets mv,no-name.
    EXPECT_EQ(record(root), (std::vector<std::string>{"{", "{a_b", "mv,name/4", "mv,hex,782079/1",
                                                      "mv,hex,6d762c6465762c78/0", "mv,dev,model/2",
                                                      "mv,dev-hex,612062/2", "}", "}"}));
}

// Fixes the exact layout of the source text. Values ending in a NUL print as quoted texts, whole
// cells as <...>, other lengths as [..] and an empty value as the bare name. The four letters abcd
// lack the NUL and so print as the cell 0x61626364.
TEST(BlobForm, SourceText)
{
    PromNode root =
        named("QXAR,Tavo-Kell-420",
              {{"banner-name", text("Tavo Kell 420")},
               {"compatible", raw({'a', 0, 'b', '"', 0})},
               {"reg", cells({0x1c0, 0})},
               {"three", raw({1, 0x2a, 0xff})},
               {"four", raw({'a', 'b', 'c', 'd'})},
               {"flag", {}}},
              {named("options"), named("pci", {{"reg", cells({0x3400, 0x600000, 0})}})});
    // The text holds one backslash, which the source form has to double.
    root.children[0].devprops = {{"model", "FW \\1"}};
    EXPECT_EQ(cfgreader::firmware_source(root), R"(/dts-v1/;

/ {
	mv,name = "QXAR,Tavo-Kell-420";
	banner-name = "Tavo Kell 420";
	compatible = "a", "b\"";
	reg = <0x1c0 0x0>;
	three = [01 2a ff];
	four = <0x61626364>;
	flag;

	options {
		mv,dev,model = "FW \\1";
	};

	pci@3400,600000 {
		reg = <0x3400 0x600000 0x0>;
	};
};
)");
}

// A blob made with libfdt's writer: the root, what body adds to it, the end.
Bytes build(const std::function<void(void *)> &body)
{
    // libfdt writes into this fixed buffer in sequence and refuses calls out of order:
    // reservations are finished first, then the nodes, then the blob. Each step is checked, so a
    // body that does not fit in 4096 bytes fails the test.
    Bytes b(4096);
    void *fdt = b.data();
    EXPECT_EQ(fdt_create(fdt, static_cast<int>(b.size())), 0);
    EXPECT_EQ(fdt_finish_reservemap(fdt), 0);
    EXPECT_EQ(fdt_begin_node(fdt, ""), 0);
    body(fdt);
    EXPECT_EQ(fdt_end_node(fdt), 0);
    EXPECT_EQ(fdt_finish(fdt), 0);
    // Cuts off the unused end, so that the size of the vector equals the size stated in the
    // header.
    b.resize(fdt_totalsize(fdt));
    return b;
}

// The body runs between the begin and end tags, so whatever it writes belongs to this node.
void node(void *fdt, const char *name, const std::function<void(void *)> &body = {})
{
    EXPECT_EQ(fdt_begin_node(fdt, name), 0);
    // A leaf passes no body, and calling an empty std::function would throw.
    if (body)
        body(fdt);
    EXPECT_EQ(fdt_end_node(fdt), 0);
}

// The length comes from the string, so callers write the closing NUL themselves; leaving it out is
// how the "not a text" cases are made.
void prop(void *fdt, const char *name, const std::string &value)
{
    EXPECT_EQ(fdt_property(fdt, name, value.data(), static_cast<int>(value.size())), 0);
}

// The base for the byte-patching helpers below, which rely on the root having a property and on
// its coming first.
Bytes small_blob()
{
    return build([](void *f) { prop(f, "a", std::string("x\0", 2)); });
}

// The structure block starts with the root's begin tag and its empty name
// (8 bytes); its first property's length follows the property tag.
Bytes property_past_the_block()
{
    Bytes b = small_blob();
    const uint32_t at = fdt_off_dt_struct(b.data()) + 8 + 4;
    // The top byte of the big-endian length: the stated 2 becomes 0x7f000002, far past the end of
    // the block.
    b[at] = 0x7f;
    return b;
}

// The first property's length set to len.
Bytes property_length(uint32_t len)
{
    // Here the whole length is replaced, so values with the top bit set can be tried: 0xfffffff4
    // reads as -12 when taken as signed.
    Bytes b = small_blob();
    const uint32_t at = fdt_off_dt_struct(b.data()) + 8 + 4;
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<uint32_t>(i)] = static_cast<unsigned char>(len >> (24 - 8 * i));
    return b;
}

// The same tree in the header of an older version.
Bytes version(uint32_t v)
{
    Bytes b = small_blob();
    for (int i = 0; i < 4; ++i) {
        // Offsets 20 and 24 of the header hold the version and the last compatible version. Both
        // are set, so that the header does not contradict itself.
        b[20 + i] = static_cast<unsigned char>(v >> (24 - 8 * i));
        b[24 + i] = static_cast<unsigned char>(v >> (24 - 8 * i));
    }
    return b;
}

// The header field at offset at (big-endian) increased by k.
void add_to_field(Bytes &b, std::size_t at, uint32_t k)
{
    // Reads the four bytes into a number and writes them back, so a carry between bytes comes out
    // right.
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v = v << 8 | b[at + static_cast<std::size_t>(i)];
    v += k;
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(v >> (24 - 8 * i));
}

// The small blob with k bytes put in before the structure block (and the
// reservation block as well, with from_reservations): the header's offsets
// follow, so that only the blocks' alignment is wrong.
Bytes shifted(uint32_t k, bool from_reservations)
{
    Bytes b = small_blob();
    constexpr std::size_t totalsize = 4, off_struct = 8, off_strings = 12, off_rsvmap = 16;
    // In this blob the reservation block starts at 48 and the structure block at 64.
    const uint32_t at =
        from_reservations ? fdt_off_mem_rsvmap(b.data()) : fdt_off_dt_struct(b.data());
    b.insert(b.begin() + at, k, 0);
    // These grow in both modes, since the structure and strings blocks lie behind the inserted
    // bytes either way.
    for (std::size_t field : {totalsize, off_struct, off_strings})
        add_to_field(b, field, k);
    // The reservation block moves just when the bytes went in before it. With k = 4 it lands on
    // 52, which is no multiple of 8, while the structure block lands on 68, still a multiple of 4,
    // so a single rule is broken.
    if (from_reservations)
        add_to_field(b, off_rsvmap, k);
    return b;
}

struct BadBlob {
    const char *what;
    // Called inside the test, so the EXPECT checks in build() count for the case that is running.
    std::function<Bytes()> blob;
    // The complete message, compared as a whole; a std::string because the nesting case builds its
    // path with repeat().
    std::string message;
};

// A count of zero or less gives an empty string.
std::string repeat(const std::string &s, int n)
{
    std::string out;
    while (n-- > 0)
        out += s;
    return out;
}

// The first rows damage the bytes of a good blob and mostly expect libfdt's error name. The later
// rows are well-formed for libfdt but break the project's rules on names and values, and their
// messages begin with the path of the node.
const BadBlob bad_blobs[] = {
    {"truncated",
     [] {
         Bytes b = small_blob();
         // Half still contains the complete header, so it is the stated total size that no longer
         // fits the data.
         b.resize(b.size() / 2);
         return b;
     },
     "broken blob: FDT_ERR_TRUNCATED"},
    {"empty", [] { return Bytes{}; }, "broken blob: FDT_ERR_TRUNCATED"},
    {"bad_magic",
     [] {
         Bytes b = small_blob();
         b[0] ^= 0xff;
         return b;
     },
     "broken blob: FDT_ERR_BADMAGIC"},
    {"property_past_the_block", property_past_the_block, "broken blob: FDT_ERR_BADSTRUCTURE"},
    // Lengths that would turn libfdt's walk back onto the same tag, or give
    // a negative length.
    {"property_length_minus_12", [] { return property_length(0xfffffff4); },
     "broken blob: FDT_ERR_BADSTRUCTURE"},
    {"property_length_minus_1", [] { return property_length(0xffffffff); },
     "broken blob: FDT_ERR_BADSTRUCTURE"},
    {"property_length_2_31", [] { return property_length(0x80000000); },
     "broken blob: FDT_ERR_BADSTRUCTURE"},
    // libfdt would hand out its tag and reservation structures at
    // misaligned addresses.
    {"structure_block_at_an_odd_offset", [] { return shifted(1, false); },
     "broken blob: the structure block starts at offset 65, not at a multiple of 4"},
    {"structure_block_two_bytes_off", [] { return shifted(2, false); },
     "broken blob: the structure block starts at offset 66, not at a multiple of 4"},
    {"reservation_block_four_bytes_off", [] { return shifted(4, true); },
     "broken blob: the memory reservation block starts at offset 52, not at a multiple of 8"},
    {"version_3", [] { return version(3); },
     "broken blob: version 3, before 16, names nodes by whole paths and is not read"},
    {"shorter_than_a_header",
     [] {
         Bytes b = small_blob();
         // One byte less than the 40-byte header, so not even its fields may be read.
         b.resize(39);
         return b;
     },
     "broken blob: FDT_ERR_TRUNCATED"},
    {"unknown_own_property", [] { return build([](void *f) { prop(f, "mv,bogus", ""); }); },
     "node /: unknown property \"mv,bogus\""},
    {"name_property",
     [] { return build([](void *f) { node(f, "a", [](void *g) { prop(g, "name", "a"); }); }); },
     "node /a: a \"name\" property: the node name or \"mv,name\" gives it"},
    {"name_not_a_text", [] { return build([](void *f) { prop(f, "mv,name", "x"); }); },
     "node /: \"mv,name\" is not a text with its NUL"},
    {"two_names",
     [] {
         return build([](void *f) {
             prop(f, "mv,name", std::string("x\0", 2));
             prop(f, "mv,no-name", "");
         });
     },
     "node /: \"mv,name\" or \"mv,no-name\" given twice"},
    {"no_name_with_a_value", [] { return build([](void *f) { prop(f, "mv,no-name", "x"); }); },
     "node /: \"mv,no-name\" holds a value"},
    {"bad_hex_name", [] { return build([](void *f) { prop(f, "mv,hex,6g", ""); }); },
     "node /: \"mv,hex,6g\": not hexadecimal digits after \"mv,hex,\""},
    {"odd_hex_name", [] { return build([](void *f) { prop(f, "mv,dev-hex,616", ""); }); },
     "node /: \"mv,dev-hex,616\": not hexadecimal digits after \"mv,dev-hex,\""},
    {"devprop_not_a_text", [] { return build([](void *f) { prop(f, "mv,dev,model", "m"); }); },
     "node /: \"mv,dev,model\": not a text with its NUL"},
    {"property_twice",
     [] {
         // For libfdt these are two different names; they meet once the reader has decoded 726567
         // to "reg".
         return build([](void *f) {
             prop(f, "reg", "");
             prop(f, "mv,hex,726567", "");
         });
     },
     "node /: property \"reg\" given twice"},
    {"devprop_twice",
     [] {
         // The same clash among devprops: 6d6f64656c decodes to "model".
         return build([](void *f) {
             prop(f, "mv,dev,model", std::string("a\0", 2));
             prop(f, "mv,dev-hex,6d6f64656c", std::string("b\0", 2));
         });
     },
     "node /: devprop \"model\" given twice"},
    {"name_twice",
     [] {
         // The node name already gives the name "a", so a decoded property "name" would be a
         // second one. On a node marked mv,no-name the same property is accepted, as odd_tree
         // shows.
         return build(
             [](void *f) { node(f, "a", [](void *g) { prop(g, "mv,hex,6e616d65", ""); }); });
     },
     "node /a: \"mv,hex,6e616d65\" (\"name\") conflicts with the node's \"name\""},
    {"slot_below_the_root",
     [] {
         return build([](void *f) {
             // The blob name slot_4_ is harmless in itself; the real name in mv,name, seven
             // letters and the NUL, is what collides.
             node(f, "slot_4_", [](void *g) { prop(g, "mv,name", std::string("slot(4)\0", 8)); });
         });
     },
     "node /slot_4_: \"slot(4)\" collides with the host's own slot nodes"},
    {"too_deep",
     [] {
         return build([](void *f) {
             // The lambda refers to itself through nest, so it has to be a named std::function
             // that outlives the calls.
             std::function<void(void *, int)> nest = [&nest](void *g, int left) {
                 if (left > 0)
                     node(g, "n", [&nest, left](void *h) { nest(h, left - 1); });
             };
             // One level more than DepthOfTheLoaderIsAccepted reads without an error; the two
             // tests hold the limit from both sides.
             nest(f, 65);
         });
     },
     "node " + repeat("/n", 65) + ": nesting deeper than 64 levels"},
    // libfdt's property walk stops at a node's first child: a property after
    // it would be lost.
    {"property_after_a_child",
     [] {
         return build([](void *f) {
             node(f, "a");
             prop(f, "model", std::string("m\0", 2));
         });
     },
     "node /: a property after the node's children"},
    {"property_before_the_root",
     [] {
         // Written out by hand because build() opens the root before its body runs, and here the
         // property has to come before the root.
         Bytes b(4096);
         void *f = b.data();
         EXPECT_EQ(fdt_create(f, static_cast<int>(b.size())), 0);
         EXPECT_EQ(fdt_finish_reservemap(f), 0);
         prop(f, "model", std::string("m\0", 2));
         node(f, "");
         EXPECT_EQ(fdt_finish(f), 0);
         b.resize(fdt_totalsize(f));
         return b;
     },
     "node /: cannot read its properties: FDT_ERR_BADOFFSET"},
    {"node_name_with_a_line_break",
     [] { return build([](void *f) { node(f, "a\nb", [](void *g) { prop(g, "mv,x", ""); }); }); },
     "node /a\\x0ab: unknown property \"mv,x\""},
};

void PrintTo(const BadBlob &b, std::ostream *os)
{
    *os << b.what;
}

std::string bad_blob_name(const ::testing::TestParamInfo<BadBlob> &info)
{
    return info.param.what;
}

// Runs each row of bad_blobs as a test of its own.
class BadBlobs : public ::testing::TestWithParam<BadBlob> {};

TEST_P(BadBlobs, RefusedWithOneLine)
{
    const Bytes blob = GetParam().blob();
    // Just LoadError is caught; any other exception reaches GoogleTest and fails the case.
    try {
        read(blob);
        // Reached when the reader accepted the blob, which is a failure for each row.
        ADD_FAILURE() << "no error";
    } catch (const mvsim::LoadError &e) {
        EXPECT_EQ(std::string(e.what()), GetParam().message);
    }
}

INSTANTIATE_TEST_SUITE_P(Reader, BadBlobs, ::testing::ValuesIn(bad_blobs), bad_blob_name);

// The deepest tree the reader takes: 64 nodes, one inside the other, below the root.
TEST(BlobReader, DepthOfTheLoaderIsAccepted)
{
    Bytes b = build([](void *f) {
        std::function<void(void *, int)> nest = [&nest](void *g, int left) {
            if (left > 0)
                node(g, "n", [&nest, left](void *h) { nest(h, left - 1); });
        };
        nest(f, 64);
    });
    const PromNode *n = nullptr;
    PromNode root = read(b);
    int depth = 0;
    // Follows the first child down and counts the steps, so the root itself is not counted. The
    // pointer goes into root, which must stay alive and unchanged meanwhile.
    for (n = &root; !n->children.empty(); n = &n->children[0])
        ++depth;
    EXPECT_EQ(depth, 64);
}

// A blob from elsewhere: any node name, a unit address, no prefix at all.
TEST(BlobReader, NodeNamesGiveNames)
{
    Bytes b = build([](void *f) {
        prop(f, "banner-name", std::string("Tavo Kell 210\0", 14));
        // The unit address 1c0,0 disagrees with the zero reg on purpose, to show that the address
        // is dropped and not turned into a value.
        node(f, "cpu@1c0,0", [](void *g) { prop(g, "reg", std::string(8, '\0')); });
    });
    PromNode root = read(b);
    // Without mv,name the root stays nameless, while a child takes its blob name up to the "@".
    EXPECT_FALSE(root.name.has_value());
    ASSERT_EQ(root.children.size(), 1u);
    EXPECT_EQ(root.children[0].name, "cpu");
    EXPECT_EQ(root.children[0].props, (std::vector<mvsim::Prop>{{"reg", Bytes(8, 0)}}));
}

class DescriptionWithBlob : public ::testing::Test {
  protected:
    // A fresh folder for each test, passed to parse_machine as the place where relative file names
    // start.
    Tmp tmp;
    // Returns the loader's message, or a marker that equals none of the expected texts, so an
    // accepted description fails the comparison.
    std::string error(const std::string &json)
    {
        try {
            mvsim::parse_machine(json, "test.json", tmp.dir.string());
        } catch (const mvsim::LoadError &e) {
            return e.what();
        }
        return "<no error>";
    }
};

TEST_F(DescriptionWithBlob, TakesTheFirmwareTreeFromTheBlob)
{
    const PromNode tree = shipped("420");
    const Bytes blob = mvsim::dtb::write_blob(tree);
    // Has to exist before the blob is written, since opening a file for writing creates no
    // folders.
    fs::create_directory(tmp.dir / "fw");
    write_file(tmp.dir / "fw" / "420.dtb", std::string(blob.begin(), blob.end()));
    write_file(tmp.dir / "pti", "");
    mvsim::Machine m =
        mvsim::parse_machine(R"({"path_to_inst": {"file": "pti"}, "prom": {"dtb": "fw/420.dtb"}})",
                             "test.json", tmp.dir.string());
    EXPECT_TRUE(m.prom == tree);
    // Both files the description names are reported with their full paths, path_to_inst first.
    EXPECT_EQ(m.input_files, (std::vector<std::string>{(tmp.dir / "pti").string(),
                                                       (tmp.dir / "fw" / "420.dtb").string()}));
}

TEST_F(DescriptionWithBlob, RefusesWhatItCannotUse)
{
    // At 44 bytes it is longer than the 40-byte header, so the check gets as far as the magic
    // number and does not stop at the size.
    write_file(tmp.dir / "bad.dtb", "not a blob, but long enough to have a header");
    EXPECT_EQ(error(R"({"prom": {"dtb": "bad.dtb"}})"),
              "prom.dtb: \"bad.dtb\": broken blob: FDT_ERR_BADMAGIC");
    EXPECT_EQ(error(R"({"prom": {"dtb": "none.dtb"}})"),
              "prom.dtb: cannot read \"none.dtb\": No such file or directory");
    // Beside "dtb" the usual node keys are unknown, so a description cannot mix a blob with a tree
    // written in JSON.
    EXPECT_EQ(error(R"({"prom": {"dtb": "bad.dtb", "name": "x"}})"), "prom: unknown key \"name\"");
    EXPECT_EQ(error(R"({"prom": {"dtb": 1}})"), "prom.dtb: expected text, got integer");
    // Larger than the loader reads: refused before it is read (a sparse file).
    {
        // The inner block closes the empty file before it is resized.
        std::ofstream big(tmp.dir / "big.dtb");
    }
    // One byte over the limit, the smallest size that must be refused.
    fs::resize_file(tmp.dir / "big.dtb", mvsim::dtb::max_blob_size() + 1);
    EXPECT_EQ(error(R"({"prom": {"dtb": "big.dtb"}})"),
              "prom.dtb: cannot read \"big.dtb\": larger than 64 MiB");
}

}  // namespace
