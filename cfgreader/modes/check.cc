// SPDX-License-Identifier: MIT
// --check: a description loaded and checked for what a run of it would trip over; nothing runs.
#include "modes/check.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "output/printouts.h"
#include "output/sink.h"
#include "output/status.h"
#include "session/load.h"
#include "session/pass.h"
#include "session/run_root.h"

namespace cfgreader {

namespace {

class Warnings {
  public:
    explicit Warnings(std::string source) : source_(std::move(source)) {}
    void add(const std::string &what)
    {
        std::fprintf(stderr, "cfgreader: %s: warning: %s\n", source_.c_str(), what.c_str());
    }

  private:
    std::string source_;
};

bool has_prop(const mvsim::PromNode &n, std::string_view name)
{
    for (const mvsim::Prop &p : n.props)
        if (p.first == name)
            return true;
    return false;
}

// The board an attachment point's logical id names, read as the plug-in's
// inventory reads it ("SB%d", else "IB%d", at the first occurrence).
std::optional<int> board_of(const std::string &logical_id)
{
    for (const char *kind : {"SB", "IB"}) {
        std::size_t at = logical_id.find(kind);
        if (at == std::string::npos)
            continue;
        int n = 0;
        if (std::sscanf(logical_id.c_str() + at + 2, "%d", &n) != 1)
            return std::nullopt;
        return n;
    }
    return std::nullopt;
}

void check_platform(const Plugin &p, const mvsim::Machine &m, Warnings &w)
{
    if (!m.sysinfo_platform)
        w.add("no \"sysinfo_platform\": sysinfo fails, and a run ends with status 1; " +
              shipped_platform_advice(p));
    else if (!platform_served(p, m.sysinfo_platform->c_str()))
        w.add("the plug-in does not serve the \"sysinfo_platform\" \"" +
              escaped(*m.sysinfo_platform) + "\", so a run ends with status 1; " +
              shipped_platform_advice(p));
}

// What the walk reads from the firmware root: the banner that names the
// model, and the system clock.
void check_root(const mvsim::Machine &m, Warnings &w)
{
    const std::string root = m.prom_blob ? "the firmware root (in the blob \"" +
                                               escaped(*m.prom_blob) + "\" of \"prom\")"
                                         : std::string("the firmware root (\"prom\")");
    if (!has_prop(m.prom, "banner-name"))
        w.add(root + " has no \"banner-name\": the model is taken from the first node that has "
                     "one, or stays unknown");
    else if (banner_name != nullptr && platform == nullptr)
        w.add(root + ": its \"banner-name\" \"" + escaped(banner_name) +
              "\" names no model the plug-in knows");
    if (!has_prop(m.prom, "clock-frequency"))
        w.add(root + " has no \"clock-frequency\": the clock is taken from the first node that "
                     "has one, or stays unknown");
}

// Every board an attachment point names must have a firmware node, else the
// tree has no node for the board to show the attachment point's facts on.
void check_attachment_points(const mvsim::Machine &m, Warnings &w)
{
    if (!m.attachment_points)
        return;
    std::set<int> warned;
    for (const mvsim::AttachmentPoint &ap : *m.attachment_points) {
        std::optional<int> n = board_of(ap.logical_id);
        if (!n || warned.count(*n) != 0)
            continue;
        if (find_board(*n) == nullptr) {
            w.add("attachment point \"" + escaped(ap.logical_id) + "\" names board " +
                  std::to_string(*n) + ", which has no firmware node: the tree shows no board " +
                  std::to_string(*n));
            warned.insert(*n);
        }
    }
}

// The texts the plug-in gives an attachment point's codes; a code past its
// table reads as UNKNOWN.
constexpr std::array<std::string_view, 6> state_texts = {
    "NONE", "EMPTY", "DISCONNECTED", "CONNECTED", "UNCONFIGURED", "CONFIGURED"};
constexpr std::array<std::string_view, 5> condition_texts = {"UNKNOWN", "OK", "FAILING", "FAILED",
                                                             "UNUSABLE"};

template <std::size_t N>
std::string_view code_text(const std::array<std::string_view, N> &table, int32_t code)
{
    return code >= 0 && static_cast<std::size_t>(code) < N ? table[static_cast<std::size_t>(code)]
                                                           : std::string_view("UNKNOWN");
}

bool same_word(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string ap_place(std::size_t i, const mvsim::AttachmentPoint &ap)
{
    return "attachment_points[" + std::to_string(i) + "] (\"" + escaped(ap.logical_id) + "\")";
}

// A condition past the table is shown as UNKNOWN, as if the library knew
// nothing of the board's health.
void check_conditions(const mvsim::Machine &m, Warnings &w)
{
    if (!m.attachment_points)
        return;
    for (std::size_t i = 0; i < m.attachment_points->size(); ++i) {
        const mvsim::AttachmentPoint &ap = (*m.attachment_points)[i];
        if (ap.condition < 0 || ap.condition >= static_cast<int32_t>(condition_texts.size()))
            w.add(ap_place(i, ap) + ": condition " + std::to_string(ap.condition) +
                  " is outside 0 to 4 and reads as UNKNOWN");
    }
}

// The dynamic-reconfiguration records answer drinfo; the attachment points
// make the tree.  A record's id, states and condition (its first four texts)
// should tell what the attachment point of that id tells.  Without a list of
// attachment points the tree tells nothing to disagree with.
void check_dr_records(const mvsim::Machine &m, Warnings &w)
{
    if (!m.dr || !m.attachment_points)
        return;
    const std::vector<mvsim::AttachmentPoint> &aps = *m.attachment_points;
    std::unordered_map<std::string_view, std::size_t> by_id;
    for (std::size_t i = 0; i < aps.size(); ++i)
        by_id.emplace(aps[i].logical_id, i);
    for (std::size_t r = 0; r < m.dr->records.size(); ++r) {
        const auto &texts = m.dr->records[r].texts;
        if (!texts[0])
            continue;
        const std::string place =
            "dr.records[" + std::to_string(r) + "] (\"" + escaped(*texts[0]) + "\")";
        auto found = by_id.find(*texts[0]);
        if (found == by_id.end()) {
            w.add(place + ": no attachment point has this id: drinfo answers for one the tree "
                          "does not know");
            continue;
        }
        const mvsim::AttachmentPoint &ap = aps[found->second];
        const std::string other = "attachment_points[" + std::to_string(found->second) + "]";
        const struct {
            const char *what;
            std::size_t text;
            int32_t code;
            std::string_view reads;
        } fields[] = {
            {"receptacle", 1, ap.receptacle, code_text(state_texts, ap.receptacle)},
            {"occupant", 2, ap.occupant, code_text(state_texts, ap.occupant)},
            {"condition", 3, ap.condition, code_text(condition_texts, ap.condition)},
        };
        for (const auto &f : fields)
            if (texts[f.text] && !same_word(*texts[f.text], f.reads))
                w.add(place + ": " + f.what + " \"" + escaped(*texts[f.text]) +
                      "\" disagrees with " + other + ", whose " + f.what + " " +
                      std::to_string(f.code) + " reads as " + std::string(f.reads));
    }
}

// A board of the chassis that the tree shows learns its type, label and
// condition from its attachment point; without one it gets none of them, nor
// LEDs.
void check_boards(const mvsim::Machine &m, Warnings &w)
{
    std::set<int> named;
    if (m.attachment_points)
        for (const mvsim::AttachmentPoint &ap : *m.attachment_points)
            if (std::optional<int> n = board_of(ap.logical_id))
                named.insert(*n);
    for (const board_rec *b = board_list; b != nullptr; b = b->br_next) {
        if (b->br_num >= 0 && b->br_num <= 9 && board_shown(m, b->br_num) &&
            named.count(b->br_num) == 0)
            w.add("board " + std::to_string(b->br_num) +
                  " has firmware nodes but no attachment point: it gets no type, label, "
                  "condition or LEDs");
    }
}

}  // namespace

int check(const Options &opts)
{
    std::optional<mvsim::Machine> machine = load_description(opts.machine_file);
    if (!machine)
        return exit_usage;
    set_run_machine(std::move(*machine));
    const mvsim::Machine &m = mvsim::current();

    Plugin p;
    std::string err;
    if (!load_plugin(opts.plugin_path.empty() ? default_plugin_path() : opts.plugin_path, p, err))
        return fail(err, exit_plugin);

    const std::string source = source_name(opts.machine_file);
    Warnings w(source);
    check_platform(p, m, w);
    // The walk and the board typing read the firmware alone: no platform root.
    walk_firmware_alone(p, m);
    check_root(m, w);
    check_attachment_points(m, w);
    check_boards(m, w);
    check_conditions(m, w);
    check_dr_records(m, w);
    release_host();

    std::fputs((source + ": ok\n").c_str(), stdout);
    return finish_stdout();
}

}  // namespace cfgreader
