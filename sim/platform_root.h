// The platform root of one run: a temporary folder that holds the files of
// the simulated platform, so that a run never writes anywhere else.
//
//   devices/NAME/                one folder per entry of "devices"
//   etc/path_to_inst             the path-to-instance file, when the machine has one
//   dev/fbs/xfbN                 frame-buffer device N: its 256-byte system-information
//                                record, or empty when its driver refuses the request
//   usr/platform/tavo4u/lib/     the interconnect configuration library
//
// The folder is removed when the object is destroyed.
#ifndef MVSIM_PLATFORM_ROOT_H
#define MVSIM_PLATFORM_ROOT_H

#include <string>
#include <string_view>

#include "machine.h"

namespace mvsim {

class PlatformRoot {
  public:
    // Creates and fills the folder under the system's temporary directory
    // (made absolute); throws std::runtime_error naming what failed in one
    // line (nothing is left behind).
    explicit PlatformRoot(const Machine &m);
    ~PlatformRoot();
    PlatformRoot(const PlatformRoot &) = delete;
    PlatformRoot &operator=(const PlatformRoot &) = delete;

    const std::string &path() const { return root_; }
    // The folder that stands for a fixed platform path ("/devices" ...).
    std::string resolve(std::string_view platform_path) const;
    std::string devices_dir() const { return resolve("/devices"); }
    std::string pti_file() const { return resolve("/etc/path_to_inst"); }

  private:
    std::string root_;
};

// The root of the run in progress (an absolute path), or null: stand-in
// layers resolve the platform's fixed paths under it.  It names the folder
// from its creation until it is removed, and may be read in a signal handler.
const char *platform_root_path();

}  // namespace mvsim

#endif
