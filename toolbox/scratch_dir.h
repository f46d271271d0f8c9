/* SPDX-License-Identifier: MIT */
// A scratch folder of one's own for the tests, the fuzzers and the
// benchmarks: STEM-XXXXXX in TMPDIR (else /tmp) or in a folder given, removed
// with all it holds when its holder goes, and when the process ends through
// exit() before that (a death test's child, a fuzzer's end, a program that
// exits), so that no ending leaves it behind.
#ifndef TOOLBOX_SCRATCH_DIR_H
#define TOOLBOX_SCRATCH_DIR_H

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

namespace toolbox {

namespace scratch_detail {

// The folders alive in this process, each with the process that made it: a
// child forked after the folder was made must not remove its parent's.
inline std::map<std::string, pid_t> &live()
{
    static std::map<std::string, pid_t> folders;
    return folders;
}

inline void remove_live_at_exit()
{
    std::error_code ec;
    for (const auto &[path, pid] : live())
        if (pid == ::getpid())
            std::filesystem::remove_all(path, ec);
}

inline std::filesystem::path make(const std::string &stem, const std::filesystem::path &parent)
{
    std::error_code ec;
    std::filesystem::path base = parent.empty() ? std::filesystem::temp_directory_path(ec) : parent;
    if (ec)
        base = "/tmp";
    std::string templ = (base / (stem + "-XXXXXX")).string();
    if (::mkdtemp(templ.data()) == nullptr)
        return {};
    // The list is made before the handler is registered, so that it is
    // destroyed only after the handler ran.
    std::map<std::string, pid_t> &folders = live();
    static const bool registered = std::atexit(remove_live_at_exit) == 0;
    (void)registered;
    folders[templ] = ::getpid();
    return templ;
}

}  // namespace scratch_detail

class ScratchDir {
  public:
    explicit ScratchDir(const std::string &stem, const std::filesystem::path &parent = {})
        : path(scratch_detail::make(stem, parent))
    {
    }
    // A process forked after the folder was made leaves it to its maker.
    ~ScratchDir()
    {
        if (path.empty() || owner_ != ::getpid())
            return;
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
        scratch_detail::live().erase(path.string());
    }
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;

    // Empty when the folder could not be made.
    const std::filesystem::path path;

  private:
    const pid_t owner_ = ::getpid();
};

}  // namespace toolbox

#endif
