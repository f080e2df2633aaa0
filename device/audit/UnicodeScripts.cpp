// The script of a character is HarfBuzz's answer (the text engine shapes with the same data), read
// through the drawing library; the audit names only the scripts below.
#include "audit/UnicodeScripts.h"

#include <algorithm>
#include <cstdint>

#include "drawing/Renderer.h"

namespace device {

namespace {

constexpr std::uint32_t tag(const char (&name)[5]) {
    return std::uint32_t(std::uint8_t(name[0])) << 24 | std::uint32_t(std::uint8_t(name[1])) << 16 | std::uint32_t(std::uint8_t(name[2])) << 8 |
           std::uint32_t(std::uint8_t(name[3]));
}

struct NamedScript {
    std::uint32_t tag;
    Script script;
};

// Inherited's marks take the script of the letter they sit on: like Common, they are no letter of their own.
constexpr NamedScript kNamedScripts[] = {
    {tag("Zyyy"), Script::common},   {tag("Zinh"), Script::common},     {tag("Zzzz"), Script::none},      {tag("Latn"), Script::latin},
    {tag("Grek"), Script::greek},    {tag("Cyrl"), Script::cyrillic},   {tag("Armn"), Script::armenian},  {tag("Hebr"), Script::hebrew},
    {tag("Arab"), Script::arabic},   {tag("Deva"), Script::devanagari}, {tag("Beng"), Script::bengali},   {tag("Thai"), Script::thai},
    {tag("Geor"), Script::georgian}, {tag("Hang"), Script::hangul},     {tag("Hira"), Script::hiragana},  {tag("Kana"), Script::katakana},
    {tag("Hani"), Script::han},      {tag("Bopo"), Script::bopomofo},
};

}  // namespace

Script scriptOf(char32_t c) {
    // Past the last code point there is no character, whatever a library would answer.
    if (c > 0x10FFFF) return Script::none;
    const std::uint32_t script = unicodeScriptTag(c);
    const auto named = std::find_if(std::begin(kNamedScripts), std::end(kNamedScripts), [&](const NamedScript& n) { return n.tag == script; });
    return named == std::end(kNamedScripts) ? Script::other : named->script;
}

const char* scriptName(Script script) {
    switch (script) {
    case Script::none: return "no script";
    case Script::common: return "Common";
    case Script::latin: return "Latin";
    case Script::greek: return "Greek";
    case Script::cyrillic: return "Cyrillic";
    case Script::armenian: return "Armenian";
    case Script::hebrew: return "Hebrew";
    case Script::arabic: return "Arabic";
    case Script::devanagari: return "Devanagari";
    case Script::bengali: return "Bengali";
    case Script::thai: return "Thai";
    case Script::georgian: return "Georgian";
    case Script::hangul: return "Hangul";
    case Script::hiragana: return "Hiragana";
    case Script::katakana: return "Katakana";
    case Script::han: return "Han";
    case Script::bopomofo: return "Bopomofo";
    case Script::other: break;
    }
    return "another script";
}

std::vector<char32_t> codePointsOf(std::string_view text) {
    std::vector<char32_t> points;
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
        const auto continues = [&](size_t k) { return (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80; };
        bool whole = length != 0 && i + length <= text.size();
        for (size_t k = 1; whole && k < length; ++k) whole = continues(k);
        if (!whole) {  // a continuation byte, a cut sequence or a lead byte without its continuation: no character
            ++i;
            continue;
        }
        char32_t c = length == 1 ? lead : char32_t(lead & (0x7F >> length));
        for (size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        i += length;
        points.push_back(c);
    }
    return points;
}

std::vector<Script> scriptsOfText(std::string_view text) {
    std::vector<Script> scripts;
    for (const char32_t c : codePointsOf(text)) {
        const Script script = scriptOf(c);
        if (script != Script::common && script != Script::none && std::find(scripts.begin(), scripts.end(), script) == scripts.end())
            scripts.push_back(script);
    }
    return scripts;
}

}  // namespace device
