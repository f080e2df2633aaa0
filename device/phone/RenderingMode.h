#pragma once
// How the system turns what a widget draws into what the screen shows: what a surface asks of the
// drawing, decided by the phone (the Home Screen's appearance, the Lock Screen).
namespace device {

enum class RenderingMode {
    fullColor,  // as drawn
    accented,   // tinted: each pixel's luminance becomes the opacity of the tint colour
    vibrant,    // the Lock Screen: monochrome, each pixel's luminance the opacity of a light material
};

}  // namespace device
