#pragma once
// When the system asks a widget for its next timeline: the phone's rules, not the extension's.
//
// Rules (each a row of the tests):
//  1. A widget is asked for a timeline when it is first shown; that costs nothing.
//  2. `.atEnd`: the widget may be reloaded once its last entry's date has come; `.after(date)`: not
//     before that date; `.never`: only when asked.
//  3. A reload the system makes by itself (rule 2) or that the host app asks for from the
//     background comes out of the budget: at most `perDay` in any 24 hours. When it is spent, the
//     reload waits until the oldest reload of the window is 24 hours old.
//  4. The system spreads the budget over the day: a reload by policy comes no sooner than
//     24 h / `perDay` after the last reload (36 minutes at 40 a day); one the host app asked for
//     from the background no sooner than `kShortestGap` after it (minutes, never seconds).
//  5. Free, at once: a reload the host app asks for while in the foreground, and one after a change
//     of the system (language, text size, appearance). Any reload answers a pending request.
//  6. Time that passed with nobody looking is caught up once: the widget shows only what its last
//     reload drew, so only the last reload that fell due runs the extension; the ones before it
//     count against the budget as if they had run, each answered as the last answer was.
//
// The schedule holds no clock of its own: every call names the time, so a virtual clock drives it.
#include <chrono>
#include <deque>
#include <optional>
#include <string>

#include "Foundation/Date.h"
#include "WidgetKit/Timeline.h"

namespace device {

using Foundation::Date;
// A span of time in seconds; dates add it through `later`.
using TimeInterval = std::chrono::duration<double>;

inline Date later(Date date, TimeInterval interval) { return date.addingTimeInterval(interval.count()); }
inline TimeInterval between(Date from, Date to) { return TimeInterval(to.timeIntervalSince1970 - from.timeIntervalSince1970); }

enum class ReloadReason { firstShown, policy, hostAppForeground, hostAppBackground, systemChange };
std::string reasonName(ReloadReason reason);  // "policy", "host app (foreground)", ...
std::optional<ReloadReason> reasonFromName(const std::string& name);

enum class AppState { foreground, background };

struct Reload {
    Date at;
    ReloadReason reason = ReloadReason::policy;
    bool budgeted = false;  // counted against the day's budget
};

struct CaughtUp;

class ReloadSchedule {
public:
    static constexpr TimeInterval kWindow = std::chrono::hours(24);
    static constexpr TimeInterval kShortestGap = std::chrono::minutes(5);
    static constexpr int kDefaultBudget = 40;
    // How far after a reload the extension's dates may lie for the phone to keep them: a year. A
    // later last entry or `.after` date is taken as this far out (the system would ask again long
    // before), so no answer, and no record, holds a widget back for centuries.
    static constexpr TimeInterval kLongestAhead = std::chrono::hours(24 * 365);

    // `perDay` at least 1: the caller checks what a person typed.
    explicit ReloadSchedule(int perDay = kDefaultBudget);

    // The reload the system makes when the widget is first shown, at `now`.
    [[nodiscard]] Reload firstShown(Date now) const { return {now, ReloadReason::firstShown, false}; }
    // The host app asks for a reload. In the foreground: a free reload now. In the background: none
    // now; `nextReload` says when the budget lets it happen.
    [[nodiscard]] std::optional<Reload> hostAppAsked(Date now, AppState state);
    // The language, the text size or the appearance changed: a free reload now.
    [[nodiscard]] Reload systemChanged(Date now) const { return {now, ReloadReason::systemChange, false}; }

    // The reload `reload` happened and gave this policy, with the last entry dated `lastEntry`.
    void reloaded(const Reload& reload, const WidgetKit::TimelineReloadPolicy& policy, Date lastEntry);

    // The next reload the system makes by itself (policy or a background request); none when the
    // widget was never shown, or its policy is `.never` and nobody asked.
    [[nodiscard]] std::optional<Reload> nextReload() const;

    // The reloads that fell due by `now` (rule 6): the last of them, and the schedule as it stands
    // just before it; none when nothing is due. The work is bounded whatever time passed.
    [[nodiscard]] std::optional<CaughtUp> catchUp(Date now) const;

    // Budgeted reloads in the 24 hours up to `now`.
    [[nodiscard]] int budgetUsed(Date now) const;
    int perDay() const { return m_perDay; }
    std::optional<Reload> lastReload() const { return m_last; }
    std::optional<Date> pendingRequest() const { return m_pending; }
    const std::deque<Date>& budgetedReloads() const { return m_budgeted; }

    // The schedule as it was saved: the budgeted reloads of the window, the last reload with its
    // policy, a pending request.
    void restore(std::deque<Date> budgeted, std::optional<Reload> last, WidgetKit::TimelineReloadPolicy policy, Date lastEntry,
                 std::optional<Date> pending);
    const WidgetKit::TimelineReloadPolicy& policy() const { return m_policy; }
    Date lastEntry() const { return m_lastEntry; }

private:
    // `reload` happened and the extension answered as it did the last time: the same policy, its
    // dates as far after the reload as they were after the last one.
    void reloadedAsBefore(const Reload& reload);
    // Every date the schedule holds, `by` later; budgeted reloads after the last reload stay.
    void shift(TimeInterval by);
    // The earliest time from `wanted` on that a budgeted reload may happen, `gap` after the last reload.
    Date budgetAllows(Date wanted, TimeInterval gap) const;

    int m_perDay;
    std::deque<Date> m_budgeted;  // budgeted reloads, oldest first; older than the window they drop out
    std::optional<Reload> m_last;
    WidgetKit::TimelineReloadPolicy m_policy = WidgetKit::TimelineReloadPolicy::never();
    Date m_lastEntry;
    std::optional<Date> m_pending;  // a background request not yet answered, since then
};

struct CaughtUp {
    ReloadSchedule before;  // the schedule with every earlier reload that fell due counted
    Reload last;            // the one reload to make now
    long long skipped = 0;  // the reloads before it, counted but not run
};

}  // namespace device
