#pragma once
// What the system does with a tap on a widget. The view decides what it draws and which URLs its
// Links and `widgetURL` carry; the system decides which of them a tap uses, by the widget's family.
// Every place that shows a widget being tapped (the command, the live page, the gallery's maps,
// the audit, the demo) asks `whatATapOpens`, so the phone plays one rule everywhere.
//
// The rules, each a row of the tests:
//   1. A point outside the widget's frame taps no widget: an error that names the widget's size.
//   2. In a family that honours Links (medium, large, extra large, and by assumption the Lock
//      Screen's accessory families), the topmost Link under the finger opens its URL.
//   3. Elsewhere on such a widget, and anywhere on a widget whose family ignores Links (small), the
//      system opens the widget's `widgetURL`.
//   4. With no `widgetURL` it launches the host app with a user activity naming the widget's kind
//      and family.
//   5. A Link under the finger that the family does not honour is named as ignored.
#include <optional>
#include <string>
#include <vector>

#include "CoreGraphics/Geometry.h"
#include "CoreGraphics/RenderNode.h"
#include "Foundation/NSUserActivity.h"
#include "Foundation/Result.h"
#include "WidgetKit/WidgetFamily.h"

namespace WidgetKit {

// The user info keys of the activity a widget tap hands the host app (`WidgetCenter.UserInfoKey`).
inline const std::string kWidgetUserInfoKind = "kind";
inline const std::string kWidgetUserInfoFamily = "family";

// A widget as the system drew it: what a tap is decided from.
struct DrawnWidget {
    std::string kind;
    WidgetFamily family = WidgetFamily::systemSmall;
    CoreGraphics::CGSize size;
    std::vector<CoreGraphics::RenderNode> nodes;  // back to front
    std::optional<std::string> widgetURL;
};

// What took the tap: a Link the family honours, or the widget as a whole.
enum class TapTarget { link, widget };

struct WidgetTap {
    TapTarget target = TapTarget::widget;
    std::optional<std::string> opened;                    // the URL handed to the host app
    std::optional<Foundation::NSUserActivity> activity;   // the host app launched with it, when no URL is handed
    std::optional<std::string> ignoredLink;               // a Link under the finger the family does not honour
    std::string rule;                                     // the rule applied, in words
};

// Whether the system hands `url` on: an absolute URL with a scheme, and not one that runs script or
// carries its own content (javascript:, data:, vbscript:). A widgetURL that is not is no widgetURL.
bool isOpenableURL(const std::string& url);

// Whether a Link gives part of a widget of `family` a URL of its own.
bool familyHonoursLinks(WidgetFamily family);
// Why the family honours Links or not, in words: what `--help` and the audit say.
std::string linkRuleInWords(WidgetFamily family);

// What a tap at `point` (points from the widget's top-left corner) opens; an error when the point
// lies outside the widget.
Foundation::Result<WidgetTap> whatATapOpens(const DrawnWidget& widget, CoreGraphics::CGPoint point);

// One part of a widget that a tap treats alike, topmost first; the last is the whole widget.
struct TapRegion {
    CoreGraphics::CGRect frame;
    WidgetTap tap;
};
// The regions of what a tap opens, for maps of a widget (an HTML image map takes the first area
// that holds the point, so the topmost comes first).
std::vector<TapRegion> tapRegions(const DrawnWidget& widget);

}  // namespace WidgetKit
