#pragma once
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "Foundation/Date.h"
#include "CoreGraphics/Geometry.h"
#include "WidgetKit/WidgetFamily.h"

namespace WidgetKit {

// A timeline entry has a date; the system archives it to show it in its own process, so an entry
// also says what it holds (`archived()`, one JSON object).
template <typename T>
concept TimelineEntry = requires(const T& entry) {
    { entry.date } -> std::convertible_to<Foundation::Date>;
    { entry.archived() } -> std::convertible_to<nlohmann::json>;
};

struct TimelineReloadPolicy {
    enum class Kind { atEnd, never, after };
    Kind kind = Kind::atEnd;
    std::optional<Foundation::Date> date;
    static TimelineReloadPolicy atEnd() { return {Kind::atEnd, std::nullopt}; }
    static TimelineReloadPolicy never() { return {Kind::never, std::nullopt}; }
    static TimelineReloadPolicy after(Foundation::Date d) { return {Kind::after, d}; }
    std::string name() const { return kind == Kind::atEnd ? "atEnd" : kind == Kind::never ? "never" : "after"; }
};

template <TimelineEntry Entry>
struct Timeline {
    std::vector<Entry> entries;
    TimelineReloadPolicy policy;
};

struct TimelineProviderContext {
    WidgetFamily family = WidgetFamily::systemSmall;
    CoreGraphics::CGSize displaySize;
    bool isPreview = false;
};

template <typename P>
concept TimelineProvider = requires(const P& provider, const TimelineProviderContext& context) {
    typename P::Entry;
    { provider.placeholder(context) } -> std::convertible_to<typename P::Entry>;
    provider.getSnapshot(context, [](typename P::Entry) {});
    provider.getTimeline(context, [](Timeline<typename P::Entry>) {});
};

}  // namespace WidgetKit
