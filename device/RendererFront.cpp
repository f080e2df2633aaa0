// Drawing (cairo, libpng and the text engine) is loaded the first time the tool draws, so the
// commands that only print JSON start without it.
#include "Foundation/LoadableModule.h"
#include "RendererModule.h"

namespace device {

namespace {

const DrawingTable& drawing() { return Foundation::moduleTable<DrawingTable>(kDrawingLibrary, kDrawingSymbol); }

}  // namespace

Foundation::Result<void> renderNodes(const std::vector<CoreGraphics::RenderNode>& nodes, CoreGraphics::CGSize size, const std::string& path,
                                     const RenderOptions& options) {
    return drawing().drawNodes(nodes, size, path, options);
}

Foundation::Result<Pixels> renderPixels(const std::vector<CoreGraphics::RenderNode>& nodes, const CoreGraphics::CGRect& area,
                                        const RenderOptions& options) {
    return drawing().drawPixels(nodes, area, options);
}

Foundation::Result<PictureComparison> comparePictures(const std::string& referencePath, const std::string& actualPath, int tolerance,
                                                      const std::string& diffPath) {
    return drawing().comparePictures(referencePath, actualPath, tolerance, diffPath);
}

}  // namespace device
