// SPDX-License-Identifier: MIT
// The toolbox: the descriptor holder closes each descriptor once, the
// escaper writes the bytes it is told to as \xNN, a blocking scope holds a
// signal back until it ends and leaves the mask as it found it, and a
// scratch folder goes with its holder but never with a forked child.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <type_traits>
#include <utility>

#include "mvtest.h"
#include "toolbox/escape.h"
#include "toolbox/scratch_dir.h"
#include "toolbox/signals_blocked.h"
#include "toolbox/unique_fd.h"

namespace {

namespace fs = std::filesystem;
using toolbox::unique_fd;

bool is_open(int fd)
{
    return ::fcntl(fd, F_GETFD) != -1;
}

// A copy would close the descriptor twice: only a move compiles.
static_assert(!std::is_copy_constructible_v<unique_fd> && !std::is_copy_assignable_v<unique_fd>);
static_assert(std::is_nothrow_move_constructible_v<unique_fd> &&
              std::is_nothrow_move_assignable_v<unique_fd>);

TEST(UniqueFd, AMoveHandsTheDescriptorOverAndTheLastHolderClosesIt)
{
    int fd = -1;
    {
        unique_fd first(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        fd = first.get();
        ASSERT_GE(fd, 0);
        unique_fd second(std::move(first));
        // What a moved-from holder holds is the point here.
        EXPECT_EQ(first.get(), -1);  // NOLINT(bugprone-use-after-move)
        EXPECT_FALSE(first);
        {
            unique_fd third;
            third = std::move(second);
            EXPECT_EQ(third.get(), fd);
            EXPECT_EQ(second.get(), -1);  // NOLINT(bugprone-use-after-move)
            // The moved-from holders going close nothing.
            EXPECT_TRUE(is_open(fd));
        }
        EXPECT_FALSE(is_open(fd));
    }
}

TEST(UniqueFd, ResetClosesTheOldOneAndLeavesErrnoAlone)
{
    unique_fd held(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    const int old = held.get();
    const int other = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    errno = ENOENT;
    held.reset(other);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(is_open(old));
    EXPECT_EQ(held.get(), other);
    EXPECT_TRUE(is_open(other));
}

TEST(UniqueFd, ReleaseGivesItUpAndCloseSaysHowTheCloseWent)
{
    unique_fd held(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    const int fd = held.release();
    EXPECT_FALSE(held);
    EXPECT_TRUE(is_open(fd));
    unique_fd again(fd);
    EXPECT_EQ(again.close(), 0);
    EXPECT_FALSE(is_open(fd));
    EXPECT_EQ(again.close(), 0);  // nothing held: nothing to close
}

struct EscapeCase {
    const char *what;
    std::string text;
    toolbox::Keep keep;
    toolbox::Quotes quotes;
    std::string shown;
};

class Escape : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(Escape, WritesTheBytesItMustAsHex)
{
    const EscapeCase &c = GetParam();
    EXPECT_EQ(toolbox::escaped(c.text, c.keep, c.quotes), c.shown);
    std::string appended = "x=";
    toolbox::append_escaped(appended, c.text, c.keep, c.quotes);
    EXPECT_EQ(appended, "x=" + c.shown);
}

using toolbox::Keep;
using toolbox::Quotes;
INSTANTIATE_TEST_SUITE_P(
    Texts, Escape,
    ::testing::Values(
        EscapeCase{"printable ASCII stays", "pci@1f,0 <x>", Keep::ascii, Quotes::escaped,
                   "pci@1f,0 <x>"},
        EscapeCase{"quotes and backslashes escaped", "a\"b\\c", Keep::ascii, Quotes::escaped,
                   "a\\\"b\\\\c"},
        EscapeCase{"quotes and backslashes kept", "a\"b\\c", Keep::ascii, Quotes::kept, "a\"b\\c"},
        EscapeCase{"controls, DEL and high bytes as hex", std::string("\n\t\0\x7f\xc3\xa9", 6),
                   Keep::ascii, Quotes::kept, "\\x0a\\x09\\x00\\x7f\\xc3\\xa9"},
        EscapeCase{"UTF-8 kept, controls as hex", "\x1b[2J \xc3\xa9\x7f", Keep::utf8,
                   Quotes::escaped, "\\x1b[2J \xc3\xa9\\x7f"}),
    mvtest::case_name<EscapeCase>);

TEST(Escape, HexEscapeIsTwoLowerCaseDigits)
{
    std::string out;
    toolbox::append_hex_escape(out, 0xab);
    toolbox::append_hex_escape(out, 0x05);
    EXPECT_EQ(out, "\\xab\\x05");
}

volatile std::sig_atomic_t usr1_taken = 0;

sigset_t only(int sig)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    return set;
}

// A signal raised inside the scope waits; it is taken as the scope ends, and
// the mask is then the one from before, with the signals the scope did not
// add still blocked.
TEST(SignalsBlocked, HoldsASignalBackUntilTheScopeEndsAndRestoresTheMask)
{
    struct sigaction taken {};
    struct sigaction old {};
    taken.sa_handler = [](int) { usr1_taken = usr1_taken + 1; };
    ASSERT_EQ(sigaction(SIGUSR1, &taken, &old), 0);
    const sigset_t usr2 = only(SIGUSR2);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &usr2, nullptr), 0);
    usr1_taken = 0;
    {
        const toolbox::SignalsBlocked blocked(only(SIGUSR1));
        sigset_t now;
        ASSERT_EQ(pthread_sigmask(SIG_BLOCK, nullptr, &now), 0);
        EXPECT_EQ(sigismember(&now, SIGUSR1), 1);
        ASSERT_EQ(raise(SIGUSR1), 0);
        EXPECT_EQ(usr1_taken, 0);
        sigset_t pending;
        ASSERT_EQ(sigpending(&pending), 0);
        EXPECT_EQ(sigismember(&pending, SIGUSR1), 1);
    }
    EXPECT_EQ(usr1_taken, 1);
    sigset_t after;
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, nullptr, &after), 0);
    EXPECT_EQ(sigismember(&after, SIGUSR1), 0);
    EXPECT_EQ(sigismember(&after, SIGUSR2), 1);
    ASSERT_EQ(pthread_sigmask(SIG_UNBLOCK, &usr2, nullptr), 0);
    ASSERT_EQ(sigaction(SIGUSR1, &old, nullptr), 0);
}

TEST(ScratchDir, IsMadeInItsParentAndGoesWithAllItHolds)
{
    mvtest::TempDir parent{"scratch-parent"};
    ASSERT_FALSE(parent.path.empty());
    fs::path made;
    {
        toolbox::ScratchDir dir("stem", parent.path);
        made = dir.path;
        ASSERT_FALSE(made.empty());
        EXPECT_EQ(made.parent_path(), parent.path);
        EXPECT_EQ(made.filename().string().rfind("stem-", 0), 0u);
        fs::create_directories(made / "a" / "b");
        std::ofstream(made / "a" / "b" / "file") << "text";
        EXPECT_TRUE(fs::is_directory(made));
    }
    EXPECT_FALSE(fs::exists(made));
}

TEST(ScratchDir, AForkedChildThatEndsLeavesItToItsMaker)
{
    toolbox::ScratchDir dir("forked");
    ASSERT_FALSE(dir.path.empty());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // exit() runs the handler that removes this process's own folders;
        // the folder goes too, should the holder's end be run here.
        dir.~ScratchDir();
        std::exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(fs::is_directory(dir.path));
}

TEST(ScratchDir, AFolderThatCannotBeMadeLeavesThePathEmpty)
{
    toolbox::ScratchDir dir("none", "/nonexistent-folder-of-no-one");
    EXPECT_TRUE(dir.path.empty());
}

}  // namespace
