// SPDX-License-Identifier: MIT
// What the host keeps for one pass and releases before the next, so that a
// loaded plug-in can be driven over a domain again and again.  The
// path-to-instance index is not among it: it lives from one successful read
// of the file to the next, and the plug-in's own read replaces it.
#include <cstdlib>

#include "host_internal.h"
#include "host_private.h"

namespace cfghost {

namespace {
void free_text(char *&s)
{
    std::free(s);
    s = nullptr;
}
}  // namespace

void reset_pass()
{
    detail::free_firmware_and_boards();
    free_devtree(rootp_cur);
    rootp_cur = nullptr;
    free_text(banner_name);
    free_text(platform);
    free_text(sys_clock_freq);
    free_text(ptifile);
    detail::clear_interned();
    detail::clear_storage();
    detail::clear_cursor();
    // The next pass's firmware values take the same addresses as a first
    // pass's would, so its "bank-status" texts are those of a fresh run.
    detail::firmware_rewind();
    set_exit_note({});
}

devtree_node *take_devtree()
{
    devtree_node *tree = rootp_cur;
    rootp_cur = nullptr;
    return tree;
}

}  // namespace cfghost
