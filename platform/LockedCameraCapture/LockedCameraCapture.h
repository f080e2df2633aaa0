#pragma once
// Locked camera capture: the session the system hands the extension, the scene that shows its
// view full screen, and the extension main. Opening the host app asks the user to unlock; the
// outcome is the system's to decide (here, the device tool's script decides it).
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/NSUserActivity.h"
#include "Foundation/Result.h"
#include "SwiftUI/ViewHost.h"

namespace LockedCameraCapture {

class LockedCameraCaptureSession {
public:
    using Completion = std::function<void(std::optional<Foundation::Error>)>;

    // Asks the system to open the host app with `activity`. The completion runs on the main queue
    // when the system has opened it (no error) or has refused or failed (an error).
    void openApplication(const Foundation::NSUserActivity& activity, Completion completion);

    // The system's side.
    size_t openRequestCount() const { return m_activities.size(); }
    const std::vector<Foundation::NSUserActivity>& activities() const { return m_activities; }
    size_t pendingCount() const { return m_pending.size(); }
    // Ends the oldest pending request: opened, or failed with `error`. False when none is pending.
    bool resolveOldest(std::optional<Foundation::Error> error);

private:
    std::vector<Foundation::NSUserActivity> m_activities;
    std::deque<Completion> m_pending;
};

template <typename ViewFinder>
struct LockedCameraCaptureUIScene {
    std::function<ViewFinder(std::shared_ptr<LockedCameraCaptureSession>)> content;
};

// The default configuration every locked camera capture extension has: a scene configuration.
struct AppExtensionSceneConfiguration {
    std::string extensionPoint = "com.apple.securecapture";
};

}  // namespace LockedCameraCapture
