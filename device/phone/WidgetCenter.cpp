#include "phone/WidgetCenter.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include "Foundation/System.h"
#include "Foundation/UserDefaults.h"
#include "dispatch/DispatchQueue.h"
#include "phone/Extensions.h"
#include "kit/JSONFields.h"
#include "kit/PlistJSON.h"

namespace device {

namespace fs = std::filesystem;
using Foundation::Error;
using Foundation::Result;
using WidgetKit::TimelineReloadPolicy;

namespace {

// The record is a few hundred bytes per widget; a file far larger is not one the tool wrote.
constexpr std::uintmax_t kMaxRecordBytes = 1 << 20;
// The record nests five deep (widgets, a kind, its last reload); anything deeper is not the tool's,
// and copying a value nested without bound would run out of stack.
constexpr size_t kMaxRecordDepth = 8;
// A digest is 16 hex digits.
constexpr size_t kMaxDigestLength = 64;

// FNV-1a over the settings' text: stable across builds and compilers, unlike std::hash.
std::string digestOf(const nlohmann::json& settings) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const unsigned char c : settings.dump()) {
        hash ^= c;
        hash *= 0x100000001b3ULL;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

Error damaged(const std::string& path, const Error& why) {
    return Error::withDescription("the phone's widget record " + path + " is damaged (" + why.localizedDescription +
                                  "); remove it to start the widgets afresh");
}

// Dates the phone can have written: from 1970 to the year 5000 (beyond it a date is no clock's,
// and printing it as a time of day would overflow).
constexpr double kLatestDate = 95'000'000'000.0;

Result<Date> checkedDate(double seconds, const std::string& key) {
    if (!(seconds >= 0 && seconds <= kLatestDate)) return fields::wrong(key, "not a date between 1970 and the year 5000");
    return Date{seconds};
}

Result<Date> dateField(const nlohmann::json& object, const std::string& key) {
    return checkedDate(TRY(fields::required<double>(object, key)), key);
}

Result<std::optional<Date>> optionalDate(const nlohmann::json& object, const std::string& key) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return std::optional<Date>();
    return std::optional<Date>(TRY(checkedDate(TRY(fields::as<double>(*found, key)), key)));
}

nlohmann::json dateJSON(const std::optional<Date>& date) { return date ? nlohmann::json(date->timeIntervalSince1970) : nlohmann::json(); }

TimelineReloadPolicy policyNamed(const std::string& name, Date date) {
    if (name == "never") return TimelineReloadPolicy::never();
    if (name == "after") return TimelineReloadPolicy::after(date);
    return TimelineReloadPolicy::atEnd();
}

Result<WidgetRecord> recordFromJSON(const nlohmann::json& json, const std::string& kind, int budget) {
    TRY(fields::requireObject(json, "\"widgets." + kind + "\""));
    WidgetRecord record{ReloadSchedule(budget), std::string(), std::nullopt};
    std::deque<Date> budgeted;
    for (const Date at : TRY(fields::requiredList<Date>(json, "budgeted", [](const nlohmann::json& v, const std::string& key) -> Result<Date> {
             return checkedDate(TRY(fields::as<double>(v, key)), key);
         })))
        budgeted.push_back(at);
    std::optional<Reload> last;
    if (const auto found = json.find("last"); found != json.end() && !found->is_null()) {
        TRY(fields::requireObject(*found, "\"last\""));
        const auto reasonText = TRY(fields::required<std::string>(*found, "reason"));
        const auto reason = reasonFromName(reasonText);
        if (!reason) return fields::wrong("last.reason", "not a reason for a reload: " + reasonText);
        last = Reload{TRY(dateField(*found, "at")), *reason, TRY(fields::required<bool>(*found, "budgeted"))};
    }
    const auto policyText = TRY(fields::required<std::string>(json, "policy"));
    if (policyText != "atEnd" && policyText != "after" && policyText != "never") return fields::wrong("policy", "expected atEnd, after or never");
    const Date lastEntry = TRY(dateField(json, "lastEntry"));
    const auto policyDate = TRY(optionalDate(json, "policyDate"));
    record.schedule.restore(std::move(budgeted), last, policyNamed(policyText, policyDate.value_or(lastEntry)), lastEntry,
                            TRY(optionalDate(json, "pending")));
    record.settingsDigest = TRY(fields::optional<std::string>(json, "settingsDigest", std::string()));
    if (record.settingsDigest.size() > kMaxDigestLength) return fields::wrong("settingsDigest", "longer than a digest");
    record.staleSince = TRY(optionalDate(json, "staleSince"));
    return record;
}

// What makes a well-formed record one no phone could have written, as of `now`: a reload, a request or
// a change of settings after now (beyond a few minutes of the clock being set back), or an entry or
// a policy date further after the last reload than the schedule keeps. Any of them could hold the
// widget back for as long as the date says.
std::optional<std::string> outOfReach(const WidgetRecord& record, Date now) {
    constexpr TimeInterval kClockSlack = std::chrono::minutes(5);
    const Date latest = later(now, kClockSlack);
    const auto& schedule = record.schedule;
    for (const auto& at : schedule.budgetedReloads())
        if (at > latest) return std::string("a budgeted reload after now");
    if (const auto last = schedule.lastReload(); last && last->at > latest) return std::string("a last reload after now");
    if (const auto pending = schedule.pendingRequest(); pending && *pending > latest) return std::string("a request after now");
    if (record.staleSince && *record.staleSince > latest) return std::string("a change of settings after now");
    const Date from = schedule.lastReload() ? schedule.lastReload()->at : now;
    const Date reach = later(from, ReloadSchedule::kLongestAhead + kClockSlack);
    if (schedule.lastEntry() > reach) return std::string("a last entry more than a year after its reload");
    if (schedule.policy().date && *schedule.policy().date > reach) return std::string("a policy date more than a year after its reload");
    return std::nullopt;
}

nlohmann::json recordToJSON(const WidgetRecord& record) {
    const auto& schedule = record.schedule;
    nlohmann::json budgeted = nlohmann::json::array();
    for (const auto& at : schedule.budgetedReloads()) budgeted.push_back(at.timeIntervalSince1970);
    nlohmann::json last;
    if (const auto reload = schedule.lastReload())
        last = {{"at", reload->at.timeIntervalSince1970}, {"reason", reasonName(reload->reason)}, {"budgeted", reload->budgeted}};
    const auto& policy = schedule.policy();
    return {{"budgeted", budgeted},
            {"last", last},
            {"policy", policy.name()},
            {"policyDate", dateJSON(policy.date)},
            {"lastEntry", schedule.lastEntry().timeIntervalSince1970},
            {"pending", dateJSON(schedule.pendingRequest())},
            {"settingsDigest", record.settingsDigest},
            {"staleSince", dateJSON(record.staleSince)}};
}

}  // namespace

WidgetCenter::WidgetCenter(const DeviceContext& phone) : m_phone(phone), m_extension{extensions::list, extensions::timeline} {}

Result<WidgetCenter> WidgetCenter::fromJSONForTesting(const DeviceContext& phone, const nlohmann::json& json) {
    WidgetCenter center(phone);
    TRY(fields::requireObject(json, "the widget record"));
    const double offset = TRY(fields::optional<double>(json, "clockOffset", 0));
    if (!(offset >= 0 && offset <= kLatestDate / 2)) return fields::wrong("clockOffset", "not a number of seconds the clock can have moved");
    center.m_offset = TimeInterval(offset);
    const double generation = TRY(fields::optional<double>(json, "generation", 0));
    if (!(generation >= 0 && generation <= 9e15)) return fields::wrong("generation", "not a count of reloads");
    center.m_generation = std::uint64_t(generation);
    if (const auto widgets = json.find("widgets"); widgets != json.end()) {
        TRY(fields::requireObject(*widgets, "\"widgets\""));
        const Date now = center.now();
        for (const auto& [kind, value] : widgets->items()) {
            auto record = TRY(recordFromJSON(value, kind, phone.reloadBudget));
            if (const auto why = outOfReach(record, now)) {
                center.m_notes.push_back("the widget record of " + kind.substr(0, 80) + " held " + *why + "; the widget is shown afresh");
                continue;
            }
            center.m_widgets.emplace(kind, std::move(record));
        }
    }
    return center;
}

nlohmann::json WidgetCenter::toJSON() const {
    nlohmann::json widgets = nlohmann::json::object();
    for (const auto& [kind, record] : m_widgets) widgets[kind] = recordToJSON(record);
    return {{"clockOffset", m_offset.count()}, {"generation", m_generation}, {"widgets", widgets}};
}

Result<WidgetCenter> WidgetCenter::load(const DeviceContext& phone) {
    const auto path = (fs::path(phone.deviceDirectory) / kFileName).string();
    // The folder itself is locked: the record is replaced whole, so a lock on the file would be on
    // the file the next writer has already renamed away. A phone with no folder has no record to
    // protect (and nothing could be saved there).
    Foundation::System::UniqueFd lock;
    if (auto folder = Foundation::System::open(phone.deviceDirectory, O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        lock = std::move(*folder);
        // Another command holds it while it runs the widgets' extensions, each for at most the
        // timeout; one holding it far longer is stuck, and is not waited for without end.
        const auto wait = phone.timeout * kLockWaitRuns;
        if (auto locked = Foundation::System::lockExclusivelyWithin(lock.get(), phone.deviceDirectory, wait); !locked) {
            if (locked.error().posixCode != EWOULDBLOCK) return locked.error();
            return Error::withDescription("the phone's widget record is in use: another process has held the lock on " + phone.deviceDirectory +
                                          " for " + std::to_string(wait.count() / 1000) + " s; try again once it is done");
        }
    }
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        WidgetCenter center(phone);
        center.m_lock = std::move(lock);
        return center;
    }
    // Size and depth are checked before anything parses or copies it.
    auto json = fields::readFile(path, kMaxRecordBytes, kMaxRecordDepth);
    if (!json) return damaged(path, json.error());
    auto center = fromJSONForTesting(phone, *json);
    if (!center) return damaged(path, center.error());
    center->m_lock = std::move(lock);
    return center;
}

Result<void> WidgetCenter::save() const {
    // Compact, and never larger than load accepts: a record the tool wrote must stay one it reads.
    const auto path = (fs::path(m_phone.deviceDirectory) / kFileName).string();
    auto text = toJSON().dump() + "\n";
    if (text.size() > kMaxRecordBytes) return Error::withDescription("the phone's widget record " + path + " would be larger than 1 MiB; not written");
    return Foundation::System::writeFileAtomically(path, text);
}

Date WidgetCenter::now() const { return later(Date::now(), m_offset); }

void WidgetCenter::moveClock(TimeInterval by) { m_offset += std::max(by, TimeInterval(0)); }

Result<std::vector<std::string>> WidgetCenter::widgetKinds() const {
    std::vector<std::string> kinds;
    // Below the extension's minimum system version the phone shows none of its widgets.
    if (m_phone.systemTooOldFor(kWidgetExtension)) return kinds;
    for (const auto& item : TRY(m_extension.list(m_phone)).items)
        if (item.type == ExtensionKit::Protocol::ItemType::widget) kinds.push_back(item.kind);
    return kinds;
}

Result<nlohmann::json> WidgetCenter::currentSettings() const { return appGroupSettingsJSON(); }

Result<void> WidgetCenter::perform(const std::string& kind, const Reload& reload) {
    ExtensionKit::Protocol::TimelineRequest request;
    request.kind = kind;
    const Date asked = Date::now();
    const auto answer = TRY(m_extension.timeline(m_phone, request));
    // Entry dates are the extension's clock; the phone's clock runs ahead by the offset.
    double lastEntry = asked.timeIntervalSince1970;
    for (const auto& entry : answer.entries)
        if (entry.is_object() && entry.contains("date") && entry["date"].is_number()) lastEntry = std::max(lastEntry, entry["date"].get<double>());
    // An entry dated beyond any clock would leave the widget a reload it never gets to: the schedule
    // keeps a year at most, and reads back no more.
    lastEntry = std::min(lastEntry, later(asked, ReloadSchedule::kLongestAhead).timeIntervalSince1970);
    const Date lastOnPhone = later(reload.at, between(asked, Date{lastEntry}));
    auto& record = m_widgets.try_emplace(kind, WidgetRecord{ReloadSchedule(m_phone.reloadBudget)}).first->second;
    record.schedule.reloaded(reload, policyNamed(answer.policy.value_or("atEnd"), lastOnPhone), lastOnPhone);
    record.settingsDigest = digestOf(TRY(currentSettings()));
    record.staleSince.reset();
    ++m_generation;
    return {};
}

Result<std::vector<ReloadDone>> WidgetCenter::settle() {
    std::vector<ReloadDone> done;
    const Date now = this->now();
    const auto kinds = TRY(widgetKinds());
    // A kind the bundle no longer lists is no longer on the phone's screens: its extension could
    // not answer a reload of it.
    std::erase_if(m_widgets, [&](const auto& widget) { return std::find(kinds.begin(), kinds.end(), widget.first) == kinds.end(); });
    for (const auto& kind : kinds) {
        if (m_widgets.contains(kind)) continue;
        const Reload first = ReloadSchedule().firstShown(now);
        TRY(perform(kind, first));
        done.push_back({kind, first});
    }
    // The phone shows only what each widget's last reload drew: however long the clock moved on,
    // each widget's extension runs once, for the last reload that fell due, oldest first across
    // widgets; the reloads before it count against the budget.
    std::vector<std::pair<std::string, CaughtUp>> due;
    for (const auto& [kind, record] : m_widgets)
        if (auto caught = record.schedule.catchUp(now)) due.emplace_back(kind, std::move(*caught));
    std::stable_sort(due.begin(), due.end(), [](const auto& a, const auto& b) { return a.second.last.at < b.second.last.at; });
    for (auto& [kind, caught] : due) {
        m_widgets.at(kind).schedule = std::move(caught.before);
        TRY(perform(kind, caught.last));
        done.push_back({kind, caught.last});
    }
    return done;
}

Result<std::vector<ReloadDone>> WidgetCenter::hostAppAsked(const std::string& kind, AppState state) {
    auto done = TRY(settle());
    if (!kind.empty() && !m_widgets.contains(kind)) return Error::withDescription("this phone shows no widget of kind " + kind);
    const Date now = this->now();
    for (auto& [name, record] : m_widgets) {
        if (!kind.empty() && name != kind) continue;
        if (const auto reload = record.schedule.hostAppAsked(now, state)) {
            TRY(perform(name, *reload));
            done.push_back({name, *reload});
        }
    }
    // A request the budget allows at once happens now.
    for (auto& more : TRY(settle())) done.push_back(std::move(more));
    return done;
}

Result<std::vector<ReloadDone>> WidgetCenter::systemChanged() {
    auto done = TRY(settle());
    const Date now = this->now();
    std::vector<std::string> kinds;
    for (const auto& [kind, record] : m_widgets) kinds.push_back(kind);
    for (const auto& kind : kinds) {
        const Reload reload = m_widgets.at(kind).schedule.systemChanged(now);
        TRY(perform(kind, reload));
        done.push_back({kind, reload});
    }
    return done;
}

Result<void> WidgetCenter::noteSettings() {
    const auto settings = digestOf(TRY(currentSettings()));
    const Date now = this->now();
    for (auto& [kind, record] : m_widgets) {
        if (record.settingsDigest == settings) record.staleSince.reset();
        else if (!record.staleSince) record.staleSince = now;
    }
    return {};
}

// The day, played -----------------------------------------------------------------------------

std::string dayEventName(DayEvent::Type type) {
    switch (type) {
    case DayEvent::Type::settings: return "settings";
    case DayEvent::Type::reloadForeground: return "reload-foreground";
    case DayEvent::Type::reloadBackground: return "reload-background";
    case DayEvent::Type::language: return "language";
    case DayEvent::Type::textSize: return "text-size";
    case DayEvent::Type::appearance: return "appearance";
    }
    return "settings";
}

Result<DayEvent> parseDayEvent(const std::string& text) {
    const auto bad = [&](const std::string& why) {
        return Error::withDescription("event \"" + text.substr(0, 80) + "\": " + why +
                                      " (expected H:MM=WHAT, WHAT one of settings[:VALUE], reload-foreground, reload-background, "
                                      "language, text-size, appearance)");
    };
    const auto equals = text.find('=');
    if (equals == std::string::npos) return bad("no time");
    const std::string time = text.substr(0, equals);
    std::string what = text.substr(equals + 1);
    unsigned hours = 0, minutes = 0;
    char tail = 0;
    if (std::sscanf(time.c_str(), "%u:%u%c", &hours, &minutes, &tail) != 2 || minutes >= 60 || hours > 24 * 366 || time.size() > 8)
        return bad("the time is not H:MM");
    DayEvent event;
    event.at = std::chrono::hours(hours) + std::chrono::minutes(minutes);
    if (what.starts_with("settings:")) {
        event.value = what.substr(9);
        if (event.value.size() > 200) return bad("the value is longer than 200 characters");
        what = "settings";
    }
    for (auto type : {DayEvent::Type::settings, DayEvent::Type::reloadForeground, DayEvent::Type::reloadBackground, DayEvent::Type::language,
                      DayEvent::Type::textSize, DayEvent::Type::appearance})
        if (what == dayEventName(type)) {
            event.type = type;
            return event;
        }
    return bad("no such event \"" + what.substr(0, 40) + "\"");
}

namespace {

// The state of one played day; the virtual clock's items reach it weakly.
struct Day {
    ReloadSchedule schedule;
    TimelineReloadPolicy policy;
    TimeInterval lastEntryAfter{0};
    double start = 0;
    std::string settings;    // what the extension would read now
    std::uint64_t written = 0;  // settings writes so far
    std::uint64_t shown = 0;    // the writes the widget's drawing has seen
    std::optional<TimeInterval> staleSince;
    std::uint64_t armed = 0;  // the reload timer that counts; older ones do nothing
    DayPlayed played;
    std::string shows;

    TimeInterval elapsed() const { return TimeInterval(dispatch::now() - start); }
    Date date() const { return Date{dispatch::now()}; }
};

void arm(const std::shared_ptr<Day>& day, double end);

void reload(const std::shared_ptr<Day>& day, const Reload& reload, double end) {
    auto& d = *day;
    d.schedule.reloaded(reload, d.policy.kind == TimelineReloadPolicy::Kind::after
                                    ? TimelineReloadPolicy::after(later(reload.at, d.lastEntryAfter))
                                    : d.policy,
                        later(reload.at, d.lastEntryAfter));
    d.shows = d.settings;
    d.shown = d.written;
    if (d.staleSince) d.played.longestStale = std::max(d.played.longestStale, d.elapsed() - *d.staleSince);
    d.staleSince.reset();
    ++d.played.reloads;
    if (reload.budgeted) ++d.played.budgetedReloads;
    d.played.steps.push_back({d.elapsed(), DayStep::Type::reload, reload, "", d.shows, false});
    arm(day, end);
}

void arm(const std::shared_ptr<Day>& day, double end) {
    const auto next = day->schedule.nextReload();
    const auto ticket = ++day->armed;
    if (!next || next->at.timeIntervalSince1970 >= end) return;
    std::weak_ptr<Day> weak = day;
    dispatch::DispatchQueue::main()->asyncAfter(next->at.timeIntervalSince1970, [weak, ticket, end] {
        auto day = weak.lock();
        if (!day || ticket != day->armed) return;
        if (const auto due = day->schedule.nextReload()) reload(day, *due, end);
    });
}

void happen(const std::shared_ptr<Day>& day, const DayEvent& event, double end) {
    auto& d = *day;
    std::string what;
    std::optional<Reload> now;
    switch (event.type) {
    case DayEvent::Type::settings:
        ++d.written;
        if (!event.value.empty()) d.settings = event.value;
        what = "the host app saved new settings" + (event.value.empty() ? std::string() : " (background \"" + event.value + "\")");
        if (!d.staleSince) d.staleSince = d.elapsed();
        break;
    case DayEvent::Type::reloadForeground:
        what = "the host app asked for a reload in the foreground";
        now = d.schedule.hostAppAsked(d.date(), AppState::foreground);
        break;
    case DayEvent::Type::reloadBackground:
        what = "the host app asked for a reload from the background";
        now = d.schedule.hostAppAsked(d.date(), AppState::background);
        break;
    case DayEvent::Type::language:
    case DayEvent::Type::textSize:
    case DayEvent::Type::appearance:
        what = "the user changed the " + std::string(event.type == DayEvent::Type::language ? "language" : event.type == DayEvent::Type::textSize ? "text size" : "appearance");
        now = d.schedule.systemChanged(d.date());
        break;
    }
    d.played.steps.push_back({d.elapsed(), DayStep::Type::hostApp, std::nullopt, what, d.shows, d.shown != d.written});
    if (now) reload(day, *now, end);
    else arm(day, end);
}

}  // namespace

DayPlayed playDay(double hours, int budgetPerDay, const TimelineReloadPolicy& policy, TimeInterval lastEntryAfter, const std::string& settingsAtStart,
                  std::vector<DayEvent> events) {
    const bool wasVirtual = dispatch::usingVirtualClock();
    const double wallBefore = dispatch::now();
    // A day that starts at midnight of the first day of 1970, so times read as the day's hours.
    constexpr double kStart = 0;
    const double end = kStart + hours * 3600;
    dispatch::useVirtualClock(kStart);
    auto day = std::make_shared<Day>(Day{ReloadSchedule(budgetPerDay), policy, lastEntryAfter, kStart, settingsAtStart});
    std::stable_sort(events.begin(), events.end(), [](const DayEvent& a, const DayEvent& b) { return a.at < b.at; });
    const auto main = dispatch::DispatchQueue::main();
    std::weak_ptr<Day> weak = day;
    main->async([weak, end] {
        if (auto day = weak.lock()) reload(day, day->schedule.firstShown(day->date()), end);
    });
    for (const auto& event : events) {
        if (kStart + event.at.count() > end) continue;  // after the day: the command said so already
        main->asyncAfter(kStart + event.at.count(), [weak, event, end] {
            if (auto day = weak.lock()) happen(day, event, end);
        });
    }
    auto finished = std::make_shared<bool>(false);
    main->asyncAfter(end, [finished] { *finished = true; });
    // Every item lies within the day and the last one ends it: nothing is left queued after this.
    (void)dispatch::runMainUntil([&] { return *finished; });
    if (day->staleSince) {
        day->played.staleAtEnd = TimeInterval(end - kStart) - *day->staleSince;
        day->played.longestStale = std::max(day->played.longestStale, *day->played.staleAtEnd);
    }
    if (wasVirtual) dispatch::useVirtualClock(wallBefore);
    else dispatch::useWallClock();
    return std::move(day->played);
}

}  // namespace device
