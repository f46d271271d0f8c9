// SPDX-License-Identifier: MIT
#include "platform_root.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "toolbox/unique_fd.h"

namespace fs = std::filesystem;

namespace mvsim {

namespace {

// ---- removal, with system calls alone ----------------------------------------------------

// Folders below the root that the remover walks into; the root's own layout
// needs four (usr/platform/tavo4u/lib).
constexpr int max_depth = 64;

// The root of the run in progress, for the stand-ins and for a signal
// handler: plain arrays and numbers, so that they outlive every destructor.
struct Active {
    int fd = -1;
    int spares[2] = {-1, -1};
    char name[PATH_MAX] = {};
    char via[32] = {};
};
Active active;

void close_unless(int fd, int keep)
{
    if (fd >= 0 && fd != keep)
        ::close(fd);
}

// Opens the folder path (components joined by '/') below the folder open at
// root, one component at a time and never through a symbolic link.  Gives
// root itself for the empty path.  Holds at most two descriptors besides
// root at any moment.
int open_below(int root, const char *path, size_t len)
{
    int fd = root;
    for (size_t i = 0; i < len;) {
        size_t j = i;
        while (j < len && path[j] != '/')
            ++j;
        char comp[NAME_MAX + 1];
        const size_t n = j - i;
        if (n == 0 || n > NAME_MAX) {
            close_unless(fd, root);
            errno = ENAMETOOLONG;
            return -1;
        }
        std::memcpy(comp, path + i, n);
        comp[n] = '\0';
        const int next = ::openat(fd, comp, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int err = errno;
        close_unless(fd, root);
        if (next < 0) {
            errno = err;
            return -1;
        }
        fd = next;
        i = j + 1;
    }
    return fd;
}

// One pass over the entries of the folder open at fd: files and links are
// unlinked, empty folders removed; the first folder that is not empty is
// named in pending (empty when there is none).  0 or an errno value.
int sweep(int fd, char (&pending)[NAME_MAX + 1])
{
    pending[0] = '\0';
    // The root's descriptor is swept more than once.
    if (::lseek(fd, 0, SEEK_SET) < 0)
        return errno;
    // The kernel's records: 64-bit inode and offset, 16-bit length, type, name.
    constexpr size_t reclen_at = 16, type_at = 18, name_at = 19;
    alignas(8) unsigned char buf[8192];
    for (;;) {
        const ssize_t n = ::getdents64(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return 0;
        for (ssize_t off = 0; off < n;) {
            unsigned short reclen;
            std::memcpy(&reclen, buf + off + reclen_at, sizeof reclen);
            unsigned char type = buf[off + type_at];
            const char *name = reinterpret_cast<const char *>(buf + off + name_at);
            off += reclen;
            if (reclen == 0)
                return EIO;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
                continue;
            if (type == DT_UNKNOWN) {
                struct stat st;
                if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                    if (errno == ENOENT)
                        continue;
                    return errno;
                }
                type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
            }
            if (type != DT_DIR) {
                if (::unlinkat(fd, name, 0) == 0 || errno == ENOENT)
                    continue;
                if (errno != EISDIR)
                    return errno;
                // It became a folder meanwhile.
            }
            if (::unlinkat(fd, name, AT_REMOVEDIR) == 0 || errno == ENOENT)
                continue;
            if (errno != ENOTEMPTY && errno != EEXIST)
                return errno;
            if (pending[0] == '\0')
                std::memcpy(pending, name, std::strlen(name) + 1);
        }
    }
}

// Removes everything inside the folder open at root, never leaving it: every
// folder below is reached from root one component at a time, so that one
// swapped for a symbolic link is unlinked, never followed.  Folders are
// emptied in place; one that is not empty is walked into and the folder
// above it swept again once it is gone, which keeps the work linear in the
// entries for the root's own shallow layout.  At most two descriptors besides
// root are open at any moment and nothing is allocated, so that a signal
// handler may call it.  0, or an errno value.
int empty_below(int root)
{
    char path[PATH_MAX];
    size_t len = 0;
    int depth = 0;
    path[0] = '\0';
    // A bound on the sweeps, should something keep filling the folder.
    for (long sweeps = 0; sweeps < (1L << 16); ++sweeps) {
        const int fd = open_below(root, path, len);
        char pending[NAME_MAX + 1];
        int err = fd < 0 ? errno : sweep(fd, pending);
        close_unless(fd, root);
        if (fd < 0 && err == ENOENT && depth > 0) {
            pending[0] = '\0';  // gone already: on to the folder above
            err = 0;
        }
        if (err != 0)
            return err;
        if (pending[0] != '\0') {
            const size_t n = std::strlen(pending);
            if (depth == max_depth || len + n + 2 > sizeof path)
                return ENAMETOOLONG;
            if (len > 0)
                path[len++] = '/';
            std::memcpy(path + len, pending, n + 1);
            len += n;
            ++depth;
            continue;
        }
        if (depth == 0)
            return 0;
        // This folder is empty: remove it from the folder above, which is
        // then swept again for the next folder it holds.
        size_t cut = len;
        while (cut > 0 && path[cut - 1] != '/')
            --cut;
        char last[NAME_MAX + 1];
        std::memcpy(last, path + cut, len - cut);
        last[len - cut] = '\0';
        len = cut > 0 ? cut - 1 : 0;
        path[len] = '\0';
        --depth;
        const int parent = open_below(root, path, len);
        if (parent < 0) {
            if (errno == ENOENT && depth > 0)
                continue;
            return errno;
        }
        const int r = ::unlinkat(parent, last, AT_REMOVEDIR);
        err = errno;
        close_unless(parent, root);
        // Not empty: something came in meanwhile, and the next sweep finds it.
        if (r != 0 && err != ENOENT && err != ENOTEMPTY && err != EEXIST)
            return err;
    }
    return EAGAIN;
}

bool same_file(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// How removing a root ended.
enum class Removed { whole, moved, failed };

// Empties the folder open at fd and removes it by name when the name still
// stands for it.  err gets the reason of a failure.
Removed remove_folder(int fd, const char *name, int &err)
{
    err = empty_below(fd);
    if (err != 0)
        return Removed::failed;
    struct stat mine, named;
    if (::fstat(fd, &mine) != 0) {
        err = errno;
        return Removed::failed;
    }
    if (::lstat(name, &named) != 0 || !same_file(mine, named))
        return Removed::moved;
    if (::unlinkat(AT_FDCWD, name, AT_REMOVEDIR) != 0) {
        err = errno;
        // Put back while it was emptied: not the folder this run made.
        return err == ENOTDIR || err == ENOENT ? Removed::moved : Removed::failed;
    }
    return Removed::whole;
}

// ---- making, with descriptors ----------------------------------------------------------

using toolbox::unique_fd;

std::runtime_error cannot(const char *what, const std::string &name, int err)
{
    return std::runtime_error(std::string(what) + " " + name + ": " + std::strerror(err));
}

// Makes the folders of rel ("usr/platform/tavo4u/lib") below the folder open
// at root and opens the last one.  An existing folder is no fault (a device
// listed twice); a symbolic link in the way is never followed.
unique_fd make_dirs(int root, const std::string &root_name, const std::string &rel)
{
    unique_fd dir;
    int at = root;
    for (size_t i = 0; i <= rel.size();) {
        size_t j = rel.find('/', i);
        if (j == std::string::npos)
            j = rel.size();
        const std::string comp = rel.substr(i, j - i);
        const std::string shown = root_name + "/" + rel.substr(0, j);
        if (::mkdirat(at, comp.c_str(), 0777) != 0 && errno != EEXIST)
            throw cannot("cannot create", shown, errno);
        unique_fd next(::openat(at, comp.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0)
            throw cannot("cannot open", shown, errno);
        dir = std::move(next);
        at = dir.get();
        i = j + 1;
    }
    return dir;
}

// A new file in the folder open at dir; a file or link already there is
// never opened.
unique_fd create_at(int dir, const std::string &name, const std::string &shown)
{
    unique_fd f(
        ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (f.get() < 0)
        throw cannot("cannot write", shown, errno);
    return f;
}

void write_all(unique_fd &out, const char *data, size_t size, const std::string &shown)
{
    for (size_t done = 0; done < size;) {
        const ssize_t n = ::write(out.get(), data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw cannot("cannot write", shown, n < 0 ? errno : EIO);
        done += static_cast<size_t>(n);
    }
    if (out.close() != 0)
        throw cannot("cannot write", shown, errno);
}

void write_file(int dir, const std::string &name, const std::string &text, const std::string &shown)
{
    unique_fd out = create_at(dir, name, shown);
    write_all(out, text.data(), text.size(), shown);
}

// Copies the regular file src into a new file: in the kernel where it can,
// else read and written.
void copy_file(const std::string &src, int dir, const std::string &name, const std::string &shown)
{
    unique_fd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (in.get() < 0)
        throw cannot("cannot read", src, errno);
    struct stat st {};
    if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode))
        throw cannot("cannot read", src, EINVAL);
    unique_fd out = create_at(dir, name, shown);
    bool in_kernel = true;
    char buf[65536];
    for (;;) {
        ssize_t n;
        if (in_kernel) {
            n = ::copy_file_range(in.get(), nullptr, out.get(), nullptr, 1u << 30, 0);
            if (n < 0 &&
                (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
                in_kernel = false;  // both offsets stand after what was copied
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                throw cannot("cannot write", shown, errno);
        } else {
            n = ::read(in.get(), buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                throw cannot("cannot read", src, errno);
            for (ssize_t done = 0; done < n;) {
                const ssize_t w = ::write(out.get(), buf + done, static_cast<size_t>(n - done));
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0)
                    throw cannot("cannot write", shown, w < 0 ? errno : EIO);
                done += w;
            }
        }
        if (n == 0)
            break;
    }
    if (out.close() != 0)
        throw cannot("cannot write", shown, errno);
}

// Puts the file src at name in the folder open at dir: a hard link where the
// file system allows (no byte is copied), else a symbolic link to the file's
// absolute name (the root sits on another file system), else a copy.
// Whoever reads it opens it without blocking and takes regular files only,
// so a file swapped for a FIFO behind the link cannot hang the run.
void install_file(const std::string &src, int dir, const std::string &name,
                  const std::string &shown, int link_flags)
{
    if (::linkat(AT_FDCWD, src.c_str(), dir, name.c_str(), link_flags) == 0)
        return;
    std::error_code ec;
    if (fs::path whole = fs::absolute(src, ec);
        !ec && ::symlinkat(whole.c_str(), dir, name.c_str()) == 0)
        return;
    copy_file(src, dir, name, shown);
}

// The interconnect configuration library is built beside this one, whole as
// libklrsmconf.so.1 and in variants klrsmconf/libklrsmconf-xN.so.1 that leave
// out the entry points of mask N; the machine's "missing_symbols" picks one.
std::string klrsmconf_source(const Klrsmconf &k)
{
    static constexpr const char *entry_points[] = {"klrsm_get_num_controllers", "klrsm_get_config",
                                                   "klrsm_free_config"};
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
    return (mask == 0 ? dir / "libklrsmconf.so.1"
                      : dir / "klrsmconf" / ("libklrsmconf-x" + std::to_string(mask) + ".so.1"))
        .string();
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
    // Stand-ins resolve fixed paths under the root from wherever they run.
    const fs::path tmp = fs::absolute(scratch_base(), ec);
    if (ec)
        throw std::runtime_error("cannot find the temporary directory: " + ec.message());
    // Where anyone may rename or remove what others made, the new folder
    // could be taken away and something else put under its name.
    struct stat base {};
    if (::stat(tmp.c_str(), &base) != 0)
        throw cannot("cannot use the temporary directory", tmp.string(), errno);
    if ((base.st_mode & S_IWOTH) != 0 && (base.st_mode & S_ISVTX) == 0)
        throw std::runtime_error("refusing the temporary directory " + tmp.string() +
                                 ": anyone may write in it and it has no sticky bit");
    std::string templ = (tmp / "cfgreader-XXXXXX").string();
    if (templ.size() >= sizeof active.name)
        throw std::runtime_error("temporary directory name too long for a platform root");
    if (mkdtemp(templ.data()) == nullptr)
        throw cannot("cannot create a platform root in", tmp.string(), errno);

    const int fd = ::open(templ.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        if (err == ELOOP || err == ENOTDIR || err == ENOENT)
            throw std::runtime_error("the platform root " + templ +
                                     " was replaced before it could be opened");
        // Still the empty folder just made: removing it by name is safe.
        ::rmdir(templ.c_str());
        throw cannot("cannot open the platform root", templ, err);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 07777) != 0700) {
        ::close(fd);
        throw std::runtime_error("the platform root " + templ +
                                 " was replaced before it could be opened");
    }
    root_ = templ;
    fd_ = fd;
    char via[sizeof active.via];
    std::snprintf(via, sizeof via, "/proc/self/fd/%d", fd_);
    via_ = via;
    try {
        // The stand-ins reach the folder through its descriptor.
        struct stat seen {};
        if (::stat(via, &seen) != 0 || !same_file(seen, st))
            throw std::runtime_error("cannot reach the platform root through /proc/self/fd");
        reserve_spares();
    } catch (...) {
        remove();
        throw;
    }
    std::memcpy(active.name, root_.c_str(), root_.size() + 1);
    std::memcpy(active.via, via_.c_str(), via_.size() + 1);
    active.spares[0] = spares_[0];
    active.spares[1] = spares_[1];
    active.fd = fd_;
    try {
        fill(m);
    } catch (...) {
        remove();
        throw;
    }
}

PlatformRoot::~PlatformRoot()
{
    remove();
}

// The remover needs two descriptors besides the root's: they are held from
// the start, so that a run that has used up its descriptors can still
// remove its root.
void PlatformRoot::reserve_spares()
{
    for (int &s : spares_)
        if (s < 0 && (s = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0)) < 0)
            throw cannot("cannot keep descriptors for the platform root", root_, errno);
}

void PlatformRoot::release_spares()
{
    for (int &s : spares_) {
        close_unless(s, -1);
        s = -1;
    }
    if (active.fd == fd_)
        active.spares[0] = active.spares[1] = -1;
}

void PlatformRoot::clear()
{
    release_spares();
    const int err = empty_below(fd_);
    if (err != 0)
        throw cannot("cannot empty the platform root", root_, err);
    reserve_spares();
    if (active.fd == fd_) {
        active.spares[0] = spares_[0];
        active.spares[1] = spares_[1];
    }
}

void PlatformRoot::fill(const Machine &m)
{
    // A folder is made only when it holds something: a folder or file that
    // is missing fails to open just as one that the machine leaves empty,
    // and every folder costs a creation and a removal.  The loader admits
    // only single path components as device names.
    {
        unique_fd devices = make_dirs(fd_, root_, "devices");
        for (const std::string &d : m.devices)
            if (::mkdirat(devices.get(), d.c_str(), 0777) != 0 && errno != EEXIST)
                throw cannot("cannot create", root_ + "/devices/" + d, errno);
    }
    if (m.path_to_inst || m.path_to_inst_file) {
        unique_fd etc = make_dirs(fd_, root_, "etc");
        const std::string shown = root_ + "/etc/path_to_inst";
        if (m.path_to_inst)
            write_file(etc.get(), "path_to_inst", *m.path_to_inst, shown);
        else
            install_file(*m.path_to_inst_file, etc.get(), "path_to_inst", shown, AT_SYMLINK_FOLLOW);
    }
    if (!m.framebuffers.empty()) {
        unique_fd fbs = make_dirs(fd_, root_, "dev/fbs");
        // A device whose driver refuses its request holds no record.
        for (const auto &[instance, fb] : m.framebuffers) {
            const std::string name = "xfb" + std::to_string(instance);
            const std::string shown = root_ + "/dev/fbs/" + name;
            unique_fd out = create_at(fbs.get(), name, shown);
            const size_t size = fb.ioctl_fails ? 0 : fb.record.size();
            write_all(out, reinterpret_cast<const char *>(fb.record.data()), size, shown);
        }
    }
    if (m.klrsmconf) {
        const std::string src = klrsmconf_source(*m.klrsmconf);
        unique_fd lib = make_dirs(fd_, root_, "usr/platform/tavo4u/lib");
        // A link costs one call where a copy reads and writes the whole
        // library; a hard link keeps a real file in the root, a symbolic one
        // crosses file systems.
        install_file(src, lib.get(), "libklrsmconf.so.1",
                     root_ + "/usr/platform/tavo4u/lib/libklrsmconf.so.1", 0);
    }
}

void PlatformRoot::rebuild(const Machine &m)
{
    clear();
    fill(m);
}

std::string PlatformRoot::remove()
{
    if (fd_ < 0)
        return {};
    if (active.fd == fd_)
        active.fd = -1;
    release_spares();
    int err = 0;
    const Removed r = remove_folder(fd_, root_.c_str(), err);
    ::close(fd_);
    fd_ = -1;
    switch (r) {
    case Removed::whole:
        return {};
    case Removed::moved:
        return "the platform root " + root_ +
               " was moved or replaced while the run used it; what it held is removed";
    case Removed::failed:
        break;
    }
    return "cannot remove the platform root " + root_ + ": " + std::strerror(err);
}

std::string PlatformRoot::resolve(std::string_view platform_path) const
{
    return via_ + std::string(platform_path);
}

const char *platform_root_path()
{
    return active.fd < 0 ? nullptr : active.via;
}

void remove_platform_root_now()
{
    const int fd = active.fd;
    if (fd < 0)
        return;
    active.fd = -1;
    for (int &s : active.spares) {
        close_unless(s, -1);
        s = -1;
    }
    int err = 0;
    remove_folder(fd, active.name, err);
}

}  // namespace mvsim
