#pragma once
// What the widget extension and the host app agree on: the URL scheme and its actions, the app
// group and the settings the host app writes there.
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

inline constexpr const char* kURLScheme = "quorvelapp";
inline constexpr const char* kWidgetOpenURL = "quorvelapp://widget_open";
inline constexpr const char* kSharedPhotoURL = "quorvelapp://shared_photo";
inline constexpr const char* kAppGroup = "group.quorvel";
inline constexpr const char* kBackgroundColorKey = "kWidget_bg_color";
inline constexpr const char* kDevicesKey = "kWidget_devices";
inline constexpr int kFrontCameraDeviceCode = 99;

// "quorvelapp://widget_open?device=<code>": the code in decimal, no sign, no leading zeros.
std::string widgetOpenURL(int deviceCode);

// The lens labels the host app stored, in order; the single label "1" when the suite does not
// open, the key holds no array, or any element is not a string.
std::vector<std::string> readDeviceList();

}  // namespace quorvel
