/* SPDX-License-Identifier: MIT */
// A drawing rendered through cairo into a PNG picture.  cairo and zlib are
// loaded on the first render rather than linked, so that only a run that
// renders needs them.
#ifndef CFGREADER_PICTURE_PNG_H
#define CFGREADER_PICTURE_PNG_H

#include <cstdio>
#include <string>

#include "picture/drawing.h"

namespace cfgreader {

// Loads the renderer's libraries meanwhile, on a thread of their own.
void start_loading_png_renderer();
// Whether the renderer loads; false with the reason in err.
bool png_renderer_available(std::string &err);
// Renders a drawing into a PNG picture of its size, written to out; false
// with the reason in err (empty when the stream failed: the stream tells
// why).
bool write_png(std::FILE *out, const Drawing &d, std::string &err);

}  // namespace cfgreader

#endif
