#include "WidgetKit/WidgetConfiguration.h"

namespace WidgetKit {

CoreGraphics::Color FillShapeStyle::resolved(ExtensionKit::Protocol::ColorScheme scheme) const {
    // The system's fill colours: a grey at falling opacity per level, about twice as strong in the dark.
    if (scheme == ExtensionKit::Protocol::ColorScheme::dark) {
        switch (level) {
        case Level::primary: return {120 / 255.0, 120 / 255.0, 128 / 255.0, 0.36};
        case Level::secondary: return {120 / 255.0, 120 / 255.0, 128 / 255.0, 0.32};
        case Level::tertiary: return {118 / 255.0, 118 / 255.0, 128 / 255.0, 0.24};
        case Level::quaternary: return {118 / 255.0, 118 / 255.0, 128 / 255.0, 0.18};
        }
    }
    switch (level) {
    case Level::primary: return {120 / 255.0, 120 / 255.0, 128 / 255.0, 0.20};
    case Level::secondary: return {120 / 255.0, 120 / 255.0, 128 / 255.0, 0.16};
    case Level::tertiary: return {118 / 255.0, 118 / 255.0, 128 / 255.0, 0.12};
    case Level::quaternary: return {116 / 255.0, 116 / 255.0, 128 / 255.0, 0.08};
    }
    return {};
}

SwiftUI::View containerBackground(const SwiftUI::View& content, FillShapeStyle style, ContainerBackgroundPlacement) {
    // Resolved by the host, which knows the appearance it draws in.
    return content.preference(kContainerBackgroundKey, style);
}

}  // namespace WidgetKit
