#include "platform_root.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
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

// Puts the file src at dest: a hard link where the file system allows (no
// byte is copied), else a symbolic link to the file's absolute name (the
// root sits on another file system), else a copy made in the kernel, else
// read and written.  Whoever reads dest opens it without blocking and takes
// regular files only, so a file swapped for a FIFO behind the link cannot
// hang the run.
void install_file(const std::string &src, const fs::path &dest)
{
    if (::linkat(AT_FDCWD, src.c_str(), AT_FDCWD, dest.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return;
    std::error_code ec;
    if (fs::path whole = fs::absolute(src, ec);
        !ec && ::symlink(whole.c_str(), dest.c_str()) == 0)
        return;
    auto failed = [&dest](int err) {
        return std::runtime_error("cannot write " + dest.string() + ": " + std::strerror(err));
    };
    int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (in < 0)
        throw failed(errno);
    struct stat st {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        throw failed(EINVAL);
    }
    int out = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        int err = errno;
        ::close(in);
        throw failed(err);
    }
    int err = 0;
    bool in_kernel = true;
    char buf[65536];
    for (;;) {
        ssize_t n = -1;
        if (in_kernel) {
            n = ::copy_file_range(in, nullptr, out, nullptr, 1u << 30, 0);
            if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL ||
                          errno == EOPNOTSUPP)) {
                in_kernel = false;  // both offsets stand after what was copied
                continue;
            }
        } else {
            n = ::read(in, buf, sizeof buf);
            for (ssize_t done = 0; n > 0 && done < n;) {
                ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0) {
                    n = -1;
                    errno = w < 0 ? errno : EIO;
                    break;
                }
                done += w;
            }
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            err = errno;
        if (n <= 0)
            break;
    }
    ::close(in);
    if (::close(out) != 0 && err == 0)
        err = errno;
    if (err != 0)
        throw failed(err);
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
    // A link costs one call where a copy reads and writes the whole library;
    // a hard link keeps a real file in the root, a symbolic one crosses file
    // systems.  Only when neither can be made is the library copied.
    if (::link(src.c_str(), dest.c_str()) == 0 || ::symlink(src.c_str(), dest.c_str()) == 0)
        return;
    std::error_code ec;
    if (!fs::copy_file(src, dest, fs::copy_options::overwrite_existing, ec))
        throw std::runtime_error("cannot install " + src.string() + ": " + ec.message());
}

// The root is new and empty, so its folders are made parent first with one
// call each.  An existing folder is no fault (a device listed twice).
void make_dir(const std::string &p)
{
    if (::mkdir(p.c_str(), 0777) != 0 && errno != EEXIST)
        throw std::runtime_error("cannot create " + p + ": " + std::strerror(errno));
}

// Removes the folder name of the open folder at with all it holds, reading
// entry kinds from the listing instead of asking for each one; symbolic links
// are removed, never followed.  Nesting deeper than the root's own layout
// needs is left to the library's removal.  False when something stayed.
bool remove_tree(int at, const char *name, int depth)
{
    if (depth > 16)
        return false;
    int fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return ::unlinkat(at, name, 0) == 0;
    DIR *dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return false;
    }
    bool whole = true;
    while (const dirent *d = ::readdir(dir)) {
        if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0)
            continue;
        bool folder = d->d_type == DT_DIR;
        if (d->d_type == DT_UNKNOWN) {
            struct stat st {};
            folder = ::fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        whole = (folder ? remove_tree(fd, d->d_name, depth + 1)
                        : ::unlinkat(fd, d->d_name, 0) == 0) &&
                whole;
    }
    ::closedir(dir);
    return whole && ::unlinkat(at, name, AT_REMOVEDIR) == 0;
}

void remove_root(const std::string &root)
{
    if (!remove_tree(AT_FDCWD, root.c_str(), 0)) {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
}

// The folder the root is made in: TMPDIR when the caller sets it; else the
// system's memory file system when it is there to write in, because the root
// lives for one run and a disk charges every folder made and removed (a
// tenth to half a millisecond each on a journalled disk); else /tmp.
fs::path scratch_base()
{
    if (const char *dir = std::getenv("TMPDIR"); dir == nullptr || *dir == '\0') {
        struct statfs sf {};
        if (::statfs("/dev/shm", &sf) == 0 && sf.f_type == TMPFS_MAGIC &&
            ::access("/dev/shm", W_OK | X_OK) == 0)
            return "/dev/shm";
    }
    std::error_code ec;
    fs::path tmp = fs::temp_directory_path(ec);
    return ec ? fs::path("/tmp") : tmp;
}
}  // namespace

PlatformRoot::PlatformRoot(const Machine &m)
{
    std::error_code ec;
    fs::path tmp = scratch_base();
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
        // A folder is made only when it holds something: a folder or file
        // that is missing fails to open just as one that the machine leaves
        // empty, and every folder costs a creation and a removal.
        make_dir(resolve("/devices"));
        if (m.path_to_inst || m.path_to_inst_file)
            make_dir(resolve("/etc"));
        if (!m.framebuffers.empty())
            for (const char *d : {"/dev", "/dev/fbs"})
                make_dir(resolve(d));
        if (m.klrsmconf)
            for (const char *d : {"/usr", "/usr/platform", "/usr/platform/tavo4u",
                                  "/usr/platform/tavo4u/lib"})
                make_dir(resolve(d));
        // The loader admits only single path components as device names.
        const std::string devices = devices_dir() + '/';
        for (const std::string &d : m.devices)
            make_dir(devices + d);
        if (m.path_to_inst)
            write_file(pti_file(), *m.path_to_inst);
        else if (m.path_to_inst_file)
            install_file(*m.path_to_inst_file, pti_file());
        // A device whose driver refuses its request holds no record.
        for (const auto &[instance, fb] : m.framebuffers)
            write_file(resolve("/dev/fbs/xfb" + std::to_string(instance)),
                       fb.ioctl_fails ? std::string()
                                      : std::string(fb.record.begin(), fb.record.end()));
        if (m.klrsmconf)
            install_klrsmconf(*m.klrsmconf,
                              resolve("/usr/platform/tavo4u/lib/libklrsmconf.so.1"));
    } catch (...) {
        remove_root(root_);
        active_root[0] = '\0';
        throw;
    }
}

PlatformRoot::~PlatformRoot()
{
    remove_root(root_);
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
