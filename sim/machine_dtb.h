/* SPDX-License-Identifier: MIT */
// A firmware tree as a flattened device-tree blob, the form firmware
// engineers keep and read with their own tools.  One set of rules decides how
// a node's "name", its properties and its "devprops" stand in the blob; the
// blob writer (libfdt's sequential writer), the device-tree source printer
// and the blob reader (libfdt) all follow it.
//
// - A node's "name" is its node name, with a unit address that makes it
//   unique among its siblings: the first two cells of "reg" ("%x,%x"; one
//   cell when "reg" holds one), else the first cell of "portid" ("%x"); a
//   node with neither gets no unit address unless a sibling has the same
//   name, then its place among the siblings of that name ("%x", from 0).  A
//   name that repeats an earlier sibling's whole name gets "_K" after its
//   unit address, K counting from 2.
// - A name the node-name form cannot hold (the root's, an empty one, one
//   with bytes outside [A-Za-z0-9,._+-]) stands in "mv,name"; the node name
//   then shows it with '_' for each such byte.  A node without "name" (the
//   root aside) carries the empty "mv,no-name".
// - A firmware property keeps its name unless the name is empty, holds a
//   byte outside the property-name set [A-Za-z0-9,._+*#?-], begins with
//   "mv," or is one that device-tree tools handle themselves ("name",
//   "phandle", "linux,phandle"): then it is "mv,hex,HEX", HEX being the
//   name's bytes in lower-case hexadecimal.
// - A devprop is "mv,dev,NAME", or "mv,dev-hex,HEX" for a name outside the
//   property-name set, holding its text and a NUL.
// Every name the project adds begins with "mv,", and a firmware property of
// such a name is always written in the "mv,hex," form, so no firmware
// property can be taken for one of the project's.
#ifndef MVSIM_MACHINE_DTB_H
#define MVSIM_MACHINE_DTB_H

#include <cstddef>
#include <string>
#include <string_view>

#include "machine.h"

namespace mvsim::dtb {

inline constexpr std::string_view prefix = "mv,";
inline constexpr std::string_view name_prop = "mv,name";
inline constexpr std::string_view no_name_prop = "mv,no-name";
inline constexpr std::string_view hex_prop = "mv,hex,";
inline constexpr std::string_view dev_prop = "mv,dev,";
inline constexpr std::string_view dev_hex_prop = "mv,dev-hex,";

// Blobs above this size are refused, as description files are.
std::size_t max_blob_size();

// What the blob form of a tree is made of, in order: a node opens (the
// root's name is empty), its properties follow, then its children, and it
// closes.  Names are non-empty texts of the node-name and property-name sets.
class Emitter {
  public:
    virtual ~Emitter() = default;
    virtual void begin_node(const std::string &name) = 0;
    virtual void property(const std::string &name, const unsigned char *data, std::size_t size) = 0;
    virtual void end_node() = 0;
};

// Hands e the blob form of the tree below root.
void emit(const PromNode &root, Emitter &e);

// The tree as a blob written by libfdt; std::runtime_error with libfdt's
// reason if it cannot be written.
Bytes write_blob(const PromNode &root);

// The tree a blob holds, checked whole with fdt_check_full first; LoadError
// with one line (libfdt's reason, or the node at fault) when it is broken.
PromNode read_blob(const unsigned char *data, std::size_t size);

// The blob in a file, within max_blob_size.
PromNode read_blob_file(const std::string &path);

}  // namespace mvsim::dtb

#endif
