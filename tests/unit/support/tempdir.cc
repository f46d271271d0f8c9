// SPDX-License-Identifier: MIT
// Test folders that no ending of a test leaves behind.
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "mvtest.h"

namespace mvtest {
namespace {

namespace fs = std::filesystem;

// The folders alive in this process, each with the process that made it: a
// child forked after the folder was made must not remove its parent's.
std::map<std::string, pid_t> &live()
{
    static std::map<std::string, pid_t> folders;
    return folders;
}

void remove_live_at_exit()
{
    std::error_code ec;
    for (const auto &[path, pid] : live())
        if (pid == ::getpid())
            fs::remove_all(path, ec);
}

fs::path make(const std::string &stem, const fs::path &parent)
{
    std::error_code ec;
    fs::path base = parent.empty() ? fs::temp_directory_path(ec) : parent;
    if (ec)
        base = "/tmp";
    std::string templ = (base / (stem + "-XXXXXX")).string();
    if (::mkdtemp(templ.data()) == nullptr) {
        ADD_FAILURE() << "cannot make a folder in " << base;
        return {};
    }
    // The list is made before the handler is registered, so that it is
    // destroyed only after the handler ran.
    std::map<std::string, pid_t> &folders = live();
    static const bool registered = std::atexit(remove_live_at_exit) == 0;
    (void)registered;
    folders[templ] = ::getpid();
    return templ;
}

}  // namespace

TempDir::TempDir(const std::string &stem, const std::filesystem::path &parent)
    : path(make(stem, parent))
{
}

TempDir::~TempDir()
{
    if (path.empty())
        return;
    std::error_code ec;
    fs::remove_all(path, ec);
    live().erase(path.string());
}

}  // namespace mvtest
