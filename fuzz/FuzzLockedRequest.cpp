// The locked camera capture extension's request: scripts as text or arrays, and the intent requests.
#include "AppCaptureIntent.h"
#include "AppIntents/IntentSystem.h"
#include "FuzzExtensionRequest.h"
#include "LockedCameraCapture/ExtensionHost.h"
#include "TessiqLockedExtension.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool declared = [] {
        fuzzing::prepareExtension("TessiqLockedExtension");
        AppIntents::IntentSystem::shared().declare<quorvel::AppCaptureIntent>();
        return true;
    }();
    (void)declared;
    fuzzing::serve(data, size, LockedCameraCapture::lockedExtensionHandler<tessiq::TessiqLockedExtension>("icon_c"));
    dispatch::resetForTesting();
    dispatch::useVirtualClock(dispatch::now());
    return 0;
}
