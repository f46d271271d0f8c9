// The path-to-instance index.
#include "morvantis.h"

extern "C" {
const char *device_dir_name = "/devices";
dir_list_entry *dir_list = nullptr;
file_buf ptibuf = {};
void process_pti_morvantis(long) {}
void create_device_index(void) {}
void delete_device_index(void) {}
char *set_pti_record_ptr(char *line) { return line; }
}
