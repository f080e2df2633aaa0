#pragma once
// The extension main of a locked camera capture extension and the system's side of a launch:
//   {"request":"locked","script":["appear","tap","unlock-fail",...]}
// plus the intent requests. Each script step is reported with the view's state afterwards.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "AppIntents/IntentSystem.h"
#include "ExtensionKit/ExtensionMain.h"
#include "Foundation/ProcessInfo.h"
#include "LockedCameraCapture/LockedCameraCapture.h"

namespace LockedCameraCapture {

// Parses a comma-separated script; none, with the reason, for an unknown event.
std::optional<std::vector<std::string>> parseScript(const std::string& text, std::string& error);

// What the host reads back from the installed view after each step.
struct LaunchReport {
    nlohmann::json steps = nlohmann::json::array();
};

nlohmann::json describeLayout(const SwiftUI::LayoutOutput& out, SwiftUI::CGSize size);
nlohmann::json activitiesJSON(const LockedCameraCaptureSession& session);

template <typename ViewFinder>
nlohmann::json runLockedLaunch(const LockedCameraCaptureUIScene<ViewFinder>& scene, const std::vector<std::string>& script,
                               SwiftUI::CGSize screen) {
    auto session = std::make_shared<LockedCameraCaptureSession>();
    SwiftUI::ViewHost<ViewFinder> host(scene.content(session), screen);
    nlohmann::json steps = nlohmann::json::array();
    for (const auto& event : script) {
        if (event == "appear") host.appear();
        else if (event == "disappear") host.disappear();
        else if (event == "tap") host.tap({screen.width / 2, screen.height * 0.9});
        else if (event == "unlock-ok") session->resolveOldest(std::nullopt);
        else if (event == "unlock-fail") session->resolveOldest(Foundation::Error{"LockedCameraCaptureErrorDomain", 2, "authentication failed"});
        dispatch::runMainUntilIdle();
        auto layout = host.layout();
        nlohmann::json step = host.bound().inspect();
        step["event"] = event;
        step["openRequests"] = session->openRequestCount();
        for (const auto& node : layout.nodes)
            if (node.type == SwiftUI::RenderNode::Type::text) step["label"] = node.text;
        steps.push_back(step);
    }
    auto layout = host.layout();
    nlohmann::json answer = describeLayout(layout, screen);
    answer["steps"] = steps;
    answer["activities"] = activitiesJSON(*session);
    return answer;
}

template <typename Extension>
int AppExtensionMain(int argc, char** argv, const std::string& bundleIdentifier) {
    return ExtensionKit::runExtension(argc, argv, bundleIdentifier, [](const nlohmann::json& request) {
        if (auto answer = AppIntents::IntentSystem::shared().handle(request)) return *answer;
        if (request.value("request", "") != "locked") throw ExtensionKit::RequestError("unknown request \"" + request.value("request", "") + "\"");
        std::string error;
        auto script = parseScript(request.value("script", std::string("appear")), error);
        if (!script) throw ExtensionKit::RequestError(error);
        const auto& screen = Foundation::ProcessInfo::processInfo().screen;
        return runLockedLaunch(Extension().body(), *script, {screen.width, screen.height});
    });
}

}  // namespace LockedCameraCapture
