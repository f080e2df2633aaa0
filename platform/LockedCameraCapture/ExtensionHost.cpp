#include "LockedCameraCapture/ExtensionHost.h"


namespace LockedCameraCapture {

Foundation::Result<std::vector<LockedEvent>> parseScript(const std::string& text) {
    try {
        return ExtensionKit::Protocol::parseScript(text);
    } catch (const ExtensionKit::Protocol::ProtocolError& error) {
        return Foundation::Error::withDescription(error.what());
    }
}

nlohmann::json describeLayout(const SwiftUI::LayoutOutput& out, CoreGraphics::CGSize size, const std::string& iconName) {
    nlohmann::json answer = {{"screen", {{"width", size.width}, {"height", size.height}}}, {"icon", nullptr}, {"labelCenter", nullptr}};
    for (const auto& node : out.nodes) {
        if (node.type == CoreGraphics::RenderNode::Type::image && !iconName.empty() && node.name == iconName) answer["icon"] = CoreGraphics::frameJSON(node.frame);
        if (node.type == CoreGraphics::RenderNode::Type::text) answer["labelCenter"] = {{"x", node.frame.midX()}, {"y", node.frame.midY()}};
    }
    answer["surface"] = ExtensionKit::Protocol::Surface{size.width, size.height, CoreGraphics::nodesToJSON(out.nodes),
                                                        CoreGraphics::inReadingOrder(out.accessibility)};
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
