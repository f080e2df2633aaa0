#pragma once
// Widget configurations as the system sees them: a kind, texts, families, and what the provider
// and the content function give, with the entry type erased.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Foundation/Bundle.h"
#include "ExtensionKit/Protocol.h"
#include "SwiftUI/View.h"
#include "WidgetKit/Timeline.h"

namespace WidgetKit {

enum class TimelineRequest { placeholder, snapshot, timeline };

struct ArchivedTimeline {
    std::vector<nlohmann::json> entries;
    std::optional<TimelineReloadPolicy> policy;  // none for a placeholder or a snapshot
    std::vector<std::function<SwiftUI::View()>> views;  // the content for each entry
};

struct WidgetConfiguration {
    std::string kind;
    std::string displayName;  // localised when the configuration is built
    std::string description;
    std::vector<WidgetFamily> families;
    std::function<ArchivedTimeline(TimelineRequest, const TimelineProviderContext&)> provide;

    WidgetConfiguration configurationDisplayName(const std::string& key) && {
        displayName = Foundation::NSLocalizedString(key);
        return std::move(*this);
    }
    WidgetConfiguration descriptionText(const std::string& key) && {
        description = Foundation::NSLocalizedString(key);
        return std::move(*this);
    }
    WidgetConfiguration supportedFamilies(std::vector<WidgetFamily> list) && {
        families = std::move(list);
        return std::move(*this);
    }
};

template <TimelineProvider Provider, typename Content>
WidgetConfiguration StaticConfiguration(std::string kind, Provider provider, Content content) {
    using Entry = typename Provider::Entry;
    WidgetConfiguration configuration;
    configuration.kind = std::move(kind);
    configuration.families = {WidgetFamily::systemSmall, WidgetFamily::systemMedium, WidgetFamily::systemLarge};
    configuration.provide = [provider, content](TimelineRequest request, const TimelineProviderContext& context) {
        ArchivedTimeline result;
        auto add = [&](const Entry& entry) {
            result.entries.push_back(entry.archived());
            result.views.push_back([content, entry] { return SwiftUI::View(content(entry)); });
        };
        switch (request) {
        case TimelineRequest::placeholder: add(provider.placeholder(context)); break;
        case TimelineRequest::snapshot: provider.getSnapshot(context, [&](Entry entry) { add(entry); }); break;
        case TimelineRequest::timeline:
            provider.getTimeline(context, [&](Timeline<Entry> timeline) {
                for (const auto& entry : timeline.entries) add(entry);
                result.policy = timeline.policy;
            });
            break;
        }
        return result;
    };
    return configuration;
}

// Shape styles the system fills a widget's container with.
struct FillShapeStyle {
    enum class Level { primary, secondary, tertiary, quaternary };
    Level level = Level::primary;
    static FillShapeStyle fill() { return {}; }
    FillShapeStyle tertiary() const { return {Level::tertiary}; }
    CoreGraphics::Color resolved(ExtensionKit::Protocol::ColorScheme scheme = ExtensionKit::Protocol::ColorScheme::light) const;
};

enum class ContainerBackgroundPlacement { widget };

// The background the system draws behind the whole widget, under its content margins too.
SwiftUI::View containerBackground(const SwiftUI::View& content, FillShapeStyle style, ContainerBackgroundPlacement placement);
inline const std::string kContainerBackgroundKey = "widgetContainerBackground";
inline const std::string kWidgetFamilyKey = "widgetFamily";
// The environment's `widgetRenderingMode`: how the system will draw what the view lays out.
inline const std::string kWidgetRenderingModeKey = "widgetRenderingMode";

// The environment's widget family (`\.widgetFamily`), or `fallback` outside a widget.
inline WidgetFamily widgetFamily(const SwiftUI::EnvironmentValues& environment, WidgetFamily fallback) {
    return environment.value<WidgetFamily>(kWidgetFamilyKey).value_or(fallback);
}

}  // namespace WidgetKit
