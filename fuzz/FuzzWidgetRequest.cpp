// The widget extension's request: list, timeline, render, pressControl and the intent requests.
#include "FuzzExtensionRequest.h"
#include "Widgets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool declared = [] {
        fuzzing::prepareExtension("Quorvel_WidgetExtension");
        quorvel::declareWidgetExtensionIntents();
        return true;
    }();
    (void)declared;
    fuzzing::serve(data, size, WidgetKit::widgetExtensionHandler<quorvel::Quorvel_WidgetBundle>());
    return 0;
}
