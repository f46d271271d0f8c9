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

// Builds pairs of small trees that differ in known places and compares the list from diff_trees
// with the exact text or JSON expected for it. board_tree gives each caller a separate tree, at
// finds a node below a given one, and printed and text_of turn a list into a string. A change
// record points at nodes of the compared trees, so those trees must outlive the list. The last
// tests turn to saved printouts: what counts as one, how it reads back, and which error a broken
// one raises.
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
            // The inner block ends the sink's life before the stream is read, and the flush comes
            // first, so the text is complete by then.
            cfgreader::Sink sink(f);
            print(sink);
            sink.flush();
        }
        // A stream open for update needs a reposition between writing and reading; rewind does
        // that and goes back to the first byte.
        std::rewind(f);
        std::string out;
        // c is an int so that EOF stays distinct from a byte of value 0xff.
        for (int c; (c = std::fgetc(f)) != EOF;)
            out += static_cast<char>(c);
        std::fclose(f);
        return out;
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
    // The tree read back is a temporary that lives to the end of the full expression, so it is
    // still there while diff_trees and empty run.
    EXPECT_TRUE(cfgreader::diff_trees(a.get(), cfgreader::read_saved_tree(line).get()).empty());
}

TEST_F(TreeDiff, WhatIsAndIsNotASavedPrintout)
{
    struct Case {
        const char *text;
        bool saved;
    };
    // Having the keys is not enough: version after tree is refused, and so is a prom key beside
    // them. An array around the object or a text cut off inside a key gives false, not an
    // exception.
    for (const Case &c :
         {Case{R"({"version": 1, "tree": null})", true},
          Case{R"({"tree": {}, "version": 1})", false},
          Case{R"({"prom": {"name": "root"}})", false},
          Case{R"({"version": 1, "prom": {}, "tree": {}})", false},
          Case{R"([{"version": 1, "tree": {}}])", false}, Case{R"({"version": 1, "tree)", false}})
        EXPECT_EQ(cfgreader::is_saved_output(c.text), c.saved) << c.text;
}

TEST_F(TreeDiff, ABrokenSavedPrintoutNamesTheKeyAtFault)
{
    struct Case {
        const char *text, *message;
    };
    for (const Case &c : {
             // The faults of content name the place by its path, such as tree.children[0]. A null
             // label is accepted where the key itself may not be left out. The last two messages
             // are the JSON parser's own, and they too must arrive as a SavedError; 7e767 is
             // beyond the range of a double.
             Case{R"({"version": 2, "tree": null})", "version: not 1"},
             Case{R"({"version": 1, "tree": {"name": "system", "label": null, "props": {"a": 1},
                   "children": []}})",
                  "tree.props.a: not a text"},
             Case{R"({"version": 1, "tree": {"name": "system", "label": null, "props": {},
                   "children": [{"name": "x", "props": {}, "children": []}]}})",
                  "tree.children[0]: no \"label\""},
             Case{R"({"version": 1, "tree": )", "syntax error while parsing value"},
             Case{R"({"version": 1, "tree": 7e767})", "number overflow parsing '7e767'"},
         }) {
        try {
            cfgreader::read_saved_tree(c.text);
            ADD_FAILURE() << "read: " << c.text;
        } catch (const cfgreader::SavedError &e) {
            // Only a part of the message is compared, so the words around it may change.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

}  // namespace
