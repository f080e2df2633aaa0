#pragma once
// Writes a cairo image surface as PNG, tuned for speed: the pictures are looked at and compared,
// not archived, so zlib runs at its fastest level with the Sub filter (good on gradients and flat
// areas alike) instead of cairo's default level and filter search.
#include <cairo.h>

#include <string>

#include "Foundation/Result.h"

namespace device {

Foundation::Result<void> writePNG(cairo_surface_t* surface, const std::string& path);

}  // namespace device
