// SPDX-License-Identifier: MIT
// A single run: one description, one pass, one printout (--check, --dts and --dtb run no pass).
#include "modes/run.h"

#include <optional>
#include <string>
#include <vector>

#include "modes/check.h"
#include "modes/dts.h"
#include "output/printouts.h"
#include "output/sink.h"
#include "output/status.h"
#include "page/page.h"
#include "picture/layout.h"
#include "picture/png.h"
#include "picture/svg.h"
#include "picture/table.h"
#include "session/load.h"
#include "session/pass.h"
#include "session/refresh.h"
#include "tree/tree_path.h"

namespace cfgreader {

namespace {

// "SB0, SB1, IB6": the boards of the tree, by label (by number without one).
std::string boards_shown(const devtree_node *root)
{
    std::string list;
    for (const BoardNode &b : board_nodes(root)) {
        const char *label = last_prop(b.board, "label_name");
        list += list.empty() ? "" : ", ";
        list += label != nullptr ? label : b.num ? std::to_string(*b.num) : b.board->dt_name;
    }
    return list.empty() ? "none" : list;
}

}  // namespace

int run(const Options &opts)
{
    if (opts.mode == Mode::check)
        return check(opts);
    // The renderer loads while the run builds the tree it draws.
    if (opts.mode == Mode::png)
        start_loading_png_renderer();
    std::optional<mvsim::Machine> machine = load_description(opts.machine_file);
    if (!machine)
        return exit_usage;
    // Nothing is written over a file the run still has to read.
    std::vector<Input> inputs;
    add_description_inputs(inputs, opts.machine_file, *machine);
    if (!opts.pictures_file.empty())
        inputs.push_back({opts.pictures_file, "the picture table"});
    if (!output_spares_inputs(opts.output_file, inputs))
        return exit_usage;
    // The firmware tree as the description gives it: no plug-in, no pass.
    if (opts.mode == Mode::dts || opts.mode == Mode::dtb)
        return export_firmware(opts, *machine);
    const bool picture =
        opts.mode == Mode::svg || opts.mode == Mode::png || opts.mode == Mode::html;
    // The picture table is read only for a picture.
    std::optional<PictureTable> own_pictures;
    const PictureTable *pictures = nullptr;
    if (picture && !(pictures = load_picture_table(opts.pictures_file, own_pictures)))
        return exit_usage;
    Session session(std::move(*machine));

    // A run that fails later leaves what was written so far.
    Destination dest;
    int status = exit_ok;
    std::FILE *out =
        session.start(opts, opts.mode != Mode::text && opts.mode != Mode::prom, dest, status);
    if (out == nullptr)
        return status;
    Sink sink(out);

    if (opts.mode == Mode::prom) {
        session.import();
        show_prom(session.plugin(), sink);
        release_host();
        return finish(sink, dest);
    }
    if (!session.run_pass())
        return exit_failure;

    Result r = session.shown();
    std::vector<std::string> unmatched;
    const Shown shown = shown_of(r.tree, opts, &unmatched);
    if (!unmatched.empty())
        return fail("--board " + unmatched.front() + ": the domain shows no such board (it shows " +
                        boards_shown(r.tree) + ")",
                    exit_usage);
    switch (opts.mode) {
    case Mode::json:
        print_json(sink, r, shown);
        break;
    case Mode::brief:
        print_short(sink, r, shown);
        break;
    case Mode::svg:
        print_svg(sink, r.platform, r.tree, *pictures, shown);
        break;
    case Mode::html:
        print_page(sink, r, shown, *pictures);
        break;
    case Mode::png: {
        // A failed write shows on the stream; a renderer that cannot be
        // loaded, or a picture it cannot render, has its own reason.
        std::string err;
        if (!write_png(out, draw_physical_view(r.platform, r.tree, *pictures, shown), err) &&
            !err.empty()) {
            finish(sink, dest);
            return fail(err);
        }
        sink.note_stdio();
        break;
    }
    default:
        print_text(sink, r, shown);
        break;
    }
    status = finish(sink, dest);
    // What the plug-in printed while a document was written went to standard
    // error; only the printout's own stream decides the status.
    if (out != stdout)
        std::fflush(stdout);
    release_host();
    return status;
}

}  // namespace cfgreader
