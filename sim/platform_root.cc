#include "platform_root.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace mvsim {

namespace {
// The root of the run in progress.  A plain array, so that it outlives every
// destructor and a signal handler can read it at any moment of the process.
char active_root[PATH_MAX];

// Written through the descriptor and closed before it is judged: a full disk
// or a file-size limit may show only at close.
void write_file(const fs::path &p, const std::string &text)
{
    auto failed = [&p](int err) {
        return std::runtime_error("cannot write " + p.string() + ": " + std::strerror(err));
    };
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw failed(errno);
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            int err = n < 0 ? errno : EIO;
            ::close(fd);
            throw failed(err);
        }
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0)
        throw failed(errno);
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
    // Stand-ins resolve fixed paths under the root from wherever they run.
    tmp = fs::absolute(tmp, ec);
    if (ec)
        throw std::runtime_error("cannot find the temporary directory: " + ec.message());
    std::string templ = (tmp / "cfgreader-XXXXXX").string();
    if (templ.size() >= sizeof active_root)
        throw std::runtime_error("temporary directory name too long for a platform root");
    if (mkdtemp(templ.data()) == nullptr)
        throw std::runtime_error("cannot create a platform root in " + tmp.string());
    root_ = templ;
    std::memcpy(active_root, root_.c_str(), root_.size() + 1);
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
        active_root[0] = '\0';
        throw;
    }
}

PlatformRoot::~PlatformRoot()
{
    std::error_code ec;
    fs::remove_all(root_, ec);
    if (root_ == active_root)
        active_root[0] = '\0';
}

std::string PlatformRoot::resolve(std::string_view platform_path) const
{
    return root_ + std::string(platform_path);
}

const char *platform_root_path()
{
    return active_root[0] == '\0' ? nullptr : active_root;
}

}  // namespace mvsim
