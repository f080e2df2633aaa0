#pragma once
// The widget bundle and its three widgets.
#include <string>
#include <vector>

#include "WidgetKit/WidgetBundle.h"

namespace quorvel {

struct Quorvel_Widget {
    std::string kind = "Quorvel_Widget";
    WidgetKit::WidgetConfiguration body() const;
};

struct Quorvel_LockScreenWidgetFor1x {
    std::string kind = "Quorvel_LockScreenWidgetFor1x";
    WidgetKit::WidgetConfiguration body() const;
};

struct Quorvel_LockScreenWidgetForQuickStart {
    std::string kind = "Quorvel_LockScreenWidgetForQuickStart";
    WidgetKit::WidgetConfiguration body() const;
};

struct Quorvel_WidgetBundle {
    // The widgets in order and, from iOS 18.0 on, the control last.
    std::vector<WidgetKit::WidgetBundleItem> body() const;
};

// Declares the intents this extension carries to the system.
void declareWidgetExtensionIntents();

}  // namespace quorvel
