#include "phone/WidgetTaps.h"

namespace device {

Result<WidgetKit::DrawnWidget> drawnWidget(const ExtensionKit::Protocol::RenderAnswer& answer) {
    const auto family = WidgetKit::familyFromName(answer.family);
    if (!family) return failure("the widget extension drew an unknown family \"" + answer.family.substr(0, 60) + "\"");
    return WidgetKit::DrawnWidget{answer.kind, *family, {answer.surface.width, answer.surface.height},
                                  CoreGraphics::nodesFromJSON(answer.surface.nodes), answer.widgetURL};
}

nlohmann::json tapJSON(const WidgetKit::WidgetTap& tap) {
    nlohmann::json activity;
    if (tap.activity) activity = {{"type", tap.activity->activityType()}, {"userInfo", tap.activity->userInfo}};
    return {{"target", tap.target == WidgetKit::TapTarget::link ? "link" : "widget"},
            {"opened", tap.opened ? nlohmann::json(*tap.opened) : nlohmann::json()},
            {"activity", activity},
            {"ignoredLink", tap.ignoredLink ? nlohmann::json(*tap.ignoredLink) : nlohmann::json()},
            {"rule", tap.rule}};
}

std::string tapSentence(const WidgetKit::WidgetTap& tap) {
    const auto info = [&](const std::string& key) {
        const auto found = tap.activity->userInfo.find(key);
        return found == tap.activity->userInfo.end() ? std::string("?") : found->second;
    };
    std::string sentence = tap.target == WidgetKit::TapTarget::widget ? "the whole widget " : "the link ";
    if (tap.opened) sentence += "opened " + *tap.opened;
    else if (tap.activity)
        sentence += "launched the host app with a user activity naming the widget (kind " + info(WidgetKit::kWidgetUserInfoKind) + ", family " +
                   info(WidgetKit::kWidgetUserInfoFamily) + ")";
    else sentence += "opened nothing";
    if (tap.ignoredLink) sentence += "; the link under the finger (" + *tap.ignoredLink + ") does nothing of its own";
    return sentence;
}

nlohmann::json tapRegionsJSON(const std::vector<WidgetKit::TapRegion>& regions) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& region : regions) {
        auto json = tapJSON(region.tap);
        json["frame"] = CoreGraphics::frameJSON(region.frame);
        list.push_back(std::move(json));
    }
    return list;
}

nlohmann::json markIgnoredLinks(const nlohmann::json& elements, const std::vector<WidgetKit::TapRegion>& regions) {
    nlohmann::json marked = elements;
    if (!marked.is_array()) return marked;
    for (auto& element : marked) {
        if (!element.is_object()) continue;
        element.erase("ignoredLink");  // the system's word, never the extension's
        const auto frame = CoreGraphics::frameFromJSON(element.value("activationFrame", nlohmann::json()));
        if (!frame) continue;
        for (const auto& region : regions)
            if (region.tap.ignoredLink && region.frame == *frame) element["ignoredLink"] = *region.tap.ignoredLink;
    }
    return marked;
}

}  // namespace device
