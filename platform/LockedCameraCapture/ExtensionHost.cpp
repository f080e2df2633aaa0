#include "LockedCameraCapture/ExtensionHost.h"

#include <sstream>

namespace LockedCameraCapture {

std::optional<std::vector<std::string>> parseScript(const std::string& text, std::string& error) {
    static const char* known[] = {"appear", "disappear", "tap", "unlock-ok", "unlock-fail"};
    std::vector<std::string> events;
    // getline drops a final empty field, so a trailing comma is looked for here.
    std::stringstream list(text.empty() || text.back() != ',' ? text : text + " ");
    for (std::string event; std::getline(list, event, ',');) {
        auto start = event.find_first_not_of(" \t");
        auto end = event.find_last_not_of(" \t");
        event = start == std::string::npos ? "" : event.substr(start, end - start + 1);
        if (std::find(std::begin(known), std::end(known), event) == std::end(known)) {
            error = "unknown event \"" + event.substr(0, 40) + "\" (events: appear, disappear, tap, unlock-ok, unlock-fail)";
            return std::nullopt;
        }
        events.push_back(event);
    }
    if (events.empty()) {
        error = "the script has no events";
        return std::nullopt;
    }
    return events;
}

nlohmann::json describeLayout(const SwiftUI::LayoutOutput& out, SwiftUI::CGSize size) {
    nlohmann::json answer = {{"screen", {{"width", size.width}, {"height", size.height}}}, {"icon", nullptr}, {"labelCenter", nullptr}};
    for (const auto& node : out.nodes) {
        if (node.type == SwiftUI::RenderNode::Type::image && node.name == "icon_c") answer["icon"] = SwiftUI::frameJSON(node.frame);
        if (node.type == SwiftUI::RenderNode::Type::text) answer["labelCenter"] = {{"x", node.frame.midX()}, {"y", node.frame.midY()}};
    }
    answer["nodes"] = SwiftUI::nodesToJSON(out.nodes);
    return answer;
}

nlohmann::json activitiesJSON(const LockedCameraCaptureSession& session) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& activity : session.activities()) {
        nlohmann::json info = nlohmann::json::object();
        for (const auto& [k, v] : activity.userInfo) info[k] = v;
        list.push_back({{"type", activity.activityType()},
                        {"url", activity.webpageURL ? nlohmann::json(activity.webpageURL->absoluteString()) : nlohmann::json()},
                        {"userInfo", activity.userInfo.empty() ? nlohmann::json() : info}});
    }
    return list;
}

}  // namespace LockedCameraCapture
