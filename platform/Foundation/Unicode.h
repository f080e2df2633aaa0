#pragma once
// Text conversions between the encodings that property lists and strings files use.
//
// Strings are kept as UTF-8 bytes. A stored string may hold bytes that are not valid UTF-8 (a
// careless writer) or an unpaired UTF-16 surrogate (encoded as its three-byte form): the store
// keeps such bytes as they are, and only the places that show text (JSON, labels) replace each
// invalid sequence with U+FFFD.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Foundation {

// Appends one code point as UTF-8; surrogates get their three-byte form.
void appendUTF8(std::string& out, uint32_t codePoint);

bool isValidUTF8(std::string_view text);
// The text with every invalid UTF-8 sequence (unpaired surrogates included) replaced by U+FFFD.
std::string validUTF8(std::string_view text);

// Big-endian UTF-16 code units to UTF-8; unpaired surrogates are kept in their three-byte form.
std::string utf16BigEndianToUTF8(std::string_view bytes);
// UTF-8 (with three-byte surrogates allowed) to UTF-16 code units; none when the text is not of
// that form, or when a high surrogate's three bytes are followed by a low one's (UTF-16 would
// make the two halves one character, and the text would not read back as it was).
std::optional<std::u16string> utf8ToUTF16(std::string_view text);

// Bytes in a named encoding (as an XML declaration names it) to UTF-8, through iconv; none when
// the encoding is unknown or the bytes are not of it.
std::optional<std::string> convertToUTF8(std::string_view bytes, const std::string& encoding);

}  // namespace Foundation
