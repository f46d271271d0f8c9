/* SPDX-License-Identifier: MIT */
// What the host's service modules share among themselves: text interning,
// the teardown of each module's own state, and null-safe text tests.
#ifndef CFGHOST_PRIVATE_H
#define CFGHOST_PRIVATE_H

#include <cstddef>
#include <cstring>
#include <string_view>

#include <cfgmorvantis/cfghost.h>

namespace cfghost::detail {

// A copy of s that the host keeps until reset; callers never free it.
char *intern(std::string_view s);
void clear_interned();

void clear_cursor();

// Firmware values: zeroed storage at addresses that repeat from run to run
// for the same sequence of sizes.  firmware_free takes any block of
// firmware_alloc or of the standard allocator; firmware_rewind reuses the
// storage once every value is released.
void *firmware_alloc(std::size_t size);
void firmware_free(void *p);
void firmware_rewind();
// Releases the firmware tree at root_node and the board list with its nodes.
void free_firmware_and_boards();
void clear_storage();
void free_pti_records();

// The text of a firmware value: its bytes up to the first NUL or its end.
inline std::string_view buf_text(const prop_buf *b)
{
    if (b == nullptr || b->pb_size <= 0)
        return {};
    const char *d = reinterpret_cast<const char *>(b->pb_data);
    std::size_t n = 0;
    const std::size_t size = static_cast<std::size_t>(b->pb_size);
    while (n < size && d[n] != '\0')
        ++n;
    return {d, n};
}

// One pass that stops at the first difference: property lists are searched
// by name with this, and most names differ early.
inline bool same(const char *a, const char *b)
{
    return a != nullptr && b != nullptr && std::strcmp(a, b) == 0;
}

}  // namespace cfghost::detail

#endif
