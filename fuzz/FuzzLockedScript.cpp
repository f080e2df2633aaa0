// The locked view finder's --script: parsed, and when valid, played through the view finder.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Foundation/Bundle.h"
#include "LockedCameraCapture/ExtensionHost.h"
#include "TessiqLockedExtension.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = [] {
        Foundation::Bundle::setMainBundlePath(std::string(QUORVEL_BIN_DIR) + "/TessiqLockedExtension.bundle");
        return true;
    }();
    (void)ready;
    std::string text(reinterpret_cast<const char*>(data), size);
    auto script = LockedCameraCapture::parseScript(text);
    if (!script || script->size() > 64) return 0;
    auto answer = LockedCameraCapture::runLockedLaunch(tessiq::TessiqLockedExtension().body(), *script, {390, 844}, "icon_c");
    for (const auto& step : answer.steps)
        if (step.view.isLaunching && step.view.showError) __builtin_trap();  // never both
    return 0;
}
