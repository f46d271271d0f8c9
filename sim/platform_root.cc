#include "platform_root.h"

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
