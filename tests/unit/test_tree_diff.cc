// SPDX-License-Identifier: MIT
// The changes between two finished trees, on trees of the tests' own: the
// records, their text and JSON forms, and a saved printout read back.
#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "mvtest.h"
#include "output.h"
#include "saved_tree.h"
#include "tree_diff.h"

namespace {

using cfgreader::OwnedTree;
using mvtest::add_node;

class TreeDiff : public mvtest::HostTest {
  protected:
    // A small board: a controller with a bank-status address and two DIMMs,
    // three LEDs, and two same-named nodes without units.
    static OwnedTree board_tree()
    {
        OwnedTree root(cfghost::new_devtree_root("system"));
        devtree_addprop(root.get(), "total_memory", "1024 MB");
        devtree_node *board = add_node(add_node(root.get(), "slot(2)"), "board(2)",
                                       {{"type", "CPU_Board"}, {"condition", "OK"}});
        devtree_node *mc =
            add_node(board, "memory-controller", {{"reg", "8,0"}, {"bank-status", "4a00"}});
        add_node(mc, "dimm(0)", {{"dimm-size", "512 MB"}});
        add_node(mc, "dimm(1)", {{"dimm-size", "512 MB"}});
        for (const char *led : {"led(3)", "led(2)", "led(1)"})
            add_node(board, led, {{"state", "off"}});
        // Neither node has a reg or an instance, so only an order number tells their paths apart:
        // /system/ac and /system/ac#2.
        add_node(root.get(), "ac");
        add_node(root.get(), "ac");
        return root;
    }

    static devtree_node *at(devtree_node *n, std::initializer_list<const char *> names)
    {
        for (const char *name : names)
            n = mvtest::child_named(n, name);
        return n;
    }

    // The printouts of a list, captured through a sink on a scratch stream.
    template <typename F> static std::string printed(F print)
    {
        std::FILE *f = std::tmpfile();
        {
            cfgreader::Sink sink(f);
            print(sink);
            sink.flush();
        }
        std::rewind(f);
        std::string out;
        for (int c; (c = std::fgetc(f)) != EOF;)
            out += static_cast<char>(c);
        std::fclose(f);
        return out;
    }
    // depth nested arrays.
    static std::string nested(std::size_t depth)
    {
        return std::string(depth, '[') + std::string(depth, ']');
    }
    // A chain of nodes below the root, the deepest with no children.
    static std::string chain(std::size_t nodes)
    {
        std::string text;
        for (std::size_t i = 0; i < nodes; ++i)
            text += R"({"name": "n", "label": null, "props": {}, "children": [)";
        for (std::size_t i = 0; i < nodes; ++i)
            text += "]}";
        return text;
    }
    static std::string text_of(const std::vector<cfgreader::Change> &changes)
    {
        return printed([&](cfgreader::Sink &s) { cfgreader::print_diff_text(s, changes); });
    }
};

TEST_F(TreeDiff, EqualTreesHaveNoChange)
{
    OwnedTree a = board_tree(), b = board_tree();
    EXPECT_TRUE(cfgreader::diff_trees(a.get(), b.get()).empty());
    EXPECT_TRUE(cfgreader::diff_trees(nullptr, nullptr).empty());
}

TEST_F(TreeDiff, PropertiesLabelsAndSubtreesInTheLaterTreesOrder)
{
    OwnedTree a = board_tree(), b = board_tree();
    devtree_node *board = at(b.get(), {"slot(2)", "board(2)"});
    // A changed and an added property, one removed (the printouts show the
    // last value of a name given twice).
    devtree_addprop(board, "condition", "FAILED");
    devtree_addprop(board, "hot-plugged", "yes");
    devtree_delprop(board, devtree_getprop(board, "type"));
    // The address of the bank-status texts moved: no change.
    devtree_node *mc = at(b.get(), {"slot(2)", "board(2)", "memory-controller"});
    ASSERT_NE(mc, nullptr);
    devtree_addprop(mc, "bank-status", "4b00");
    // A second name given, one DIMM gone, the LEDs' states changed.
    mc->dt_label = cfstrdup("memory-controller@8,0");
    cfghost::free_devtree(mvtest::child_named(mc, "dimm(0)"));
    devtree_addprop(mvtest::child_named(board, "led(2)"), "state", "on");
    // A third "ac" renames neither of the first two.
    add_node(b.get(), "ac");

    std::vector<cfgreader::Change> changes = cfgreader::diff_trees(a.get(), b.get());
    // The removed type comes first because it stood before condition in the earlier tree, and
    // hot-plugged last because it was appended. Paths below the controller end in @8,0 from its
    // reg, and led(3) and led(1), which are unchanged, give no line.
    EXPECT_EQ(text_of(changes), "- /system/slot(2)/board(2): type=\"CPU_Board\"\n"
                                "~ /system/slot(2)/board(2): condition=\"OK\" -> \"FAILED\"\n"
                                "+ /system/slot(2)/board(2): hot-plugged=\"yes\"\n"
                                "~ /system/slot(2)/board(2)/memory-controller@8,0: label (none) -> "
                                "\"memory-controller@8,0\"\n"
                                "- /system/slot(2)/board(2)/memory-controller@8,0/dimm(0)\n"
                                "~ /system/slot(2)/board(2)/led(2): state=\"off\" -> \"on\"\n"
                                "+ /system/ac#3\n");
    ASSERT_EQ(changes.size(), 7u);
    // Index 4 is the lost DIMM. A whole node went, not a property, so the record has no key, and
    // its node pointer leads into the earlier tree, the only one that still has it.
    EXPECT_EQ(changes[4].op, cfgreader::Change::Op::remove);
    EXPECT_FALSE(changes[4].key);
    EXPECT_EQ(changes[4].node,
              at(a.get(), {"slot(2)", "board(2)", "memory-controller", "dimm(0)"}));
}

TEST_F(TreeDiff, ARemovedNodeStandsWhereItStoodInTheEarlierTree)
{
    OwnedTree a(cfghost::new_devtree_root("system")), b(cfghost::new_devtree_root("system"));
    for (const char *n : {"p", "q", "r", "s"})
        add_node(a.get(), n);
    // Between p and r the earlier tree has q and the later one x. The added x is listed first and
    // the removed q after it, still ahead of anything about s.
    for (const char *n : {"p", "x", "r", "s", "y"})
        add_node(b.get(), n);
    // A bank-status that comes or goes is a change: only its value is not data.
    devtree_addprop(mvtest::child_named(b.get(), "s"), "bank-status", "4a00");
    EXPECT_EQ(text_of(cfgreader::diff_trees(a.get(), b.get())),
              "+ /system/x\n- /system/q\n+ /system/s: bank-status=\"4a00\"\n+ /system/y\n");
    // With no tree on one side the root is a single removal or addition, and its children get no
    // lines of their own.
    EXPECT_EQ(text_of(cfgreader::diff_trees(a.get(), nullptr)), "- /system\n");
    EXPECT_EQ(text_of(cfgreader::diff_trees(nullptr, b.get())), "+ /system\n");
}

// Children that come where there were none and go where none stay, and two
// roots that are not the same node.
TEST_F(TreeDiff, FirstAndLastChildrenAndRootsOfOtherNames)
{
    struct Case {
        const char *name;
        const char *root_a, *root_b;
        std::vector<std::string> nodes_a, nodes_b;  // below the root: "x" or "x/y"
        const char *changes;
    };
    for (const Case &c : {
             Case{"a leaf gains its first child",
                  "system",
                  "system",
                  {"x"},
                  {"x", "x/y"},
                  "+ /system/x/y\n"},
             Case{"a node loses its last child",
                  "system",
                  "system",
                  {"x", "x/y"},
                  {"x"},
                  "- /system/x/y\n"},
             Case{"a childless root gains one", "system", "system", {}, {"x"}, "+ /system/x\n"},
             Case{"roots of other names", "system", "other", {"x"}, {"x"}, "- /system\n+ /other\n"},
         }) {
        auto tree = [](const char *root, const std::vector<std::string> &nodes) {
            OwnedTree t(cfghost::new_devtree_root(root));
            for (const std::string &n : nodes) {
                const std::size_t slash = n.find('/');
                if (slash == std::string::npos)
                    add_node(t.get(), n.c_str());
                else
                    add_node(mvtest::child_named(t.get(), n.substr(0, slash)),
                             n.substr(slash + 1).c_str());
            }
            return t;
        };
        OwnedTree a = tree(c.root_a, c.nodes_a), b = tree(c.root_b, c.nodes_b);
        const std::vector<cfgreader::Change> changes = cfgreader::diff_trees(a.get(), b.get());
        EXPECT_EQ(text_of(changes), c.changes) << c.name;
    }
}

TEST_F(TreeDiff, TextEscapesPathsAndValuesAsThePrintoutDoes)
{
    OwnedTree a(cfghost::new_devtree_root("system")), b(cfghost::new_devtree_root("system"));
    add_node(a.get(), "a/b", {{"k\"", "v\n"}});
    add_node(b.get(), "a/b", {{"k\"", "w\x01"}});
    // The name passes two escapes: the path writes a/b as a\/b, then the text form doubles that
    // backslash and gives a\\/b. The quote in the key gets a backslash, and the newline and the
    // byte 1 become \x0a and \x01.
    EXPECT_EQ(text_of(cfgreader::diff_trees(a.get(), b.get())),
              "~ /system/a\\\\/b: k\\\"=\"v\\x0a\" -> \"w\\x01\"\n");
}

TEST_F(TreeDiff, JsonFormCarriesKeysValuesAndSubtrees)
{
    OwnedTree a = board_tree(), b = board_tree();
    devtree_addprop(b.get(), "total_memory", "2048 MB");
    cfghost::free_devtree(mvtest::child_named(b.get(), "slot(2)"));
    // The slot is gone from the later tree, so its label makes no change of its own; it shows up
    // only inside the removed node's JSON.
    at(a.get(), {"slot(2)"})->dt_label = cfstrdup("SB2");
    std::vector<cfgreader::Change> changes = cfgreader::diff_trees(a.get(), b.get());
    std::string line = printed(
        [&](cfgreader::Sink &s) { cfgreader::print_diff_json(s, "a.json", "b.json", changes); });
    ASSERT_EQ(line.find('\n'), line.size() - 1) << "one line";
    // ordered_json keeps the keys in the order they were printed, so the dump below can be
    // compared with literal text.
    auto doc = nlohmann::ordered_json::parse(line);
    EXPECT_EQ(doc["version"], 1);
    EXPECT_EQ(doc["from"], "a.json");
    EXPECT_EQ(doc["to"], "b.json");
    ASSERT_EQ(doc["changes"].size(), 2u);
    const auto &c0 = doc["changes"][0];
    EXPECT_EQ(c0.dump(), R"({"op":"change","path":"/system","key":"total_memory",)"
                         R"("old":"1024 MB","new":"2048 MB"})");
    const auto &c1 = doc["changes"][1];
    EXPECT_EQ(c1["op"], "remove");
    EXPECT_EQ(c1["path"], "/system/slot(2)");
    EXPECT_TRUE(c1["key"].is_null() && c1["old"].is_null() && c1["new"].is_null());
    EXPECT_EQ(c1["node"]["name"], "slot(2)");
    EXPECT_EQ(c1["node"]["label"], "SB2");
    EXPECT_EQ(c1["node"]["children"][0]["props"]["condition"], "OK");
}

// A tree printed as --json and read back is the tree it was printed from.
TEST_F(TreeDiff, ASavedPrintoutReadsBackIntoTheSameTree)
{
    OwnedTree a = board_tree();
    at(a.get(), {"slot(2)", "board(2)", "memory-controller"})->dt_label = cfstrdup("mc");
    cfgreader::Result r{"Tavo-Kell-420", "Tavo Kell 420", "150 MHz", nullptr, a.get()};
    std::string doc = printed([&](cfgreader::Sink &s) { cfgreader::print_json(s, r); });
    ASSERT_TRUE(cfgreader::is_saved_output(doc));
    OwnedTree back = cfgreader::read_saved_tree(doc);
    EXPECT_TRUE(cfgreader::diff_trees(a.get(), back.get()).empty());
    // A state of --then is a saved printout too.
    std::string line = printed([&](cfgreader::Sink &s) {
        cfgreader::print_json_line(s, r, cfgreader::StateKeys{"m.json", true});
    });
    EXPECT_TRUE(cfgreader::is_saved_output(line));
    EXPECT_TRUE(cfgreader::diff_trees(a.get(), cfgreader::read_saved_tree(line).get()).empty());
    // Through a formatter that sorts every object's keys: "tree" before
    // "version", a node's "children" before its "name".
    const std::string sorted = nlohmann::json::parse(doc).dump(2);
    ASSERT_LT(sorted.find("\"tree\""), sorted.find("\"version\""));
    ASSERT_TRUE(cfgreader::is_saved_output(sorted));
    EXPECT_TRUE(cfgreader::diff_trees(a.get(), cfgreader::read_saved_tree(sorted).get()).empty());
}

TEST_F(TreeDiff, WhatIsAndIsNotASavedPrintout)
{
    struct Case {
        std::string text;
        bool saved;
    };
    for (const Case &c :
         {Case{R"({"version": 1, "tree": null})", true},
          // Any key order (a key-sorting formatter puts "tree" first), any
          // other keys, keys written with escapes.
          Case{R"({"tree": {}, "version": 1})", true},
          Case{R"({"banner": null, "boards": [], "tree": {}, "version": 1})", true},
          Case{R"({"version": 1, "prom": {}, "tree": {}})", true},
          Case{R"({"tr\u0065e": null, "vers\u0069on": 1})", true},
          Case{R"({"prom": {"name": "root"}})", false},
          Case{R"({"prom": {"version": 1, "tree": null}})", false},
          Case{R"({"version": 1, "prom": [{"tree": null}]})", false},
          Case{R"([{"version": 1, "tree": {}}])", false}, Case{R"({"version": 1, "tree)", false},
          // Read through at any depth before the second key comes.
          Case{R"({"tree": )" + nested(50000) + R"(, "version": 1})", true}})
        EXPECT_EQ(cfgreader::is_saved_output(c.text), c.saved) << c.text.substr(0, 80);
}

TEST_F(TreeDiff, ABrokenSavedPrintoutNamesTheKeyAtFault)
{
    struct Case {
        const char *text, *message;
    };
    for (const Case &c : {
             Case{R"({"version": 2, "tree": null})", "version: not 1"},
             Case{R"({"version": 1, "tree": {"name": "system", "label": null, "props": {"a": 1},
                   "children": []}})",
                  "tree.props.a: not a text"},
             Case{R"({"version": 1, "tree": {"name": "system", "label": null, "props": {},
                   "children": [{"name": "x", "props": {}, "children": []}]}})",
                  "tree.children[0]: no \"label\""},
             Case{R"({"version": 1, "tree": )", "syntax error while parsing value"},
             Case{R"({"version": 1, "tree": 7e767})", "number overflow parsing '7e767'"},
             // A repeated key would let one value hide another.
             Case{R"({"version": 1, "version": 1, "tree": null})",
                  "the printout: duplicate key \"version\""},
             Case{R"({"tree": null, "version": 1, "tree": null})",
                  "the printout: duplicate key \"tree\""},
             Case{R"({"version": 1, "tree": {"name": "a", "label": null, "name": "b"}})",
                  "tree: duplicate key \"name\""},
             Case{R"({"version": 1, "tree": {"name": "a", "label": null, "props": {"k": "1",
                   "j": "2", "k": "3"}, "children": []}})",
                  "tree.props: duplicate key \"k\""},
             Case{R"({"version": 1, "boards": [{"num": 1, "num": 2}], "tree": null})",
                  "boards[0]: duplicate key \"num\""},
             // The tree's texts are C texts.
             Case{R"({"version": 1, "tree": {"name": "a\u0000b", "label": null, "props": {},
                   "children": []}})",
                  "tree.name: a text with a NUL byte"},
             Case{R"({"version": 1, "tree": {"name": "a", "label": null, "props": {"k": "\u0000"},
                   "children": []}})",
                  "tree.props.k: a text with a NUL byte"},
             Case{R"({"version": 1, "tree": {"name": "a", "label": null, "props": {"\u0000": "v"},
                   "children": []}})",
                  "tree.props: a name with a NUL byte"},
         }) {
        // The fast parser words a fault as the checked one does.
        std::string fast, checked;
        try {
            cfgreader::read_saved_tree(c.text);
            ADD_FAILURE() << "read: " << c.text;
        } catch (const cfgreader::SavedError &e) {
            fast = e.what();
            EXPECT_NE(fast.find(c.message), std::string::npos) << fast;
        }
        try {
            cfgreader::read_saved_tree_checked(c.text);
        } catch (const cfgreader::SavedError &e) {
            checked = e.what();
        }
        EXPECT_EQ(fast, checked);
    }
}

// A saved document nests at most 256 levels, counted from its top object,
// wherever the nesting is; deeper, it is refused as it is read, before the
// reader goes down any further.
TEST_F(TreeDiff, ASavedDocumentNestsAtMost256Levels)
{
    auto doc = [](const std::string &boards, const std::string &tree) {
        return R"({"version": 1, "boards": )" + boards + R"(, "tree": )" + tree + "}";
    };
    // What a read refuses the text with, empty when it takes it.
    auto refusal = [](OwnedTree (*read)(const std::string &), const std::string &text) {
        try {
            read(text);
            return std::string();
        } catch (const cfgreader::SavedError &e) {
            return std::string(e.what());
        }
    };
    for (auto read : {cfgreader::read_saved_tree, cfgreader::read_saved_tree_checked}) {
        // The top object, "boards" and 254 arrays in it: 256 levels.
        EXPECT_EQ(refusal(read, doc(nested(255), "null")), "");
        // 127 nodes in a chain: the deepest node's "props" stands at level 255.
        OwnedTree deep = read(doc("[]", chain(127)));
        int levels = 0;
        for (const devtree_node *n = deep.get(); n != nullptr; n = n->dt_child)
            ++levels;
        EXPECT_EQ(levels, 127);

        struct Case {
            std::string text, starts;
        };
        const std::string tail = ": nesting deeper than 256 levels";
        for (const Case &c : {Case{doc(nested(256), "null"), "boards[0][0][0]"},
                              Case{doc("[]", chain(128)), "tree.children[0].children[0]"},
                              Case{doc(nested(200000), "null"), "boards[0][0][0]"}}) {
            const std::string what = refusal(read, c.text);
            EXPECT_EQ(what.rfind(c.starts, 0), 0u) << what.substr(0, 80);
            EXPECT_EQ(what.substr(what.size() - std::min(what.size(), tail.size())), tail);
        }
        // "version" is 1: an array there is refused at once.
        EXPECT_EQ(refusal(read, R"({"version": )" + nested(200000) + R"(, "tree": null})"),
                  "version: not 1");
    }
}

// A node's properties come in the order written, however many; a repeated
// name is refused also far from its first, in a long list as in any object.
TEST_F(TreeDiff, ASavedNodeWithManyPropertiesKeepsThemAllInOrder)
{
    constexpr int count = 200000;
    std::string props;
    for (int i = 0; i < count; ++i)
        props +=
            (i ? ", " : "") + ("\"p" + std::to_string(i) + "\": \"" + std::to_string(i) + "\"");
    auto doc = [](const std::string &p, const std::string &other) {
        return R"({"version": 1, "x": {)" + other +
               R"(}, "tree": {"name": "system", "label": null, )" + R"("props": {)" + p +
               R"(}, "children": []}})";
    };
    OwnedTree t = cfgreader::read_saved_tree(doc(props, ""));
    int i = 0;
    bool in_order = true;
    for (const devtree_prop *p = t->dt_props; p != nullptr; p = p->dp_next, ++i)
        in_order =
            in_order && p->dp_name == "p" + std::to_string(i) && p->dp_value == std::to_string(i);
    EXPECT_EQ(i, count);
    EXPECT_TRUE(in_order);

    struct Case {
        std::string text, message;
    };
    std::string keys;
    for (int k = 0; k < 100; ++k)
        keys += "\"k" + std::to_string(k) + "\": 0, ";
    for (const Case &c :
         {Case{doc(props + R"(, "p0": "again")", ""), "tree.props: duplicate key \"p0\""},
          Case{doc("", keys + R"("k0": 1)"), "x: duplicate key \"k0\""}}) {
        try {
            cfgreader::read_saved_tree(c.text);
            ADD_FAILURE() << "read: " << c.message;
        } catch (const cfgreader::SavedError &e) {
            EXPECT_EQ(e.what(), c.message);
        }
    }
}

}  // namespace
