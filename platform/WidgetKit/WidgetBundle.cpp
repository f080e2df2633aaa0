#include "WidgetKit/WidgetBundle.h"

#include "ExtensionKit/ExtensionMain.h"
#include "Foundation/ProcessInfo.h"

namespace WidgetKit {

namespace {

using ExtensionKit::RequestError;

const WidgetConfiguration& widgetOfKind(const std::vector<WidgetBundleItem>& items, const std::string& kind) {
    for (const auto& item : items)
        if (auto* widget = std::get_if<WidgetConfiguration>(&item); widget && widget->kind == kind) return *widget;
    throw RequestError("the bundle has no widget of kind \"" + kind + "\"");
}

WidgetFamily requestedFamily(const nlohmann::json& request, const WidgetConfiguration& widget) {
    if (!request.contains("family") || request["family"].is_null()) return widget.families.empty() ? WidgetFamily::systemSmall : widget.families.front();
    auto family = familyFromName(request.value("family", ""));
    if (!family) throw RequestError("unknown widget family \"" + request.value("family", "") + "\"");
    return *family;
}

TimelineRequest timelineRequest(const std::string& name) {
    if (name == "placeholder") return TimelineRequest::placeholder;
    if (name == "snapshot") return TimelineRequest::snapshot;
    if (name == "timeline" || name.empty()) return TimelineRequest::timeline;
    throw RequestError("unknown timeline request \"" + name + "\"");
}

TimelineProviderContext contextFor(WidgetFamily family, bool preview) {
    return {family, familySize(family, Foundation::ProcessInfo::processInfo().screen), preview};
}

nlohmann::json listItems(const std::vector<WidgetBundleItem>& items) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& item : items) {
        if (auto* widget = std::get_if<WidgetConfiguration>(&item)) {
            nlohmann::json families = nlohmann::json::array();
            for (auto family : widget->families) families.push_back(familyName(family));
            list.push_back({{"kind", widget->kind}, {"type", "widget"}, {"displayName", widget->displayName},
                            {"description", widget->description}, {"families", families}});
        } else {
            const auto& control = std::get<ControlConfiguration>(item);
            list.push_back({{"kind", control.kind}, {"type", "control"}, {"displayName", control.displayName},
                            {"description", control.description}, {"title", control.button.label.title},
                            {"systemImage", control.button.label.systemImage}, {"action", control.button.actionIntentName}});
        }
    }
    return list;
}

}  // namespace

nlohmann::json renderWidget(const SwiftUI::View& content, WidgetFamily family, SwiftUI::CGSize size) {
    SwiftUI::EnvironmentValues environment;
    environment.values[kWidgetFamilyKey] = family;
    const double radius = containerCornerRadius(family, size);
    const SwiftUI::CGRect bounds{0, 0, size.width, size.height};
    // The widget's shape clips everything in it; the container background fills the whole shape.
    environment.clip = SwiftUI::ClipShape{bounds, radius, true};

    SwiftUI::LayoutOutput out;
    if (const std::any* background = content.preference(kContainerBackgroundKey)) {
        SwiftUI::RenderNode node;
        node.type = SwiftUI::RenderNode::Type::color;
        node.frame = bounds;
        node.color = std::any_cast<SwiftUI::Color>(*background);
        node.cornerRadius = radius;
        node.clip = environment.clip;
        out.nodes.push_back(node);
    }
    const double margin = contentMargin(family);
    SwiftUI::CGSize inner{std::max(0.0, size.width - 2 * margin), std::max(0.0, size.height - 2 * margin)};
    auto placed = SwiftUI::layoutRoot(content, inner, environment, {margin, margin});
    out.nodes.insert(out.nodes.end(), placed.nodes.begin(), placed.nodes.end());
    return {{"size", {{"width", size.width}, {"height", size.height}}}, {"nodes", SwiftUI::nodesToJSON(out.nodes)}};
}

nlohmann::json handleWidgetRequest(const std::vector<WidgetBundleItem>& items, const nlohmann::json& request) {
    const std::string kind = request.value("request", "");
    if (kind == "list") return {{"items", listItems(items)}};

    if (kind == "timeline") {
        const auto& widget = widgetOfKind(items, request.value("kind", ""));
        auto family = requestedFamily(request, widget);
        const std::string which = request.value("timelineRequest", "timeline");
        auto timeline = widget.provide(timelineRequest(which), contextFor(family, which != "timeline"));
        return {{"request", which.empty() ? "timeline" : which},
                {"kind", widget.kind},
                {"family", familyName(family)},
                {"entries", timeline.entries},
                {"policy", timeline.policy ? nlohmann::json(timeline.policy->name()) : nlohmann::json()}};
    }

    if (kind == "render") {
        const auto& widget = widgetOfKind(items, request.value("kind", ""));
        auto family = requestedFamily(request, widget);
        // The widget host shows the current entry of the widget's timeline.
        auto timeline = widget.provide(TimelineRequest::timeline, contextFor(family, false));
        if (timeline.views.empty()) throw RequestError("the timeline has no entry to render");
        auto size = familySize(family, Foundation::ProcessInfo::processInfo().screen);
        auto answer = renderWidget(timeline.views.front()(), family, size);
        answer["kind"] = widget.kind;
        answer["family"] = familyName(family);
        answer["entry"] = timeline.entries.front();
        return answer;
    }

    if (kind == "pressControl") {
        const std::string controlKind = request.value("kind", "");
        for (const auto& item : items) {
            auto* control = std::get_if<ControlConfiguration>(&item);
            if (!control || (!controlKind.empty() && control->kind != controlKind)) continue;
            auto outcome = control->button.perform();
            if (outcome.error) throw RequestError(*outcome.error);
            return {{"control", control->kind}, {"performed", outcome.intent},
                    {"opened", outcome.openedURL ? nlohmann::json(*outcome.openedURL) : nlohmann::json()}};
        }
        throw RequestError(controlKind.empty() ? "the bundle offers no control on this system version"
                                               : "the bundle has no control of kind \"" + controlKind + "\"");
    }
    throw RequestError("unknown request \"" + kind + "\"");
}

}  // namespace WidgetKit
