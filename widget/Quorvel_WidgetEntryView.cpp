/*
 * Lays out the home-screen widget by family. body reads the device list and picks the medium row
 * or the small grid, and any other family draws nothing. Each lens button links to widgetOpenURL
 * with its list position, and every layout ends with the front-camera button. The background
 * picture follows the entry's bgColor and is padded with negative insets so it bleeds past the
 * edges: sideways for medium, up and down for small.
 */
#include "Quorvel_WidgetEntryView.h"

#include "DeviceList.h"
#include "LensButtonFace.h"
#include "WidgetKit/WidgetConfiguration.h"

namespace quorvel {

using namespace SwiftUI;
using WidgetKit::WidgetFamily;

namespace {

constexpr double kBleed = 20;
constexpr double kSmallSide = 60;
constexpr double kSmallSpacing = 12;

View lensButton(int position, const std::string& label, double side) {
    // The label is shown verbatim with a multiplication sign appended, so "0.5" becomes "0.5×".
    return Link(widgetOpenURL(position), lensButtonFace(TextVerbatim(label + "\u00D7"), side));
}

View frontCameraButton(double side) { return Link(widgetOpenURL(kFrontCameraDeviceCode), frontCameraFace(side)); }

View row(std::vector<View> buttons) { return HStack(VerticalAlignment::center, kSmallSpacing, std::move(buttons)); }

}  // namespace

void Quorvel_WidgetEntryView::bindEnvironment(const EnvironmentValues& environment) {
    family = WidgetKit::widgetFamily(environment, WidgetFamily::systemSmall);
}

View Quorvel_WidgetEntryView::background(EdgeInsets bleed) const {
    // Only "2" picks the second picture; an empty string or any other value gives the first.
    const char* name = entry.bgColor == "2" ? "bg_image2" : "bg_image1";
    return Image(name)
        .resizable(EdgeInsets{}, ResizingMode::stretch)
        .aspectRatio(std::nullopt, ContentMode::fill)
        .frame(FlexibleFrame{.maxWidth = infinity, .maxHeight = infinity, .alignment = Alignment::center()})
        .ignoresSafeArea()
        .padding(bleed);
}

View Quorvel_WidgetEntryView::mediumLayout(const std::vector<std::string>& all) const {
    std::vector<std::string> devices = all;
    if (devices.size() == 5) devices.pop_back();  // exactly five labels show four; any other count shows all
    const int n = int(devices.size());
    // Up to three lenses get 64-point buttons spaced 16 apart; more get 58 points spaced 12 apart,
    // as when five labels are cut to four.
    const double side = n <= 3 ? 64 : 58;
    const double spacing = n <= 3 ? 16 : 12;
    auto buttons = HStack(VerticalAlignment::center, spacing,
                          {ForEach(0, n, [&](int p) { return lensButton(p, devices[size_t(p)], side); }), frontCameraButton(side)});
    return ZStack(Alignment::center(), {background(EdgeInsets{0, -kBleed, 0, -kBleed}), buttons});
}

View Quorvel_WidgetEntryView::smallLayout(const std::vector<std::string>& devices) const {
    // An empty list matches no branch, so rows stays empty and only the background shows.
    const size_t n = devices.size();
    std::vector<View> rows;
    auto lens = [&](int p) { return lensButton(p, devices[size_t(p)], kSmallSide); };
    if (n == 1) {
        rows = {row({lens(0), frontCameraButton(kSmallSide)})};
    } else if (n == 2) {
        rows = {row({lens(0), lens(1)}), row({frontCameraButton(kSmallSide)})};
    } else if (n == 3) {
        rows = {row({lens(0), lens(1)}), row({lens(2), frontCameraButton(kSmallSide)})};
    } else if (n >= 4) {
        // Four or more labels show positions 0, 1 and 3; position 2 and those past 3 stay out.
        rows = {row({lens(0), lens(1)}), row({lens(3), frontCameraButton(kSmallSide)})};
    }
    return ZStack(Alignment::center(),
                  {background(EdgeInsets{-kBleed, 0, -kBleed, 0}), VStack(HorizontalAlignment::center, kSmallSpacing, rows)});
}

View Quorvel_WidgetEntryView::body() const {
    switch (family) {
    case WidgetFamily::systemMedium: return mediumLayout(readDeviceList());
    case WidgetFamily::systemSmall: return smallLayout(readDeviceList());
    default: return EmptyView();
    }
}

}  // namespace quorvel
