#pragma once
// When a watched folder's changes are told: fed each event seen on a name that counts, with the time
// it came, it says when to tell. It holds no clock of its own, so a test drives it with made-up times.
//
// Rules:
//  1. With `Counts::finishedWrites`, only a write that is over counts: a file closed after writing
//     (IN_CLOSE_WRITE) or put in place whole by a rename (IN_MOVED_TO). A file created, written to,
//     or taken away is a build still under way, and is never told on its own.
//  2. With `Counts::everyChange`, every event counts (the settings suite, whose removal is news too).
//  3. A change is told once `quiet` has passed without another (a build finishes several programs in
//     a row), and no later than `kLongestWait` after the first change not yet told.
#include <chrono>
#include <cstdint>
#include <optional>

namespace device {

class ChangeGate {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kLongestWait{2000};
    enum class Counts { everyChange, finishedWrites };

    ChangeGate(std::chrono::milliseconds quiet, Counts counts) : m_quiet(quiet), m_counts(counts) {}

    // Whether an event with this inotify mask is a change (rules 1 and 2).
    [[nodiscard]] bool counts(std::uint32_t mask) const;
    // An event with `mask` came at `at`; true when it counts.
    bool saw(std::uint32_t mask, Clock::time_point at);
    // A change that counts, seen some other way (a folder watched again after it was replaced).
    void changed(Clock::time_point at);
    // When the change not yet told is to be told; none while there is none.
    [[nodiscard]] std::optional<Clock::time_point> dueAt() const;
    // True, once, when a change is due at `now`.
    [[nodiscard]] bool tell(Clock::time_point now);

private:
    std::chrono::milliseconds m_quiet;
    Counts m_counts;
    std::optional<Clock::time_point> m_first, m_last;  // the changes not yet told
};

}  // namespace device
