// The one symbol the drawing library exports: its table, which the tool finds when it first draws.
#include <cairo.h>
#include <hb.h>
#include <png.h>

#include "drawing/RendererModule.h"

namespace device {

// The libraries' own answers, not the headers': a picture is made with what is loaded.
DrawingVersions loadedLibraryVersions() { return {cairo_version_string(), hb_version_string(), png_get_libpng_ver(nullptr)}; }

}  // namespace device

extern "C" __attribute__((visibility("default"))) const device::DrawingTable* quorvelDrawing() {
    static const device::DrawingTable table{device::drawNodes,   device::comparePictureFiles, device::drawPixels,
                                            device::writePixels, device::comparePixels,       device::drawArea,
                                            device::loadedLibraryVersions, device::describeDrawingEnvironment};
    return &table;
}
