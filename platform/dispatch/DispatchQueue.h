#pragma once
// Queues and the one clock every deadline reads.
//
// Ordering rules:
//  1. Items of one serial queue (the main queue included) run one at a time, in submission order.
//  2. `async` never runs the item before it returns, even when called from the queue's own thread.
//  3. Main-queue items run only on the main thread, inside `runMainUntil` / `runMainUntilIdle` or
//     `advanceVirtualClock` called from the main thread.
//  4. Items of other serial queues and of the global queue never run on the main thread.
//  5. A delayed item is submitted to its queue once the clock reaches its deadline; items that fall
//     due together are submitted in deadline order, and equal deadlines in submission order.
//  6. With the virtual clock, time moves only when told (`advanceVirtualClock`) or when the main run
//     loop has nothing else to do and waits for the next deadline (the wait is skipped, not slept).
#include <functional>
#include <memory>
#include <string>

namespace dispatch {

using Work = std::function<void()>;

class DispatchQueue {
public:
    static std::shared_ptr<DispatchQueue> main();
    static std::shared_ptr<DispatchQueue> global();
    // A serial queue that runs its items on a worker thread of its own.
    static std::shared_ptr<DispatchQueue> serial(std::string label);

    void async(Work work);
    // `deadline` is a time on the clock (`now()` plus an interval).
    void asyncAfter(double deadline, Work work);

    const std::string& label() const { return m_label; }
    bool isMain() const { return m_kind == Kind::Main; }

    struct State;
    enum class Kind { Main, Serial, Global };
    DispatchQueue(Kind kind, std::string label);
    ~DispatchQueue();

private:
    friend struct Scheduler;
    Kind m_kind;
    std::string m_label;
    std::shared_ptr<State> m_state;
};

// The clock, in seconds since 1970. Wall time unless the virtual clock is on.
double now();
void useVirtualClock(double startSeconds);
void useWallClock();
bool usingVirtualClock();
// Moves the virtual clock forward, submitting what falls due in deadline order; main-queue items
// that fall due run at once when called from the main thread.
void advanceVirtualClock(double seconds);

bool isMainThread();

// Runs the main queue until `done` holds or nothing is left to do anywhere: no main item, no item
// running or waiting on another queue, no pending deadline. Returns whether `done` held.
bool runMainUntil(const std::function<bool()>& done);
void runMainUntilIdle();

// Work that the platform runs on threads of its own counts as activity, so that the run loop waits
// for it rather than calling the process idle.
class ActivityToken {
public:
    ActivityToken();
    ~ActivityToken();
    ActivityToken(const ActivityToken&) = delete;
    ActivityToken& operator=(const ActivityToken&) = delete;
};

// Drops every pending item and deadline and returns to the wall clock; for tests.
void resetForTesting();

}  // namespace dispatch
