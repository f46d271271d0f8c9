/* SPDX-License-Identifier: MIT */
// Internal to the loader: reading the files a description consists of, and
// standard input, under the same limits.
#ifndef MVSIM_LOADER_FILES_H
#define MVSIM_LOADER_FILES_H

#include <cstddef>
#include <string>

namespace mvsim::files {

// Files above this size are refused rather than read into memory whole.
inline constexpr size_t max_file_size = 64u << 20;

// Room that read leaves after the text, so that a parser may pad it with
// NULs without moving it.
inline constexpr size_t read_slack = 16;

// Reads a whole file; on failure returns false with the reason in err.
bool read(const std::string &path, std::string &out, std::string &err);
// Reads standard input to its end, bounded as files are; on failure returns
// false with the reason in err.
bool read_standard_input(std::string &out, std::string &err);
// Whether read would accept the file (a regular file within the limit),
// without reading it; the reason in err when not.
bool check(const std::string &path, std::string &err);
// The folder of a file name ("." for a bare name).
std::string folder_of(const std::string &path);
// name as seen from the folder base_dir (absolute names stay as they are).
std::string resolve(const std::string &base_dir, const std::string &name);

}  // namespace mvsim::files

#endif
