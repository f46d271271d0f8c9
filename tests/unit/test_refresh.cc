// SPDX-License-Identifier: MIT
// A domain that changes under a running reader: cfgreader --then over
// sequences of states, each state's printout held against a fresh run of it.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "cfgreader_fixture.h"
#include "domain_edits.h"
#include "mvtest.h"

namespace {

using namespace mvtest;
using json = nlohmann::ordered_json;
namespace ed = mvtest::edits;

// Runs cfgreader once over several machine descriptions joined by --then and holds its output
// against separate runs, one per description. Each state is a JSON model, mostly changed by an
// edit function, that is written to its own file; the same paths then feed both the joined run and
// the fresh runs. A table of named sequences drives the text, --short and --json comparisons, and
// single tests look at a hot-plugged board, at an index that outlives its state and at a random
// walk. The expected "changed" flags follow one rule: a state counts as changed when its number of
// board attachment points differs from that of the state before.
json model(const std::string &name)
{
    return ed::model(MV_SOURCE_DIR, name);
}

// The helpers hand on file paths, not documents, because the path itself is part of the expected
// output: the "== NAME" header in text and the "machine" value in JSON.
class RefreshTest : public CfgreaderTest {
  protected:
    // The index goes into the file name, so two equal states still get two files (s0.json,
    // s1.json) and the headers can be told apart. The returned order is the order of the states.
    std::vector<std::string> write_states(const std::vector<json> &states)
    {
        std::vector<std::string> files;
        for (std::size_t i = 0; i < states.size(); ++i)
            files.push_back(
                write_machine(states[i].dump(1), "s" + std::to_string(i) + ".json").string());
        return files;
    }

    // The first file follows --machine and each later one its own --then, so three files with
    // --short give --machine s0 --then s1 --then s2 --short. The list must hold at least one file,
    // since files[0] is read without a check.
    Exec run_then(const std::vector<std::string> &files, const std::string &mode)
    {
        std::vector<std::string> args{"--machine", files[0]};
        for (std::size_t i = 1; i < files.size(); ++i) {
            args.push_back("--then");
            args.push_back(files[i]);
        }
        // An empty mode adds no argument at all, which selects the plain text printout; an empty
        // string pushed here would reach cfgreader as a real argument.
        if (!mode.empty())
            args.push_back(mode);
        return run(args);
    }

    // The status check is an EXPECT because an ASSERT can't be used in a function that returns a
    // value. After a failed run the caller still compares, with whatever output there was.
    Exec fresh(const std::string &file, const std::string &mode)
    {
        std::vector<std::string> args{"--machine", file};
        if (!mode.empty())
            args.push_back(mode);
        Exec r = run(args);
        EXPECT_EQ(r.status, 0) << file << ": " << r.err;
        return r;
    }

    // Each state's printout in a text mode is "== NAME" and what a fresh run
    // of it prints, byte for byte.
    void expect_text_as_fresh(const std::vector<std::string> &files, const std::string &mode)
    {
        Exec then = run_then(files, mode);
        // A failed ASSERT leaves this helper only; the calling test goes on with its next mode.
        ASSERT_EQ(then.status, 0) << then.err;
        std::string want;
        for (const std::string &f : files)
            want += "== " + f + "\n" + fresh(f, mode).out;
        EXPECT_EQ(then.out, want) << "mode " << (mode.empty() ? "text" : mode);
    }

    // With --json each state is one line: the fresh run's document with
    // "machine" and "changed" after "version".
    void expect_json_as_fresh(const std::vector<std::string> &files,
                              const std::vector<bool> &changed)
    {
        Exec then = run_then(files, "--json");
        ASSERT_EQ(then.status, 0) << then.err;
        std::istringstream lines(then.out);
        std::string line;
        // The counter lives outside the loop so that the check after it can catch too few lines,
        // while the ASSERT inside catches too many before files[i] and changed[i] are read out of
        // range.
        std::size_t i = 0;
        for (; std::getline(lines, line); ++i) {
            ASSERT_LT(i, files.size()) << "more lines than states";
            SCOPED_TRACE("state " + std::to_string(i) + " " + files[i]);
            json doc = json::parse(line);
            // On a non-const document a missing key reads as null, so an absent "machine" or
            // "changed" shows up as a failed comparison.
            EXPECT_EQ(doc["machine"], files[i]);
            EXPECT_EQ(doc["changed"], changed[i]);
            // Parsing and dumping again removes the layout of the fresh printout, and ordered_json
            // keeps its key order, so a text comparison is possible. The substr below drops the 13
            // characters of {"version":1, because the expected line has already written them in
            // front of the two extra keys.
            json want = json::parse(fresh(files[i], "--json").out);
            // The two keys go right after "version"; the rest is the fresh
            // document, compact.
            EXPECT_EQ(line, "{\"version\":1,\"machine\":" + json(files[i]).dump() +
                                ",\"changed\":" + (changed[i] ? "true" : "false") + "," +
                                want.dump().substr(std::string("{\"version\":1,").size()));
        }
        EXPECT_EQ(i, files.size());
    }
};

struct Sequence {
    const char *what;
    // A function rather than a vector, so the models are loaded when the test runs and not while
    // the table is being initialised.
    std::function<std::vector<json>()> states;
    std::vector<bool> changed;  // what the firmware-change slot answers, state by state
};

const Sequence sequences[] = {
    {"BoardHotPluggedIntoThe630",
     [] {
         return std::vector<json>{model("630-without-sb5"), model("630")};
     },
     {true, true}},
    {"BoardRemovedFromThe420",
     [] {
         return std::vector<json>{model("420"), ed::without_board(model("420"), 3)};
     },
     {true, true}},
    {"ConditionChangedCountUnchanged",
     [] {
         return std::vector<json>{model("420"),
                                  ed::hot_plugged(ed::with_condition(model("420"), 2, 3), 2),
                                  model("420")};
     },
     {true, false, false}},
    {"BoardSwappedForAnotherType",
     [] {
         return std::vector<json>{model("420"), ed::with_type(model("420"), 6, "CPCI_I/O_Board")};
     },
     {true, false}},
    {"InterconnectMemberAddedAndRemoved",
     [] {
         return std::vector<json>{model("420"), ed::with_member(model("420"), "tk-node9", 9),
                                  ed::without_member(model("420"), "tk-node2"), model("420")};
     },
     {true, false, false, false}},
    {"InterconnectLinkGoneAndBack",
     [] {
         return std::vector<json>{model("630"), ed::with_link_state(model("630"), 0, 2),
                                  model("630")};
     },
     {true, false, false}},
    {"SameDescriptionTwice",
     [] {
         return std::vector<json>{model("210"), model("210")};
     },
     {true, false}},
    {"SameFirmwareOtherInstances",
     [] {
         return std::vector<json>{model("630"), ed::with_instances_shifted(model("630"), 5)};
     },
     {true, false}},
    // The plug-in prints its listing of the attachment points it could not
    // read: into the text printout, to standard error with --json and --short.
    {"APlugInThatPrints",
     [] {
         const json m = json::parse(R"({"sysinfo_platform": "QXAR,Tavo-Kell",
              "prom": {"name": "root", "props": {"banner-name": "Tavo Kell 420"}}})");
         return std::vector<json>{m, m};
     },
     {false, false}},
    {"AcrossTheFourModels",
     [] {
         // Neighbours in this order must differ in board count for all four flags to be true, so
         // reordering the models may call for other flags.
         return std::vector<json>{model("425"), model("210"), model("630"), model("420")};
     },
     {true, true, true, true}},
};

// GoogleTest finds this overload through the namespace of the type and prints the name of the row
// instead of its raw bytes.
void PrintTo(const Sequence &s, std::ostream *os)
{
    *os << s.what;
}

class Sequences : public RefreshTest, public ::testing::WithParamInterface<Sequence> {};

TEST_P(Sequences, EachStatePrintsWhatAFreshRunPrints)
{
    const Sequence &s = GetParam();
    std::vector<std::string> files = write_states(s.states());
    // Guards the table itself: expect_json_as_fresh indexes the flags by state, so a row with too
    // few of them must stop here.
    ASSERT_EQ(files.size(), s.changed.size());
    expect_text_as_fresh(files, "");
    expect_text_as_fresh(files, "--short");
    expect_json_as_fresh(files, s.changed);
}

INSTANTIATE_TEST_SUITE_P(Refresh, Sequences, ::testing::ValuesIn(sequences),
                         mvtest::case_name<Sequence>);

// Looks at direct children only and returns the first match, or null when there is none. The
// pointer leads into n, so n must outlive it, and n must have a "children" key because const
// access does not create one.
const json *child_named(const json &n, const std::string &name)
{
    for (const json &c : n["children"])
        if (c["name"] == name)
            return &c;
    return nullptr;
}

int children_named(const json &n, const std::string &prefix)
{
    int k = 0;
    // rfind with position 0 can match only at the start of the name, and the bool adds 0 or 1. The
    // open bracket in a prefix such as "led(" keeps longer words that merely begin the same way
    // from being counted.
    for (const json &c : n["children"])
        k += c["name"].get<std::string>().rfind(prefix, 0) == 0;
    return k;
}

// The hot-plugged board appears whole: with its LEDs, its DIMMs and its
// memory in the board's and the system's totals.
TEST_F(RefreshTest, AHotPluggedBoardAppearsWithItsLedsDimmsAndMemory)
{
    std::vector<std::string> files =
        write_states({ed::without_board(model("630"), 5), model("630")});
    Exec then = run_then(files, "--json");
    ASSERT_EQ(then.status, 0) << then.err;
    std::istringstream lines(then.out);
    std::string before, after;
    std::getline(lines, before);
    std::getline(lines, after);
    json a = json::parse(before)["tree"], b = json::parse(after)["tree"];
    EXPECT_EQ(child_named(a, "slot(5)"), nullptr);
    const json *slot = child_named(b, "slot(5)");
    ASSERT_NE(slot, nullptr);
    const json *board = child_named(*slot, "board(5)");
    ASSERT_NE(board, nullptr);
    EXPECT_EQ(children_named(*board, "led("), 3);
    EXPECT_EQ((*board)["props"]["memory_size"], "16384 MB");
    int dimms = 0;
    // The DIMMs hang one level below the board's own children, so they are summed over those
    // children instead of being counted on the board.
    for (const json &c : (*board)["children"])
        dimms += children_named(c, "dimm(");
    EXPECT_EQ(dimms, 32);
    // The totals differ by exactly the board's memory: 40960 + 16384 = 57344.
    EXPECT_EQ(a["props"]["total_memory"], "40960 MB");
    EXPECT_EQ(b["props"]["total_memory"], "57344 MB");
}

// The shipped state before the 630's hot-plug of board 5 is the 630 with
// that board removed, as the edit removes it.
TEST_F(RefreshTest, TheShippedStateBeforeTheHotPlugIsThe630WithoutBoard5)
{
    // The sequence table starts its hot-plug from the stored model and the test above from the
    // edit, so this equality keeps both starting points the same.
    EXPECT_EQ(model("630-without-sb5"), ed::without_board(model("630"), 5));
}

// A path-to-instance file that reads nothing keeps the index of the last
// read that got one: such a state shows the earlier instances, where a fresh
// run of it shows none.
TEST_F(RefreshTest, AStateWithoutAnIndexShowsTheIndexBeforeIt)
{
    std::vector<std::string> files = write_states({model("420"), ed::without_pti(model("420"))});
    Exec then = run_then(files, "");
    ASSERT_EQ(then.status, 0) << then.err;
    const std::string with_index = fresh(files[0], "").out;
    const std::string without = fresh(files[1], "").out;
    // The index has to make a visible difference, or the comparison below would hold whichever
    // index the second state used.
    ASSERT_NE(with_index, without);
    // The second header names the second file but is followed by the first state's text; that
    // works as both states are the same model apart from the index.
    EXPECT_EQ(then.out,
              "== " + files[0] + "\n" + with_index + "== " + files[1] + "\n" + with_index);
}

// Fifty states drawn from small edits of the four models, in an order of
// the seed's (MV_SEED sets it; a failure names it).
TEST_F(RefreshTest, ARandomSequenceOfEditedModels)
{
    const char *given = std::getenv("MV_SEED");
    const unsigned seed = given != nullptr ? static_cast<unsigned>(std::strtoul(given, nullptr, 10))
                                           : static_cast<unsigned>(std::time(nullptr));
    SCOPED_TRACE("MV_SEED=" + std::to_string(seed));
    std::mt19937 rng(seed);
    // Gives a number from 0 to n - 1, so n must be at least 1.
    auto pick = [&rng](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    const char *models[] = {"210", "420", "425", "630"};
    std::vector<json> states;
    std::vector<bool> changed;
    // Starting from 0 makes the first state count as changed whenever it has a board.
    int last = 0;
    for (int i = 0; i < 50; ++i) {
        const std::string name = models[pick(4)];
        json m = model(name);
        std::vector<int> boards;
        // Collects the board numbers that the edits below may name. Ids containing "::" are passed
        // over, and only the numbers 0 to 9 are tried.
        for (const json &ap : m["attachment_points"]) {
            std::string id = ap["logical_id"];
            for (int n = 0; n <= 9; ++n)
                if (ed::names_board(id, n) && id.find("::") == std::string::npos)
                    boards.push_back(n);
        }
        // Draws zero, one or two edits and stops early once no board is left, because pick needs a
        // non-empty range even when the edit drawn would not use the board.
        for (int edits = pick(3); edits > 0 && !boards.empty(); --edits) {
            const std::size_t k = static_cast<std::size_t>(pick(static_cast<int>(boards.size())));
            const int b = boards[k];
            switch (pick(5)) {
            case 0:
                m = ed::without_board(m, b);
                // The list has to shrink together with the model, or a second edit could pick the
                // board just removed.
                boards.erase(boards.begin() + static_cast<long>(k));
                break;
            case 1:
                m = ed::hot_plugged(ed::with_condition(m, b, 1 + pick(3)), b);
                break;
            case 2:
                m = ed::with_instances_shifted(m, 1 + pick(7));
                break;
            case 3:
                // Link and member edits need this key. A model without it stays as it is, and the
                // draw still uses up one edit.
                if (m.contains("klrsmconf"))
                    m = ed::with_link_state(m, 2 * pick(2), pick(3));
                break;
            default:
                // The number comes from the state's index, so state 7 adds tk-node17 with number
                // 17 and different states add different members.
                if (m.contains("klrsmconf"))
                    m = ed::with_member(m, "tk-node" + std::to_string(10 + i), 10 + i);
                break;
            }
        }
        // Counted after all edits and compared with the previous state even if that was another
        // model: counts of 4, 4 and 3 give true, false and true. It must also come before m is
        // moved from.
        const int count = ed::board_ap_count(m);
        changed.push_back(count != last);
        last = count;
        states.push_back(std::move(m));
    }
    expect_json_as_fresh(write_states(states), changed);
}

// The "== NAME" line shows the name as every printed text: quotes and
// backslashes escaped, bytes outside printable ASCII as \xNN.
TEST_F(RefreshTest, TheNameLineEscapesTheName)
{
    const std::string plain = write_machine(model("210").dump(1), "plain.json").string();
    const std::string odd =
        write_machine(model("210").dump(1), "s\"\\\x01\n\xc3\xa9.json").string();
    const std::string shown = "== " + tmp.string() + "/s\\\"\\\\\\x01\\x0a\\xc3\\xa9.json\n";
    for (const char *mode : {"", "--short"}) {
        Exec then = run_then({plain, odd}, mode);
        ASSERT_EQ(then.status, 0) << then.err;
        EXPECT_EQ(then.out,
                  "== " + plain + "\n" + fresh(plain, mode).out + shown + fresh(odd, mode).out)
            << "mode " << mode;
    }
}

// What a pass leaves (the host's texts, the trees) is released before the
// next: three hundred refreshes take hardly more room than ten.
TEST_F(RefreshTest, MemoryStaysFlatAcrossManyRefreshes)
{
#ifdef MV_SANITIZED
    GTEST_SKIP() << "the sanitizers keep released memory for a while";
#else
    const std::string m = std::string(MV_SOURCE_DIR) + "/machines/tavo-kell-630.json";
    auto peak = [&](int refreshes) {
        Exec r = run_then(std::vector<std::string>(static_cast<std::size_t>(refreshes) + 1, m),
                          "--short");
        EXPECT_EQ(r.status, 0) << r.err;
        std::size_t states = 0;
        for (std::size_t at = 0; (at = r.out.find("== " + m + "\n", at)) != std::string::npos; ++at)
            ++states;
        EXPECT_EQ(states, static_cast<std::size_t>(refreshes) + 1);
        return r.peak_kib;
    };
    const long ten = peak(10), many = peak(300);
    // A pass of the 630 leaves some 45 KiB when its texts are kept.
    EXPECT_LT(many - ten, 4096) << ten << " KiB after 10 refreshes, " << many << " after 300";
#endif
}

}  // namespace
