#include "LockedCameraCapture/ExtensionHost.h"


namespace LockedCameraCapture {

Foundation::Result<std::vector<LockedEvent>> parseScript(const std::string& text) {
    try {
        return ExtensionKit::Protocol::parseScript(text);
    } catch (const ExtensionKit::Protocol::ProtocolError& error) {
        return Foundation::Error::withDescription(error.what());
    }
}

ExtensionKit::Protocol::LockedAnswer describeLayout(const SwiftUI::LayoutOutput& out, CoreGraphics::CGSize size, const std::string& iconName) {
    namespace Protocol = ExtensionKit::Protocol;
    Protocol::LockedAnswer answer;
    answer.width = size.width;
    answer.height = size.height;
    for (const auto& node : out.nodes) {
        if (node.type == CoreGraphics::RenderNode::Type::image && !iconName.empty() && node.name == iconName)
            answer.icon = nlohmann::json(CoreGraphics::frameJSON(node.frame)).get<Protocol::Frame>();  // rounded as every frame the system reports
        if (node.type == CoreGraphics::RenderNode::Type::text) answer.labelCenter = Protocol::Point{node.frame.midX(), node.frame.midY()};
    }
    answer.surface = Protocol::Surface{size.width, size.height, CoreGraphics::nodesToJSON(out.nodes), CoreGraphics::inReadingOrder(out.accessibility)};
    return answer;
}

std::vector<ExtensionKit::Protocol::UserActivityDescription> activitiesOf(const LockedCameraCaptureSession& session) {
    std::vector<ExtensionKit::Protocol::UserActivityDescription> list;
    for (const auto& activity : session.activities())
        list.push_back({activity.activityType(), activity.webpageURL ? std::optional(activity.webpageURL->absoluteString()) : std::nullopt,
                        activity.userInfo});
    return list;
}

}  // namespace LockedCameraCapture
