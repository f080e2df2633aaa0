/*
 * Renders the two circular lock-screen widget bodies. Neither body reads the entry. The 1x body
 * reads the device list again on every call. Each tap opens the host app through widgetOpenURL
 * with either a list position or the front-camera code.
 */
#include "LockScreenViews.h"

#include "DeviceList.h"
#include "LensButtonFace.h"
#include "WidgetKit/WidgetConfiguration.h"

namespace quorvel {

using namespace SwiftUI;
using WidgetKit::WidgetFamily;

namespace {
constexpr double kFaceSide = 58;
constexpr const char* kMainLensLabel = "1";
}  // namespace

void Quorvel_WidgetEntryViewFor1x::bindEnvironment(const EnvironmentValues& environment) {
    family = WidgetKit::widgetFamily(environment, WidgetFamily::accessoryCircular);
}

View Quorvel_WidgetEntryViewFor1x::body() const {
    const auto devices = readDeviceList();
    // One button per element equal to "1", all in one place: the last match lies on top.
    return ZStack(Alignment::center(), {ForEach(0, int(devices.size()), [&](int i) {
                      // Non-matching positions yield empty views, so i stays the label's real
                      // index; for the list ["0.5","1","2"] the link carries position 1.
                      if (devices[size_t(i)] != kMainLensLabel) return EmptyView();
                      return Link(widgetOpenURL(i), lensButtonFace(Text("1\u00D7"), kFaceSide));
                  })});
}

void Quorvel_WidgetEntryViewForQuickStart::bindEnvironment(const EnvironmentValues& environment) {
    family = WidgetKit::widgetFamily(environment, WidgetFamily::accessoryCircular);
}

View Quorvel_WidgetEntryViewForQuickStart::body() const {
    auto picture = Image("selfie_image")
                       .resizable(EdgeInsets{}, ResizingMode::stretch)
                       .aspectRatio(std::nullopt, ContentMode::fit)
                       .padding(EdgeInsets{0, 0, 0, 0});
    // The empty-label face sits underneath and the picture link on top, so only the picture takes
    // the tap.
    return ZStack(Alignment::center(), {lensButtonFace(Text(""), kFaceSide), Link(widgetOpenURL(kFrontCameraDeviceCode), picture)});
}

}  // namespace quorvel
