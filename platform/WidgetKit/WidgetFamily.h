#pragma once
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/ProcessInfo.h"
#include "CoreGraphics/Geometry.h"

namespace WidgetKit {

enum class WidgetFamily { systemSmall, systemMedium, systemLarge, systemExtraLarge, accessoryCircular, accessoryRectangular, accessoryInline };

std::string familyName(WidgetFamily family);
std::optional<WidgetFamily> familyFromName(const std::string& name);
// Every family, in declaration order.
inline constexpr std::array<WidgetFamily, 7> allWidgetFamilies() {
    return {WidgetFamily::systemSmall, WidgetFamily::systemMedium, WidgetFamily::systemLarge, WidgetFamily::systemExtraLarge,
            WidgetFamily::accessoryCircular, WidgetFamily::accessoryRectangular, WidgetFamily::accessoryInline};
}
bool isHomeScreenFamily(WidgetFamily family);

// The size of a widget of `family` on a phone with `screen`, in points (portrait). Screens that
// are not in the platform's table take the sizes of the nearest smaller screen.
CoreGraphics::CGSize familySize(WidgetFamily family, Foundation::ScreenSize screen);
// Home-screen widgets keep their content 16 points from every edge; lock-screen ones use all of it.
double contentMargin(WidgetFamily family);
// The corner radius the system gives a widget of this family.
double containerCornerRadius(WidgetFamily family, CoreGraphics::CGSize size);

}  // namespace WidgetKit
