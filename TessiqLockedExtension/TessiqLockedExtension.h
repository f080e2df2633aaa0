#pragma once
#include "LockedCameraCapture/LockedCameraCapture.h"
#include "TessiqLockedExtensionViewFinder.h"

namespace tessiq {

// The principal type: one scene that shows the view finder for the session of this launch.
struct TessiqLockedExtension {
    LockedCameraCapture::AppExtensionSceneConfiguration configuration() const { return {}; }
    LockedCameraCapture::LockedCameraCaptureUIScene<TessiqLockedExtensionViewFinder> body() const {
        return {[](std::shared_ptr<LockedCameraCapture::LockedCameraCaptureSession> session) {
            return TessiqLockedExtensionViewFinder(std::move(session));
        }};
    }
};

}  // namespace tessiq
