// The text engine is a library of its own (Pango, HarfBuzz, fontconfig and cairo behind it),
// loaded the first time text is measured or drawn.
#include "CoreText/TextEngine.h"
#include "Foundation/LoadableModule.h"

namespace CoreText {

namespace {

const EngineTable& engine() {
    static const EngineTable* table =
        reinterpret_cast<const EngineTable* (*)()>(Foundation::moduleSymbol(kEngineLibrary, kEngineSymbol))();
    return *table;
}

}  // namespace

ShownText shownText(const std::string& text, const TextStyle& style) { return engine().shownText(text, style); }

CGSize measureText(const std::string& text, const TextStyle& style) { return shownText(text, style).size; }

void drawText(cairo_t* cr, double x, double y, const std::string& text, const TextStyle& style) { engine().drawText(cr, x, y, text, style); }

}  // namespace CoreText
