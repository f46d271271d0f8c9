// Stand-in frame-buffer driver: the device files under the platform root's
// dev/fbs/ hold the driver's system-information record, and the request for
// it is answered from there.  A device whose driver refuses the request is
// a file that holds no record (any size other than one record).
#include <sys/xfbio.h>

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <string_view>

#include <mvplatform.h>

// The system's call, for every request this layer does not serve.
#undef ioctl

namespace {

// The folder of the frame-buffer device files, symbolic links resolved, with
// a trailing '/'; empty when it does not exist.
std::string device_folder()
{
    char mapped[PATH_MAX];
    char real[PATH_MAX];
    if (mv_platform_path("/dev/fbs", mapped, sizeof mapped) == nullptr ||
        realpath(mapped, real) == nullptr)
        return {};
    return std::string(real) + '/';
}

// Whether fd is open on one of the frame-buffer device files.
bool is_framebuffer(int fd)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    ssize_t n = readlink(link, target, sizeof target);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof target)
        return false;
    const std::string folder = device_folder();
    const std::string_view file(target, static_cast<size_t>(n));
    return !folder.empty() && file.size() > folder.size() && file.starts_with(folder) &&
           file.find('/', folder.size()) == std::string_view::npos;
}

int fail(int error)
{
    errno = error;
    return -1;
}

int sys_info(int fd, void *record)
{
    if (record == nullptr)
        return fail(EFAULT);
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != XFB_SYS_INFO_SIZE)
        return fail(EIO);
    if (pread(fd, record, XFB_SYS_INFO_SIZE, 0) != XFB_SYS_INFO_SIZE)
        return fail(EIO);
    return 0;
}

}  // namespace

extern "C" int mv_ioctl(int fd, unsigned long request, ...)
{
    // Like the system's call, one argument is always taken: every request
    // the platform's code issues passes one.
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    if (request == XFB_SYS_INFO && is_framebuffer(fd))
        return sys_info(fd, arg);
    return ioctl(fd, request, arg);
}
