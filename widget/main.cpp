/*
 * Registers the extension's intents, then passes argc and argv to the bundle's entry point.
 */
#include "Widgets.h"

int main(int argc, char** argv) {
    quorvel::declareWidgetExtensionIntents();
    return WidgetKit::WidgetBundleMain<quorvel::Quorvel_WidgetBundle>(argc, argv);
}
