// Stand-in configuration-administration library, answered from the
// "attachment_points" section of the current machine.
#include <config_admin.h>

extern "C" int config_list_ext(int, char *const *, cfg_ap_elem **, int *, const char *,
                               const char *, char **, int)
{
    return -1;
}
