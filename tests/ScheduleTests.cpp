// When the phone reloads a widget's timeline: the system's rules as a table on a virtual clock
// (no sleeps: every time is given, or the dispatch queue's virtual clock jumps), the day the tool
// plays, the record it keeps in the phone's folder, and the host app's reload command.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Foundation/System.h"
#include "commands/ServeCommand.h"
#include "commands/ToolMain.h"
#include "phone/ReloadSchedule.h"
#include "phone/WidgetCenter.h"
#include "TestPhone.h"
#include "ToolRun.h"

namespace fs = std::filesystem;
using device::AppState;
using device::Date;
using device::Reload;
using device::ReloadReason;
using device::ReloadSchedule;
using device::TimeInterval;
using WidgetKit::TimelineReloadPolicy;

namespace {

constexpr double kMinute = 60;
constexpr double kHour = 3600;

enum class Ask { foreground, background, system };
struct Asked {
    double at;  // minutes
    Ask ask;
};
struct Seen {
    double at;  // minutes
    ReloadReason reason;
    bool budgeted;
    bool operator==(const Seen&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Seen& s) {
    return out << s.at << " min " << device::reasonName(s.reason) << (s.budgeted ? " (budget)" : " (free)");
}

// What the extension answers at a reload at `at`: its policy and its last entry's date.
struct Answer {
    TimelineReloadPolicy policy;
    Date lastEntry;
};
using Extension = std::function<Answer(Date at)>;

Extension atEnd(double entryAfterMinutes = 0) {
    return [=](Date at) { return Answer{TimelineReloadPolicy::atEnd(), at.addingTimeInterval(entryAfterMinutes * kMinute)}; };
}
Extension never() {
    return [](Date at) { return Answer{TimelineReloadPolicy::never(), at}; };
}
Extension afterMinutes(double minutes) {
    return [=](Date at) { return Answer{TimelineReloadPolicy::after(at.addingTimeInterval(minutes * kMinute)), at}; };
}

// Shows the widget at 0 and plays the host app's requests, in time order, until `hours`: each time
// the earlier of the next request and the next reload happens (a request first on a tie).
std::vector<Seen> play(int budget, const Extension& extension, std::vector<Asked> asks, double hours) {
    ReloadSchedule schedule(budget);
    std::vector<Seen> seen;
    const auto reload = [&](const Reload& r) {
        const auto answer = extension(r.at);
        schedule.reloaded(r, answer.policy, answer.lastEntry);
        seen.push_back({r.at.timeIntervalSince1970 / kMinute, r.reason, r.budgeted});
    };
    reload(schedule.firstShown(Date{0}));
    size_t next = 0;
    for (;;) {
        const auto due = schedule.nextReload();
        const bool askFirst = next < asks.size() && (!due || asks[next].at * kMinute <= due->at.timeIntervalSince1970);
        if (askFirst) {
            const Date at{asks[next].at * kMinute};
            switch (asks[next++].ask) {
            case Ask::foreground:
                if (auto r = schedule.hostAppAsked(at, AppState::foreground)) reload(*r);
                break;
            case Ask::background: EXPECT_FALSE(schedule.hostAppAsked(at, AppState::background)); break;
            case Ask::system: reload(schedule.systemChanged(at)); break;
            }
            continue;
        }
        if (!due || due->at.timeIntervalSince1970 >= hours * kHour) break;
        reload(*due);
    }
    return seen;
}

constexpr auto First = ReloadReason::firstShown;
constexpr auto Policy = ReloadReason::policy;
constexpr auto Foreground = ReloadReason::hostAppForeground;
constexpr auto Background = ReloadReason::hostAppBackground;
constexpr auto System = ReloadReason::systemChange;

}  // namespace

// Each row's expected times follow from the rules at the top of ReloadSchedule.h: 24 h / budget
// after the last reload for one by policy, five minutes for a background request, 24 hours for a
// spent budget.
TEST(ReloadSchedule, ReloadsFollowThePolicyTheBudgetAndTheHostApp) {
    struct Case {
        const char* what;
        int budget;
        Extension extension;
        std::vector<Asked> asks;
        double hours;
        std::vector<Seen> expected;
    };
    const std::vector<Case> cases = {
        {"atEnd with one entry: the budget of 40 spread, one every 36 minutes", 40, atEnd(), {}, 3,
         {{0, First, false}, {36, Policy, true}, {72, Policy, true}, {108, Policy, true}, {144, Policy, true}}},
        {"a budget of 4 a day: every 6 hours", 4, atEnd(), {}, 24,
         {{0, First, false}, {360, Policy, true}, {720, Policy, true}, {1080, Policy, true}}},
        {"atEnd waits for the last entry's date when it lies beyond the spacing", 40, atEnd(60), {}, 2.5,
         {{0, First, false}, {60, Policy, true}, {120, Policy, true}}},
        {"and keeps the spacing when the entry's date comes first", 40, atEnd(10), {}, 1.5,
         {{0, First, false}, {36, Policy, true}, {72, Policy, true}}},
        {".after(date): not before the date, even with budget to spare", 40, afterMinutes(120), {}, 6.5,
         {{0, First, false}, {120, Policy, true}, {240, Policy, true}, {360, Policy, true}}},
        {".never: only the first; then only when asked", 40, never(), {}, 48, {{0, First, false}}},
        {".never with a foreground request: at once and free", 40, never(), {{60, Ask::foreground}}, 48,
         {{0, First, false}, {60, Foreground, false}}},
        {"a background request comes out of the budget, the next one five minutes later at the earliest", 40, never(),
         {{120, Ask::background}, {121, Ask::background}}, 48, {{0, First, false}, {120, Background, true}, {125, Background, true}}},
        {"two requests before the reload make one reload", 40, never(), {{120, Ask::background}, {120, Ask::background}}, 48,
         {{0, First, false}, {120, Background, true}}},
        {"a spent budget waits until its oldest reload is 24 hours old", 2, never(),
         {{60, Ask::background}, {62, Ask::background}, {70, Ask::background}}, 48,
         {{0, First, false}, {60, Background, true}, {65, Background, true}, {1500, Background, true}}},
        {"foreground requests cost nothing, even with the budget spent", 1, never(),
         {{60, Ask::background}, {70, Ask::background}, {80, Ask::foreground}}, 2,
         {{0, First, false}, {60, Background, true}, {80, Foreground, false}}},
        {"a change of language reloads at once for free; the policy's spacing starts again from it", 40, atEnd(),
         {{50, Ask::system}}, 1.5, {{0, First, false}, {36, Policy, true}, {50, System, false}, {86, Policy, true}}},
        {"a background request before the policy's time is answered early, and the spacing holds after it", 40, atEnd(),
         {{10, Ask::background}}, 1.5, {{0, First, false}, {10, Background, true}, {46, Policy, true}, {82, Policy, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(play(c.budget, c.extension, c.asks, c.hours), c.expected);
    }
}

TEST(ReloadSchedule, CountsTheBudgetOverTheLast24Hours) {
    ReloadSchedule schedule(40);
    EXPECT_FALSE(schedule.nextReload()) << "a widget never shown is never reloaded";
    schedule.reloaded(schedule.firstShown(Date{0}), TimelineReloadPolicy::atEnd(), Date{0});
    for (int i = 1; i <= 40; ++i) {
        const auto next = schedule.nextReload();
        ASSERT_TRUE(next);
        EXPECT_DOUBLE_EQ(next->at.timeIntervalSince1970, i * 36 * kMinute);
        schedule.reloaded(*next, TimelineReloadPolicy::atEnd(), next->at);
    }
    EXPECT_EQ(schedule.budgetUsed(Date{24 * kHour}), 40);  // 0:36 ... 24:00
    EXPECT_EQ(schedule.budgetUsed(Date{24 * kHour + 36 * kMinute}), 39) << "the reload of 0:36 has left the window";
    EXPECT_EQ(schedule.budgetUsed(Date{100 * kHour}), 0);
}

// The tool's day, on the dispatch queue's virtual clock: what the widget shows between reloads and
// for how long it showed old settings.
TEST(ReloadDay, ShowsTheSettingsOfTheLastReload) {
    using device::DayEvent;
    const auto event = [](const char* text) { return *device::parseDayEvent(text); };
    struct Case {
        const char* what;
        TimelineReloadPolicy policy;
        std::vector<DayEvent> events;
        double hours;
        int reloads, budgeted;
        double longestStaleMinutes;
        std::optional<double> staleAtEndMinutes;
        std::string showsAtEnd;
    };
    const std::vector<Case> cases = {
        {"a day of atEnd: 40 reloads, 39 of them budgeted (the 40th would fall at 24:00)", TimelineReloadPolicy::atEnd(), {}, 24, 40, 39, 0,
         std::nullopt, "1"},
        {"settings saved at 1:00 show at the reload of 1:12", TimelineReloadPolicy::atEnd(), {event("1:00=settings:2")}, 3, 5, 4, 12,
         std::nullopt, "2"},
        {"with .never, settings saved at 1:00 are not shown all day", TimelineReloadPolicy::never(), {event("1:00=settings:2")}, 24, 1, 0,
         23 * 60, 23 * 60, "1"},
        {"a foreground reload at 1:05 shows them", TimelineReloadPolicy::never(), {event("1:00=settings:2"), event("1:05=reload-foreground")},
         24, 2, 0, 5, std::nullopt, "2"},
        {"a background reload at 1:05 too, out of the budget", TimelineReloadPolicy::never(),
         {event("1:00=settings:2"), event("1:05=reload-background")}, 24, 2, 1, 5, std::nullopt, "2"},
        {"a change of text size reloads at once", TimelineReloadPolicy::never(), {event("2:00=settings:2"), event("2:30=text-size")}, 24, 2, 0,
         30, std::nullopt, "2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto played = device::playDay(c.hours, 40, c.policy, TimeInterval(0), "1", c.events);
        EXPECT_EQ(played.reloads, c.reloads);
        EXPECT_EQ(played.budgetedReloads, c.budgeted);
        EXPECT_DOUBLE_EQ(played.longestStale.count(), c.longestStaleMinutes * kMinute);
        EXPECT_EQ(played.staleAtEnd.has_value(), c.staleAtEndMinutes.has_value());
        if (played.staleAtEnd && c.staleAtEndMinutes) EXPECT_DOUBLE_EQ(played.staleAtEnd->count(), *c.staleAtEndMinutes * kMinute);
        ASSERT_FALSE(played.steps.empty());
        EXPECT_EQ(played.steps.back().shows, c.showsAtEnd);
    }
    EXPECT_FALSE(dispatch::usingVirtualClock()) << "the day leaves the clock as it found it";
}

TEST(ReloadDay, RefusesEventsItCannotRead) {
    for (const char* text : {"", "settings", "9=settings", "9:60=settings", "9:30", "9:30=nap", "9:30=reload", "-1:00=settings",
                             "99999999:00=settings"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(device::parseDayEvent(text));
    }
    const auto event = device::parseDayEvent("9:30=settings:2");
    ASSERT_TRUE(event);
    EXPECT_DOUBLE_EQ(event->at.count(), 9.5 * kHour);
    EXPECT_EQ(event->value, "2");
}

// Another holder of the phone folder's lock (a command stuck, or anything else that locked it) is
// waited for a bounded time, a number of extension timeouts; then load says why in one line, and
// once the lock is let go load goes on.
TEST(WidgetRecord, ALockHeldElsewhereIsWaitedForBoundedly) {
    testing_support::TestPhone phone;
    device::DeviceContext context;
    context.deviceDirectory = phone.directory();
    context.timeout = std::chrono::milliseconds(5);
    {
        auto other = Foundation::System::open(phone.directory(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_TRUE(other);
        ASSERT_TRUE(Foundation::System::lockExclusively(other->get(), phone.directory()));
        const auto center = device::WidgetCenter::load(context);
        ASSERT_FALSE(center);
        EXPECT_NE(center.error().localizedDescription.find("in use"), std::string::npos) << center.error().localizedDescription;
        EXPECT_EQ(center.error().localizedDescription.find('\n'), std::string::npos);
    }
    EXPECT_TRUE(device::WidgetCenter::load(context));
}

// A record in the phone's folder that the tool did not write as it is: one clear error, naming the
// field, and nothing thrown.
TEST(WidgetRecord, ADamagedRecordIsAnErrorNamingTheField) {
    device::DeviceContext phone;
    const nlohmann::json good = {{"clockOffset", 0},
                                 {"widgets",
                                  {{"Quorvel_Widget",
                                    {{"budgeted", {100.0}},
                                     {"last", {{"at", 100.0}, {"reason", "policy"}, {"budgeted", true}}},
                                     {"policy", "atEnd"},
                                     {"lastEntry", 100.0},
                                     {"pending", nullptr},
                                     {"settings", nlohmann::json::object()}}}}}};
    ASSERT_TRUE(device::WidgetCenter::fromJSONForTesting(phone, good));
    struct Case {
        const char* what;
        nlohmann::json change;  // merged into the widget's record
        const char* names;
    };
    const std::vector<Case> cases = {
        {"a reload time that is text", {{"budgeted", {"soon"}}}, "budgeted[0]"},
        {"an unknown reason", {{"last", {{"at", 1.0}, {"reason", "whim"}, {"budgeted", true}}}}, "last.reason"},
        {"an unknown policy", {{"policy", "sometimes"}}, "policy"},
        {"no last entry", {{"lastEntry", nullptr}}, "lastEntry"},
        {"a pending request that is an object", {{"pending", {{"at", 1}}}}, "pending"},
        {"a reload dated beyond any clock", {{"budgeted", {1e300}}}, "budgeted[0]"},
        {"a date before 1970", {{"staleSince", -5}}, "staleSince"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto json = good;
        json["widgets"]["Quorvel_Widget"].merge_patch(c.change);
        if (c.change.contains("lastEntry")) json["widgets"]["Quorvel_Widget"].erase("lastEntry");
        const auto center = device::WidgetCenter::fromJSONForTesting(phone, json);
        ASSERT_FALSE(center);
        EXPECT_NE(center.error().localizedDescription.find(c.names), std::string::npos) << center.error().localizedDescription;
    }
    EXPECT_FALSE(device::WidgetCenter::fromJSONForTesting(phone, nlohmann::json::array()));
    for (const char* key : {"clockOffset", "generation"}) {
        auto json = good;
        json[key] = 1e300;
        const auto center = device::WidgetCenter::fromJSONForTesting(phone, json);
        ASSERT_FALSE(center) << key;
        EXPECT_NE(center.error().localizedDescription.find(key), std::string::npos) << center.error().localizedDescription;
    }
}

namespace {

// A widget extension that counts the timelines it is asked for, answering with `policy` and one
// entry `entryAfter` after the request. It stops answering after a few, so a phone that ran it
// once per missed reload fails at once rather than after thousands of runs.
struct CountingExtension {
    std::string policy;
    TimeInterval entryAfter{0};
    int timelines = 0;
    std::vector<std::string> kinds = {"Counting_Widget"};
    static constexpr int kAnswers = 4;

    device::WidgetExtensionCalls calls() {
        namespace Protocol = ExtensionKit::Protocol;
        return {[this](const device::DeviceContext&) -> Foundation::Result<Protocol::ListAnswer> {
                    Protocol::ListAnswer answer;
                    for (const auto& kind : kinds) answer.items.push_back({kind, Protocol::ItemType::widget, kind, "", {"systemSmall"}, "", "", ""});
                    return answer;
                },
                [this](const device::DeviceContext&, const Protocol::TimelineRequest& request) -> Foundation::Result<Protocol::TimelineAnswer> {
                    if (++timelines > kAnswers) return Foundation::Error::withDescription("asked for more timelines than a catch-up needs");
                    Protocol::TimelineAnswer answer;
                    answer.kind = request.kind;
                    answer.family = "systemSmall";
                    answer.entries = nlohmann::json::array({{{"date", device::later(Date::now(), entryAfter).timeIntervalSince1970}}});
                    answer.policy = policy;
                    return answer;
                }};
    }
};

}  // namespace

// The clock moved on while nobody looked (the page's "to the next reload", a command days later):
// the phone shows only the last reload's drawing, so the extension runs once, for the last reload
// that fell due by the rules, and the budget counts every reload of the last 24 hours. The times
// follow from the rules: 24 h / budget apart, or the entry's date when later.
TEST(WidgetCenter, CatchesUpOnElapsedTimeWithOneRunOfTheExtension) {
    struct Case {
        const char* what;
        int budget;
        const char* policy;
        double entryAfterMinutes;
        double elapsedMinutes;
        std::optional<double> reloadAtMinutes;  // the one reload made, since first shown
        int budgetUsed;
        std::optional<double> nextAtMinutes;
    };
    constexpr double kDay = 24 * 60;
    const std::vector<Case> cases = {
        {"a week at 40 a day: the reload of 168:00", 40, "atEnd", 0, 7 * kDay + 10, 7 * kDay, 40, 7 * kDay + 36},
        {"a year", 40, "atEnd", 0, 365 * kDay + 10, 365 * kDay, 40, 365 * kDay + 36},
        {"a century", 40, "atEnd", 0, 36500 * kDay + 10, 36500 * kDay, 40, 36500 * kDay + 36},
        {"a week at 4 a day: every six hours", 4, "atEnd", 0, 7 * kDay + 10, 7 * kDay, 4, 7 * kDay + 360},
        {"an entry two hours out: every two hours, 12 in a day", 40, "atEnd", 120, 7 * kDay + 10, 7 * kDay, 12, 7 * kDay + 120},
        {".after its entry, five hours out", 40, "after", 300, 7 * kDay + 10, 7 * kDay - 180, 5, 7 * kDay + 120},
        {"under three hours: the reload of 2:24", 40, "atEnd", 0, 170, 144, 4, 180},
        {"under one spacing: nothing due", 40, "atEnd", 0, 30, std::nullopt, 0, 36},
        {".never: nothing to catch up, ever", 40, "never", 0, 36500 * kDay, std::nullopt, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing_support::TestPhone phone;
        device::DeviceContext context;
        context.deviceDirectory = phone.directory();
        context.reloadBudget = c.budget;
        constexpr double kStart = 1'700'000'000;
        dispatch::useVirtualClock(kStart);
        auto center = device::WidgetCenter::load(context);
        ASSERT_TRUE(center) << center.error().localizedDescription;
        CountingExtension extension{c.policy, TimeInterval(c.entryAfterMinutes * kMinute)};
        center->useExtensionForTesting(extension.calls());
        ASSERT_TRUE(center->settle());  // first shown, at the start
        ASSERT_EQ(extension.timelines, 1);
        center->moveClock(TimeInterval(c.elapsedMinutes * kMinute));
        const auto done = center->settle();
        ASSERT_TRUE(done) << done.error().localizedDescription;
        EXPECT_EQ(extension.timelines, c.reloadAtMinutes ? 2 : 1);
        ASSERT_EQ(done->size(), c.reloadAtMinutes ? 1u : 0u);
        if (c.reloadAtMinutes) {
            EXPECT_NEAR(done->front().reload.at.timeIntervalSince1970 - kStart, *c.reloadAtMinutes * kMinute, 1e-3);
            EXPECT_TRUE(done->front().reload.budgeted);
        }
        const auto& schedule = center->widgets().at("Counting_Widget").schedule;
        EXPECT_EQ(schedule.budgetUsed(center->now()), c.budgetUsed);
        const auto next = schedule.nextReload();
        ASSERT_EQ(next.has_value(), c.nextAtMinutes.has_value());
        if (next) EXPECT_NEAR(next->at.timeIntervalSince1970 - kStart, *c.nextAtMinutes * kMinute, 1e-3);
        // What the center saves after catching up, it reads back whole.
        const auto again = device::WidgetCenter::fromJSONForTesting(context, center->toJSON());
        ASSERT_TRUE(again);
        EXPECT_TRUE(again->notes().empty()) << again->notes().front();
    }
}

// A record well formed but holding dates no phone could have written: each would hold the widget
// back for as long as the date says. The widget is shown afresh (a free first reload), with one
// line saying why; the other widget and the phone's clock are kept as they were.
TEST(WidgetRecord, DatesOutOfReachShowTheWidgetAfresh) {
    testing_support::TestPhone phone;
    device::DeviceContext context;
    context.deviceDirectory = phone.directory();
    constexpr double kNow = 1'700'000'000, kCentury = 100 * 365 * 24 * kHour;
    dispatch::useVirtualClock(kNow);
    const nlohmann::json good = {{"budgeted", {kNow - 600}},
                                 {"last", {{"at", kNow - 600}, {"reason", "policy"}, {"budgeted", true}}},
                                 {"policy", "atEnd"},
                                 {"lastEntry", kNow - 600},
                                 {"pending", nullptr}};
    struct Case {
        const char* what;
        nlohmann::json change;  // merged into the widget's record
        bool kept;
    };
    const std::vector<Case> cases = {
        {"a budgeted reload a century from now", {{"budgeted", {kNow + kCentury}}}, false},
        {"a last reload tomorrow", {{"last", {{"at", kNow + 24 * kHour}, {"reason", "policy"}, {"budgeted", true}}}}, false},
        {"a request from the background tomorrow", {{"pending", kNow + 24 * kHour}}, false},
        {"settings changed tomorrow", {{"staleSince", kNow + 24 * kHour}}, false},
        {".after a date a century ahead", {{"policy", "after"}, {"policyDate", kNow + kCentury}}, false},
        {"a last entry a century ahead", {{"lastEntry", kNow + kCentury}}, false},
        {"a last entry two years ahead", {{"lastEntry", kNow + 2 * 365 * 24 * kHour}}, false},
        {".after a date 300 days ahead: within the year the schedule keeps", {{"policy", "after"}, {"policyDate", kNow + 300 * 24 * kHour}}, true},
        {"a reload three minutes ahead: a clock set back a little", {{"budgeted", {kNow + 300}}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        nlohmann::json hostile = good;
        hostile.merge_patch(c.change);
        const nlohmann::json json = {{"clockOffset", 120}, {"generation", 7}, {"widgets", {{"Counting_Widget", hostile}, {"Other_Widget", good}}}};
        auto center = device::WidgetCenter::fromJSONForTesting(context, json);
        ASSERT_TRUE(center) << center.error().localizedDescription;
        EXPECT_DOUBLE_EQ(center->clockOffset().count(), 120);
        EXPECT_EQ(center->generation(), 7u);
        EXPECT_TRUE(center->widgets().contains("Other_Widget"));
        EXPECT_EQ(center->widgets().contains("Counting_Widget"), c.kept);
        if (c.kept) {
            EXPECT_TRUE(center->notes().empty());
            continue;
        }
        ASSERT_EQ(center->notes().size(), 1u);
        EXPECT_NE(center->notes()[0].find("Counting_Widget"), std::string::npos) << center->notes()[0];
        EXPECT_EQ(center->notes()[0].find('\n'), std::string::npos);
        // Shown afresh: a free first reload now, and the system's next reload within the day.
        CountingExtension extension{"atEnd"};
        extension.kinds = {"Counting_Widget", "Other_Widget"};
        center->useExtensionForTesting(extension.calls());
        const auto done = center->settle();
        ASSERT_TRUE(done) << done.error().localizedDescription;
        ASSERT_EQ(done->size(), 1u);
        EXPECT_EQ(done->front().kind, "Counting_Widget");
        EXPECT_EQ(done->front().reload.reason, ReloadReason::firstShown);
        const auto next = center->widgets().at("Counting_Widget").schedule.nextReload();
        ASSERT_TRUE(next);
        EXPECT_LE(next->at.timeIntervalSince1970, center->now().timeIntervalSince1970 + 24 * kHour);
    }
}

// A record whose budgeted reloads lie after its last reload (no phone's, yet each date before now),
// caught up on: the reloads moved on are the schedule's own, so what the center saves holds no
// reload after now and is read back whole, not set aside by the next command.
TEST(WidgetCenter, CatchingUpOnAHostileBudgetSavesARecordItReadsBack) {
    testing_support::TestPhone phone;
    device::DeviceContext context;
    context.deviceDirectory = phone.directory();
    constexpr double kNow = 1'700'000'000, kDay = 24 * kHour;
    dispatch::useVirtualClock(kNow);
    nlohmann::json budgeted = nlohmann::json::array();
    for (int i = 0; i < 300; ++i) budgeted.push_back(kNow - 30 * kDay + i * (28 * kDay / 300));  // ten a day, until two days ago
    const nlohmann::json record = {{"budgeted", budgeted},
                                   {"last", {{"at", kNow - 30 * kDay}, {"reason", "policy"}, {"budgeted", true}}},
                                   {"policy", "atEnd"},
                                   {"lastEntry", kNow - 30 * kDay},
                                   {"pending", nullptr}};
    auto center = device::WidgetCenter::fromJSONForTesting(context, {{"widgets", {{"Counting_Widget", record}}}});
    ASSERT_TRUE(center) << center.error().localizedDescription;
    ASSERT_TRUE(center->notes().empty()) << center->notes().front();
    CountingExtension extension{"atEnd"};
    center->useExtensionForTesting(extension.calls());
    const auto done = center->settle();
    ASSERT_TRUE(done) << done.error().localizedDescription;
    EXPECT_EQ(extension.timelines, 1);
    for (const auto& at : center->widgets().at("Counting_Widget").schedule.budgetedReloads())
        EXPECT_LE(at.timeIntervalSince1970, kNow) << "a budgeted reload " << (at.timeIntervalSince1970 - kNow) / kHour << " hours from now";
    const auto again = device::WidgetCenter::fromJSONForTesting(context, center->toJSON());
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->notes().empty()) << again->notes().front();
}

namespace {

using Run = testing_support::ToolRun;
using testing_support::runQuorvel;

}  // namespace

// The host app's requests through the real widget extension, and the record they leave in the
// phone's folder for the next command (and the live page).
TEST(WidgetReloadCommand, ForegroundReloadsAtOnceAndTheBackgroundWaitsForTheBudget) {
    const std::string phone = testing_support::makeTempDirectory("reload");
    const auto reload = [&](std::vector<std::string> more) {
        std::vector<std::string> args = {"--device", phone, "--json", "widget", "reload"};
        args.insert(args.end(), more.begin(), more.end());
        return runQuorvel(args);
    };
    // The first request shows each widget (free); the request, from the background, waits the five
    // minutes after that reload and is kept in the record for the next command.
    auto first = reload({"--kind", "Quorvel_Widget"});
    ASSERT_EQ(first.status, 0) << first.err;
    auto json = first.json();
    ASSERT_EQ(json["reloaded"].size(), 3u) << json.dump();
    for (const auto& r : json["reloaded"]) EXPECT_EQ(r["reason"], "first shown");
    ASSERT_EQ(json["widgets"].size(), 1u);
    const auto& widget = json["widgets"][0];
    EXPECT_EQ(widget["nextReload"]["reason"], "host app (background)");
    EXPECT_EQ(widget["nextReload"]["cost"], "budget");
    EXPECT_NEAR(widget["nextReload"]["at"].get<double>() - widget["lastReload"]["at"].get<double>(), 5 * kMinute, 1e-6);
    EXPECT_EQ(widget["budgetUsed"], 0);
    const auto record = nlohmann::json::parse(std::ifstream(fs::path(phone) / "WidgetCenter.json"), nullptr, false);
    EXPECT_TRUE(record["widgets"]["Quorvel_Widget"]["pending"].is_number()) << record.dump();
    // Asked again at once: still the one request, nothing reloads.
    auto second = reload({"--kind", "Quorvel_Widget"}).json();
    EXPECT_TRUE(second["reloaded"].empty()) << second.dump();
    // From the foreground: every widget, now, free.
    auto third = reload({"--foreground"}).json();
    ASSERT_EQ(third["reloaded"].size(), 3u) << third.dump();
    for (const auto& r : third["reloaded"]) EXPECT_EQ(r["cost"], "free");
    // A kind the phone does not show, and a damaged record: one line, status 1.
    auto unknown = reload({"--kind", "NoSuchWidget"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(unknown.err.find("no widget of kind NoSuchWidget"), std::string::npos) << unknown.err;
    // A kind the bundle no longer lists (an extension rebuilt without it) is dropped, not asked.
    auto saved = nlohmann::json::parse(std::ifstream(fs::path(phone) / "WidgetCenter.json"), nullptr, false);
    saved["widgets"]["Gone_Widget"] = saved["widgets"]["Quorvel_Widget"];
    std::ofstream(fs::path(phone) / "WidgetCenter.json", std::ios::trunc) << saved.dump();
    auto gone = reload({"--foreground"});
    ASSERT_EQ(gone.status, 0) << gone.err;
    EXPECT_EQ(gone.json()["reloaded"].size(), 3u) << gone.out;
    EXPECT_FALSE(nlohmann::json::parse(std::ifstream(fs::path(phone) / "WidgetCenter.json"), nullptr, false)["widgets"].contains("Gone_Widget"));
    std::ofstream(fs::path(phone) / "WidgetCenter.json") << "{\"widgets\": 3}";
    auto damaged = reload({});
    EXPECT_EQ(damaged.status, 1);
    EXPECT_NE(damaged.err.find("damaged"), std::string::npos) << damaged.err;
    std::error_code ec;
    fs::remove_all(phone, ec);
}

// The record the tool writes stays one it reads, whatever the settings hold; one it did not write,
// nested without bound, is refused before anything copies it.
TEST(WidgetReloadCommand, TheRecordStaysSmallAndADeepOneIsRefused) {
    const std::string phone = testing_support::makeTempDirectory("record");
    const auto record = fs::path(phone) / "WidgetCenter.json";
    // A large setting, 400 KB: every widget reads it, and the record is written and read again.
    const std::string large = nlohmann::json(std::string(400 * 1024, 'x')).dump();
    ASSERT_EQ(runQuorvel({"--device", phone, "settings", "set", "kWidget_note", large}).status, 0);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto run = runQuorvel({"--device", phone, "--json", "widget", "reload", "--foreground"});
        ASSERT_EQ(run.status, 0) << run.err;
    }
    std::error_code ec;
    EXPECT_LT(fs::file_size(record, ec), 64u * 1024) << "a record of a few widgets is small";
    // Written compactly: one line.
    std::ifstream in(record);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
    // Settings nested 40,000 and 400,000 deep in a record (under 1 MiB): damaged, one line.
    for (const size_t depth : {size_t(40'000), size_t(400'000)}) {
        SCOPED_TRACE(depth);
        std::ofstream(record, std::ios::trunc) << "{\"widgets\": {\"Quorvel_Widget\": {\"settings\": " << std::string(depth, '[')
                                               << std::string(depth, ']') << "}}}";
        const auto run = runQuorvel({"--device", phone, "widget", "reload"});
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("damaged"), std::string::npos) << run.err.substr(0, 300);
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1);
        EXPECT_LT(fs::file_size(record, ec), 1u << 20) << "the damaged record is left as it was";
    }
    fs::remove_all(phone, ec);
}

// The schedule says what the widget draws, not only the value stored: the widget's view draws
// bg_image2 for "2" and bg_image1 for any other value or none, so "3" shows the same as nothing.
TEST(WidgetScheduleCommand, SaysThePictureTheWidgetDrawsBesideTheStoredValue) {
    const std::string phone = testing_support::makeTempDirectory("schedule-pictures");
    const auto run = runQuorvel({"--device", phone, "--json", "widget", "schedule", "--hours", "3", "--event",
                                 "0:10=settings:3,0:40=reload-background,1:10=settings:2,1:40=reload-background"});
    ASSERT_EQ(run.status, 0) << run.err;
    const struct {
        std::string stored, picture;
    } rules[] = {{"", "bg_image1"}, {"3", "bg_image1"}, {"2", "bg_image2"}};
    std::set<std::string> seen;
    const auto json = run.json();
    for (const auto& step : json["steps"]) {
        const std::string stored = step.value("shows", "?");
        const auto rule = std::find_if(std::begin(rules), std::end(rules), [&](const auto& r) { return r.stored == stored; });
        ASSERT_NE(rule, std::end(rules)) << step.dump();
        EXPECT_EQ(step["picture"], rule->picture) << step.dump();
        seen.insert(stored);
    }
    EXPECT_EQ(seen, (std::set<std::string>{"", "3", "2"}));
    const auto text = runQuorvel({"--device", phone, "widget", "schedule", "--hours", "1", "--event", "0:10=settings:3,0:40=reload-background"});
    EXPECT_NE(text.out.find("now shows bg_image1 (stored background \"3\")"), std::string::npos) << text.out;
    EXPECT_EQ(text.out.find("shows background \"3\""), std::string::npos) << text.out;
    std::error_code ec;
    fs::remove_all(phone, ec);
}

TEST(WidgetScheduleCommand, PlaysADayThroughTheExtensionsPolicy) {
    const std::string phone = testing_support::makeTempDirectory("schedule");
    auto run = runQuorvel({"--device", phone, "--json", "widget", "schedule", "--hours", "2", "--event", "0:40=settings:2,1:00=language"});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto json = run.json();
    EXPECT_EQ(json["policy"], "atEnd");  // the extension's own answer
    // 0:00 first shown, 0:36 policy, 0:40 settings, 1:00 language (free), 1:36 policy.
    EXPECT_EQ(json["reloads"], 4);
    EXPECT_EQ(json["budgetedReloads"], 2);
    EXPECT_DOUBLE_EQ(json["longestStale"].get<double>(), 20 * kMinute);
    EXPECT_EQ(runQuorvel({"--device", phone, "widget", "schedule", "--event", "25:00=settings"}).status, 2);
    EXPECT_EQ(runQuorvel({"--device", phone, "widget", "schedule", "--event", "soon"}).status, 2);
    // A day of hours that are no number never ends: refused, as are hours out of range.
    for (const char* hours : {"nan", "-nan", "NAN", "inf", "-inf", "1e999", "-1", "745"}) {
        SCOPED_TRACE(hours);
        const auto refused = runQuorvel({"--device", phone, "widget", "schedule", "--hours", hours});
        EXPECT_EQ(refused.status, 2);
        EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;
    }
    std::error_code ec;
    fs::remove_all(phone, ec);
}
