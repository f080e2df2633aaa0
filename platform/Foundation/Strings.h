#pragma once
// Localizable.strings tables and the formatting of localised texts.
#include <map>
#include <optional>
#include <string>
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

}  // namespace Foundation
