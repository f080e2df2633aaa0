#pragma once
// Localizable.strings tables and the formatting of localised texts.
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Foundation {

using StringsTable = std::map<std::string, std::string>;

// Parses `"key" = "value";` pairs with /* */ and // comments, the escapes \n \t \r \" \\ \' and
// \Uxxxx, in UTF-8 or UTF-16 with a byte-order mark. A malformed file is none as a whole.
std::optional<StringsTable> parseStringsFile(const std::string& bytes);

// String(format:) for localised texts: `%@` and `%n$@` take the string arguments, `%%` is a
// percent sign. Any other specifier is copied as it stands and a placeholder past the arguments
// gives the empty text, so a translation can never make it read an argument that was not given.
std::string formatString(const std::string& format, const std::vector<std::string>& arguments);

// The pieces one after another. Used instead of chains of `+` that begin with a literal, which
// GCC 12 at -O3 mistakes for overlapping copies (-Wrestrict) inside the standard library.
inline std::string joinedText(std::initializer_list<std::string_view> pieces) {
    size_t size = 0;
    for (auto piece : pieces) size += piece.size();
    std::string text;
    text.reserve(size);
    for (auto piece : pieces) text.append(piece);
    return text;
}

}  // namespace Foundation
