// SPDX-License-Identifier: MIT
#include "check.h"

#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "host_internal.h"
#include "load.h"
#include "output.h"
#include "pass.h"
#include "run_root.h"
#include "sink.h"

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
    cfghost::set_firmware(&m.prom);
    walk_firmware(p);
    check_root(m, w);
    check_attachment_points(m, w);
    check_boards(m, w);
    cfghost::reset();

    std::fputs((source + ": ok\n").c_str(), stdout);
    return finish_stdout();
}

}  // namespace cfgreader
