// SPDX-License-Identifier: MIT
// The command line of a changing domain: --then's and --diff's outcomes and
// statuses, run as a user runs them.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "cfgreader_fixture.h"
#include "domain_edits.h"

namespace {

using namespace mvtest;
using json = nlohmann::ordered_json;
namespace ed = mvtest::edits;

// Drives the cfgreader command line through the fixture's run() and compares exit status, standard
// output and standard error with what the mode promises. Descriptions come from the shipped
// machines folder, or are edited models written into files for the one test. Expected text is
// often taken from a second, plain run, so these tests pin how states are combined and not how a
// single state is printed. For --diff, 0 means equal, 1 different and 2 trouble; under --then, a
// state the plug-in refuses gives 1. Several tests end by checking that the run root is empty,
// after failed runs too.
const std::string shipped = std::string(MV_SOURCE_DIR) + "/machines/";

// A domain the plug-in refuses: its platform is not served.
const char *refused = R"({"prom": {"name": "root"}, "sysinfo_platform": "QXAR,Other"})";

class Modes : public CfgreaderTest {
  protected:
    // Writes a model that was edited as JSON to a named file and returns its path, ready to be an
    // argument. Two states in one test need different names, since both files must exist when
    // --diff reads them.
    std::string state(const json &m, const std::string &name)
    {
        return write_machine(m.dump(1), name).string();
    }
};

TEST_F(Modes, ThenStopsAtADescriptionThatCannotBeLoaded)
{
    std::string good = shipped + "tavo-kell-210.json";
    std::string bad = write_machine("{\"prom\": 1}", "bad.json").string();
    Exec r = run({"--machine", good, "--then", bad, "--then", good, "--short"});
    EXPECT_EQ(r.status, 2);
    Exec first = run({"--machine", good, "--short"});
    // The first state is printed in full under its "== " header before the bad one is met, and the
    // third state never appears. The plain run prints no header, so it is added here.
    EXPECT_EQ(r.out, "== " + good + "\n" + first.out);
    EXPECT_EQ(r.err, "cfgreader: " + bad + ": prom: expected object, got integer\n");
    EXPECT_TRUE(run_root_empty());
}

TEST_F(Modes, ThenEndsWithTheStatusThePluginEndsAStateWith)
{
    std::string good = shipped + "tavo-kell-210.json";
    Exec r = run({"--machine", good, "--then", write_machine(refused).string(), "--json"});
    EXPECT_EQ(r.status, 1);
    // The plug-in's report first; the host's advice follows it.
    EXPECT_EQ(r.err.rfind("cfgreader: QXAR,Other not a supported platform\n", 0), 0u) << r.err;
    // One newline in all leaves room for the first state's JSON line only: the refused state adds
    // no line of output.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1);
    EXPECT_TRUE(run_root_empty());
}

TEST_F(Modes, ThenReadsOneStateFromStandardInputAndWritesAllToTheOutputFile)
{
    std::string a = shipped + "tavo-kell-425.json";
    std::ifstream in(shipped + "tavo-kell-210.json");
    // The braces matter: with parentheses this would declare a function instead of reading the
    // file to its end.
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    fs::path out = tmp / "states.txt";
    Exec r = run({"--machine", a, "--then", "-", "-o", out.string()}, text);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    std::string got = slurp(out);
    EXPECT_EQ(got.rfind("== " + a + "\n", 0), 0u);
    // Searching with the leading newline finds the header only at the start of a line.
    std::size_t second = got.find("\n== -\n");
    ASSERT_NE(second, std::string::npos);
    // The marker is six characters long, both newlines counted, so second + 6 is where the second
    // state's own text begins. It must equal a plain run of the same description read by its file
    // name.
    EXPECT_EQ(got.substr(second + 6), run({"--machine", shipped + "tavo-kell-210.json"}).out);
}

// Nothing is written over a file a state, a side or the watched description
// is read from.
TEST_F(Modes, TheOutputIsNoneOfTheInputs)
{
    const std::string a = write_machine(ed::model(MV_SOURCE_DIR, "210").dump(1), "a.json").string();
    const std::string b = write_machine(ed::model(MV_SOURCE_DIR, "210").dump(1), "b.json").string();
    const std::string before = slurp(b);
    const std::vector<std::vector<std::string>> lines = {
        {"--machine", a, "--then", b, "-o", b},
        {"--diff", a, b, "-o", b},
        {"--watch", "--machine", b, "-o", b},
    };
    for (const auto &args : lines) {
        Exec r = run(args);
        EXPECT_EQ(r.status, 2) << args[0];
        EXPECT_NE(r.err.find("-o " + b + " would overwrite"), std::string::npos) << r.err;
        EXPECT_EQ(slurp(b), before);
    }
    // Nor over a saved printout that is a side of --diff, on either hand.
    const std::string saved = (tmp / "saved.json").string();
    ASSERT_EQ(run({"--machine", a, "--json", "-o", saved}).status, 0);
    const std::string kept = slurp(saved);
    for (const auto &args : std::vector<std::vector<std::string>>{
             {"--diff", a, saved, "-o", saved}, {"--diff", saved, a, "--json", "-o", saved}}) {
        Exec r = run(args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(r.err, "cfgreader: -o " + saved + " would overwrite a saved printout\n");
        EXPECT_EQ(slurp(saved), kept);
    }
}

TEST_F(Modes, CombinationsThatCannotRun)
{
    std::string m = shipped + "tavo-kell-210.json";
    const std::vector<std::vector<std::string>> lines = {
        {"--machine", m, "--then", m, "--prom"},
        {"--machine", m, "--then", m, "--svg"},
        {"--machine", m, "--then", m, "--dts"},
        {"--machine", m, "--then", m, "--png", "-o", "x.png"},
        {"--watch", "--machine", m, "--png", "-o", "x.png"},
        {"--diff", m, m, "--dtb"},
        {"--watch", "--machine", m, "--dts"},
        {"--machine", "-", "--then", "-"},
        {"--diff", m},
        {"--diff", m, m, "--short"},
        {"--diff", "-", "-"},
        {"--machine", m, "--diff", m, m},
        {"--machine", m, "--then", m, "--watch"},
        {"--watch"},
        {"--watch", "--machine", "-"},
        {"--watch", "--machine", m, "--prom"},
        {"--machine", m, "--then", m, "--html", "-o", "x.html"},
        {"--watch", "--machine", m, "--html", "-o", "x.html"},
        {"--diff", m, m, "--html", "--short"},
        {"--diff", m, m, "--json", "--pictures", m},
    };
    for (const auto &args : lines) {
        Exec r = run(args);
        std::string shown;
        for (const std::string &a : args)
            shown += a + " ";
        EXPECT_EQ(r.status, 2) << shown;
        EXPECT_EQ(r.out, "") << shown;
        // The fault's one line, ending with where to look, as for any fault
        // of the command line.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << shown << r.err;
        EXPECT_EQ(r.err.rfind("cfgreader: ", 0), 0u) << shown << r.err;
        EXPECT_TRUE(r.err.ends_with("; try 'cfgreader --help'\n")) << shown << r.err;
    }
}

// A selection applies to every state of --then, where a state without the
// board shows none of it, and to both sides of --diff, whose added subtree
// shows what the selection takes of it.
TEST_F(Modes, SelectionsApplyToEveryStateAndBothSides)
{
    const std::string before = shipped + "tavo-kell-630-without-sb5.json";
    const std::string after = shipped + "tavo-kell-630.json";
    Exec r = run({"--machine", before, "--then", after, "--board", "5", "--short"});
    ASSERT_EQ(r.status, 0) << r.err;
    Exec fresh = run({"--machine", after, "--board", "5", "--short"});
    // The state without board 5 still prints its header and the table's column titles, with no
    // rows below them.
    EXPECT_EQ(r.out, "== " + before + "\nBOARD  LABEL  TYPE  CONDITION  MEMORY  LEDS\n== " + after +
                         "\n" + fresh.out);

    r = run({"--diff", before, after, "--class", "led", "--json"});
    EXPECT_EQ(r.status, 1) << r.err;
    json doc = json::parse(r.out);
    // Stops the test here if the count differs, as the lines below index both changes.
    ASSERT_EQ(doc["changes"].size(), 2u) << r.out;
    EXPECT_EQ(doc["changes"][0]["key"], "total_memory");
    const json &slot = doc["changes"][1]["node"];
    EXPECT_EQ(slot["path"], "/system/slot(5)");
    std::vector<std::string> names;
    // Goes from the slot to its first child, the board, and lists that board's children. Only the
    // LEDs may be there, and their order counts too.
    for (const json &c : slot["children"][0]["children"])
        names.push_back(c["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"led(3)", "led(2)", "led(1)"}));
}

TEST_F(Modes, DiffOfEqualTreesPrintsNothingAndExitsZero)
{
    std::string a = shipped + "tavo-kell-630.json";
    Exec r = run({"--diff", a, a});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    r = run({"--diff", a, a, "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    // With --json, equal trees still give a document with an empty change list, where the text
    // form prints nothing. Dumping the paths as JSON gives them the quotes and escapes the output
    // has.
    EXPECT_EQ(r.out, "{\"version\":1,\"from\":" + json(a).dump() + ",\"to\":" + json(a).dump() +
                         ",\"changes\":[]}\n");
    EXPECT_TRUE(run_root_empty());
}

TEST_F(Modes, DiffOfOnePropertyAndOfOneSubtree)
{
    json m = ed::model(MV_SOURCE_DIR, "420");
    std::string a = state(m, "a.json");
    std::string b = state(ed::with_condition(m, 7, 2), "b.json");
    Exec r = run({"--diff", a, b});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "~ /system/slot(7)/board(7): condition=\"OK\" -> \"FAILING\"\n");

    // Taking board 7 out removes its whole slot, which is one change at the top of the subtree.
    // The board is found inside that change's node and is not a change of its own.
    std::string c = state(ed::without_board(m, 7), "c.json");
    r = run({"--diff", a, c, "--json"});
    EXPECT_EQ(r.status, 1) << r.err;
    json doc = json::parse(r.out);
    ASSERT_EQ(doc["changes"].size(), 1u) << r.out;
    EXPECT_EQ(doc["changes"][0]["op"], "remove");
    EXPECT_EQ(doc["changes"][0]["path"], "/system/slot(7)");
    EXPECT_EQ(doc["changes"][0]["node"]["children"][0]["name"], "board(7)");
    // The other way round the subtree is added, and every property is the
    // later tree's.
    r = run({"--diff", c, a});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "+ /system/slot(7)\n");
}

// Yesterday's saved inventory against today's domain.
TEST_F(Modes, DiffOfASavedPrintoutAndADescription)
{
    json m = ed::model(MV_SOURCE_DIR, "630");
    std::string today = state(ed::without_board(m, 5), "today.json");
    fs::path saved = tmp / "yesterday.json";
    ASSERT_EQ(
        run({"--machine", shipped + "tavo-kell-630.json", "--json", "-o", saved.string()}).status,
        0);
    Exec r = run({"--diff", saved.string(), today});
    EXPECT_EQ(r.status, 1) << r.err;
    // Only the first line is compared here. The total falls by 57344 - 40960 = 16384 MB, as
    // today's model is the same one without board 5.
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')),
              "~ /system: total_memory=\"57344 MB\" -> \"40960 MB\"");
    EXPECT_NE(r.out.find("\n- /system/slot(5)\n"), std::string::npos);
    // A saved printout against itself, and against the run it came from,
    // with no description run at all in the first.
    EXPECT_EQ(run({"--diff", saved.string(), saved.string()}).status, 0);
    // One side is run from its description and the other read from the printout; status 0 shows
    // that saving and reading back loses nothing the comparison sees.
    r = run({"--diff", shipped + "tavo-kell-630.json", saved.string()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// --diff answers how two domains differ: each description side is a fresh
// run of its own, so --diff of two descriptions prints what --diff of their
// saved fresh --json printouts prints, whatever form each side is given in.
// (Run as one refresh, the 420 without its path-to-instance index would keep
// the 420's and compare equal to it.)
TEST_F(Modes, DiffOfDescriptionsIsTheDiffOfTheirSavedFreshPrintouts)
{
    const json m420 = ed::model(MV_SOURCE_DIR, "420"), m630 = ed::model(MV_SOURCE_DIR, "630");
    const std::string with_pti = state(m420, "420.json");
    const std::string without_pti = state(ed::without_pti(m420), "420-without-pti.json");
    Exec r = run({"--diff", with_pti, without_pti});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.out.find("\n- /system/"), std::string::npos) << r.out;

    // The files a description names are given by absolute paths, so that
    // it reads the same from standard input.
    const std::string m630_file = state(m630, "630.json");
    const std::string before = state(ed::without_board(m630, 5), "630-without-sb5.json");
    const std::string failed = state(ed::with_condition(m630, 7, 3), "630-ib7-failed.json");
    const std::string shifted = state(ed::with_instances_shifted(m630, 5), "630-shifted.json");
    struct Pair {
        std::string a, b;
    };
    int n = 0;
    for (const Pair &p : {Pair{with_pti, without_pti}, Pair{without_pti, with_pti},
                          Pair{before, m630_file}, Pair{failed, shifted},
                          Pair{shipped + "tavo-kell-210.json", shipped + "tavo-kell-425.json"},
                          Pair{with_pti, with_pti}}) {
        const std::string saved_a = (tmp / ("saved-a" + std::to_string(n) + ".json")).string();
        const std::string saved_b = (tmp / ("saved-b" + std::to_string(n++) + ".json")).string();
        ASSERT_EQ(run({"--machine", p.a, "--json", "-o", saved_a}).status, 0);
        ASSERT_EQ(run({"--machine", p.b, "--json", "-o", saved_b}).status, 0);
        const Exec want = run({"--diff", saved_a, saved_b});
        const Exec want_json = run({"--diff", saved_a, saved_b, "--json"});
        ASSERT_LE(want.status, 1) << want.err;
        EXPECT_EQ(want.status, p.a == p.b ? 0 : 1) << p.a << " " << p.b;
        struct Form {
            std::vector<std::string> sides;
            std::optional<std::string> input;
        };
        for (const Form &f :
             {Form{{p.a, p.b}, {}}, Form{{saved_a, p.b}, {}}, Form{{p.a, saved_b}, {}},
              Form{{"-", p.b}, slurp(p.a)}, Form{{saved_a, "-"}, slurp(p.b)}}) {
            const std::string shown = f.sides[0] + " " + f.sides[1];
            Exec got = run({"--diff", f.sides[0], f.sides[1]}, f.input);
            EXPECT_EQ(got.status, want.status) << shown << "\n" << got.err;
            EXPECT_EQ(got.out, want.out) << shown;
            got = run({"--diff", f.sides[0], f.sides[1], "--json"}, f.input);
            EXPECT_EQ(json::parse(got.out)["changes"], json::parse(want_json.out)["changes"])
                << shown;
        }
    }
    EXPECT_TRUE(run_root_empty());
}

// A saved printout through a formatter that sorts the keys (as jq -S does)
// is still one; a deep one is refused in one line, at any depth.
TEST_F(Modes, DiffTakesASavedPrintoutInAnyKeyOrderAndRefusesADeepOne)
{
    const std::string m = shipped + "tavo-kell-210.json";
    const fs::path saved = tmp / "saved.json";
    ASSERT_EQ(run({"--machine", m, "--json", "-o", saved.string()}).status, 0);
    const std::string sorted =
        write_machine(nlohmann::json::parse(slurp(saved)).dump(2), "sorted.json").string();
    ASSERT_LT(slurp(sorted).find("\"tree\""), slurp(sorted).find("\"version\""));
    for (const std::string &other : {saved.string(), m}) {
        Exec r = run({"--diff", sorted, other});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out + r.err, "");
    }

    struct Deep {
        std::string name, text, message;
    };
    const std::string arrays = std::string(200000, '[') + std::string(200000, ']');
    for (const Deep &d :
         {Deep{"version.json", R"({"version": )" + arrays + R"(, "tree": null})", "version: not 1"},
          Deep{"boards.json", R"({"tree": null, "version": 1, "boards": )" + arrays + "}",
               "boards[0][0][0]"}}) {
        const std::string file = write_machine(d.text, d.name).string();
        Exec r = run({"--diff", file, m});
        EXPECT_EQ(r.status, 2) << d.name;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err.substr(0, 300);
        EXPECT_EQ(r.err.rfind("cfgreader: " + file + ": " + d.message, 0), 0u) << r.err;
    }
    EXPECT_TRUE(run_root_empty());
}

// A finished tree whose check fails (the fixture checks every one) ends a
// --then run with that failure, as a single run, and --diff with trouble,
// never with an answer; what the earlier states printed stays printed.
TEST_F(Modes, AStateOrSideWhoseTreeCheckFailsEndsWithThatFailure)
{
    const std::string plugin = std::string(MV_BUILD_LIBDIR) + "/libmvtest_break.so";
    const std::string sound =
        write_machine(R"({"prom": {"name": "root"}, "sysinfo_platform": "QXAR,Sound"})",
                      "sound.json")
            .string();
    const std::string broken =
        write_machine(R"({"prom": {"name": "root"}, "sysinfo_platform": "QXAR,Broken-Link"})",
                      "broken.json")
            .string();
    const std::string saved = (tmp / "saved.json").string();
    Exec r = run({"--machine", sound, "--plugin", plugin, "--json", "-o", saved});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string sound_text = run({"--machine", sound, "--plugin", plugin}).out;

    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;  // what standard output starts with
    };
    for (const Case &c : {
             Case{{"--machine", broken}, 1, ""},
             Case{{"--machine", sound, "--then", broken}, 1, "== " + sound + "\n" + sound_text},
             Case{{"--machine", sound, "--then", broken, "--json"}, 1, "{\"version\":1"},
             Case{{"--machine", broken, "--then", sound, "--short"}, 1, ""},
             Case{{"--diff", sound, broken}, 2, ""},
             Case{{"--diff", broken, sound}, 2, ""},
             Case{{"--diff", saved, broken, "--json"}, 2, ""},
         }) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--plugin", plugin});
        r = run(args);
        const std::string shown = args[0] + " " + args[1] + " " + args[2];
        EXPECT_EQ(r.status, c.status) << shown << "\n" << r.err;
        EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << shown << "\n" << r.out;
        EXPECT_NE(r.err.find("cfgreader: tree check: "), std::string::npos) << shown << r.err;
        if (c.args[0] == "--diff") {
            EXPECT_EQ(r.out, "") << shown;
        }
    }
    EXPECT_TRUE(run_root_empty());
}

TEST_F(Modes, DiffOfABrokenSideRunsNothing)
{
    std::string good = shipped + "tavo-kell-210.json";
    // The message names tree.name, so this file is read as a saved printout and not as a machine
    // description. The good side comes first, yet nothing of it may be printed.
    std::string broken =
        write_machine("{\"version\": 1, \"tree\": {\"name\": 5}}", "x.json").string();
    Exec r = run({"--diff", good, broken});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "cfgreader: " + broken + ": tree.name: not a text\n");
    // Here the unreadable side is the first one, so trouble is covered on both sides.
    r = run({"--diff", tmp.string() + "/none.json", good});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "cfgreader: " + tmp.string() +
                         "/none.json: cannot read: No such file or directory\n");
    EXPECT_TRUE(run_root_empty());
}

// A side that the plug-in ends with status 1 must not read as "different".
TEST_F(Modes, DiffOfASideThePluginEndsIsTrouble)
{
    Exec r = run({"--diff", shipped + "tavo-kell-210.json", write_machine(refused).string()});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    // The plug-in's report first; the host's advice follows it.
    EXPECT_EQ(r.err.rfind("cfgreader: QXAR,Other not a supported platform\n", 0), 0u) << r.err;
    EXPECT_TRUE(run_root_empty());
    r = run({"--diff", shipped + "tavo-kell-210.json", shipped + "tavo-kell-210.json", "--plugin",
             tmp.string() + "/none.so"});
    EXPECT_EQ(r.status, 3);
    // The first side that fails decides; what the other side said is dropped
    // (the two sides run side by side).
    r = run({"--diff", write_machine(refused, "refused-a.json").string(),
             write_machine(refused, "refused-b.json").string()});
    EXPECT_EQ(r.status, 2);
    const std::string report = "cfgreader: QXAR,Other not a supported platform\n";
    EXPECT_EQ(r.err.rfind(report, 0), 0u) << r.err;
    EXPECT_EQ(r.err.find(report, 1), std::string::npos) << r.err;
    // A side that a signal ends ends the program so, its root removed.
    r = run({"--diff", shipped + "tavo-kell-210.json", shipped + "tavo-kell-425.json", "--plugin",
             std::string(MV_BUILD_LIBDIR) + "/libmvtest_abort.so"});
    EXPECT_EQ(r.status, 128 + SIGABRT);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(run_root_empty());
}

}  // namespace
