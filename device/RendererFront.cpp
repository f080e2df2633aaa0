// Drawing (cairo, libpng and the text engine) is loaded the first time the tool draws, so the
// commands that only print JSON start without it.
#include "Foundation/LoadableModule.h"
#include "RendererModule.h"

namespace device {

Foundation::Result<void> renderNodes(const std::vector<CoreGraphics::RenderNode>& nodes, CoreGraphics::CGSize size, const std::string& path,
                                     const RenderOptions& options) {
    static const DrawingTable* table =
        reinterpret_cast<const DrawingTable* (*)()>(Foundation::moduleSymbol(kDrawingLibrary, kDrawingSymbol))();
    return table->drawNodes(nodes, size, path, options);
}

}  // namespace device
