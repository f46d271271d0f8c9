#include "platform_root.h"

#include <dlfcn.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace mvsim {

namespace {
std::string active_root;

void write_file(const fs::path &p, const std::string &text)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out)
        throw std::runtime_error("cannot write " + p.string());
}

// The interconnect configuration library is built beside this one, whole as
// libklrsmconf.so.1 and in variants klrsmconf/libklrsmconf-xN.so.1 that leave
// out the entry points of mask N; the machine's "missing_symbols" picks one.
void install_klrsmconf(const Klrsmconf &k, const fs::path &dest)
{
    static constexpr const char *entry_points[] = {
        "klrsm_get_num_controllers", "klrsm_get_config", "klrsm_free_config"};
    unsigned mask = 0;
    for (const std::string &s : k.missing_symbols)
        for (unsigned i = 0; i < 3; ++i)
            if (s == entry_points[i])
                mask |= 1u << i;
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&platform_root_path), &info) == 0 ||
        info.dli_fname == nullptr)
        throw std::runtime_error("cannot find the folder of the simulation library");
    fs::path dir = fs::path(info.dli_fname).parent_path();
    fs::path src = mask == 0 ? dir / "libklrsmconf.so.1"
                             : dir / "klrsmconf" /
                                   ("libklrsmconf-x" + std::to_string(mask) + ".so.1");
    std::error_code ec;
    if (!fs::copy_file(src, dest, fs::copy_options::overwrite_existing, ec))
        throw std::runtime_error("cannot install " + src.string() + ": " + ec.message());
}
}  // namespace

PlatformRoot::PlatformRoot(const Machine &m)
{
    std::error_code ec;
    fs::path tmp = fs::temp_directory_path(ec);
    if (ec)
        tmp = "/tmp";
    std::string templ = (tmp / "cfgreader-XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr)
        throw std::runtime_error("cannot create a platform root in " + tmp.string());
    root_ = templ;
    try {
        fs::create_directories(resolve("/devices"));
        fs::create_directories(resolve("/etc"));
        fs::create_directories(resolve("/dev/fbs"));
        fs::create_directories(resolve("/usr/platform/tavo4u/lib"));
        // The loader admits only single path components as device names.
        for (const std::string &d : m.devices)
            fs::create_directory(fs::path(devices_dir()) / d);
        if (m.path_to_inst)
            write_file(pti_file(), *m.path_to_inst);
        // A device whose driver refuses its request holds no record.
        for (const auto &[instance, fb] : m.framebuffers)
            write_file(resolve("/dev/fbs/xfb" + std::to_string(instance)),
                       fb.ioctl_fails ? std::string()
                                      : std::string(fb.record.begin(), fb.record.end()));
        if (m.klrsmconf)
            install_klrsmconf(*m.klrsmconf,
                              resolve("/usr/platform/tavo4u/lib/libklrsmconf.so.1"));
    } catch (...) {
        fs::remove_all(root_, ec);
        throw;
    }
    active_root = root_;
}

PlatformRoot::~PlatformRoot()
{
    std::error_code ec;
    fs::remove_all(root_, ec);
    if (active_root == root_)
        active_root.clear();
}

std::string PlatformRoot::resolve(std::string_view platform_path) const
{
    return root_ + std::string(platform_path);
}

const char *platform_root_path()
{
    return active_root.empty() ? nullptr : active_root.c_str();
}

}  // namespace mvsim
