// SPDX-License-Identifier: MIT
// Arbitrary path-to-instance text through the plug-in's index: the file is
// read, parsed against a small device-directory listing, and every record
// kept must be found again in both host tables under its own key, in a list
// sorted as the host orders it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "host_internal.h"
#include "morvantis.h"
#include "toolbox/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

std::string root, devices, file;

void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "fuzz_pti: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    static const toolbox::ScratchDir dir("fuzz-pti");
    check(!dir.path.empty(), "cannot make a folder");
    root = dir.path.string();
    devices = root + "/devices";
    // The tops of the shipped machine, a plain file and a dangling link.
    for (const char *d : {"top@0,0", "pseudo", "options"})
        fs::create_directories(devices + "/" + d);
    std::ofstream(devices + "/file@0,0") << "not a directory\n";
    fs::create_directory_symlink("nowhere", devices + "/gone@0,0");
    device_dir_name = devices.c_str();
    file = root + "/path_to_inst";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    cfghost::reset();
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    ptifile = cfstrdup(file.c_str());
    process_pti_morvantis(0);

    check(pti_entries >= 0, "negative entry count");
    check(pti_entries == 0 || pinfolist != nullptr, "entries without a list");
    for (int i = 0; i < pti_entries; ++i) {
        const pti_entry *e = pinfolist[i];
        check(e != nullptr && e->pti_path != nullptr && e->pti_driver != nullptr, "empty record");
        const auto *by_ni = static_cast<const pti_entry *>(
            h_lookup(pti_by_ni, makekey_ni(e->pti_driver, e->pti_instance)));
        const auto *by_nbs =
            static_cast<const pti_entry *>(h_lookup(pti_by_nbs, makekey_ni(e->pti_path, 0)));
        check(by_ni != nullptr && by_ni->pti_instance == e->pti_instance &&
                  std::string_view(by_ni->pti_driver) == e->pti_driver,
              "record missing from the driver-instance table");
        check(by_nbs != nullptr && std::string_view(by_nbs->pti_path) == e->pti_path,
              "record missing from the path table");
        check(i == 0 || pticmp_di(&pinfolist[i - 1], &pinfolist[i]) <= 0, "list out of order");
    }
    clear_pti_flags();
    delete_device_index();
    cfghost::reset();
    return 0;
}
