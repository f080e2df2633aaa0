#pragma once
// The one timeline provider of all three widgets. Each entry carries the moment it was made and
// the background choice the host app stored; the device list is read by the views themselves.
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "Foundation/Date.h"
#include "HostAppContract.h"
#include "WidgetKit/Timeline.h"

namespace quorvel {

struct SimpleEntry {
    Foundation::Date date;
    std::string bgColor;

    nlohmann::json archived() const { return {{"date", date.timeIntervalSince1970}, {kEntryBackgroundKey, bgColor}}; }
};

struct Provider {
    using Entry = SimpleEntry;

    SimpleEntry placeholder(const WidgetKit::TimelineProviderContext& context) const;
    void getSnapshot(const WidgetKit::TimelineProviderContext& context, const std::function<void(SimpleEntry)>& completion) const;
    void getTimeline(const WidgetKit::TimelineProviderContext& context,
                     const std::function<void(WidgetKit::Timeline<SimpleEntry>)>& completion) const;
};

// Reads the settings afresh and makes an entry dated now.
SimpleEntry makeEntry();

}  // namespace quorvel
