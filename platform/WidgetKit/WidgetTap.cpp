#include "WidgetKit/WidgetTap.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "Foundation/URL.h"

namespace WidgetKit {

namespace {

// The Lock Screen's accessory families. The documentation names Link for medium and large widgets
// only; engineers report that a Link filling an accessory widget works as its tap target. The
// phone assumes accessory widgets honour Links as medium and large ones do, which keeps that
// report true; should a phone show otherwise, this is the one line to change.
constexpr bool kAccessoryFamiliesHonourLinks = true;

bool isAccessoryFamily(WidgetFamily family) {
    return family == WidgetFamily::accessoryCircular || family == WidgetFamily::accessoryRectangular || family == WidgetFamily::accessoryInline;
}

// A number of points as a person writes it (158, 72.5), with every digit that tells it from its
// neighbours: a point just past the edge never reads as on it.
std::string points(double value) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return {text, end};
}

const CoreGraphics::RenderNode* topmostLinkAt(const std::vector<CoreGraphics::RenderNode>& nodes, CoreGraphics::CGPoint point) {
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it)
        if (it->type == CoreGraphics::RenderNode::Type::link && it->frame.contains(point)) return &*it;
    return nullptr;
}

// The activity the host app is launched with when a tap hands it no URL. The documentation names
// only its user info (the widget's kind and family); its type here is the widget's kind.
Foundation::NSUserActivity launchActivity(const DrawnWidget& widget) {
    Foundation::NSUserActivity activity(widget.kind);
    activity.userInfo[kWidgetUserInfoKind] = widget.kind;
    activity.userInfo[kWidgetUserInfoFamily] = familyName(widget.family);
    return activity;
}

// What a tap opens when `link` (none: no Link) is the topmost Link under the finger.
WidgetTap tapOutcome(const DrawnWidget& widget, const CoreGraphics::RenderNode* link) {
    WidgetTap tap;
    const bool honours = familyHonoursLinks(widget.family);
    const std::string family = linkRuleInWords(widget.family) + "; ";
    if (link && honours) {
        tap.target = TapTarget::link;
        tap.opened = link->url;
        tap.rule = family + "the Link under the finger opens its URL";
        return tap;
    }
    if (link) tap.ignoredLink = link->url;
    const std::string where = honours ? "the tap is off every Link, so " : "";
    if (widget.widgetURL && isOpenableURL(*widget.widgetURL)) {
        tap.opened = *widget.widgetURL;
        tap.rule = family + where + "the system opens the widget's widgetURL";
    } else {
        tap.activity = launchActivity(widget);
        tap.rule = family + where + "with no widgetURL the system launches the host app with a user activity naming the widget";
    }
    return tap;
}

}  // namespace

bool isOpenableURL(const std::string& url) {
    const auto parsed = Foundation::URL::fromString(url);
    if (!parsed || parsed->scheme().empty()) return false;
    std::string scheme = parsed->scheme();
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return scheme != "javascript" && scheme != "data" && scheme != "vbscript";
}

bool familyHonoursLinks(WidgetFamily family) {
    if (family == WidgetFamily::systemSmall) return false;
    if (isAccessoryFamily(family)) return kAccessoryFamiliesHonourLinks;
    return true;
}

std::string linkRuleInWords(WidgetFamily family) {
    const std::string name = familyName(family);
    if (!familyHonoursLinks(family)) return name + " widgets are one tap target: their Links do nothing of their own";
    std::string rule = "on " + name + " widgets a Link gives the part it covers a URL of its own";
    if (isAccessoryFamily(family))
        rule += " (assumed: the documentation names Link for medium and large widgets only; a Link that fills a Lock Screen widget is reported to work)";
    return rule;
}

Foundation::Result<WidgetTap> whatATapOpens(const DrawnWidget& widget, CoreGraphics::CGPoint point) {
    const CoreGraphics::CGRect bounds{0, 0, widget.size.width, widget.size.height};
    if (!bounds.contains(point))
        return Foundation::Error::withDescription("the point (" + points(point.x) + ", " + points(point.y) + ") is outside the " +
                                                  familyName(widget.family) + " widget, which is " + points(widget.size.width) + "x" +
                                                  points(widget.size.height) + " points");
    return tapOutcome(widget, topmostLinkAt(widget.nodes, point));
}

std::vector<TapRegion> tapRegions(const DrawnWidget& widget) {
    std::vector<TapRegion> regions;
    for (auto it = widget.nodes.rbegin(); it != widget.nodes.rend(); ++it)
        if (it->type == CoreGraphics::RenderNode::Type::link) regions.push_back({it->frame, tapOutcome(widget, &*it)});
    regions.push_back({{0, 0, widget.size.width, widget.size.height}, tapOutcome(widget, nullptr)});
    return regions;
}

}  // namespace WidgetKit
