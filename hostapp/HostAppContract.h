#pragma once
// What the extensions, the device tool and the host app agree on: the URL scheme and its actions,
// the app group, the settings the host app writes there, and the inbox where a share leaves a photo
// with its pending record. One home for these names; every side includes it.
#include <string>

namespace quorvel {

inline constexpr const char* kURLScheme = "quorvelapp";
inline constexpr const char* kWidgetOpenURL = "quorvelapp://widget_open";
inline constexpr const char* kSharedPhotoURL = "quorvelapp://shared_photo";
inline constexpr const char* kAppGroup = "group.quorvel";
inline constexpr const char* kBackgroundColorKey = "kWidget_bg_color";
inline constexpr const char* kDevicesKey = "kWidget_devices";
// The background a widget entry was made with, as the entry is archived in a timeline.
inline constexpr const char* kEntryBackgroundKey = "bgColor";
inline constexpr int kFrontCameraDeviceCode = 99;

inline constexpr const char* kInboxDirectory = "shared_photos";
inline constexpr const char* kPendingRecordKey = "pending_shared_photo";

// "quorvelapp://widget_open?device=<code>": the code in decimal, no sign, no leading zeros.
inline std::string widgetOpenURL(int deviceCode) { return std::string(kWidgetOpenURL) + "?device=" + std::to_string(deviceCode); }

}  // namespace quorvel
