#pragma once
// Controls for Control Center and the lock screen: a kind, texts and one button whose action is
// an app intent that the system performs when the control is pressed.
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "AppIntents/AppIntent.h"
#include "AppIntents/IntentSystem.h"

namespace WidgetKit {

// A control's label: a title taken as plain text and a system symbol.
struct Label {
    std::string title;
    std::string systemImage;
    Label(std::string t, std::string image) : title(std::move(t)), systemImage(std::move(image)) {}
};

struct ControlButton {
    std::string actionIntentName;
    std::function<AppIntents::PerformOutcome()> perform;  // runs the action the way the system does
    Label label;
};

template <typename Intent>
ControlButton ControlWidgetButton(Intent action, const std::function<Label()>& label) {
    return ControlButton{AppIntents::IntentTraits<Intent>::name(),
                         [action] { return AppIntents::performIntent(action); }, label()};
}

struct ControlConfiguration {
    std::string kind;
    std::string displayName;
    std::string description;
    ControlButton button;

    ControlConfiguration displayNameResource(const AppIntents::LocalizedStringResource& name) && {
        displayName = name.localized();
        return std::move(*this);
    }
    ControlConfiguration descriptionResource(const AppIntents::LocalizedStringResource& text) && {
        description = text.localized();
        return std::move(*this);
    }
};

inline ControlConfiguration StaticControlConfiguration(std::string kind, const std::function<ControlButton()>& content) {
    return ControlConfiguration{std::move(kind), "", "", content()};
}

}  // namespace WidgetKit
