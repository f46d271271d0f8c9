// SPDX-License-Identifier: MIT
// Storage-array support: the arrays the host knows, and the record of the
// nodes handed to the array driver.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host_internal.h"
#include "host_private.h"

namespace {

struct Array {
    std::string machine, platform;
    // Holds pointers into the two strings above, so an Array must not be copied or moved once
    // filled: a short string keeps its characters inside the object itself.
    storage_info info{};
};

struct Storage {
    // Elements are never moved, so the storage_info addresses stay valid.
    std::vector<std::unique_ptr<Array>> arrays;
    bool velmor = false;
    std::vector<std::pair<std::string, std::string>> velmor_calls;
};

Storage &storage()
{
    static Storage s;
    return s;
}

void mark_attached(devtree_node *node)
{
    devtree_addprop(node, "storage-attached", "yes");
}

}  // namespace

namespace cfghost {

void set_storage(const std::vector<mvsim::Storage> &arrays, bool velmor)
{
    Storage &s = storage();
    // Frees every storage_info that find_storage_by_prop has returned so far; velmor_calls is left
    // as it is, and only clear_storage empties it.
    s.arrays.clear();
    for (const mvsim::Storage &a : arrays) {
        auto e = std::make_unique<Array>();
        e->machine = a.machine;
        e->platform = a.platform;
        // Taken after both strings have their final text, since a later assignment could
        // reallocate the buffer; the push_back below moves only the owning pointer.
        e->info.si_machine = e->machine.c_str();
        e->info.si_platform = e->platform.c_str();
        e->info.attach_fn = mark_attached;
        s.arrays.push_back(std::move(e));
    }
    s.velmor = velmor;
}

const std::vector<std::pair<std::string, std::string>> &velmor_calls()
{
    return storage().velmor_calls;
}

namespace detail {

// Run by reset_pass, so the arrays and the flag must be set again through set_storage before a
// pass that needs them.
void clear_storage()
{
    Storage &s = storage();
    s.arrays.clear();
    s.velmor = false;
    s.velmor_calls.clear();
}

}  // namespace detail
}  // namespace cfghost

extern "C" {

storage_info *find_storage_by_prop(const char *machine, const char *platform_name)
{
    if (machine == nullptr || platform_name == nullptr)
        return nullptr;
    // Both texts must match exactly; with duplicate entries the first one given to set_storage
    // wins.
    for (auto &a : storage().arrays)
        if (a->machine == machine && a->platform == platform_name)
            return &a->info;
    return nullptr;
}

int check_velmor_status(void)
{
    return storage().velmor ? 1 : 0;
}

void attach_velmor(devtree_node *n, const char *path)
{
    if (n == nullptr)
        return;
    const char *p = path != nullptr ? path : "";
    // Copies both texts, so the record stays readable after the tree is freed; a null name or path
    // is kept as an empty text.
    storage().velmor_calls.emplace_back(n->dt_name != nullptr ? n->dt_name : "", p);
    devtree_addprop(n, "velmor-path", p);
}

}  // extern "C"
