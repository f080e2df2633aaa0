#pragma once
// The accessibility tree of a drawn surface: the elements VoiceOver visits, each with what it says
// (label, value, hint, traits) and where it is. Views and UIKit's views make them while they are
// placed; the hosts put them in reading order and send them with the node list.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "CoreGraphics/Geometry.h"

namespace CoreGraphics {

enum class AccessibilityTrait { button, link, image, staticText, header, updatesFrequently };
NLOHMANN_JSON_SERIALIZE_ENUM(AccessibilityTrait, {{AccessibilityTrait::button, "button"},
                                                  {AccessibilityTrait::link, "link"},
                                                  {AccessibilityTrait::image, "image"},
                                                  {AccessibilityTrait::staticText, "staticText"},
                                                  {AccessibilityTrait::header, "header"},
                                                  {AccessibilityTrait::updatesFrequently, "updatesFrequently"}})

struct AccessibilityElement {
    std::string label;
    std::string value;
    std::string hint;
    std::vector<AccessibilityTrait> traits;
    CGRect frame;
    // Where a finger activates it (a link's or a tap's area); none when it cannot be activated.
    std::optional<CGRect> activationFrame;
    // Elements of one container (`accessibilityElement(children: .contain)`) are read together;
    // 0 is no container. Not part of what is sent: the order says it.
    int container = 0;

    bool has(AccessibilityTrait trait) const;
    void add(AccessibilityTrait trait);
    void remove(AccessibilityTrait trait);
    // What VoiceOver speaks in `language`: label, value, the traits' words and hint, as "1×, link".
    std::string spoken(const std::string& language = "en") const;
};

// The words the system speaks itself: the traits' names and its own controls' labels, in the
// user's language ("en", "zh-Hans", "zh-Hans-CN", ...); English for a language without a table.
// The table and its source are in the SwiftUI README.
enum class SystemWord { button, link, heading, image, inProgress };
std::string systemWord(SystemWord word, const std::string& language);

void to_json(nlohmann::json& j, const AccessibilityElement& e);
void from_json(const nlohmann::json& j, AccessibilityElement& e);
// The elements of a surface's JSON; an unreadable entry is skipped, never fatal.
std::vector<AccessibilityElement> elementsFromJSON(const nlohmann::json& json);

// One element that stands for `parts`: labels joined with ", " in order, traits together (a text
// inside a button reads as the button), frames and activation areas united.
AccessibilityElement combinedElement(const std::vector<AccessibilityElement>& parts, std::optional<CGRect> frame = std::nullopt);

// VoiceOver's order: rows from top to bottom, each from leading to trailing; an element belongs
// to a row when its vertical middle lies within the row's first element. A container's elements
// stay together where its first one falls.
std::vector<AccessibilityElement> inReadingOrder(std::vector<AccessibilityElement> elements);

CGRect unionRect(const CGRect& a, const CGRect& b);

}  // namespace CoreGraphics
