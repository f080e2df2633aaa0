#include "WidgetKit/WidgetBundle.h"

#include "ExtensionKit/ExtensionMain.h"
#include "ExtensionKit/Protocol.h"
#include "Foundation/ProcessInfo.h"

namespace WidgetKit {

namespace {

namespace Protocol = ExtensionKit::Protocol;
using Foundation::Error;
using Foundation::Result;

Result<const WidgetConfiguration*> widgetOfKind(const std::vector<WidgetBundleItem>& items, const std::string& kind) {
    for (const auto& item : items)
        if (auto* widget = std::get_if<WidgetConfiguration>(&item); widget && widget->kind == kind) return widget;
    return Error::withDescription("the bundle has no widget of kind \"" + kind + "\"");
}

Result<WidgetFamily> requestedFamily(const std::optional<std::string>& name, const WidgetConfiguration& widget) {
    if (!name) return widget.families.empty() ? WidgetFamily::systemSmall : widget.families.front();
    auto family = familyFromName(*name);
    if (!family) return Error::withDescription("\"family\": unknown widget family \"" + name->substr(0, 60) + "\"");
    return *family;
}

TimelineRequest timelineRequest(Protocol::TimelineKind kind) {
    switch (kind) {
    case Protocol::TimelineKind::placeholder: return TimelineRequest::placeholder;
    case Protocol::TimelineKind::snapshot: return TimelineRequest::snapshot;
    default: return TimelineRequest::timeline;
    }
}

TimelineProviderContext contextFor(WidgetFamily family, bool preview) {
    return {family, familySize(family, Foundation::ProcessInfo::processInfo().screen), preview};
}

Protocol::ListAnswer listItems(const std::vector<WidgetBundleItem>& items) {
    Protocol::ListAnswer list;
    for (const auto& item : items) {
        Protocol::ListItem listed;
        if (auto* widget = std::get_if<WidgetConfiguration>(&item)) {
            listed = {widget->kind, Protocol::ItemType::widget, widget->displayName, widget->description, {}, {}, {}, {}};
            for (auto family : widget->families) listed.families.push_back(familyName(family));
        } else {
            const auto& control = std::get<ControlConfiguration>(item);
            listed = {control.kind, Protocol::ItemType::control, control.displayName, control.description, {},
                      control.button.label.title, control.button.label.systemImage, control.button.actionIntentName};
        }
        list.items.push_back(std::move(listed));
    }
    return list;
}

}  // namespace

RenderedWidget renderWidget(const SwiftUI::View& content, WidgetFamily family, CoreGraphics::CGSize size, Protocol::RenderingMode mode,
                               Protocol::ColorScheme scheme) {
    SwiftUI::EnvironmentValues base;
    base.setValue(kWidgetFamilyKey, family);
    base.setValue(kWidgetRenderingModeKey, mode);
    // Dark, and in the modes the system tints (drawn over its own dark material), the primary
    // colour is white: a placeholder's picture masks must show there.
    const bool primaryIsWhite = scheme == Protocol::ColorScheme::dark || mode != Protocol::RenderingMode::fullColor;
    base.setValue(SwiftUI::kPrimaryColorKey, primaryIsWhite ? CoreGraphics::Color::white() : CoreGraphics::Color::black());
    const double radius = containerCornerRadius(family, size);
    const CoreGraphics::CGRect bounds{0, 0, size.width, size.height};
    // The widget's shape clips everything in it; the container background fills the whole shape.
    base.clip = CoreGraphics::ClipShape{bounds, radius, true};
    // One pass: the container background is asked of the same body that is then laid out.
    const SwiftUI::EnvironmentValues environment = SwiftUI::withLayoutPass(base);

    SwiftUI::LayoutOutput out;
    // Tinted and vibrant, the system puts its own material where the container background was.
    const auto background = mode == Protocol::RenderingMode::fullColor ? content.preference(kContainerBackgroundKey, environment) : std::nullopt;
    if (const auto* style = background ? std::any_cast<FillShapeStyle>(&*background) : nullptr) {
        CoreGraphics::RenderNode node;
        node.type = CoreGraphics::RenderNode::Type::color;
        node.frame = bounds;
        node.color = style->resolved(scheme);
        node.cornerRadius = radius;
        node.clip = environment.clip;
        out.nodes.push_back(node);
    }
    const double margin = contentMargin(family);
    CoreGraphics::CGSize inner{std::max(0.0, size.width - 2 * margin), std::max(0.0, size.height - 2 * margin)};
    auto placed = SwiftUI::layoutRoot(content, inner, environment, {margin, margin});
    out.nodes.insert(out.nodes.end(), placed.nodes.begin(), placed.nodes.end());
    const auto url = placed.preferences.find(SwiftUI::kWidgetURLPreferenceKey);
    const auto* text = url == placed.preferences.end() ? nullptr : std::any_cast<std::string>(&url->second);
    return {{size.width, size.height, CoreGraphics::nodesToJSON(out.nodes), CoreGraphics::inReadingOrder(placed.accessibility)},
            text ? std::optional(*text) : std::nullopt};
}

Result<nlohmann::json> handleWidgetRequest(const std::vector<WidgetBundleItem>& items, const nlohmann::json& request) {
    using Protocol::RequestKind;
    switch (TRY(Protocol::requestKind(request))) {
    case RequestKind::list: return nlohmann::json(listItems(items));

    case RequestKind::timeline: {
        const auto asked = TRY(Protocol::decode<Protocol::TimelineRequest>(request));
        const auto& widget = *TRY(widgetOfKind(items, asked.kind));
        const auto family = TRY(requestedFamily(asked.family, widget));
        auto timeline = widget.provide(timelineRequest(asked.timelineRequest), contextFor(family, asked.timelineRequest != Protocol::TimelineKind::timeline));
        Protocol::TimelineAnswer answer;
        answer.request = asked.timelineRequest;
        answer.kind = widget.kind;
        answer.family = familyName(family);
        answer.entries = timeline.entries;
        if (timeline.policy) answer.policy = timeline.policy->name();
        return nlohmann::json(answer);
    }

    case RequestKind::render: {
        const auto asked = TRY(Protocol::decode<Protocol::RenderRequest>(request));
        const auto& widget = *TRY(widgetOfKind(items, asked.kind));
        const auto family = TRY(requestedFamily(asked.family, widget));
        // The widget host shows the current entry of the widget's timeline, or the entry asked for.
        const bool current = asked.timelineRequest == Protocol::TimelineKind::timeline;
        auto timeline = widget.provide(timelineRequest(asked.timelineRequest), contextFor(family, !current));
        if (timeline.views.empty()) return Error::withDescription("the timeline has no entry to render");
        auto size = familySize(family, Foundation::ProcessInfo::processInfo().screen);
        Protocol::RenderAnswer answer;
        answer.kind = widget.kind;
        answer.family = familyName(family);
        answer.entry = timeline.entries.front();
        // The iPhone draws accessory widgets (its Lock Screen) vibrant and the others in full colour.
        answer.renderingMode = asked.renderingMode.value_or(!isHomeScreenFamily(family) ? Protocol::RenderingMode::vibrant
                                                                                      : Protocol::RenderingMode::fullColor);
        // The system draws the placeholder entry masked: texts and pictures as shapes of their size.
        SwiftUI::View content = timeline.views.front()();
        if (asked.timelineRequest == Protocol::TimelineKind::placeholder) content = content.redacted(SwiftUI::RedactionReasons::placeholder());
        auto rendered = renderWidget(content, family, size, answer.renderingMode, asked.colorScheme);
        answer.surface = std::move(rendered.surface);
        answer.widgetURL = std::move(rendered.widgetURL);
        return nlohmann::json(answer);
    }

    case RequestKind::pressControl: {
        const auto asked = TRY(Protocol::decode<Protocol::PressControlRequest>(request));
        for (const auto& item : items) {
            auto* control = std::get_if<ControlConfiguration>(&item);
            if (!control || (asked.kind && control->kind != *asked.kind)) continue;
            auto outcome = control->button.perform();
            if (outcome.error) return Error::withDescription(*outcome.error);
            return nlohmann::json(Protocol::PressControlAnswer{control->kind, outcome.intent, outcome.openedURL});
        }
        return Error::withDescription(!asked.kind ? "the bundle offers no control on this system version"
                                                  : "the bundle has no control of kind \"" + asked.kind->substr(0, 60) + "\"");
    }
    default: return Error::withDescription("a widget extension does not serve " + request.at("request").dump() + " requests");
    }
}

}  // namespace WidgetKit
