#pragma once
// The full-screen view finder: a black screen with the app's icon and a line asking the user to
// unlock. On first appearing it asks the system to open the host app; after a failure the line
// turns into a retry prompt and a tap anywhere asks again.
#include "ExtensionKit/Protocol.h"
#include <memory>
#include <nlohmann/json.hpp>

#include "KeepAliveCamera.h"
#include "LockedCameraCapture/LockedCameraCapture.h"
#include "SwiftUI/State.h"
#include "SwiftUI/View.h"

namespace tessiq {

struct TessiqLockedExtensionViewFinder {
    std::shared_ptr<LockedCameraCapture::LockedCameraCaptureSession> session;
    SwiftUI::State<std::shared_ptr<KeepAliveCamera>> camera{[] { return std::make_shared<KeepAliveCamera>(); }};
    SwiftUI::State<bool> isLaunching{false};
    SwiftUI::State<bool> hasAutoLaunched{false};
    SwiftUI::State<bool> showError{false};
    double iconSize = 88;

    explicit TessiqLockedExtensionViewFinder(std::shared_ptr<LockedCameraCapture::LockedCameraCaptureSession> s)
        : session(std::move(s)) {}

    void bindState(SwiftUI::StateStore& store);
    SwiftUI::View body() const;
    void launchHostApp() const;

private:
    // What closures that outlive a call keep of the view: its session and weak handles on its state.
    struct WeakHandles {
        std::shared_ptr<LockedCameraCapture::LockedCameraCaptureSession> session;
        std::weak_ptr<bool> isLaunching, hasAutoLaunched, showError;
    };
    WeakHandles weakHandles() const;
    static void launchHostApp(const WeakHandles& view);
    static void launchAutomatically(const WeakHandles& view);

public:

    // What the system reports of this view after each step.
    ExtensionKit::Protocol::ViewFinderState inspect() const;
};

}  // namespace tessiq
