#pragma once
// The text engine: the layout pass measures text here and the device tool's renderer draws the
// glyphs it places, so what is measured is what is drawn. Units are points.
//
// Lines break after spaces, between ideographs and after hyphens; a word longer than the line
// breaks between graphemes, and no hyphen is ever added. Text taller than the height it is given
// ends its last whole line with "…". Each paragraph is shaped once with HarfBuzz, from the system
// font's files opened directly, and the lines are chosen from the advances of its graphemes, in
// time linear in the text's length.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "CoreGraphics/Geometry.h"
#include "CoreGraphics/Style.h"

namespace CoreText {

using CoreGraphics::CGSize;
using CoreGraphics::Font;

// The system font: Noto Sans CJK SC (regular, bold from semibold up), Noto Color Emoji for what it lacks.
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

// Glyphs of one font, placed from the text's top-left corner (y is the baseline), lines aligned
// within the style's width: what a renderer draws.
struct GlyphRun {
    std::string fontFile;
    int faceIndex = 0;
    bool colour = false;  // a colour (bitmap) font
    double size = 17;
    struct Glyph {
        uint32_t index;
        double x, y;
    };
    std::vector<Glyph> glyphs;
};

ShownText shownText(const std::string& text, const TextStyle& style);
CGSize measureText(const std::string& text, const TextStyle& style);
// The runs of the lines that lie between `top` and `bottom` (points from the text's top), to draw.
std::vector<GlyphRun> placeGlyphs(const std::string& text, const TextStyle& style, double top, double bottom);

}  // namespace CoreText
