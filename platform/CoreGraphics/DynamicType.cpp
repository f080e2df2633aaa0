#include "CoreGraphics/DynamicType.h"

namespace CoreGraphics {

namespace {

const char* kSizeNames[] = {"xSmall", "small", "medium", "large", "xLarge", "xxLarge", "xxxLarge",
                            "accessibility1", "accessibility2", "accessibility3", "accessibility4", "accessibility5"};
const char* kStyleNames[] = {"largeTitle", "title", "title2", "title3", "headline", "body", "callout", "subheadline", "footnote", "caption", "caption2"};

// Points per text style (rows, in TextStyle's order) at each Dynamic Type size (columns, in
// DynamicTypeSize's order), as the platform's typography guidelines publish them for iOS.
constexpr double kPointSizes[11][12] = {
    {31, 32, 33, 34, 36, 38, 40, 44, 48, 52, 56, 60},  // largeTitle
    {25, 26, 27, 28, 30, 32, 34, 38, 43, 48, 53, 58},  // title
    {19, 20, 21, 22, 24, 26, 28, 34, 39, 44, 50, 56},  // title2
    {17, 18, 19, 20, 22, 24, 26, 31, 37, 43, 49, 55},  // title3
    {14, 15, 16, 17, 19, 21, 23, 28, 33, 40, 47, 53},  // headline
    {14, 15, 16, 17, 19, 21, 23, 28, 33, 40, 47, 53},  // body
    {13, 14, 15, 16, 18, 20, 22, 26, 32, 38, 44, 51},  // callout
    {12, 13, 14, 15, 17, 19, 21, 25, 30, 36, 42, 49},  // subheadline
    {12, 12, 12, 13, 15, 17, 19, 23, 27, 33, 38, 44},  // footnote
    {11, 11, 11, 12, 14, 16, 18, 22, 26, 32, 37, 43},  // caption
    {11, 11, 11, 11, 13, 15, 17, 20, 24, 29, 34, 40},  // caption2
};

}  // namespace

double scaledPointSize(TextStyle style, DynamicTypeSize size) { return kPointSizes[int(style)][int(size)]; }

std::string dynamicTypeSizeName(DynamicTypeSize size) { return kSizeNames[int(size)]; }

std::optional<DynamicTypeSize> dynamicTypeSizeFromName(const std::string& name) {
    for (int i = 0; i < 12; ++i)
        if (name == kSizeNames[i]) return DynamicTypeSize(i);
    return std::nullopt;
}

std::string textStyleName(TextStyle style) { return kStyleNames[int(style)]; }

std::optional<TextStyle> textStyleFromName(const std::string& name) {
    for (int i = 0; i < 11; ++i)
        if (name == kStyleNames[i]) return TextStyle(i);
    return std::nullopt;
}

}  // namespace CoreGraphics
