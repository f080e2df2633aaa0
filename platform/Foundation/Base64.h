#pragma once
// Base64 as property lists and the device tool's JSON carry data.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Foundation {

enum class Base64Spaces { refuse, skip };  // XML data is wrapped in lines; JSON data is one word

std::string base64Encode(std::span<const uint8_t> bytes);
// None for text with a character outside the alphabet, text after the padding, or a bad length.
std::optional<std::vector<uint8_t>> base64Decode(std::string_view text, Base64Spaces spaces = Base64Spaces::refuse);

}  // namespace Foundation
