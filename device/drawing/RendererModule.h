#pragma once
// What the drawing library offers the tool that loads it: a table of the functions it implements
// (declared beside their types in Renderer.h and PictureCompare.h), found by one symbol.
#include "drawing/DrawingEnvironment.h"
#include "drawing/PictureCompare.h"
#include "drawing/Renderer.h"

namespace device {

struct DrawingTable {
    Foundation::Result<void> (*drawNodes)(const std::vector<CoreGraphics::RenderNode>& nodes, CoreGraphics::CGSize size,
                                          const std::string& path, const RenderOptions& options);
    Foundation::Result<PictureComparison> (*comparePictures)(const std::string& referencePath, const std::string& actualPath, const Tolerance& tolerance,
                                                             const std::string& diffPath);
    Foundation::Result<Pixels> (*drawPixels)(const std::vector<CoreGraphics::RenderNode>& nodes, CoreGraphics::CGSize size, const RenderOptions& options);
    Foundation::Result<void> (*writePixels)(const Pixels& pixels, const std::string& path);
    Foundation::Result<PictureComparison> (*comparePixels)(const std::string& referencePath, const Pixels& actual, const Tolerance& tolerance,
                                                           const std::string& diffPath);
    Foundation::Result<PixelArea> (*drawArea)(const std::vector<CoreGraphics::RenderNode>& nodes, const CoreGraphics::CGRect& area,
                                              const RenderOptions& options);
    DrawingVersions (*versions)();
    DrawingEnvironment (*environment)();
    std::uint32_t (*scriptTag)(char32_t c);
};

inline constexpr const char* kDrawingLibrary = "libDeviceDrawing.so";
inline constexpr const char* kDrawingSymbol = "quorvelDrawing";

}  // namespace device

extern "C" const device::DrawingTable* quorvelDrawing();
