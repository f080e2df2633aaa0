#pragma once
// The home-screen widget: a full-bleed background picture under one round lens button per label
// of the host app's device list and a front-camera button; each button opens the host app on its lens.
#include "Provider.h"
#include "SwiftUI/View.h"
#include "WidgetKit/WidgetFamily.h"

namespace quorvel {

struct Quorvel_WidgetEntryView {
    SimpleEntry entry;
    WidgetKit::WidgetFamily family = WidgetKit::WidgetFamily::systemSmall;

    void bindEnvironment(const SwiftUI::EnvironmentValues& environment);
    SwiftUI::View body() const;

private:
    SwiftUI::View background(CoreGraphics::EdgeInsets bleed) const;
    SwiftUI::View mediumLayout(const std::vector<std::string>& devices) const;
    SwiftUI::View smallLayout(const std::vector<std::string>& devices) const;
};

}  // namespace quorvel
