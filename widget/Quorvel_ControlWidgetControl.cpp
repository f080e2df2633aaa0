/*
 * Builds the control as a static configuration of kind kControlKind: one button that runs
 * URLLaunchAppIntent, labelled with a localized title and the camera.aperture symbol.
 */
#include "Quorvel_ControlWidgetControl.h"

#include "Foundation/Bundle.h"
#include "LaunchIntents.h"

namespace quorvel {

WidgetKit::ControlConfiguration Quorvel_ControlWidgetControl::body() const {
    // One resource serves as both the display name and the description; as a function-local
    // static, it is built on the first call only.
    static const AppIntents::LocalizedStringResource name("澄屿相机");
    return WidgetKit::StaticControlConfiguration(kControlKind,
                                                 [] {
                                                     return WidgetKit::ControlWidgetButton(URLLaunchAppIntent(), [] {
                                                         // The title is looked up here and taken as plain text.
                                                         return WidgetKit::Label(Foundation::NSLocalizedString("澄屿相机"), "camera.aperture");
                                                     });
                                                 })
        .displayNameResource(name)
        .descriptionResource(name);
}

}  // namespace quorvel
