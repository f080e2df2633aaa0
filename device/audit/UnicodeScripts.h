#pragma once
// The writing system of a character, as Unicode's Script property gives it, for the scripts the
// audit tells apart; enough to see that a text is not written in the surface's language.
#include <string_view>
#include <vector>

namespace device {

// Common holds what every script uses (digits, punctuation, symbols, "×"), and Inherited's marks,
// which take the script of the letter they sit on; `other` is any script not named here; `none`
// a code point no script has (unassigned, private use).
enum class Script {
    none, common, latin, greek, cyrillic, armenian, hebrew, arabic, devanagari, bengali, thai, georgian, hangul, hiragana, katakana, han, bopomofo, other
};

Script scriptOf(char32_t c);
// Its English name, "Arabic"; "another script" for `other`.
const char* scriptName(Script script);
// The code points of UTF-8 text; a byte that starts no character is skipped.
std::vector<char32_t> codePointsOf(std::string_view text);
// The scripts of the letters of UTF-8 text (neither Common nor none), each once, in order of
// appearance.
std::vector<Script> scriptsOfText(std::string_view text);

}  // namespace device
