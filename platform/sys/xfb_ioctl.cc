// SPDX-License-Identifier: MIT
// Stand-in frame-buffer driver: the device files under the platform root's
// dev/fbs/ hold the driver's system-information record, and the request for
// it is answered from there.  A device whose driver refuses the request is
// a file that holds no record (any size other than one record).
#include <sys/xfbio.h>

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <mvplatform.h>

// The system's call, for every request this layer does not serve.
#undef ioctl

namespace {

// Whether fd is open on one of the frame-buffer device files: the file that
// its last name stands for in the root's dev/fbs/ is the very file open at
// fd.  Judged by the file, not by where the names lead, so that the root's
// folder may sit anywhere and be reached through its descriptor.
bool is_framebuffer(int fd)
{
    struct stat open_file;
    if (fstat(fd, &open_file) != 0 || !S_ISREG(open_file.st_mode))
        return false;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    const ssize_t n = readlink(link, target, sizeof target);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof target)
        return false;
    target[n] = '\0';
    const char *slash = std::strrchr(target, '/');
    const char *name = slash != nullptr ? slash + 1 : target;
    char fixed[NAME_MAX + 16];
    const int len = std::snprintf(fixed, sizeof fixed, "/dev/fbs/%s", name);
    if (*name == '\0' || len < 0 || static_cast<size_t>(len) >= sizeof fixed)
        return false;
    char *file = mv_platform_path(fixed);
    struct stat device;
    const bool same = file != nullptr &&
                      fstatat(AT_FDCWD, file, &device, AT_SYMLINK_NOFOLLOW) == 0 &&
                      device.st_dev == open_file.st_dev && device.st_ino == open_file.st_ino;
    std::free(file);
    return same;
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
