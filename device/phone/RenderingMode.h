#pragma once
// How the system turns what a widget draws into what the screen shows: what a surface asks of the
// drawing, decided by the phone (the Home Screen's appearance, the Lock Screen).
#include "CoreGraphics/RenderNode.h"

namespace device {

enum class RenderingMode {
    fullColor,  // as drawn
    accented,   // tinted: each pixel's luminance becomes the opacity of the tint colour
    vibrant,    // the Lock Screen: monochrome, each pixel's luminance the opacity of a light material
};

// The glass the clear Home Screen draws in place of a widget's container background: the wallpaper
// under the widget's shape, blurred, under the system's tint. The wallpapers here are one colour
// each, so the blur of what lies under the widget is that colour.
struct GlassLook {
    CoreGraphics::ClipShape shape;      // the widget's shape, in points from the picture's corner
    CoreGraphics::Color blurred;        // the wallpaper under it, blurred
    CoreGraphics::Color tint;           // laid over it: white lightens, black darkens
};

}  // namespace device
