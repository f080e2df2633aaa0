#include "phone/ReloadSchedule.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "Foundation/Result.h"

namespace device {

namespace {

const std::array<std::pair<ReloadReason, const char*>, 5> kReasonNames = {{
    {ReloadReason::firstShown, "first shown"},
    {ReloadReason::policy, "policy"},
    {ReloadReason::hostAppForeground, "host app (foreground)"},
    {ReloadReason::hostAppBackground, "host app (background)"},
    {ReloadReason::systemChange, "system change"},
}};

}  // namespace

std::string reasonName(ReloadReason reason) {
    for (const auto& [value, name] : kReasonNames)
        if (value == reason) return name;
    return "policy";
}

std::optional<ReloadReason> reasonFromName(const std::string& name) {
    for (const auto& [value, text] : kReasonNames)
        if (name == text) return value;
    return std::nullopt;
}

ReloadSchedule::ReloadSchedule(int perDay) : m_perDay(perDay) { VERIFY(perDay >= 1); }

std::optional<Reload> ReloadSchedule::hostAppAsked(Date now, AppState state) {
    if (state == AppState::foreground) return Reload{now, ReloadReason::hostAppForeground, false};
    // A second request before the first is answered changes nothing: the system reloads once.
    if (!m_pending) m_pending = now;
    return std::nullopt;
}

void ReloadSchedule::reloaded(const Reload& reload, const WidgetKit::TimelineReloadPolicy& policy, Date lastEntry) {
    if (reload.budgeted) m_budgeted.push_back(reload.at);
    // Only the window's reloads can still hold a reload back.
    while (!m_budgeted.empty() && m_budgeted.front() <= later(reload.at, -kWindow)) m_budgeted.pop_front();
    m_last = reload;
    m_policy = policy;
    m_lastEntry = lastEntry;
    m_pending.reset();  // whatever the reason, the widget now has a fresh timeline
}

Date ReloadSchedule::budgetAllows(Date wanted, TimeInterval gap) const {
    Date at = wanted;
    if (m_last) at = std::max(at, later(m_last->at, gap));
    // With `perDay` reloads inside the window, wait until the oldest of them has left it.
    const auto size = m_budgeted.size();
    if (size >= std::size_t(m_perDay)) at = std::max(at, later(m_budgeted[size - std::size_t(m_perDay)], kWindow));
    return at;
}

std::optional<Reload> ReloadSchedule::nextReload() const {
    if (!m_last) return std::nullopt;  // not on a screen: nothing to reload
    std::optional<Reload> next;
    const auto consider = [&](Date at, ReloadReason reason) {
        if (!next || at < next->at) next = Reload{at, reason, true};
    };
    if (m_pending) consider(budgetAllows(*m_pending, kShortestGap), ReloadReason::hostAppBackground);
    const TimeInterval spread = kWindow / m_perDay;
    switch (m_policy.kind) {
    case WidgetKit::TimelineReloadPolicy::Kind::atEnd: consider(budgetAllows(m_lastEntry, spread), ReloadReason::policy); break;
    case WidgetKit::TimelineReloadPolicy::Kind::after:
        consider(budgetAllows(m_policy.date.value_or(m_lastEntry), spread), ReloadReason::policy);
        break;
    case WidgetKit::TimelineReloadPolicy::Kind::never: break;
    }
    return next;
}

void ReloadSchedule::reloadedAsBefore(const Reload& reload) {
    const Date from = m_last->at;
    auto policy = m_policy;
    if (policy.date) policy.date = later(reload.at, between(from, *policy.date));
    reloaded(reload, policy, later(reload.at, between(from, m_lastEntry)));
}

void ReloadSchedule::shift(TimeInterval by) {
    // Only the reloads up to the last are the run being moved on. One after it is no reload this
    // schedule made (a record's that no phone wrote): moved, it would land past now.
    for (auto& at : m_budgeted)
        if (!m_last || at <= m_last->at) at = later(at, by);
    std::sort(m_budgeted.begin(), m_budgeted.end());
    if (m_last) m_last->at = later(m_last->at, by);
    if (m_policy.date) m_policy.date = later(*m_policy.date, by);
    m_lastEntry = later(m_lastEntry, by);
    if (m_pending) m_pending = later(*m_pending, by);
}

std::optional<CaughtUp> ReloadSchedule::catchUp(Date now) const {
    auto next = nextReload();
    if (!next || next->at > now) return std::nullopt;
    const Date start = m_last->at;  // a reload is due, so the widget was shown
    ReloadSchedule schedule = *this;
    long long skipped = 0;
    bool skippedAhead = false;
    for (;;) {
        ReloadSchedule before = schedule;
        schedule.reloadedAsBefore(*next);
        const auto following = schedule.nextReload();
        if (!following || following->at > now) return CaughtUp{std::move(before), *next, skipped};
        ++skipped;
        // A window after the first reload, every reload the budget remembers is one of these, each
        // answered alike, so the same step repeats: whole runs of it are skipped at once and a
        // century costs what a day does. Stepping on from the last window before `now` keeps the
        // budget's count exact.
        if (!skippedAhead && between(start, next->at) > kWindow) {
            skippedAhead = true;
            const TimeInterval step = between(next->at, following->at);
            const double runs = std::floor((between(following->at, now) - kWindow) / step);
            if (step > TimeInterval(0) && runs >= 1) {
                schedule.shift(step * runs);
                skipped += static_cast<long long>(runs);
            }
        }
        next = schedule.nextReload();
    }
}

int ReloadSchedule::budgetUsed(Date now) const {
    return int(std::count_if(m_budgeted.begin(), m_budgeted.end(), [&](Date at) { return at > later(now, -kWindow) && at <= now; }));
}

void ReloadSchedule::restore(std::deque<Date> budgeted, std::optional<Reload> last, WidgetKit::TimelineReloadPolicy policy, Date lastEntry,
                             std::optional<Date> pending) {
    std::sort(budgeted.begin(), budgeted.end());
    m_budgeted = std::move(budgeted);
    m_last = last;
    m_policy = std::move(policy);
    m_lastEntry = lastEntry;
    m_pending = pending;
}

}  // namespace device
