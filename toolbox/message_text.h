/* SPDX-License-Identifier: MIT */
// A message's text as one short line.  Every floor of the front end words its
// one-line errors with it, the readers of saved trees among them, so it lives
// in the lowest one.
#ifndef CFGREADER_TREE_MESSAGE_TEXT_H
#define CFGREADER_TREE_MESSAGE_TEXT_H

#include <string>
#include <string_view>

namespace cfgreader {

// Control bytes as \xNN, and a text longer than 240 bytes cut in its middle
// with "...".
std::string message_text(std::string_view what);

}  // namespace cfgreader

#endif
