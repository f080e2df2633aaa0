// The one symbol the drawing library exports: its table, which the tool finds when it first draws.
#include "drawing/RendererModule.h"

extern "C" __attribute__((visibility("default"))) const device::DrawingTable* quorvelDrawing() {
    static const device::DrawingTable table{device::drawNodes, device::comparePictureFiles, device::drawPixels, device::writePixels,
                                            device::comparePixels, device::drawArea};
    return &table;
}
