// Drawing (cairo, libpng and the text engine) is loaded the first time the tool draws, so the
// commands that only print JSON start without it.
#include "Foundation/LoadableModule.h"
#include "drawing/RendererModule.h"

namespace device {

namespace {

const DrawingTable& drawing() { return Foundation::moduleTable<DrawingTable>(kDrawingLibrary, kDrawingSymbol); }

}  // namespace

Foundation::Result<void> renderNodes(const std::vector<CoreGraphics::RenderNode>& nodes, CoreGraphics::CGSize size, const std::string& path,
                                     const RenderOptions& options) {
    return drawing().drawNodes(nodes, size, path, options);
}

Foundation::Result<PixelArea> renderArea(const std::vector<CoreGraphics::RenderNode>& nodes, const CoreGraphics::CGRect& area,
                                         const RenderOptions& options) {
    return drawing().drawArea(nodes, area, options);
}

Foundation::Result<PictureComparison> comparePictures(const std::string& referencePath, const std::string& actualPath, const Tolerance& tolerance,
                                                      const std::string& diffPath) {
    return drawing().comparePictures(referencePath, actualPath, tolerance, diffPath);
}

Foundation::Result<Pixels> renderPixels(const std::vector<CoreGraphics::RenderNode>& nodes, CoreGraphics::CGSize size, const RenderOptions& options) {
    return drawing().drawPixels(nodes, size, options);
}

DrawingVersions drawingVersions() { return drawing().versions(); }

Foundation::Result<DrawingVersions> drawingVersionsIfLoadable() {
    // Looked up before drawing() would end the process over a library that cannot be loaded.
    if (auto found = Foundation::findModuleSymbol(kDrawingLibrary, kDrawingSymbol); !found.ok()) return found.error();
    return drawing().versions();
}

Foundation::Result<void> writePixelsPNG(const Pixels& pixels, const std::string& path) { return drawing().writePixels(pixels, path); }

Foundation::Result<PictureComparison> comparePictureWith(const std::string& referencePath, const Pixels& actual, const Tolerance& tolerance,
                                                         const std::string& diffPath) {
    return drawing().comparePixels(referencePath, actual, tolerance, diffPath);
}

DrawingEnvironment drawingEnvironment() { return drawing().environment(); }

std::uint32_t unicodeScriptTag(char32_t c) { return drawing().scriptTag(c); }

}  // namespace device
