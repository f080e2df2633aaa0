#include "AppCaptureIntent.h"
#include "AppIntents/IntentSystem.h"
#include "LockedCameraCapture/ExtensionHost.h"
#include "TessiqLockedExtension.h"

int main(int argc, char** argv) {
    AppIntents::IntentSystem::shared().declare<quorvel::AppCaptureIntent>();
    return LockedCameraCapture::AppExtensionMain<tessiq::TessiqLockedExtension>(argc, argv, "icon_c");
}
