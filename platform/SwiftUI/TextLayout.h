#pragma once
// Text is measured with the same fonts and settings that draw it: the layout pass and the device
// tool's renderer both make their Pango layouts here. Units are points (72 per inch).
//
// Lines break between words; a word longer than the line breaks between characters, and no hyphen
// is ever added. Text taller than the height it is given ends its last whole line with "…".
#include <pango/pangocairo.h>

#include <optional>
#include <string>

#include "SwiftUI/Geometry.h"
#include "SwiftUI/Style.h"

namespace SwiftUI {

// The family the system font resolves to: a sans font that also covers Chinese.
inline constexpr const char* kSystemFontFamily = "Noto Sans CJK SC";

enum class TextAlignment { leading, center, trailing };

struct TextStyle {
    Font font;
    std::optional<double> width;  // wrap at this width; none: one line as long as it needs
    // Lines past this height are left out and the last one shown ends in "…"; none: no limit.
    std::optional<double> height;
    int numberOfLines = 0;        // 0: no limit; 1: one line, cut at the end with an ellipsis
    TextAlignment alignment = TextAlignment::leading;
};

// Prepares `context` the way every text layout here expects it (resolution, no hinting).
void configureTextContext(PangoContext* context);
PangoLayout* makeTextLayout(PangoContext* context, const std::string& text, const TextStyle& style);
CGSize measureText(const std::string& text, const TextStyle& style);

}  // namespace SwiftUI
