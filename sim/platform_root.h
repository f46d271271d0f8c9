/* SPDX-License-Identifier: MIT */
// The platform root of one run: a temporary folder that holds the files of
// the simulated platform, so that a run never writes anywhere else.
//
//   devices/NAME/                one folder per entry of "devices"
//   etc/path_to_inst             the path-to-instance file, when the machine has one
//   dev/fbs/xfbN                 frame-buffer device N: its 256-byte system-information
//                                record, or empty when its driver refuses the request
//   usr/platform/tavo4u/lib/     the interconnect configuration library (a link to the
//                                built one where the file system allows)
//
// Only devices/ is always there; the other folders exist when they hold a
// file.
//
// The folder is made once and held open; everything in it is made, read and
// removed through that descriptor, never through its name, so that whoever
// renames the folder or puts a symbolic link in its place (or in the place of
// anything inside it) cannot steer a write, a removal or a library load
// elsewhere.  Paths handed to the stand-ins name the folder as
// /proc/self/fd/N/...: they reach the folder the run made, wherever it is.
#ifndef MVSIM_PLATFORM_ROOT_H
#define MVSIM_PLATFORM_ROOT_H

#include <string>
#include <string_view>

#include "machine.h"

namespace mvsim {

class PlatformRoot {
  public:
    // Makes the folder under the system's temporary directory (made
    // absolute) and fills it for m; throws std::runtime_error naming what
    // failed in one line (nothing of the run's is left behind).  A temporary
    // directory that anyone may write in and that lacks the sticky bit is
    // refused.
    explicit PlatformRoot(const Machine &m);
    // Removes the folder, quietly; call remove() first to hear how it went.
    ~PlatformRoot();
    PlatformRoot(const PlatformRoot &) = delete;
    PlatformRoot &operator=(const PlatformRoot &) = delete;

    // The folder's name as it was made.
    const std::string &path() const { return root_; }
    // The file that stands for a fixed platform path ("/devices" ...),
    // reached through the folder's descriptor.
    std::string resolve(std::string_view platform_path) const;
    std::string devices_dir() const { return resolve("/devices"); }
    std::string pti_file() const { return resolve("/etc/path_to_inst"); }

    // Removes everything inside the folder, so that fill can make it stand
    // for another machine; throws std::runtime_error when something stays.
    void clear();
    // Fills the (empty) folder for m; throws as the constructor does.
    void fill(const Machine &m);
    // Makes the folder stand for m in place, under the same name and
    // descriptor: clear, then fill.  Throws as they do; the folder is then
    // left to remove().
    void rebuild(const Machine &m);

    // Removes the folder and everything in it.  Empty when that went well;
    // else one line: what could not be removed, or that the folder was moved
    // or replaced while the run used it (its contents are removed then, the
    // folder itself is left where it was put).  A second call does nothing.
    std::string remove();

  private:
    void reserve_spares();
    void release_spares();

    std::string root_;  // the name made
    std::string via_;   // /proc/self/fd/N
    int fd_ = -1;
    int spares_[2] = {-1, -1};
};

// The root of the run in progress as the stand-ins reach it
// ("/proc/self/fd/N"), or null: stand-in layers resolve the platform's fixed
// paths under it.  Set from the root's creation until its removal.
const char *platform_root_path();

// Removes the root of the run in progress with system calls alone (no
// allocation, no lock, nothing that a signal may have interrupted), for a
// signal handler that ends the run.  Does nothing when there is none.
void remove_platform_root_now();

}  // namespace mvsim

#endif
