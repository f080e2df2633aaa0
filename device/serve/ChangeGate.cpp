#include "ChangeGate.h"

#include <sys/inotify.h>

#include <algorithm>

namespace device {

bool ChangeGate::counts(std::uint32_t mask) const {
    if (m_counts == Counts::everyChange) return true;
    return (mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) != 0;
}

bool ChangeGate::saw(std::uint32_t mask, Clock::time_point at) {
    if (!counts(mask)) return false;
    changed(at);
    return true;
}

void ChangeGate::changed(Clock::time_point at) {
    if (!m_first) m_first = at;
    m_last = at;
}

std::optional<ChangeGate::Clock::time_point> ChangeGate::dueAt() const {
    if (!m_first) return std::nullopt;
    return std::min(*m_last + m_quiet, *m_first + kLongestWait);
}

bool ChangeGate::tell(Clock::time_point now) {
    const auto due = dueAt();
    if (!due || now < *due) return false;
    m_first.reset();
    m_last.reset();
    return true;
}

}  // namespace device
