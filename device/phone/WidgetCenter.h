#pragma once
// The phone's record of when its widgets were last reloaded and what each shows, kept in the phone's
// folder (`WidgetCenter.json`) so that every command and the live page see the same phone: the host
// app asking for a reload (`quorvel widget reload`), the page's clock moving time on, and the
// widgets drawn as the last reload left them. The rules of when are ReloadSchedule's.
//
// The phone's time is the wall clock moved on by what the page's clock added; a widget reloads when
// a call here finds it due (nothing runs between calls), and its extension runs then, reading the
// settings as they are.
#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "ExtensionKit/Protocol.h"
#include "Foundation/Result.h"
#include "Foundation/System.h"
#include "phone/DeviceContext.h"
#include "phone/ReloadSchedule.h"

namespace device {

// One widget as the phone keeps it between reloads.
struct WidgetRecord {
    ReloadSchedule schedule;
    // A digest of the settings the extension read at the last reload (what the widget shows until
    // the next one): enough to tell they changed, and small however large the settings are.
    std::string settingsDigest;
    // When the settings first differed from those shown, while they do.
    std::optional<Date> staleSince;
};

// A reload that happened, of one widget.
struct ReloadDone {
    std::string kind;
    Reload reload;
};

// How the center reaches the widget extension: the real one, unless a test gives another.
struct WidgetExtensionCalls {
    std::function<Foundation::Result<ExtensionKit::Protocol::ListAnswer>(const DeviceContext&)> list;
    std::function<Foundation::Result<ExtensionKit::Protocol::TimelineAnswer>(const DeviceContext&, const ExtensionKit::Protocol::TimelineRequest&)>
        timeline;
};

class WidgetCenter {
public:
    static constexpr const char* kFileName = "WidgetCenter.json";
    // How long a lock on the phone's record (and its settings suite) is waited for, in extension
    // timeouts: a command reloads each widget at most a few times, each run bounded by the timeout.
    static constexpr int kLockWaitRuns = 10;

    // The record of `phone` (none yet: no widget shown); a damaged file is an error naming the field.
    // The center holds the phone folder's lock from here until it goes, so that the command line and
    // the live page, changing the record at once, each read what the other saved and lose nothing.
    [[nodiscard]] static Foundation::Result<WidgetCenter> load(const DeviceContext& phone);
    [[nodiscard]] Foundation::Result<void> save() const;

    [[nodiscard]] Date now() const;
    [[nodiscard]] TimeInterval clockOffset() const { return m_offset; }
    // Moves the phone's clock on; `settle` then makes what fell due.
    void moveClock(TimeInterval by);

    // Shows every widget of the bundle that is not shown yet (a free first reload each), then makes
    // every reload that is due by now, oldest first. What happened.
    [[nodiscard]] Foundation::Result<std::vector<ReloadDone>> settle();
    // The host app asks for a reload of `kind` (every widget when empty) in the foreground or the
    // background; what happened at once (nothing from the background until the budget allows).
    [[nodiscard]] Foundation::Result<std::vector<ReloadDone>> hostAppAsked(const std::string& kind, AppState state);
    // The language, text size or appearance changed, or the extension was installed again: every
    // widget reloads, free.
    [[nodiscard]] Foundation::Result<std::vector<ReloadDone>> systemChanged();
    // Compares the settings now with those each widget shows, noting since when they differ.
    [[nodiscard]] Foundation::Result<void> noteSettings();

    const std::map<std::string, WidgetRecord>& widgets() const { return m_widgets; }
    // What load set aside: one line for each widget whose record held dates no phone could have
    // written (reloads after now, an entry or a policy date beyond the schedule's reach). Such a
    // widget is shown afresh, as when first shown; the rest of the record is kept.
    const std::vector<std::string>& notes() const { return m_notes; }
    // The moment after the last reload that changed anything, for a page to know it must draw again.
    std::uint64_t generation() const { return m_generation; }
    const DeviceContext& phone() const { return m_phone; }

    // A record on a phone that need not exist, for tests of the file format.
    static Foundation::Result<WidgetCenter> fromJSONForTesting(const DeviceContext& phone, const nlohmann::json& json);
    nlohmann::json toJSON() const;
    void useExtensionForTesting(WidgetExtensionCalls calls) { m_extension = std::move(calls); }

private:
    explicit WidgetCenter(const DeviceContext& phone);
    [[nodiscard]] Foundation::Result<void> perform(const std::string& kind, const Reload& reload);
    [[nodiscard]] Foundation::Result<nlohmann::json> currentSettings() const;
    [[nodiscard]] Foundation::Result<std::vector<std::string>> widgetKinds() const;

    DeviceContext m_phone;
    TimeInterval m_offset{0};
    std::map<std::string, WidgetRecord> m_widgets;
    std::uint64_t m_generation = 0;
    WidgetExtensionCalls m_extension;
    std::vector<std::string> m_notes;
    Foundation::System::UniqueFd m_lock;  // the phone folder, locked while this center may save
};

// A day played on the model alone, for `quorvel widget schedule`: the host app's events at their
// times, and what the system does around them.
struct DayEvent {
    enum class Type { settings, reloadForeground, reloadBackground, language, textSize, appearance };
    TimeInterval at{0};  // since the day began
    Type type = Type::settings;
    std::string value;  // settings: the background choice written, when given
};
[[nodiscard]] Foundation::Result<DayEvent> parseDayEvent(const std::string& text);  // "9:30=settings:2"
std::string dayEventName(DayEvent::Type type);

struct DayStep {
    TimeInterval at{0};
    enum class Type { reload, hostApp } type = Type::reload;
    std::optional<Reload> reload;  // for a reload
    std::string what;             // for an event: what the host app or the user did
    std::string shows;            // the background choice the widget shows from here on
    bool stale = false;           // the widget shows settings older than the newest
};
struct DayPlayed {
    std::vector<DayStep> steps;
    int reloads = 0;          // every reload, free ones too
    int budgetedReloads = 0;  // those the budget paid for
    TimeInterval longestStale{0};
    std::optional<TimeInterval> staleAtEnd;  // still showing old settings when the day ended, since
};
// Plays `hours` from a widget first shown at the day's start whose extension answers each reload
// with `policy` and its last entry `lastEntryAfter` the reload; `settingsAtStart` is what it reads.
// The schedule runs on the dispatch queue's virtual clock, which this turns on and leaves as it found it.
[[nodiscard]] DayPlayed playDay(double hours, int budgetPerDay, const WidgetKit::TimelineReloadPolicy& policy, TimeInterval lastEntryAfter,
                                const std::string& settingsAtStart, std::vector<DayEvent> events);

}  // namespace device
