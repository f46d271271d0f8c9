// SPDX-License-Identifier: MIT
#include "mvtest.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "morvantis.h"

namespace mvtest {

mvsim::Machine machine(const std::string &json)
{
    return mvsim::parse_machine(json, "test.json", ".");
}

// Returns the stored current machine, not the parsed temporary, so that pointers into it, such as
// the &m.prom load_firmware hands to the host, outlive this call.
const mvsim::Machine &use_machine(const std::string &json)
{
    mvsim::set_current(machine(json));
    return mvsim::current();
}

void HostTest::SetUp()
{
    cfghost::reset();
    mvsim::clear_current();
}

void HostTest::TearDown()
{
    // The host goes first: load_firmware leaves it a pointer into the current machine, which the
    // next line drops.
    cfghost::reset();
    mvsim::clear_current();
}

int HostTest::load_firmware(const std::string &json)
{
    const mvsim::Machine &m = use_machine(json);
    cfghost::set_firmware(&m.prom);
    return cfghost::firmware_root_id();
}

prom_node *HostTest::walk_firmware(const std::string &json)
{
    // load_firmware runs as an argument, so the machine is current and the firmware pointer set
    // before the walk begins.
    root_node = walk_prom_tree_morvantis(nullptr, load_firmware(json), 0);
    return root_node;
}

prom_node *HostTest::walk_firmware_children(const std::string &children)
{
    return walk_firmware(R"({"prom": {"name": "root", "children": [)" + children + "]}}");
}

PropList props_of(const devtree_node *n)
{
    PropList out;
    // A null node gives an empty list. Null names and values become "<null>", since a std::string
    // can't be made from a null pointer, and a test can tell them from empty text.
    for (const devtree_prop *p = n ? n->dt_props : nullptr; p != nullptr; p = p->dp_next)
        out.emplace_back(p->dp_name ? p->dp_name : "<null>", p->dp_value ? p->dp_value : "<null>");
    return out;
}

std::string prop(const devtree_node *n, const char *name)
{
    devtree_prop *p = devtree_getprop(const_cast<devtree_node *>(n), name);
    if (p == nullptr)
        return "<absent>";
    return p->dp_value ? p->dp_value : "<null>";
}

devtree_node *add_node(devtree_node *parent, const char *name,
                       std::initializer_list<std::pair<const char *, const char *>> props)
{
    devtree_node *n = insert_devtree_node(parent, 0, name);
    for (const auto &[k, v] : props)
        devtree_addprop(n, k, v);
    return n;
}

std::vector<std::string> child_names(const devtree_node *n)
{
    std::vector<std::string> out;
    for (const devtree_node *c = n ? n->dt_child : nullptr; c != nullptr; c = c->dt_sibling)
        out.emplace_back(c->dt_name ? c->dt_name : "<null>");
    return out;
}

devtree_node *child_named(devtree_node *n, const std::string &name)
{
    // Nodes without a name are passed over, as comparing a string with null is undefined; of
    // several children with the same name the first is returned.
    for (devtree_node *c = n ? n->dt_child : nullptr; c != nullptr; c = c->dt_sibling)
        if (c->dt_name != nullptr && name == c->dt_name)
            return c;
    return nullptr;
}

std::string prom_name(const prom_node *pn)
{
    prom_prop *pp = find_prop(const_cast<prom_node *>(pn), "name");
    if (pp == nullptr || pp->pp_value == nullptr)
        return "<none>";
    const char *d = reinterpret_cast<const char *>(pp->pp_value->pb_data);
    // The property's size bounds the search for the NUL: "root" comes out the same from five bytes
    // with the terminator or four without it.
    return std::string(d, strnlen(d, static_cast<size_t>(pp->pp_value->pb_size)));
}

std::vector<std::string> prom_chain(const prom_node *pn)
{
    std::vector<std::string> out;
    for (; pn != nullptr; pn = pn->pn_sibling)
        out.push_back(prom_name(pn));
    return out;
}

pti_entry *pti_record(const char *path, const char *driver, int instance, const char *topname)
{
    const char *texts[] = {path, driver, topname};
    // One block holds the record and its texts, each with its NUL. Path "/pci@8", driver "pci" and
    // a null topname add 7 + 4 + 0 = 11 bytes.
    std::size_t size = sizeof(pti_entry);
    for (const char *t : texts)
        size += t != nullptr ? std::strlen(t) + 1 : 0;
    auto *e = static_cast<pti_entry *>(cfcalloc(size));
    // The texts start right behind the record; at moves past each one copied.
    char *at = reinterpret_cast<char *>(e + 1);
    char **fields[] = {&e->pti_path, &e->pti_driver, &e->pti_topname};
    for (std::size_t i = 0; i < 3; ++i) {
        if (texts[i] == nullptr)
            continue;
        std::size_t n = std::strlen(texts[i]) + 1;
        *fields[i] = static_cast<char *>(std::memcpy(at, texts[i], n));
        at += n;
    }
    // The stored length counts the NUL: 7 for "/pci@8".
    if (path != nullptr)
        e->pti_pathlen = static_cast<int32_t>(std::strlen(path) + 1);
    e->pti_instance = instance;
    return e;
}

namespace {
// Siblings are followed by the loop and children by recursion, with one seen set for the whole
// walk, so a node shared between two branches is found too.
void check_node(const devtree_node *n, const devtree_node *parent,
                std::set<const devtree_node *> &seen)
{
    for (; n != nullptr; n = n->dt_sibling) {
        // The assertion returns from this call only, which ends a looping chain; the callers go on
        // with their own siblings.
        ASSERT_TRUE(seen.insert(n).second) << "node reachable twice";
        EXPECT_EQ(n->dt_parent, parent) << "parent link of " << (n->dt_name ? n->dt_name : "?");
        EXPECT_NE(n->dt_name, nullptr);
        for (const devtree_prop *p = n->dt_props; p != nullptr; p = p->dp_next) {
            EXPECT_NE(p->dp_name, nullptr);
            EXPECT_NE(p->dp_value, nullptr) << (p->dp_name ? p->dp_name : "?");
        }
        check_node(n->dt_child, n, seen);
    }
}
}  // namespace

StdoutAtFd::StdoutAtFd()
{
    // Text printed earlier must leave the buffer now, or it would land in the scratch file.
    std::fflush(stdout);
    // A file of memory alone: nothing to remove on any ending.
    file_.reset(memfd_create("mvtest-stdout", MFD_CLOEXEC));
    if (!file_) {
        ADD_FAILURE() << "cannot make a scratch file for standard output";
        return;
    }
    // Keeps the original output open, because dup2 closes what descriptor 1 referred to.
    saved_.reset(dup(STDOUT_FILENO));
    dup2(file_.get(), STDOUT_FILENO);
    // glibc lets the mode change once the stream is flushed.
    std::setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
}

StdoutAtFd::~StdoutAtFd()
{
    // Without a scratch file the constructor left standard output untouched, so there is nothing
    // to restore.
    if (!file_)
        return;
    // What is left in the buffer goes to the scratch file, not to the test's
    // own output.
    std::fflush(stdout);
    dup2(saved_.get(), STDOUT_FILENO);
    saved_.reset();
    file_.reset();
    // Chosen after descriptor 1 is back in place, so isatty looks at the restored output.
    std::setvbuf(stdout, nullptr, isatty(STDOUT_FILENO) ? _IOLBF : _IOFBF, BUFSIZ);
}

std::string StdoutAtFd::reached() const
{
    struct stat st {};
    if (!file_ || fstat(file_.get(), &st) != 0)
        return "<no capture>";
    std::string out(static_cast<size_t>(st.st_size), '\0');
    // Descriptor 1 shares its file offset with file_; pread leaves that offset alone, so later
    // output still goes to the end.
    ssize_t n = pread(file_.get(), out.data(), out.size(), 0);
    // A short read trims the text to what arrived, and a failed one gives an empty string.
    out.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return out;
}

void check_devtree(const devtree_node *root)
{
    std::set<const devtree_node *> seen;
    ASSERT_NE(root, nullptr);
    // The root is compared with its own parent, so a subtree can be checked as well; siblings of
    // the root are walked too and must have that same parent.
    check_node(root, root->dt_parent, seen);
    for (const std::string &fault : cfghost::tree_faults(root))
        ADD_FAILURE() << fault;
}

}  // namespace mvtest
