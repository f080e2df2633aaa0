#pragma once
#include <optional>
#include <string>

#include "CoreGraphics/DynamicType.h"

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
    // A text style's font follows the user's text size; a font of a fixed size does not.
    std::optional<TextStyle> textStyle;

    static Font system(double size, Weight weight = Weight::regular, Design design = Design::standard) {
        return {size, weight, design, std::nullopt};
    }
    // The font of a text style at the default text size; placed text takes the size the user chose.
    static Font preferred(TextStyle style) {
        return {scaledPointSize(style, kDefaultDynamicTypeSize), style == TextStyle::headline ? Weight::semibold : Weight::regular,
                Design::standard, style};
    }
    static Font body() { return preferred(TextStyle::body); }
    // This font at the user's text size `size`.
    Font scaledTo(DynamicTypeSize size) const {
        Font scaled = *this;
        if (textStyle) scaled.size = scaledPointSize(*textStyle, size);
        return scaled;
    }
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
