#pragma once
// The two lock-screen widgets: the main lens ("1×", wherever "1" stands in the device list) and the
// front lens (the selfie picture over a black disc).
#include "Provider.h"
#include "SwiftUI/View.h"
#include "WidgetKit/WidgetFamily.h"

namespace quorvel {

struct Quorvel_WidgetEntryViewFor1x {
    SimpleEntry entry;
    WidgetKit::WidgetFamily family = WidgetKit::WidgetFamily::accessoryCircular;
    void bindEnvironment(const SwiftUI::EnvironmentValues& environment);
    SwiftUI::View body() const;
};

struct Quorvel_WidgetEntryViewForQuickStart {
    SimpleEntry entry;
    WidgetKit::WidgetFamily family = WidgetKit::WidgetFamily::accessoryCircular;
    void bindEnvironment(const SwiftUI::EnvironmentValues& environment);
    SwiftUI::View body() const;
};

}  // namespace quorvel
