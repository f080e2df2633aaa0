#pragma once
// Writes a cairo image surface as PNG, tuned for speed: the pictures are looked at and compared,
// not archived, so zlib runs at its fastest level with the Sub filter (good on gradients and flat
// areas alike) instead of cairo's default level and filter search.
#include <cairo.h>

#include <string>

#include "Foundation/Result.h"

namespace device {

// One colour channel of a premultiplied pixel as a straight (not premultiplied) value, rounded.
inline unsigned straightChannel(unsigned channel, unsigned alpha) {
    return alpha == 255 ? channel : alpha == 0 ? 0 : (channel * 255 + alpha / 2) / alpha;
}

Foundation::Result<void> writePNG(cairo_surface_t* surface, const std::string& path);

}  // namespace device
