// The one symbol the drawing library exports: its table, which the tool finds when it first draws.
#include <cairo.h>
#include <hb.h>
#include <png.h>

#include "drawing/RendererModule.h"

namespace device {

// The libraries' own answers, not the headers': a picture is made with what is loaded.
DrawingVersions loadedLibraryVersions() { return {cairo_version_string(), hb_version_string(), png_get_libpng_ver(nullptr)}; }

// HarfBuzz's own Unicode data, the one it shapes with; its script values are the ISO 15924 tags.
std::uint32_t scriptTagOf(char32_t c) { return hb_unicode_script(hb_unicode_funcs_get_default(), hb_codepoint_t(c)); }

}  // namespace device

extern "C" __attribute__((visibility("default"))) const device::DrawingTable* quorvelDrawing() {
    static const device::DrawingTable table{device::drawNodes,   device::comparePictureFiles, device::drawPixels,
                                            device::writePixels, device::comparePixels,       device::drawArea,
                                            device::loadedLibraryVersions, device::describeDrawingEnvironment,
                                            device::scriptTagOf};
    return &table;
}
