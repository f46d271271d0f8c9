// The host's globals and the teardown that returns the whole host to its
// state at start-up.
#include <cstdlib>

#include "host_internal.h"
#include "host_private.h"

extern "C" {
char *banner_name = nullptr;
char *platform = nullptr;
char *sys_clock_freq = nullptr;
board_rec *board_list = nullptr;
prom_node *root_node = nullptr;
devtree_node *rootp_cur = nullptr;
char *ptifile = nullptr;
pti_entry **pinfolist = nullptr;
int pti_entries = 0;
h_table *pti_by_ni = nullptr;
h_table *pti_by_nbs = nullptr;
}

namespace cfghost {

namespace {
void free_text(char *&s)
{
    std::free(s);
    s = nullptr;
}
}  // namespace

void reset()
{
    free_pti_data();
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
    detail::firmware_rewind();
    set_exit_note({});
}

}  // namespace cfghost
