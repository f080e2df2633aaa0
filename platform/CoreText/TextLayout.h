#pragma once
// The text engine: the layout pass measures text here and the device tool's renderer draws it here,
// with the same fonts and line breaks. Units are points (72 per inch). Pango stays inside.
//
// Lines break between words; a word longer than the line breaks between characters, and no hyphen
// is ever added. Text taller than the height it is given ends its last whole line with "…".
// Breaking is done here, in time linear in the text's length: the text is shaped once as it
// stands and the lines are chosen from the advances of its characters.
#include <optional>
#include <string>
#include <vector>

#include "CoreGraphics/Geometry.h"
#include "CoreGraphics/Style.h"

extern "C" {
typedef struct _cairo cairo_t;
}

namespace CoreText {

using CoreGraphics::CGSize;
using CoreGraphics::Font;

// The family the system font resolves to: a sans font that also covers Chinese.
inline constexpr const char* kSystemFontFamily = "Noto Sans CJK SC";

enum class TextAlignment { leading, center, trailing };

struct TextStyle {
    Font font;
    std::optional<double> width;  // wrap at this width; none: one line a paragraph, as long as it needs
    // Lines past this height are left out and the last one shown ends in "…"; none: no limit.
    std::optional<double> height;
    int numberOfLines = 0;  // 0: no limit; n: at most n lines, the last cut with an ellipsis
    TextAlignment alignment = TextAlignment::leading;
};

// What is shown of a text in a style: its lines as drawn (the last one ending in "…" when some
// were left out) and the size they take.
struct ShownText {
    std::vector<std::string> lines;
    CGSize size;
    bool truncated = false;
};

ShownText shownText(const std::string& text, const TextStyle& style);
CGSize measureText(const std::string& text, const TextStyle& style);
// Draws the text with its top-left corner at (x, y) in the source colour already set on `cr`,
// lines aligned within the style's width.
void drawText(cairo_t* cr, double x, double y, const std::string& text, const TextStyle& style);

}  // namespace CoreText
