// SPDX-License-Identifier: MIT
// The page of --html as the writer makes it: the JSON made safe for its
// element, the frame round the parts, and the later tree of a page of two
// with the removed nodes put back where they stood and the drawn parts that
// changed marked.  The page in a browser is tests/page/.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host_tree.h"
#include "mvtest.h"
#include "page/diff_view.h"
#include "page/page.h"
#include "tree/saved_tree.h"
#include "tree/tree_diff.h"

namespace {

using cfgreader::OwnedTree;
using mvtest::add_node;

// One row of the table: json goes into script_safe_json and must come out as safe, byte for byte.
// gtest appends name to the test's name, so it has to be unique and made of letters, digits and
// underscores.
struct SafeCase {
    const char *name;
    std::string json, safe;
};

class ScriptSafe : public ::testing::TestWithParam<SafeCase> {};

TEST_P(ScriptSafe, EscapesWhatCouldEndOrBreakTheElement)
{
    EXPECT_EQ(cfgreader::script_safe_json(GetParam().json), GetParam().safe);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScriptSafe,
    ::testing::Values(SafeCase{"plain", R"({"a": "b c"})", R"({"a": "b c"})"},
                      SafeCase{"end_tag", R"(["</script><script>x</script>"])",
                               R"(["\u003c/script\u003e\u003cscript\u003ex\u003c/script\u003e"])"},
                      SafeCase{"comment", R"(["<!--", "-->"])", R"(["\u003c!--", "--\u003e"])"},
                      SafeCase{"ampersand", R"(["&amp;"])", R"(["\u0026amp;"])"},
                      SafeCase{"after_backslash", R"(["\\<"])", R"(["\\\u003c"])"},
                      SafeCase{"line_separators",
                               "[\"a\xe2\x80\xa8"
                               "b\xe2\x80\xa9"
                               "c\"]",
                               R"(["a\u2028b\u2029c"])"},
                      // Other characters of that block, and a sequence cut short, stay.
                      SafeCase{"other_e2", "[\"\xe2\x80\xa7\xe2\x82\xac\"]",
                               "[\"\xe2\x80\xa7\xe2\x82\xac\"]"},
                      SafeCase{"cut_short", "\"\xe2\x80", "\"\xe2\x80"}),
    [](const auto &info) { return std::string(info.param.name); });

std::string written(const cfgreader::PageParts &parts)
{
    char *buf = nullptr;
    std::size_t len = 0;
    // The stream allocates the buffer, and buf and len can be relied on only after a flush or a
    // close. So the Sink ends with its inner scope while f is still open, then f is closed, then
    // the text is copied by its length, and only then is the buffer freed.
    std::FILE *f = open_memstream(&buf, &len);
    {
        cfgreader::Sink sink(f);
        cfgreader::write_page(sink, parts);
    }
    std::fclose(f);
    std::string s(buf, len);
    std::free(buf);
    return s;
}

TEST(PageFrame, HoldsThePartsTheirPolicyAndNoMoreMarkup)
{
    // Each part carries something the frame has to deal with: a closing tag and a trailing newline
    // in the JSON, an XML declaration before the drawing. The checks below expect the tag escaped,
    // and the newline and the declaration gone.
    cfgreader::PageParts parts;
    parts.domain = "{\"tree\": \"</script>\"}\n";
    parts.facts = "{\"version\": 1}";
    parts.picture = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"x\"></svg>\n";
    const std::string page = written(parts);
    EXPECT_TRUE(page.starts_with("<!DOCTYPE html>\n<html lang=\"en\">\n")) << page.substr(0, 80);
    // A browser runs an inline script or style under this policy only if the hash matches the
    // exact text between the tags. That is why the next two checks allow no added whitespace
    // inside the style and script elements.
    EXPECT_NE(page.find("content=\"default-src 'none'; script-src 'sha256-" +
                        cfgreader::page_script_sha256() + "'; style-src 'sha256-" +
                        cfgreader::page_style_sha256() + "'"),
              std::string::npos);
    EXPECT_NE(page.find("<style>" + cfgreader::page_style() + "</style>"), std::string::npos);
    EXPECT_NE(page.find("<script>" + cfgreader::page_script() + "</script>"), std::string::npos);
    EXPECT_NE(page.find("<section id=\"picture\" aria-label=\"Physical view\">\n<svg xmlns=\"x\">"),
              std::string::npos);
    EXPECT_EQ(page.find("<?xml"), std::string::npos);
    EXPECT_NE(page.find("<script type=\"application/json\" id=\"domain\">{\"tree\": "
                        "\"\\u003c/script\\u003e\"}</script>\n"),
              std::string::npos);
    // With changes left unset the page has no such element at all; setting it on the same parts
    // and writing again brings it in.
    EXPECT_EQ(page.find("id=\"changes\""), std::string::npos);
    parts.changes = "{\"changes\": []}";
    EXPECT_NE(written(parts).find("<script type=\"application/json\" id=\"changes\">"),
              std::string::npos);
    // A 44-character base64 text: the 32 bytes of a SHA-256.
    EXPECT_EQ(cfgreader::page_script_sha256().size(), 44u);
    // 32 bytes are ten groups of three and two bytes over, so base64 gives 40 characters, then
    // three more and a single padding sign.
    EXPECT_EQ(cfgreader::page_script_sha256().back(), '=');
}

// The fixture has the same name as cfgreader::DiffView, so the tests must qualify the latter;
// unqualified, the name means this class.
class DiffView : public mvtest::HostTest {
  protected:
    // system: a, b (with children b1, b2), c; a with three properties.
    static OwnedTree earlier()
    {
        // Built anew on each call, since put_back_removed takes nodes out of the earlier tree it
        // is given.
        OwnedTree root(cfghost::new_devtree_root("system"));
        add_node(root.get(), "a", {{"x", "1"}, {"y", "2"}, {"z", "3"}});
        devtree_node *b = add_node(root.get(), "b", {{"pdistr", "slot-1"}});
        add_node(b, "b1");
        add_node(b, "b2");
        add_node(root.get(), "c");
        return root;
    }
    static std::vector<std::string> names(const devtree_node *n) { return mvtest::child_names(n); }
};

TEST_F(DiffView, RemovedNodesAndPropertiesStandWhereTheyStood)
{
    OwnedTree a = earlier();
    OwnedTree b(cfghost::new_devtree_root("system"));
    add_node(b.get(), "a", {{"x", "1"}, {"z", "3"}});
    add_node(b.get(), "c");
    add_node(b.get(), "d");
    const std::vector<cfgreader::Change> changes = cfgreader::diff_trees(a.get(), b.get());
    // Looked up before the call, because afterwards the earlier tree has no b. The later checks
    // use this pointer to show that the node itself moved, with its children, and was not copied.
    const devtree_node *removed = mvtest::child_named(a.get(), "b");
    cfgreader::DiffView view = cfgreader::put_back_removed(a.get(), b.get(), changes);
    EXPECT_EQ(names(b.get()), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(names(a.get()), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(mvtest::child_named(b.get(), "b"), removed);
    EXPECT_EQ(removed->dt_parent, b.get());
    EXPECT_EQ(view.paths.at(removed->dt_child), "/system/b/b1");
    // One entry for the property y and one for the node b; the added d gets none. For a property,
    // after is the key that stood before it; for a node, key is unset and after is the path of the
    // sibling before it.
    ASSERT_EQ(view.placed.size(), 2u);
    EXPECT_EQ(view.placed[0].path, "/system/a");
    EXPECT_EQ(view.placed[0].key, "y");
    EXPECT_EQ(view.placed[0].after, "x");
    EXPECT_EQ(view.placed[1].path, "/system/b");
    EXPECT_FALSE(view.placed[1].key);
    EXPECT_EQ(view.placed[1].after, "/system/a");
    // Both trees still free whole: each node is in one of them.
}

TEST_F(DiffView, ARemovedFirstChildGoesFirst)
{
    OwnedTree a = earlier();
    OwnedTree b(cfghost::new_devtree_root("system"));
    // Same property and children as in the earlier tree, so the removal of a is the only
    // difference.
    devtree_node *kept = add_node(b.get(), "b", {{"pdistr", "slot-1"}});
    add_node(kept, "b1");
    add_node(kept, "b2");
    add_node(b.get(), "c");
    const std::vector<cfgreader::Change> changes = cfgreader::diff_trees(a.get(), b.get());
    cfgreader::DiffView view = cfgreader::put_back_removed(a.get(), b.get(), changes);
    EXPECT_EQ(names(b.get()), (std::vector<std::string>{"a", "b", "c"}));
    ASSERT_EQ(view.placed.size(), 1u);
    // No sibling stood before a, and an unset after says so.
    EXPECT_FALSE(view.placed[0].after);
}

TEST_F(DiffView, DrawnPartsAreMarkedByHowTheirNodeChanged)
{
    OwnedTree a = earlier();
    OwnedTree b(cfghost::new_devtree_root("system"));
    add_node(b.get(), "a", {{"x", "1"}, {"y", "20"}, {"z", "3"}});
    add_node(b.get(), "c");
    devtree_node *board = add_node(add_node(b.get(), "slot(4)"), "board(4)");
    add_node(board, "e", {{"q", "1"}});
    const std::vector<cfgreader::Change> changes = cfgreader::diff_trees(a.get(), b.get());
    cfgreader::DiffView view = cfgreader::put_back_removed(a.get(), b.get(), changes);
    // A drawing of every node but c and the slot, with its path and a box.
    cfgreader::Drawing d;
    // The paths cover the nodes put back as well, so the removed b and its children are drawn too.
    for (const auto &[n, path] : view.paths) {
        if (path == "/system/c" || path == "/system/slot(4)")
            continue;
        cfgreader::Group &g = d.root.add_child();
        g.data = {{"path", path}, {"box", "0 0 10 10"}};
    }
    cfgreader::mark_changes(d, view, changes);
    // Two different fallbacks, so that a part missing from the drawing can't pass for one that is
    // drawn and unmarked.
    auto mark_of = [&](const std::string &path) -> std::string {
        for (const auto &g : d.root.children) {
            std::string p, how = "(none)";
            for (const auto &[k, v] : g->data) {
                if (k == "path")
                    p = v;
                if (k == "change")
                    how = v;
            }
            if (p == path)
                return how;
        }
        return "(not drawn)";
    };
    EXPECT_EQ(mark_of("/system/a"), "change");
    EXPECT_EQ(mark_of("/system/b"), "remove");
    // Inside a part marked whole, nothing more is marked.
    EXPECT_EQ(mark_of("/system/b/b1"), "(none)");
    // The added slot isn't drawn, so its mark falls to the board, the first drawn part beneath it.
    EXPECT_EQ(mark_of("/system/slot(4)/board(4)"), "add");
    EXPECT_EQ(mark_of("/system/slot(4)/board(4)/e"), "(none)");
    EXPECT_EQ(mark_of("/system"), "(none)");
    // A removed part is struck out over its box.
    for (const auto &g : d.root.children) {
        for (const auto &[k, v] : g->data) {
            if (k == "path") {
                // Only b gets the two extra shapes; changed and added parts get none, nor do b1
                // and b2 inside it.
                EXPECT_EQ(g->over.size(), v == "/system/b" ? 2u : 0u) << v;
            }
        }
    }
}

TEST_F(DiffView, AChangeOnABoardMarksTheBoardAndAChangeUndrawnItsNearestDrawnAncestor)
{
    // The two trees differ only in the values of dimm and fan, neither of which is drawn. The
    // change of dimm climbs past bank to mc and marks the board as well; that of fan lands on
    // /system.
    auto tree = [](const char *value) {
        OwnedTree root(cfghost::new_devtree_root("system"));
        devtree_node *board = add_node(add_node(root.get(), "slot(1)"), "board(1)");
        devtree_node *mc = add_node(board, "mc");
        add_node(add_node(mc, "bank"), "dimm", {{"size", value}});
        add_node(root.get(), "fan", {{"speed", value}});
        return root;
    };
    OwnedTree a = tree("1"), b = tree("2");
    const std::vector<cfgreader::Change> changes = cfgreader::diff_trees(a.get(), b.get());
    cfgreader::DiffView view = cfgreader::put_back_removed(a.get(), b.get(), changes);
    cfgreader::Drawing d;
    for (const char *path :
         {"/system", "/system/slot(1)/board(1)", "/system/slot(1)/board(1)/mc"}) {
        cfgreader::Group &g = d.root.add_child();
        g.data = {{"path", path}};
    }
    cfgreader::mark_changes(d, view, changes);
    std::vector<std::string> marked;
    // Each group starts with its path alone, so a second pair is the mark, and unmarked groups are
    // skipped.
    for (const auto &g : d.root.children)
        if (g->data.size() == 2)
            marked.push_back(g->data[0].second + " " + g->data[1].second);
    EXPECT_EQ(marked, (std::vector<std::string>{"/system change", "/system/slot(1)/board(1) change",
                                                "/system/slot(1)/board(1)/mc change"}));
}

}  // namespace
