#pragma once
// Draws a node list with cairo and the text engine: PNG at a given number of pixels per point, or SVG when
// the file name ends in ".svg". Pictures come from the bundle of the extension that described them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Foundation/Result.h"
#include "CoreGraphics/RenderNode.h"
#include "phone/RenderingMode.h"

namespace device {

struct RenderOptions {
    double scale = 3;               // pixels per point, for PNG
    std::string bundlePath;         // where "image" nodes find their pictures
    CoreGraphics::Color backdrop = CoreGraphics::Color::clear();  // drawn under everything, after the rendering mode
    RenderingMode mode = RenderingMode::fullColor;
    CoreGraphics::Color tint = CoreGraphics::Color::white();      // the accented mode's colour
    // Drawn over the backdrop where the widget's container background was (the clear Home Screen).
    std::optional<GlassLook> glass;
};

// A picture in memory, as the drawing library keeps it: premultiplied ARGB, one 32-bit word per
// pixel in native byte order, rows without padding.
struct Pixels {
    int width = 0, height = 0;
    std::vector<std::uint32_t> argb;
};

// The versions of the libraries that draw, as loaded at run time (what a picture was made with).
struct DrawingVersions {
    std::string cairo, harfbuzz, libpng;
};
DrawingVersions drawingVersions();
// The same, or why the drawing library cannot be loaded (the tool then goes on without drawing).
Foundation::Result<DrawingVersions> drawingVersionsIfLoadable();

// Unicode's Script property of a character as the text engine knows it, as its ISO 15924 tag
// ('Latn' packed big-endian into 32 bits; 'Zyyy' Common, 'Zinh' Inherited, 'Zzzz' none).
std::uint32_t unicodeScriptTag(char32_t c);

// Writes the picture, or says why not.
Foundation::Result<void> renderNodes(const std::vector<CoreGraphics::RenderNode>& nodes, CoreGraphics::CGSize size, const std::string& path,
                                     const RenderOptions& options);
// A part of a picture in memory: straight (not premultiplied) RGBA, 8 bits a channel, rows from the top.
struct PixelArea {
    int width = 0, height = 0;
    double scale = 1;  // pixels per point
    CoreGraphics::CGRect area;  // what of the surface they show, in points
    std::vector<unsigned char> rgba;
    const unsigned char* at(int x, int y) const { return &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4]; }
};

// The part `area` of the picture in memory, for measuring what is drawn (the audit's contrast).
Foundation::Result<PixelArea> renderArea(const std::vector<CoreGraphics::RenderNode>& nodes, const CoreGraphics::CGRect& area,
                                         const RenderOptions& options);
// Draws the picture into memory, so a check can look at it before (or instead of) encoding it.
Foundation::Result<Pixels> renderPixels(const std::vector<CoreGraphics::RenderNode>& nodes, CoreGraphics::CGSize size, const RenderOptions& options);
// Writes a picture drawn into memory as PNG, as renderNodes would have written it.
Foundation::Result<void> writePixelsPNG(const Pixels& pixels, const std::string& path);

// Inside the drawing library only (the tool reaches them through its table, RendererModule.h):
// the cairo work behind renderNodes, renderPixels, writePixelsPNG and renderArea.
// Whether `path` names an SVG picture: its name ends in .svg, in any case.
inline bool pictureIsSVG(const std::string& path) {
    if (path.size() <= 4) return false;
    const std::string_view suffix = std::string_view(path).substr(path.size() - 4);
    return suffix[0] == '.' && (suffix[1] | 0x20) == 's' && (suffix[2] | 0x20) == 'v' && (suffix[3] | 0x20) == 'g';
}
Foundation::Result<void> drawNodes(const std::vector<CoreGraphics::RenderNode>& nodes, CoreGraphics::CGSize size, const std::string& path,
                                   const RenderOptions& options);
Foundation::Result<Pixels> drawPixels(const std::vector<CoreGraphics::RenderNode>& nodes, CoreGraphics::CGSize size, const RenderOptions& options);
Foundation::Result<void> writePixels(const Pixels& pixels, const std::string& path);
Foundation::Result<PixelArea> drawArea(const std::vector<CoreGraphics::RenderNode>& nodes, const CoreGraphics::CGRect& area,
                                       const RenderOptions& options);
DrawingVersions loadedLibraryVersions();
std::uint32_t scriptTagOf(char32_t c);

}  // namespace device
