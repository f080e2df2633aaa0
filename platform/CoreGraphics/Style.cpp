#include "CoreGraphics/Style.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace CoreGraphics {

std::string Color::hex() const {
    auto channel = [](double v) { return int(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "#%02X%02X%02X%02X", channel(red), channel(green), channel(blue), channel(opacity));
    return buffer;
}

namespace {
const char* kWeightNames[] = {"ultraLight", "thin", "light", "regular", "medium", "semibold", "bold", "heavy", "black"};
}

const char* Font::weightName(Weight weight) { return kWeightNames[int(weight)]; }

Font::Weight Font::weightFromName(const std::string& name) {
    for (int i = 0; i < 9; ++i)
        if (name == kWeightNames[i]) return Weight(i);
    return Weight::regular;
}

}  // namespace CoreGraphics
