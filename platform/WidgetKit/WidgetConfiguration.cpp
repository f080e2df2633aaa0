#include "WidgetKit/WidgetConfiguration.h"

namespace WidgetKit {

SwiftUI::Color FillShapeStyle::resolved() const {
    // The system's fill colours in the light appearance: a grey at falling opacity per level.
    switch (level) {
    case Level::primary: return {120 / 255.0, 120 / 255.0, 128 / 255.0, 0.20};
    case Level::secondary: return {120 / 255.0, 120 / 255.0, 128 / 255.0, 0.16};
    case Level::tertiary: return {118 / 255.0, 118 / 255.0, 128 / 255.0, 0.12};
    case Level::quaternary: return {116 / 255.0, 116 / 255.0, 128 / 255.0, 0.08};
    }
    return {};
}

SwiftUI::View containerBackground(const SwiftUI::View& content, FillShapeStyle style, ContainerBackgroundPlacement) {
    return content.preference(kContainerBackgroundKey, style.resolved());
}

}  // namespace WidgetKit
