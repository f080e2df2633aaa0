/*
 * Assembles the widget extension. Three static widgets share Provider, and each wraps its own
 * entry view in the tertiary-fill container background. The bundle lists these widgets and adds
 * the control only on systems at 18.0 or later. declareWidgetExtensionIntents registers the three
 * intents the extension carries.
 */
#include "Widgets.h"

#include "AppCaptureIntent.h"
#include "Foundation/ProcessInfo.h"
#include "LaunchIntents.h"
#include "LockScreenViews.h"
#include "Provider.h"
#include "Quorvel_ControlWidgetControl.h"
#include "Quorvel_WidgetEntryView.h"

namespace quorvel {

using WidgetKit::FillShapeStyle;
using WidgetKit::WidgetFamily;

namespace {

// Every widget's content: the entry view with the environment's family, on the tertiary fill.
template <typename EntryView>
auto content() {
    return [](const SimpleEntry& entry) {
        // The view is built from the entry alone, so its family starts at the entry view's default
        // value.
        return WidgetKit::containerBackground(SwiftUI::View(EntryView{entry}), FillShapeStyle::fill().tertiary(),
                                              WidgetKit::ContainerBackgroundPlacement::widget);
    };
}

}  // namespace

WidgetKit::WidgetConfiguration Quorvel_Widget::body() const {
    return WidgetKit::StaticConfiguration(kind, Provider(), content<Quorvel_WidgetEntryView>())
        .configurationDisplayName("澄屿相机小组件")
        .descriptionText("指定镜头快速启动")
        .supportedFamilies({WidgetFamily::systemMedium, WidgetFamily::systemSmall});
}

WidgetKit::WidgetConfiguration Quorvel_LockScreenWidgetFor1x::body() const {
    return WidgetKit::StaticConfiguration(kind, Provider(), content<Quorvel_WidgetEntryViewFor1x>())
        .configurationDisplayName("主摄镜头")
        .descriptionText("使用主摄像头快速启动")
        .supportedFamilies({WidgetFamily::accessoryCircular});
}

WidgetKit::WidgetConfiguration Quorvel_LockScreenWidgetForQuickStart::body() const {
    return WidgetKit::StaticConfiguration(kind, Provider(), content<Quorvel_WidgetEntryViewForQuickStart>())
        .configurationDisplayName("前置镜头")
        .descriptionText("使用前置镜头快速启动")
        .supportedFamilies({WidgetFamily::accessoryCircular});
}

std::vector<WidgetKit::WidgetBundleItem> Quorvel_WidgetBundle::body() const {
    std::vector<WidgetKit::WidgetBundleItem> items{
        WidgetKit::WidgetAdaptor(Quorvel_Widget()),
        WidgetKit::WidgetAdaptor(Quorvel_LockScreenWidgetFor1x()),
        WidgetKit::WidgetAdaptor(Quorvel_LockScreenWidgetForQuickStart()),
    };
    // The control is appended after this check only, so on earlier systems the bundle holds just
    // the three widgets.
    if (Foundation::ProcessInfo::processInfo().isOperatingSystemAtLeastVersion({18, 0, 0}))
        items.push_back(WidgetKit::ControlWidgetAdaptor(Quorvel_ControlWidgetControl()));
    return items;
}

void declareWidgetExtensionIntents() {
    auto& system = AppIntents::IntentSystem::shared();
    system.declare<LaunchAppIntent>();
    system.declare<URLLaunchAppIntent>();
    system.declare<AppCaptureIntent>();
}

}  // namespace quorvel
