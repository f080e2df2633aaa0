/*
 * Answers every widget request with one fresh entry: placeholder, snapshot and timeline all call
 * makeEntry, and the timeline holds that single entry with an at-end reload policy.
 */
#include "Provider.h"

#include "Foundation/UserDefaults.h"
#include "DeviceList.h"

namespace quorvel {

SimpleEntry makeEntry() {
    std::string bgColor;
    // If the app-group suite can't be opened or the key is missing, bgColor stays empty.
    if (auto defaults = Foundation::UserDefaults::initWithSuiteName(kAppGroup))
        bgColor = defaults->stringForKey(kBackgroundColorKey).value_or("");
    return SimpleEntry{Foundation::Date::now(), bgColor};
}

// The context (family, size, preview) does not change what an entry holds.
SimpleEntry Provider::placeholder(const WidgetKit::TimelineProviderContext&) const { return makeEntry(); }

void Provider::getSnapshot(const WidgetKit::TimelineProviderContext&, const std::function<void(SimpleEntry)>& completion) const {
    completion(makeEntry());
}

void Provider::getTimeline(const WidgetKit::TimelineProviderContext&,
                           const std::function<void(WidgetKit::Timeline<SimpleEntry>)>& completion) const {
    completion(WidgetKit::Timeline<SimpleEntry>{{makeEntry()}, WidgetKit::TimelineReloadPolicy::atEnd()});
}

}  // namespace quorvel
