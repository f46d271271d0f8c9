/* SPDX-License-Identifier: MIT */
// A descriptor holder: one open descriptor, closed when the holder goes or
// takes another.  It is moved, never copied, so that no descriptor is closed
// twice.
#ifndef TOOLBOX_UNIQUE_FD_H
#define TOOLBOX_UNIQUE_FD_H

#include <unistd.h>

#include <cerrno>

namespace toolbox {

class unique_fd {
  public:
    unique_fd() noexcept = default;
    explicit unique_fd(int fd) noexcept : fd_(fd) {}
    unique_fd(unique_fd &&other) noexcept : fd_(other.release()) {}
    unique_fd &operator=(unique_fd &&other) noexcept
    {
        reset(other.release());
        return *this;
    }
    unique_fd(const unique_fd &) = delete;
    unique_fd &operator=(const unique_fd &) = delete;
    ~unique_fd() { reset(); }

    // The descriptor, or -1 when none is held.
    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    // Gives the descriptor up without closing it.
    int release() noexcept
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes the one held and holds fd.  errno stays as it was, so that a
    // holder that goes while a failure is reported leaves its reason alone.
    void reset(int fd = -1) noexcept
    {
        if (fd_ >= 0 && fd_ != fd) {
            const int saved = errno;
            ::close(fd_);
            errno = saved;
        }
        fd_ = fd;
    }
    // Closes it now and tells how that went: 0, or -1 with errno set (a full
    // disk or a file-size limit may show only at the close of a file
    // written).
    int close() noexcept
    {
        const int r = fd_ >= 0 ? ::close(fd_) : 0;
        fd_ = -1;
        return r;
    }

  private:
    int fd_ = -1;
};

}  // namespace toolbox

#endif
