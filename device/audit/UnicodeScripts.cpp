// Unicode's Script property for the scripts the audit names. The table is Unicode's Scripts.txt
// (version below) as scripts/unicode-scripts.py prints it: write it again from a newer file when
// Unicode adds letters to a script named here.
#include "audit/UnicodeScripts.h"

#include <algorithm>
#include <iterator>

namespace device {

namespace {

struct ScriptRange {
    char32_t first, last;
    Script script;
};

constexpr ScriptRange kScripts[] = {
    // From Scripts-15.0.0.txt: 258 ranges.
    {0x0000, 0x0040, Script::common},
    {0x0041, 0x005A, Script::latin},
    {0x005B, 0x0060, Script::common},
    {0x0061, 0x007A, Script::latin},
    {0x007B, 0x00A9, Script::common},
    {0x00AA, 0x00AA, Script::latin},
    {0x00AB, 0x00B9, Script::common},
    {0x00BA, 0x00BA, Script::latin},
    {0x00BB, 0x00BF, Script::common},
    {0x00C0, 0x00D6, Script::latin},
    {0x00D7, 0x00D7, Script::common},
    {0x00D8, 0x00F6, Script::latin},
    {0x00F7, 0x00F7, Script::common},
    {0x00F8, 0x02B8, Script::latin},
    {0x02B9, 0x02DF, Script::common},
    {0x02E0, 0x02E4, Script::latin},
    {0x02E5, 0x02E9, Script::common},
    {0x02EA, 0x02EB, Script::bopomofo},
    {0x02EC, 0x036F, Script::common},
    {0x0370, 0x0373, Script::greek},
    {0x0374, 0x0374, Script::common},
    {0x0375, 0x037D, Script::greek},
    {0x037E, 0x037E, Script::common},
    {0x037F, 0x0384, Script::greek},
    {0x0385, 0x0385, Script::common},
    {0x0386, 0x0386, Script::greek},
    {0x0387, 0x0387, Script::common},
    {0x0388, 0x03E1, Script::greek},
    {0x03E2, 0x03EF, Script::other},
    {0x03F0, 0x03FF, Script::greek},
    {0x0400, 0x0484, Script::cyrillic},
    {0x0485, 0x0486, Script::common},
    {0x0487, 0x052F, Script::cyrillic},
    {0x0531, 0x058F, Script::armenian},
    {0x0591, 0x05F4, Script::hebrew},
    {0x0600, 0x0604, Script::arabic},
    {0x0605, 0x0605, Script::common},
    {0x0606, 0x060B, Script::arabic},
    {0x060C, 0x060C, Script::common},
    {0x060D, 0x061A, Script::arabic},
    {0x061B, 0x061B, Script::common},
    {0x061C, 0x061E, Script::arabic},
    {0x061F, 0x061F, Script::common},
    {0x0620, 0x063F, Script::arabic},
    {0x0640, 0x0640, Script::common},
    {0x0641, 0x064A, Script::arabic},
    {0x064B, 0x0655, Script::common},
    {0x0656, 0x066F, Script::arabic},
    {0x0670, 0x0670, Script::common},
    {0x0671, 0x06DC, Script::arabic},
    {0x06DD, 0x06DD, Script::common},
    {0x06DE, 0x06FF, Script::arabic},
    {0x0700, 0x074F, Script::other},
    {0x0750, 0x077F, Script::arabic},
    {0x0780, 0x086A, Script::other},
    {0x0870, 0x08E1, Script::arabic},
    {0x08E2, 0x08E2, Script::common},
    {0x08E3, 0x08FF, Script::arabic},
    {0x0900, 0x0950, Script::devanagari},
    {0x0951, 0x0954, Script::common},
    {0x0955, 0x0963, Script::devanagari},
    {0x0964, 0x0965, Script::common},
    {0x0966, 0x097F, Script::devanagari},
    {0x0980, 0x09FE, Script::bengali},
    {0x0A01, 0x0DF4, Script::other},
    {0x0E01, 0x0E3A, Script::thai},
    {0x0E3F, 0x0E3F, Script::common},
    {0x0E40, 0x0E5B, Script::thai},
    {0x0E81, 0x0FD4, Script::other},
    {0x0FD5, 0x0FD8, Script::common},
    {0x0FD9, 0x109F, Script::other},
    {0x10A0, 0x10FA, Script::georgian},
    {0x10FB, 0x10FB, Script::common},
    {0x10FC, 0x10FF, Script::georgian},
    {0x1100, 0x11FF, Script::hangul},
    {0x1200, 0x16EA, Script::other},
    {0x16EB, 0x16ED, Script::common},
    {0x16EE, 0x1734, Script::other},
    {0x1735, 0x1736, Script::common},
    {0x1740, 0x1801, Script::other},
    {0x1802, 0x1803, Script::common},
    {0x1804, 0x1804, Script::other},
    {0x1805, 0x1805, Script::common},
    {0x1806, 0x1AAD, Script::other},
    {0x1AB0, 0x1ACE, Script::common},
    {0x1B00, 0x1C7F, Script::other},
    {0x1C80, 0x1C88, Script::cyrillic},
    {0x1C90, 0x1CBF, Script::georgian},
    {0x1CC0, 0x1CC7, Script::other},
    {0x1CD0, 0x1CFA, Script::common},
    {0x1D00, 0x1D25, Script::latin},
    {0x1D26, 0x1D2A, Script::greek},
    {0x1D2B, 0x1D2B, Script::cyrillic},
    {0x1D2C, 0x1D5C, Script::latin},
    {0x1D5D, 0x1D61, Script::greek},
    {0x1D62, 0x1D65, Script::latin},
    {0x1D66, 0x1D6A, Script::greek},
    {0x1D6B, 0x1D77, Script::latin},
    {0x1D78, 0x1D78, Script::cyrillic},
    {0x1D79, 0x1DBE, Script::latin},
    {0x1DBF, 0x1DBF, Script::greek},
    {0x1DC0, 0x1DFF, Script::common},
    {0x1E00, 0x1EFF, Script::latin},
    {0x1F00, 0x1FFE, Script::greek},
    {0x2000, 0x2070, Script::common},
    {0x2071, 0x2071, Script::latin},
    {0x2074, 0x207E, Script::common},
    {0x207F, 0x207F, Script::latin},
    {0x2080, 0x208E, Script::common},
    {0x2090, 0x209C, Script::latin},
    {0x20A0, 0x2125, Script::common},
    {0x2126, 0x2126, Script::greek},
    {0x2127, 0x2129, Script::common},
    {0x212A, 0x212B, Script::latin},
    {0x212C, 0x2131, Script::common},
    {0x2132, 0x2132, Script::latin},
    {0x2133, 0x214D, Script::common},
    {0x214E, 0x214E, Script::latin},
    {0x214F, 0x215F, Script::common},
    {0x2160, 0x2188, Script::latin},
    {0x2189, 0x27FF, Script::common},
    {0x2800, 0x28FF, Script::other},
    {0x2900, 0x2BFF, Script::common},
    {0x2C00, 0x2C5F, Script::other},
    {0x2C60, 0x2C7F, Script::latin},
    {0x2C80, 0x2CFF, Script::other},
    {0x2D00, 0x2D2D, Script::georgian},
    {0x2D30, 0x2DDE, Script::other},
    {0x2DE0, 0x2DFF, Script::cyrillic},
    {0x2E00, 0x2E5D, Script::common},
    {0x2E80, 0x2FD5, Script::han},
    {0x2FF0, 0x3004, Script::common},
    {0x3005, 0x3005, Script::han},
    {0x3006, 0x3006, Script::common},
    {0x3007, 0x3007, Script::han},
    {0x3008, 0x3020, Script::common},
    {0x3021, 0x3029, Script::han},
    {0x302A, 0x302D, Script::common},
    {0x302E, 0x302F, Script::hangul},
    {0x3030, 0x3037, Script::common},
    {0x3038, 0x303B, Script::han},
    {0x303C, 0x303F, Script::common},
    {0x3041, 0x3096, Script::hiragana},
    {0x3099, 0x309C, Script::common},
    {0x309D, 0x309F, Script::hiragana},
    {0x30A0, 0x30A0, Script::common},
    {0x30A1, 0x30FA, Script::katakana},
    {0x30FB, 0x30FC, Script::common},
    {0x30FD, 0x30FF, Script::katakana},
    {0x3105, 0x312F, Script::bopomofo},
    {0x3131, 0x318E, Script::hangul},
    {0x3190, 0x319F, Script::common},
    {0x31A0, 0x31BF, Script::bopomofo},
    {0x31C0, 0x31E3, Script::common},
    {0x31F0, 0x31FF, Script::katakana},
    {0x3200, 0x321E, Script::hangul},
    {0x3220, 0x325F, Script::common},
    {0x3260, 0x327E, Script::hangul},
    {0x327F, 0x32CF, Script::common},
    {0x32D0, 0x32FE, Script::katakana},
    {0x32FF, 0x32FF, Script::common},
    {0x3300, 0x3357, Script::katakana},
    {0x3358, 0x33FF, Script::common},
    {0x3400, 0x4DBF, Script::han},
    {0x4DC0, 0x4DFF, Script::common},
    {0x4E00, 0x9FFF, Script::han},
    {0xA000, 0xA62B, Script::other},
    {0xA640, 0xA69F, Script::cyrillic},
    {0xA6A0, 0xA6F7, Script::other},
    {0xA700, 0xA721, Script::common},
    {0xA722, 0xA787, Script::latin},
    {0xA788, 0xA78A, Script::common},
    {0xA78B, 0xA7FF, Script::latin},
    {0xA800, 0xA82C, Script::other},
    {0xA830, 0xA839, Script::common},
    {0xA840, 0xA8D9, Script::other},
    {0xA8E0, 0xA8FF, Script::devanagari},
    {0xA900, 0xA92D, Script::other},
    {0xA92E, 0xA92E, Script::common},
    {0xA92F, 0xA95F, Script::other},
    {0xA960, 0xA97C, Script::hangul},
    {0xA980, 0xA9CD, Script::other},
    {0xA9CF, 0xA9CF, Script::common},
    {0xA9D0, 0xAB2E, Script::other},
    {0xAB30, 0xAB5A, Script::latin},
    {0xAB5B, 0xAB5B, Script::common},
    {0xAB5C, 0xAB64, Script::latin},
    {0xAB65, 0xAB65, Script::greek},
    {0xAB66, 0xAB69, Script::latin},
    {0xAB6A, 0xAB6B, Script::common},
    {0xAB70, 0xABF9, Script::other},
    {0xAC00, 0xD7FB, Script::hangul},
    {0xF900, 0xFAD9, Script::han},
    {0xFB00, 0xFB06, Script::latin},
    {0xFB13, 0xFB17, Script::armenian},
    {0xFB1D, 0xFB4F, Script::hebrew},
    {0xFB50, 0xFD3D, Script::arabic},
    {0xFD3E, 0xFD3F, Script::common},
    {0xFD40, 0xFDFF, Script::arabic},
    {0xFE00, 0xFE2D, Script::common},
    {0xFE2E, 0xFE2F, Script::cyrillic},
    {0xFE30, 0xFE6B, Script::common},
    {0xFE70, 0xFEFC, Script::arabic},
    {0xFEFF, 0xFF20, Script::common},
    {0xFF21, 0xFF3A, Script::latin},
    {0xFF3B, 0xFF40, Script::common},
    {0xFF41, 0xFF5A, Script::latin},
    {0xFF5B, 0xFF65, Script::common},
    {0xFF66, 0xFF6F, Script::katakana},
    {0xFF70, 0xFF70, Script::common},
    {0xFF71, 0xFF9D, Script::katakana},
    {0xFF9E, 0xFF9F, Script::common},
    {0xFFA0, 0xFFDC, Script::hangul},
    {0xFFE0, 0xFFFD, Script::common},
    {0x10000, 0x100FA, Script::other},
    {0x10100, 0x1013F, Script::common},
    {0x10140, 0x1018E, Script::greek},
    {0x10190, 0x1019C, Script::common},
    {0x101A0, 0x101A0, Script::greek},
    {0x101D0, 0x101FD, Script::common},
    {0x10280, 0x102D0, Script::other},
    {0x102E0, 0x102FB, Script::common},
    {0x10300, 0x10767, Script::other},
    {0x10780, 0x107BA, Script::latin},
    {0x10800, 0x10D39, Script::other},
    {0x10E60, 0x10E7E, Script::arabic},
    {0x10E80, 0x10EB1, Script::other},
    {0x10EFD, 0x10EFF, Script::arabic},
    {0x10F00, 0x11339, Script::other},
    {0x1133B, 0x1133B, Script::common},
    {0x1133C, 0x11AF8, Script::other},
    {0x11B00, 0x11B09, Script::devanagari},
    {0x11C00, 0x16FE1, Script::other},
    {0x16FE2, 0x16FE3, Script::han},
    {0x16FE4, 0x16FE4, Script::other},
    {0x16FF0, 0x16FF1, Script::han},
    {0x17000, 0x18D08, Script::other},
    {0x1AFF0, 0x1B000, Script::katakana},
    {0x1B001, 0x1B11F, Script::hiragana},
    {0x1B120, 0x1B122, Script::katakana},
    {0x1B132, 0x1B152, Script::hiragana},
    {0x1B155, 0x1B167, Script::katakana},
    {0x1B170, 0x1BC9F, Script::other},
    {0x1BCA0, 0x1D1EA, Script::common},
    {0x1D200, 0x1D245, Script::greek},
    {0x1D2C0, 0x1D7FF, Script::common},
    {0x1D800, 0x1DAAF, Script::other},
    {0x1DF00, 0x1DF2A, Script::latin},
    {0x1E000, 0x1E02A, Script::other},
    {0x1E030, 0x1E08F, Script::cyrillic},
    {0x1E100, 0x1E95F, Script::other},
    {0x1EC71, 0x1ED3D, Script::common},
    {0x1EE00, 0x1EEF1, Script::arabic},
    {0x1F000, 0x1F1FF, Script::common},
    {0x1F200, 0x1F200, Script::hiragana},
    {0x1F201, 0x1FBF9, Script::common},
    {0x20000, 0x323AF, Script::han},
    {0xE0001, 0xE01EF, Script::common},
};

}  // namespace

Script scriptOf(char32_t c) {
    const auto after = std::upper_bound(std::begin(kScripts), std::end(kScripts), c, [](char32_t point, const ScriptRange& r) { return point < r.first; });
    if (after == std::begin(kScripts)) return Script::none;
    const ScriptRange& range = *std::prev(after);
    return c <= range.last ? range.script : Script::none;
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
