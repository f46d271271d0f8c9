// SPDX-License-Identifier: MIT
// The platform root: made once and reached through its descriptor, so that
// names swapped under it steer no write, no removal and no read elsewhere;
// filled and emptied in place; removed with the descriptors it holds.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "mvtest.h"
#include "platform_root.h"

namespace fs = std::filesystem;

namespace {

// A scratch folder made the temporary directory for the test's roots.
class RootTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_FALSE(scratch_.path.empty());
        dir = scratch_.path;
        if (const char *old = std::getenv("TMPDIR"))
            old_tmpdir = old;
        setenv("TMPDIR", (dir / "tmp").c_str(), 1);
        fs::create_directory(dir / "tmp");
    }
    void TearDown() override
    {
        if (old_tmpdir)
            setenv("TMPDIR", old_tmpdir->c_str(), 1);
        else
            unsetenv("TMPDIR");
        fs::permissions(dir / "tmp", fs::perms::owner_all);
        fs::remove_all(dir);
    }

    bool tmp_empty() const { return fs::is_empty(dir / "tmp"); }

    static mvsim::Machine machine()
    {
        return mvtest::machine(R"({"prom": {}, "devices": ["pci@8,0", "sbus@2,0"],
            "path_to_inst": ["\"/pci@8,0/pci@1\" 0 \"pci\""],
            "framebuffers": {"0": {"strapping": 5}},
            "klrsmconf": {"controllers": []}})");
    }

    mvtest::TempDir scratch_{"mvroot"};
    fs::path dir;
    std::optional<std::string> old_tmpdir;
};

struct ModeCase {
    const char *what;
    fs::perms mode;
    bool refused;
};

void PrintTo(const ModeCase &c, std::ostream *os)
{
    *os << c.what;
}

class TemporaryDirectoryMode : public RootTest, public ::testing::WithParamInterface<ModeCase> {};

// Where anyone may rename what others made, another user could take the new
// root away and put a link in its place.
TEST_P(TemporaryDirectoryMode, IsRefusedWhenAnyoneMayRenameInIt)
{
    fs::permissions(dir / "tmp", GetParam().mode);
    std::string error;
    try {
        mvsim::PlatformRoot root(machine());
        EXPECT_TRUE(fs::is_directory(root.path()));
    } catch (const std::runtime_error &e) {
        error = e.what();
    }
    if (GetParam().refused)
        EXPECT_EQ(error, "refusing the temporary directory " + (dir / "tmp").string() +
                             ": anyone may write in it and it has no sticky bit");
    else
        EXPECT_EQ(error, "");
    EXPECT_TRUE(tmp_empty());
}

INSTANTIATE_TEST_SUITE_P(Modes, TemporaryDirectoryMode,
                         ::testing::Values(ModeCase{"world_writable", fs::perms::all, true},
                                           ModeCase{"world_writable_sticky",
                                                    fs::perms::all | fs::perms::sticky_bit, false},
                                           ModeCase{"owner_only", fs::perms::owner_all, false}),
                         mvtest::case_name<ModeCase>);

TEST_F(RootTest, IsAFolderOfTheUsersOwnReachedThroughItsDescriptor)
{
    mvsim::PlatformRoot root(machine());
    struct stat st {};
    ASSERT_EQ(::lstat(root.path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(root.devices_dir().rfind("/proc/self/fd/", 0), 0u) << root.devices_dir();
    EXPECT_STREQ(mvsim::platform_root_path(), root.resolve("").c_str());
    EXPECT_TRUE(fs::is_directory(root.resolve("/devices/pci@8,0")));
    EXPECT_EQ(fs::file_size(root.resolve("/dev/fbs/xfb0")), 256u);
    EXPECT_TRUE(fs::exists(root.resolve("/usr/platform/tavo4u/lib/libklrsmconf.so.1")));
    EXPECT_EQ(root.remove(), "");
    EXPECT_EQ(mvsim::platform_root_path(), nullptr);
    EXPECT_TRUE(tmp_empty());
}

// A refresh empties the folder and fills it for another machine, in place.
TEST_F(RootTest, IsEmptiedAndFilledAgainInPlace)
{
    mvsim::PlatformRoot root(machine());
    const std::string via = root.resolve("");
    root.clear();
    EXPECT_TRUE(fs::is_empty(root.path()));
    root.fill(mvtest::machine(R"({"prom": {}, "devices": ["central@1f,0"]})"));
    EXPECT_EQ(root.resolve(""), via);
    std::vector<std::string> names;
    for (const auto &e : fs::recursive_directory_iterator(root.path()))
        names.push_back(fs::relative(e.path(), root.path()).string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"devices", "devices/central@1f,0"}));
    EXPECT_EQ(root.remove(), "");
    EXPECT_TRUE(tmp_empty());
}

// A rebuild makes the folder hold the next machine alone, and the file a
// machine names is linked in, never emptied with the folder.
TEST_F(RootTest, IsRebuiltForTheNextMachineAlone)
{
    std::ofstream(dir / "pti.txt") << "\"/a\" 0 \"x\"\n";
    const mvsim::Machine named = mvtest::machine(R"({"prom": {}, "path_to_inst": {"file": ")" +
                                                 (dir / "pti.txt").string() + R"("}})");
    mvsim::PlatformRoot root(machine());
    const std::string via = mvsim::platform_root_path();
    auto contents = [&root] {
        std::vector<std::string> names;
        for (const auto &e : fs::recursive_directory_iterator(root.path()))
            names.push_back(fs::relative(e.path(), root.path()).string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> first = contents();
    root.rebuild(named);
    EXPECT_EQ(mvsim::platform_root_path(), via);
    EXPECT_EQ(contents(), (std::vector<std::string>{"devices", "etc", "etc/path_to_inst"}));
    root.rebuild(machine());
    EXPECT_EQ(contents(), first);
    std::ifstream in(dir / "pti.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "\"/a\" 0 \"x\"\n");
    EXPECT_EQ(root.remove(), "");
    EXPECT_TRUE(tmp_empty());
}

// Entries inside the root swapped for links to a folder outside: the
// removal unlinks the links and leaves what they point at.
TEST_F(RootTest, RemovalNeverFollowsALinkOutOfTheRoot)
{
    fs::create_directories(dir / "outside/sub");
    std::ofstream(dir / "outside/keep") << "mine";
    std::ofstream(dir / "outside/sub/keep") << "mine";
    mvsim::PlatformRoot root(machine());
    const fs::path made = root.path();
    fs::remove_all(made / "devices");
    fs::create_directory_symlink(dir / "outside", made / "devices");
    fs::remove(made / "etc/path_to_inst");
    fs::create_symlink(dir / "outside/keep", made / "etc/path_to_inst");
    fs::remove_all(made / "usr/platform");
    fs::create_directory_symlink(dir / "outside/sub", made / "usr/platform");
    EXPECT_EQ(root.remove(), "");
    EXPECT_TRUE(tmp_empty());
    EXPECT_TRUE(fs::exists(dir / "outside/keep"));
    EXPECT_TRUE(fs::exists(dir / "outside/sub/keep"));
}

// The root's name swapped for a link to a decoy after it was made: the run
// goes on in the folder it made, nothing reaches the decoy, and the removal
// says that the folder was moved.
TEST_F(RootTest, ANameSwappedForALinkStillLeadsToTheFolderMade)
{
    fs::create_directory(dir / "decoy");
    std::optional<mvsim::PlatformRoot> root(machine());
    const std::string name = root->path();
    fs::rename(name, dir / "moved");
    fs::create_directory_symlink(dir / "decoy", name);
    EXPECT_TRUE(fs::is_directory(root->resolve("/devices/sbus@2,0")));
    std::ofstream(root->resolve("/devices/written")) << "x";
    EXPECT_TRUE(fs::exists(dir / "moved/devices/written"));
    EXPECT_EQ(root->remove(), "the platform root " + name +
                                  " was moved or replaced while the run used it; what it held "
                                  "is removed");
    EXPECT_TRUE(fs::is_empty(dir / "decoy"));
    EXPECT_TRUE(fs::is_empty(dir / "moved"));
    EXPECT_TRUE(fs::is_symlink(name));
    root.reset();
}

// A run that has used up its descriptors still removes its root.
TEST_F(RootTest, RemovalNeedsNoDescriptorBeyondThoseItHolds)
{
    mvsim::PlatformRoot root(machine());
    // Deep enough that a walk holding one descriptor a level would need more.
    fs::create_directories(fs::path(root.path()) / "a/b/c/d/e/f");
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit low = old;
    low.rlim_cur = 256;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> taken;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        taken.push_back(fd);
    const int err = errno;
    const std::string removed = root.remove();
    for (int fd : taken)
        ::close(fd);
    setrlimit(RLIMIT_NOFILE, &old);
    ASSERT_EQ(err, EMFILE);
    EXPECT_EQ(removed, "");
    EXPECT_TRUE(tmp_empty());
}

// Nesting far beyond the root's own layout (made by something else) is not
// walked without end: the removal reports what stayed.
TEST_F(RootTest, NestingBeyondTheWalksBoundIsReported)
{
    mvsim::PlatformRoot root(machine());
    fs::path p = root.path();
    for (int i = 0; i < 70; ++i)
        p /= "n";
    fs::create_directories(p);
    const std::string name = root.path();
    EXPECT_EQ(root.remove(), "cannot remove the platform root " + name + ": File name too long");
    fs::remove_all(name);
}

}  // namespace
