#include "LockedCameraCapture/ExtensionHost.h"


namespace LockedCameraCapture {

Foundation::Result<std::vector<LockedEvent>> parseScript(const std::string& text) { return ExtensionKit::Protocol::parseScript(text); }

ExtensionKit::Protocol::LockedAnswer describeLayout(const SwiftUI::LayoutOutput& out, CoreGraphics::CGSize size, const std::string& iconName) {
    namespace Protocol = ExtensionKit::Protocol;
    Protocol::LockedAnswer answer;
    answer.width = size.width;
    answer.height = size.height;
    for (const auto& node : out.nodes) {
        if (node.type == CoreGraphics::RenderNode::Type::image && !iconName.empty() && node.name == iconName) {
            const auto frame = CoreGraphics::frameJSON(node.frame);  // rounded as every frame the system reports
            answer.icon = Protocol::Frame{frame.at("x").get<double>(), frame.at("y").get<double>(), frame.at("width").get<double>(),
                                          frame.at("height").get<double>()};
        }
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
