#pragma once
// A tap on a rendered widget, as every part of the tool shows it: the system's decision
// (WidgetKit/WidgetTap.h) asked of the extension's answer, as JSON and in a sentence.
#include <nlohmann/json.hpp>
#include <string>

#include "ExtensionKit/Protocol.h"
#include "WidgetKit/WidgetTap.h"
#include "phone/Tool.h"

namespace device {

// The widget an extension drew, as the system decides taps on it; an error for a family the
// tool does not know.
Result<WidgetKit::DrawnWidget> drawnWidget(const ExtensionKit::Protocol::RenderAnswer& answer);
// {"target": "link"|"widget", "opened": URL|null, "activity": {"type", "userInfo"}|null, "ignoredLink": URL|null, "rule": TEXT}
nlohmann::json tapJSON(const WidgetKit::WidgetTap& tap);
// What the tap did, in a sentence for a person (the rule it followed is `tap.rule`).
std::string tapSentence(const WidgetKit::WidgetTap& tap);
// The widget's tap regions, topmost first, each as tapJSON with its "frame".
nlohmann::json tapRegionsJSON(const std::vector<WidgetKit::TapRegion>& regions);
// The accessibility elements with each link the system does not honour marked "ignoredLink": URL,
// so that what VoiceOver offers as a link shows as no tap target of its own.
nlohmann::json markIgnoredLinks(const nlohmann::json& elements, const std::vector<WidgetKit::TapRegion>& regions);

}  // namespace device
