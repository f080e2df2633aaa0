#pragma once
// The widget bundle and the extension main that serves the system's requests for it: list,
// timeline, render and pressControl (ExtensionKit/Protocol.h), plus the intent requests.
#include <nlohmann/json.hpp>
#include <variant>
#include <vector>

#include "ExtensionKit/Protocol.h"
#include "Foundation/Result.h"
#include "WidgetKit/ControlWidget.h"
#include "WidgetKit/WidgetConfiguration.h"

namespace WidgetKit {

using WidgetBundleItem = std::variant<WidgetConfiguration, ControlConfiguration>;

// Puts a control into a widget bundle (from iOS 18.0 on).
template <typename Control>
WidgetBundleItem ControlWidgetAdaptor(const Control& control) { return control.body(); }

template <typename Widget>
WidgetBundleItem WidgetAdaptor(const Widget& widget) { return widget.body(); }

// The answer to one of the widget requests, or why the bundle cannot serve it.
Foundation::Result<nlohmann::json> handleWidgetRequest(const std::vector<WidgetBundleItem>& items, const nlohmann::json& request);
// A widget's entry view as the system's widget host lays it out: what it draws, and the URL it
// sets with `widgetURL(_:)` anywhere in it, if any.
struct RenderedWidget {
    ExtensionKit::Protocol::Surface surface;
    std::optional<std::string> widgetURL;
};
// Lays out the entry `view` of a widget of `family` as the system's widget host does.
RenderedWidget renderWidget(const SwiftUI::View& content, WidgetFamily family, CoreGraphics::CGSize size,
                            ExtensionKit::Protocol::RenderingMode mode = ExtensionKit::Protocol::RenderingMode::fullColor,
                            ExtensionKit::Protocol::ColorScheme scheme = ExtensionKit::Protocol::ColorScheme::light);

template <typename Bundle>
int WidgetBundleMain(int argc, char** argv);

}  // namespace WidgetKit

#include "ExtensionKit/ExtensionMain.h"

namespace WidgetKit {

// What a widget extension answers: the intent requests, then the widget requests of its bundle.
template <typename Bundle>
ExtensionKit::RequestHandler widgetExtensionHandler() {
    return [](const nlohmann::json& request) -> Foundation::Result<nlohmann::json> {
        if (auto answer = TRY(AppIntents::IntentSystem::shared().handle(request))) return *answer;
        return handleWidgetRequest(Bundle().body(), request);
    };
}

template <typename Bundle>
int WidgetBundleMain(int argc, char** argv) {
    return ExtensionKit::runExtension(argc, argv, widgetExtensionHandler<Bundle>());
}

}  // namespace WidgetKit
