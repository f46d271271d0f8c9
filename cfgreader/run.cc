#include "run.h"

#include <exception>
#include <optional>

#include "dts.h"
#include "host_internal.h"
#include "load.h"
#include "output.h"
#include "pass.h"
#include "run_root.h"
#include "sink.h"
#include "svg.h"

namespace cfgreader {

int run(const Options &opts)
{
    std::optional<mvsim::Machine> machine = load_description(opts.machine_file);
    if (!machine)
        return exit_usage;
    // The firmware tree as the description gives it: no plug-in, no pass.
    if (opts.mode == Mode::dts || opts.mode == Mode::dtb)
        return export_firmware(opts, *machine);
    // The picture table is read only for a picture.
    std::optional<PictureTable> pictures;
    if (opts.mode == Mode::svg && !(pictures = load_picture_table(opts.pictures_file)))
        return exit_usage;
    set_run_machine(std::move(*machine));
    const mvsim::Machine &m = mvsim::current();

    // The output file is made once the description is known to be good and
    // before anything runs, so that a run whose printout could not be kept
    // does not start.  A run that fails later leaves what was written so far.
    Destination dest;
    int status = exit_ok;
    if (!open_destination(opts.output_file, dest, status))
        return status;

    try {
        make_run_root(m);
    } catch (const std::exception &e) {
        return fail(e.what());
    }

    Plugin p;
    std::string err;
    if (!load_plugin(opts.plugin_path.empty() ? default_plugin_path() : opts.plugin_path, p, err))
        return fail(err, exit_plugin);

    std::FILE *out = route_output(opts.mode == Mode::json || opts.mode == Mode::svg, dest, status);
    if (out == nullptr)
        return status;
    Sink sink(out);

    prepare_host(p, m, run_root().devices_dir(), run_root().pti_file());
    import_firmware(p);
    if (opts.mode == Mode::prom) {
        show_prom(p, sink);
        cfghost::reset();
        return finish(sink, dest);
    }
    build_tree(p, m);
    if (!tree_checked())
        return exit_failure;

    Result r = pass_result();
    switch (opts.mode) {
    case Mode::json:
        print_json(sink, r);
        break;
    case Mode::brief:
        print_short(sink, r);
        break;
    case Mode::svg:
        print_svg(out, r.platform, r.tree, *pictures);
        sink.note_stdio();
        break;
    default:
        print_text(sink, r);
        break;
    }
    status = finish(sink, dest);
    // What the plug-in printed while a document was written went to standard
    // error; only the printout's own stream decides the status.
    if (out != stdout)
        std::fflush(stdout);
    // The plug-in stays loaded: its module state is released with the process.
    cfghost::reset();
    return status;
}

}  // namespace cfgreader
