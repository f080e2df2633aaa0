#pragma once
// The extension main of a locked camera capture extension and the system's side of a launch
// (LockedRequest in ExtensionKit/Protocol.h), plus the intent requests. Each script step is
// reported with the view's state afterwards; the answer's "surface" is the screen as it ends.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "AppIntents/IntentSystem.h"
#include "ExtensionKit/ExtensionMain.h"
#include "ExtensionKit/Protocol.h"
#include "Foundation/Result.h"
#include "Foundation/ProcessInfo.h"
#include "LockedCameraCapture/LockedCameraCapture.h"

namespace LockedCameraCapture {

using ExtensionKit::Protocol::LockedEvent;

// Parses a comma-separated script; an error that names an unknown event.
Foundation::Result<std::vector<LockedEvent>> parseScript(const std::string& text);

// Where the icon (the picture named `iconName`) and the label sit, and the screen as a surface.
ExtensionKit::Protocol::LockedAnswer describeLayout(const SwiftUI::LayoutOutput& out, CoreGraphics::CGSize size, const std::string& iconName);
std::vector<ExtensionKit::Protocol::UserActivityDescription> activitiesOf(const LockedCameraCaptureSession& session);

template <typename ViewFinder>
ExtensionKit::Protocol::LockedAnswer runLockedLaunch(const LockedCameraCaptureUIScene<ViewFinder>& scene, const std::vector<LockedEvent>& script,
                               CoreGraphics::CGSize screen, const std::string& iconName = "") {
    auto session = std::make_shared<LockedCameraCaptureSession>();
    SwiftUI::ViewHost<ViewFinder> host(scene.content(session), screen);
    std::vector<ExtensionKit::Protocol::LockedStep> steps;
    for (const auto& event : script) {
        switch (event) {
        case LockedEvent::appear: host.appear(); break;
        case LockedEvent::disappear: host.disappear(); break;
        case LockedEvent::tap: host.tap({screen.width / 2, screen.height * 0.9}); break;
        case LockedEvent::unlockOk: session->resolveOldest(std::nullopt); break;
        case LockedEvent::unlockFail:
            session->resolveOldest(Foundation::Error{"LockedCameraCaptureErrorDomain", 2, "authentication failed"});
            break;
        case LockedEvent::unknown: break;
        }
        dispatch::runMainUntilIdle();
        auto layout = host.layout();
        ExtensionKit::Protocol::LockedStep step{event, host.bound().inspect(), session->openRequestCount(), std::nullopt};
        for (const auto& node : layout.nodes)
            if (node.type == CoreGraphics::RenderNode::Type::text) step.label = node.text;
        steps.push_back(std::move(step));
    }
    auto layout = host.layout();
    auto answer = describeLayout(layout, screen, iconName);
    answer.steps = std::move(steps);
    answer.activities = activitiesOf(*session);
    return answer;
}

// What a locked camera capture extension answers: the intent requests, then launches of its view
// finder. `iconName` names the picture whose frame the system reports as "icon".
template <typename Extension>
ExtensionKit::RequestHandler lockedExtensionHandler(const std::string& iconName) {
    return [iconName](const nlohmann::json& request) -> Foundation::Result<nlohmann::json> {
        namespace Protocol = ExtensionKit::Protocol;
        if (auto answer = TRY(AppIntents::IntentSystem::shared().handle(request))) return *answer;
        if (TRY(Protocol::requestKind(request)) != Protocol::RequestKind::locked)
            return Foundation::Error::withDescription("a locked camera capture extension does not serve " + request.at("request").dump() + " requests");
        const auto asked = TRY(Protocol::decode<Protocol::LockedRequest>(request));
        const auto& screen = Foundation::ProcessInfo::processInfo().screen;
        return nlohmann::json(runLockedLaunch(Extension().body(), asked.script, {screen.width, screen.height}, iconName));
    };
}

template <typename Extension>
int AppExtensionMain(int argc, char** argv, const std::string& iconName) {
    return ExtensionKit::runExtension(argc, argv, lockedExtensionHandler<Extension>(iconName));
}

}  // namespace LockedCameraCapture
