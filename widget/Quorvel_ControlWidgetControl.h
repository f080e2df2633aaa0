#pragma once
#include "WidgetKit/ControlWidget.h"

namespace quorvel {

inline constexpr const char* kControlKind = "brevanta.camera.app.Quorvel-Widget";

// The Control Center and lock-screen control: one button that performs URLLaunchAppIntent.
struct Quorvel_ControlWidgetControl {
    WidgetKit::ControlConfiguration body() const;
};

}  // namespace quorvel
