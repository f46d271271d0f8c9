// SPDX-License-Identifier: MIT
// The refresh cycle: a run's plug-in and platform root, and the pass again for each state.
#include "session/refresh.h"

#include <unistd.h>

#include <exception>

#include "host_setup.h"
#include "output/status.h"
#include "session/run_root.h"

namespace cfgreader {

Session::Session(mvsim::Machine first)
{
    set_run_machine(std::move(first));
}

int Session::open(const std::string &plugin_path)
{
    try {
        make_run_root(mvsim::current());
    } catch (const std::exception &e) {
        return fail(e.what());
    }
    std::string err;
    if (!load_plugin(plugin_path, plugin_, err))
        return fail(err, exit_plugin);
    return exit_ok;
}

std::FILE *Session::start(const Options &opts, bool document, Destination &dest, int &status)
{
    if (!descriptors_suffice()) {
        status = exit_failure;
        return nullptr;
    }
    if (!open_destination(opts.output_file, dest, status))
        return nullptr;
    if (refused_terminal(opts, dest, status))
        return nullptr;
    if ((status = open(plugin_of(opts))) != exit_ok)
        return nullptr;
    return route_output(document, dest, status);
}

void Session::import()
{
    const mvsim::Machine &m = mvsim::current();
    prepare_host(plugin_, m, run_root().devices_dir(), run_root().pti_file());
    import_firmware(plugin_, passes_ == 0);
    ++passes_;
}

bool Session::run_pass()
{
    import();
    changed_ = build_tree(plugin_, mvsim::current());
    return tree_checked();
}

Result Session::shown() const
{
    return pass_result();
}

OwnedTree Session::take_tree()
{
    return OwnedTree(cfghost::take_devtree());
}

int Session::advance(mvsim::Machine m)
{
    // The host's records of the last pass point into its machine: they go
    // before the machine does.
    cfghost::reset_pass();
    mvsim::set_current(std::move(m));
    try {
        run_root().rebuild(mvsim::current());
    } catch (const std::exception &e) {
        return fail(e.what());
    }
    return exit_ok;
}

Shown shown_of(const devtree_node *tree, const Options &opts, std::vector<std::string> *unmatched)
{
    return select(tree, opts.selection, unmatched,
                  opts.mode == Mode::brief ? Need::boards : Need::tree);
}

bool refused_terminal(const Options &opts, const Destination &dest, int &status)
{
    const char *what = opts.mode == Mode::png    ? "a PNG picture"
                       : opts.mode == Mode::html ? "an HTML page"
                                                 : nullptr;
    if (what == nullptr || isatty(dest.fd >= 0 ? dest.fd : STDOUT_FILENO) == 0)
        return false;
    status =
        fail(std::string("refusing to write ") + what + " to a terminal (give -o FILE or a pipe)",
             exit_usage);
    return true;
}

std::string plugin_of(const Options &opts)
{
    return opts.plugin_path.empty() ? default_plugin_path() : opts.plugin_path;
}

std::string state_name(const std::string &file)
{
    return file.empty() ? "(default)" : file;
}

}  // namespace cfgreader
