#pragma once
// What the pictures are drawn with, beyond the tool's own code: the font files and the versions of
// the libraries that rasterise and encode. A reference drawn elsewhere differs by these alone.
#include <cstdint>
#include <string>
#include <vector>

namespace device {

struct FontFileVersion {
    std::string file;     // its path
    std::string version;  // the font's own version string (its name table's), empty when it has none
    std::uint64_t bytes = 0;
    bool operator==(const FontFileVersion&) const = default;
};

struct DrawingEnvironment {
    std::vector<FontFileVersion> fonts;
    std::string cairo, harfbuzz, libpng;
    bool operator==(const DrawingEnvironment&) const = default;
};

// This machine's, as the drawing library finds it.
DrawingEnvironment drawingEnvironment();

// Inside the drawing library only (the tool reaches it through its table, RendererModule.h).
DrawingEnvironment describeDrawingEnvironment();

}  // namespace device
