// The text engine is a library of its own (HarfBuzz and the fonts behind it),
// loaded the first time text is measured or drawn.
#include "CoreText/TextEngine.h"
#include "Foundation/LoadableModule.h"

namespace CoreText {

namespace {

const EngineTable& engine() { return Foundation::moduleTable<EngineTable>(kEngineLibrary, kEngineSymbol); }

}  // namespace

ShownText shownText(const std::string& text, const TextStyle& style) { return engine().shownText(text, style); }

CGSize measureText(const std::string& text, const TextStyle& style) { return shownText(text, style).size; }

std::vector<GlyphRun> placeGlyphs(const std::string& text, const TextStyle& style, double top, double bottom) {
    return engine().placeGlyphs(text, style, top, bottom);
}

}  // namespace CoreText
