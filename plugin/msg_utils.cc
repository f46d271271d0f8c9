// SPDX-License-Identifier: MIT
// The statistics reader's diagnostic sink and its message buffer.
#include "kstat_internal.h"

extern "C" {

char msg_string[MSG_STRING_LEN];
void (*log_message_hook)(const char *msg) = nullptr;

// Messages of the reader are not shown: the interconnect display copes with
// what is missing on its own.
void log_message(const char *msg)
{
    if (log_message_hook != nullptr && msg != nullptr)
        log_message_hook(msg);
}

}  // extern "C"
