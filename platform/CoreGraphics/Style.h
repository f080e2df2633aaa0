#pragma once
#include <string>

namespace CoreGraphics {

struct Color {
    double red = 0, green = 0, blue = 0, opacity = 1;

    static Color black() { return {0, 0, 0, 1}; }
    static Color white() { return {1, 1, 1, 1}; }
    static Color clear() { return {0, 0, 0, 0}; }
    static Color gray(double white, double alpha = 1) { return {white, white, white, alpha}; }
    Color opacityScaled(double alpha) const { return {red, green, blue, opacity * alpha}; }
    std::string hex() const;  // "#RRGGBBAA"
    bool operator==(const Color&) const = default;
};

struct Font {
    enum class Weight { ultraLight, thin, light, regular, medium, semibold, bold, heavy, black };
    enum class Design { standard, rounded, serif, monospaced };
    double size = 17;
    Weight weight = Weight::regular;
    Design design = Design::standard;

    static Font system(double size, Weight weight = Weight::regular, Design design = Design::standard) {
        return {size, weight, design};
    }
    static Font body() { return {}; }
    static const char* weightName(Weight weight);
    static Weight weightFromName(const std::string& name);
};

enum class ContentMode { fit, fill };
enum class RoundedCornerStyle { circular, continuous };
enum class ResizingMode { tile, stretch };

struct RoundedRectangle {
    double cornerRadius = 0;
    RoundedCornerStyle style = RoundedCornerStyle::circular;
};

}  // namespace CoreGraphics
