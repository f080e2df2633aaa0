#pragma once
// Dynamic Type: the text size the user chose in Settings, and the point size of each text style at
// each of those sizes (the platform's published table; see README.md).
#include <optional>
#include <string>

namespace CoreGraphics {

enum class DynamicTypeSize {
    xSmall, small, medium, large, xLarge, xxLarge, xxxLarge,
    accessibility1, accessibility2, accessibility3, accessibility4, accessibility5
};
inline constexpr DynamicTypeSize kDefaultDynamicTypeSize = DynamicTypeSize::large;
inline constexpr DynamicTypeSize kLargestDynamicTypeSize = DynamicTypeSize::accessibility5;

enum class TextStyle { largeTitle, title, title2, title3, headline, body, callout, subheadline, footnote, caption, caption2 };

// The point size of `style` at `size`.
double scaledPointSize(TextStyle style, DynamicTypeSize size);
std::string dynamicTypeSizeName(DynamicTypeSize size);
std::optional<DynamicTypeSize> dynamicTypeSizeFromName(const std::string& name);  // "large", "accessibility5"
std::string textStyleName(TextStyle style);
std::optional<TextStyle> textStyleFromName(const std::string& name);

}  // namespace CoreGraphics
