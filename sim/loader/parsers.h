/* SPDX-License-Identifier: MIT */
// The two parsers under load(), which tries the first and falls back on the
// second, and the tests and the differential fuzz target that hold them to
// each other.  The fast one (parse_fast.cc) gives nothing wherever the
// checked one (parse_checked.cc) would refuse the text, and where it cannot
// be sure it would not; the checked one words every fault.  Where both take
// a text they give the same Machine.  The fast one parses the text in place,
// spoiling it; with files::read_slack bytes of spare capacity after it, it
// does not move it.  base_dir resolves {"file": PATH} and {"dtb": PATH}.
#ifndef MVSIM_LOADER_PARSERS_H
#define MVSIM_LOADER_PARSERS_H

#include <optional>
#include <string>

#include "machine.h"

namespace mvsim {

std::optional<Machine> parse_machine_fast(std::string json_text, const std::string &source,
                                          const std::string &base_dir);
Machine parse_machine_checked(const std::string &json_text, const std::string &source,
                              const std::string &base_dir);

}  // namespace mvsim

#endif
