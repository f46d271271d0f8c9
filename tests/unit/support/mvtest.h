/* SPDX-License-Identifier: MIT */
// Helpers shared by the unit tests: machines from JSON text, a fixture that
// gives every test a fresh reader host, and checks over the host's trees.
#ifndef MVTEST_H
#define MVTEST_H

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host_internal.h"
#include "machine.h"
#include "toolbox/scratch_dir.h"
#include "toolbox/unique_fd.h"
#include <cfgmorvantis/cfghost.h>

namespace mvtest {

// Parses a description (the source is named "test.json").
mvsim::Machine machine(const std::string &json);
// Parses a description and makes it the current machine of the stand-ins.
const mvsim::Machine &use_machine(const std::string &json);

// Gives each test a fresh host and no current machine, before and after.
class HostTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Makes the machine current, points the firmware cursor at its "prom"
    // node and returns the firmware root id.
    int load_firmware(const std::string &json);
    // Makes the machine current and walks its firmware from the root as the
    // host does; root_node keeps the result, so that the reset releases it.
    prom_node *walk_firmware(const std::string &json);
    // walk_firmware of a root named "root" whose children are the given
    // comma-separated JSON nodes.
    prom_node *walk_firmware_children(const std::string &children);
};

using PropList = std::vector<std::pair<std::string, std::string>>;

// A node's properties in list order.
PropList props_of(const devtree_node *n);
// The value of a property, or "<absent>".
std::string prop(const devtree_node *n, const char *name);
// A new last child of parent with the given properties in order.
devtree_node *add_node(devtree_node *parent, const char *name,
                       std::initializer_list<std::pair<const char *, const char *>> props = {});
// Names of a node's children in order.
std::vector<std::string> child_names(const devtree_node *n);
// A child by name, or null.
devtree_node *child_named(devtree_node *n, const std::string &name);

// Firmware names of a prom_node chain (pn, then pn_sibling...).
std::vector<std::string> prom_chain(const prom_node *pn);
// The "name" text of a firmware node, or "<none>".
std::string prom_name(const prom_node *pn);

// Structural checks of a device tree: parent links, NUL-terminated names and
// values, no node reachable twice.  Adds test failures for what is wrong.
void check_devtree(const devtree_node *root);

// A path-to-instance record in one block with its texts, as the reader makes
// it (free_pti_data releases it whole); a null text stays null.
pti_entry *pti_record(const char *path, const char *driver, int instance,
                      const char *topname = nullptr);

// A parameterised case's name made of a text: letters and digits as they
// are, every run of other bytes one '_' ("0x1c8, cut" gives "0x1c8_cut").
inline std::string name_of(std::string_view text)
{
    std::string n;
    for (char ch : text) {
        if (std::isalnum(static_cast<unsigned char>(ch)))
            n += ch;
        else if (!n.empty() && n.back() != '_')
            n += '_';
    }
    while (!n.empty() && n.back() == '_')
        n.pop_back();
    return n.empty() ? "empty" : n;
}

// Names parameterised cases after their "what" text.
template <typename Case> std::string case_name(const ::testing::TestParamInfo<Case> &info)
{
    return name_of(info.param.what);
}

// Runs f with standard output captured and returns what it printed.
template <typename F> std::string capture_stdout(F f)
{
    ::testing::internal::CaptureStdout();
    f();
    fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
}

// A folder of one test's own, made in TMPDIR (else /tmp) or in PARENT,
// removed with all it holds when the object goes; and when the process ends
// through exit() before that (a death test's child, a host that ends the
// run), so that no ending of a test leaves it behind.  path is empty when the
// folder could not be made, and the test has failed then.
class TempDir : public toolbox::ScratchDir {
  public:
    explicit TempDir(const std::string &stem = "mvtest", const std::filesystem::path &parent = {})
        : ScratchDir(stem, parent)
    {
        if (path.empty())
            ADD_FAILURE() << "cannot make a folder " << stem << "-XXXXXX";
    }
};

// Puts file descriptor 1 on a scratch file for its lifetime, with standard
// output fully buffered whatever the descriptor was, so that text a call
// leaves in the stream's buffer does not reach the descriptor by itself.
class StdoutAtFd {
  public:
    StdoutAtFd();
    ~StdoutAtFd();
    StdoutAtFd(const StdoutAtFd &) = delete;
    StdoutAtFd &operator=(const StdoutAtFd &) = delete;
    // What has reached the descriptor so far; flushes nothing.
    std::string reached() const;

  private:
    toolbox::unique_fd file_;
    toolbox::unique_fd saved_;
};

// Runs f and returns what reached file descriptor 1 by the time f returned:
// what f printed but did not flush is not in it.
template <typename F> std::string stdout_reached(F f)
{
    StdoutAtFd at;
    f();
    return at.reached();
}

}  // namespace mvtest

#endif
