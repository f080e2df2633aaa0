#pragma once
// How different two colours look: CIELAB from sRGB and the CIEDE2000 colour difference, as
// perceptual snapshot tolerances use them (a difference near 1 is about the least a person sees).
#include <cstdint>

namespace device {

struct LabColour {
    double L = 0, a = 0, b = 0;
};

// An 8-bit sRGB colour in CIELAB, D65 white.
LabColour labFromSRGB(std::uint8_t red, std::uint8_t green, std::uint8_t blue);
// The CIEDE2000 difference ΔE00 of two colours, with kL = kC = kH = 1.
double ciede2000(const LabColour& first, const LabColour& second);

}  // namespace device
