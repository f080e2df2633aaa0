#include "WidgetKit/WidgetFamily.h"

#include <array>

namespace WidgetKit {

namespace {

struct ScreenRow {
    double width, height;
    // systemSmall, systemMedium, systemLarge, accessoryCircular, accessoryRectangular, accessoryInline
    std::array<CoreGraphics::CGSize, 6> sizes;
};

// Largest screens first; a screen takes the first row it is at least as large as.
const ScreenRow kRows[] = {
    {430, 932, {{{170, 170}, {364, 170}, {364, 382}, {76, 76}, {172, 76}, {257, 26}}}},
    {428, 926, {{{170, 170}, {364, 170}, {364, 382}, {76, 76}, {172, 76}, {257, 26}}}},
    {414, 896, {{{169, 169}, {360, 169}, {360, 379}, {76, 76}, {160, 72}, {248, 26}}}},
    {414, 736, {{{159, 159}, {348, 157}, {348, 357}, {76, 76}, {170, 76}, {248, 26}}}},
    {393, 852, {{{158, 158}, {338, 158}, {338, 354}, {72, 72}, {160, 72}, {234, 26}}}},
    {390, 844, {{{158, 158}, {338, 158}, {338, 354}, {72, 72}, {160, 72}, {234, 26}}}},
    {375, 812, {{{155, 155}, {329, 155}, {329, 345}, {72, 72}, {157, 72}, {225, 26}}}},
    {360, 780, {{{155, 155}, {329, 155}, {329, 345}, {72, 72}, {157, 72}, {225, 26}}}},
    {375, 667, {{{148, 148}, {321, 148}, {321, 324}, {68, 68}, {153, 68}, {225, 26}}}},
};

const char* kNames[] = {"systemSmall", "systemMedium", "systemLarge", "systemExtraLarge",
                        "accessoryCircular", "accessoryRectangular", "accessoryInline"};

const ScreenRow& rowFor(Foundation::ScreenSize screen) {
    for (const auto& row : kRows)
        if (screen.width == row.width && screen.height == row.height) return row;
    for (const auto& row : kRows)
        if (screen.width >= row.width && screen.height >= row.height) return row;
    return kRows[std::size(kRows) - 1];
}

}  // namespace

std::string familyName(WidgetFamily family) { return kNames[int(family)]; }

std::optional<WidgetFamily> familyFromName(const std::string& name) {
    for (int i = 0; i < 7; ++i)
        if (name == kNames[i]) return WidgetFamily(i);
    return std::nullopt;
}

bool isHomeScreenFamily(WidgetFamily family) { return int(family) <= int(WidgetFamily::systemExtraLarge); }

CoreGraphics::CGSize familySize(WidgetFamily family, Foundation::ScreenSize screen) {
    const auto& sizes = rowFor(screen).sizes;
    switch (family) {
    case WidgetFamily::systemSmall: return sizes[0];
    case WidgetFamily::systemMedium: return sizes[1];
    case WidgetFamily::systemLarge: return sizes[2];
    case WidgetFamily::systemExtraLarge: return {sizes[1].width * 2 + 20, sizes[2].height};  // iPad only; never on a phone
    case WidgetFamily::accessoryCircular: return sizes[3];
    case WidgetFamily::accessoryRectangular: return sizes[4];
    case WidgetFamily::accessoryInline: return sizes[5];
    }
    return sizes[0];
}

double contentMargin(WidgetFamily family) { return isHomeScreenFamily(family) ? 16 : 0; }

double containerCornerRadius(WidgetFamily family, CoreGraphics::CGSize size) {
    if (isHomeScreenFamily(family)) return 22;
    if (family == WidgetFamily::accessoryCircular) return size.width / 2;
    return 8;
}

}  // namespace WidgetKit
