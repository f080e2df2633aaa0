#pragma once
// What the text engine library offers the front that loads it. Not for users of CoreText.
#include "CoreText/TextLayout.h"

namespace CoreText {

struct EngineTable {
    ShownText (*shownText)(const std::string& text, const TextStyle& style);
    std::vector<GlyphRun> (*placeGlyphs)(const std::string& text, const TextStyle& style, double top, double bottom);
};

inline constexpr const char* kEngineLibrary = "libCoreTextEngine.so";
inline constexpr const char* kEngineSymbol = "quorvelTextEngine";

}  // namespace CoreText

extern "C" const CoreText::EngineTable* quorvelTextEngine();
