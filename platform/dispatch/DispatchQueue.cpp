#include "dispatch/DispatchQueue.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace dispatch {

namespace {
const std::thread::id g_mainThread = std::this_thread::get_id();

double wallNow() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}
}  // namespace

struct DispatchQueue::State {
    std::deque<Work> items;
    bool workerRunning = false;
    std::string label;
};

struct Timer {
    std::weak_ptr<DispatchQueue::State> queueState;
    DispatchQueue::Kind kind;
    Work work;
};

struct Scheduler {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Work> mainItems;
    std::multimap<std::pair<double, unsigned long>, Timer> timers;
    unsigned long timerSequence = 0;
    int activity = 0;  // items submitted to non-main queues and not yet finished, plus tokens
    bool virtualClock = false;
    double virtualNow = 0;
    bool timerThreadRunning = false;
    unsigned long generation = 0;  // bumped by reset so stale workers stop

    static Scheduler& shared() {
        static auto* scheduler = new Scheduler;  // lives to the end of the process, workers use it
        return *scheduler;
    }

    double nowLocked() const { return virtualClock ? virtualNow : wallNow(); }

    void submitLocked(const std::shared_ptr<DispatchQueue::State>& state, DispatchQueue::Kind kind, Work work) {
        if (kind == DispatchQueue::Kind::Main) {
            mainItems.push_back(std::move(work));
            changed.notify_all();
            return;
        }
        ++activity;
        if (kind == DispatchQueue::Kind::Global) {
            std::thread([this, work = std::move(work)] { runOne(work); }).detach();
            return;
        }
        state->items.push_back(std::move(work));
        if (!state->workerRunning) {
            state->workerRunning = true;
            std::thread([this, state] { drainSerial(state); }).detach();
        }
    }

    void runOne(const Work& work) {
        work();
        std::lock_guard lock(mutex);
        --activity;
        changed.notify_all();
    }

    void drainSerial(std::shared_ptr<DispatchQueue::State> state) {
        std::unique_lock lock(mutex);
        while (!state->items.empty()) {
            Work work = std::move(state->items.front());
            state->items.pop_front();
            lock.unlock();
            work();
            work = nullptr;  // release captures outside the lock
            lock.lock();
            --activity;
            changed.notify_all();
        }
        state->workerRunning = false;
    }

    // Moves every timer due at `time` to its queue; returns how many moved.
    int fireDueLocked(double time) {
        int fired = 0;
        while (!timers.empty() && timers.begin()->first.first <= time) {
            auto node = timers.extract(timers.begin());
            Timer& timer = node.mapped();
            if (timer.kind == DispatchQueue::Kind::Main) {
                submitLocked(nullptr, timer.kind, std::move(timer.work));
            } else if (auto state = timer.queueState.lock()) {
                submitLocked(state, timer.kind, std::move(timer.work));
            } else if (timer.kind == DispatchQueue::Kind::Global) {
                submitLocked(nullptr, timer.kind, std::move(timer.work));
            }
            ++fired;
        }
        return fired;
    }

    void ensureTimerThreadLocked() {
        if (virtualClock || timerThreadRunning) return;
        timerThreadRunning = true;
        std::thread([this] {
            std::unique_lock lock(mutex);
            while (!virtualClock && !timers.empty()) {
                double next = timers.begin()->first.first;
                double wait = next - wallNow();
                if (wait > 0) {
                    changed.wait_for(lock, std::chrono::duration<double>(std::min(wait, 0.05)));
                    continue;
                }
                fireDueLocked(wallNow());
            }
            timerThreadRunning = false;
        }).detach();
    }
};

DispatchQueue::DispatchQueue(Kind kind, std::string label)
    : m_kind(kind), m_label(std::move(label)), m_state(std::make_shared<State>()) {
    m_state->label = m_label;
}

DispatchQueue::~DispatchQueue() = default;

std::shared_ptr<DispatchQueue> DispatchQueue::main() {
    static auto queue = std::make_shared<DispatchQueue>(Kind::Main, "com.apple.main-thread");
    return queue;
}

std::shared_ptr<DispatchQueue> DispatchQueue::global() {
    static auto queue = std::make_shared<DispatchQueue>(Kind::Global, "com.apple.root.default-qos");
    return queue;
}

std::shared_ptr<DispatchQueue> DispatchQueue::serial(std::string label) {
    return std::make_shared<DispatchQueue>(Kind::Serial, std::move(label));
}

void DispatchQueue::async(Work work) {
    auto& s = Scheduler::shared();
    std::lock_guard lock(s.mutex);
    s.submitLocked(m_state, m_kind, std::move(work));
}

void DispatchQueue::asyncAfter(double deadline, Work work) {
    auto& s = Scheduler::shared();
    std::lock_guard lock(s.mutex);
    s.timers.emplace(std::make_pair(deadline, s.timerSequence++), Timer{m_state, m_kind, std::move(work)});
    s.ensureTimerThreadLocked();
    s.changed.notify_all();
}

double now() {
    auto& s = Scheduler::shared();
    std::lock_guard lock(s.mutex);
    return s.nowLocked();
}

void useVirtualClock(double startSeconds) {
    auto& s = Scheduler::shared();
    std::lock_guard lock(s.mutex);
    s.virtualClock = true;
    s.virtualNow = startSeconds;
    s.changed.notify_all();
}

void useWallClock() {
    auto& s = Scheduler::shared();
    std::lock_guard lock(s.mutex);
    s.virtualClock = false;
    if (!s.timers.empty()) s.ensureTimerThreadLocked();
}

bool usingVirtualClock() {
    auto& s = Scheduler::shared();
    std::lock_guard lock(s.mutex);
    return s.virtualClock;
}

bool isMainThread() { return std::this_thread::get_id() == g_mainThread; }

// Runs the first main-queue item outside the lock; false when there was none.
static bool runOneMainItemLocked(std::unique_lock<std::mutex>& lock) {
    auto& s = Scheduler::shared();
    if (s.mainItems.empty()) return false;
    Work work = std::move(s.mainItems.front());
    s.mainItems.pop_front();
    lock.unlock();
    work();
    work = nullptr;  // release what the item captured before taking the lock again
    lock.lock();
    return true;
}

static void drainMainLocked(std::unique_lock<std::mutex>& lock) {
    while (runOneMainItemLocked(lock)) {}
}

void advanceVirtualClock(double seconds) {
    auto& s = Scheduler::shared();
    std::unique_lock lock(s.mutex);
    if (!s.virtualClock) return;
    const double target = s.virtualNow + seconds;
    while (!s.timers.empty() && s.timers.begin()->first.first <= target) {
        s.virtualNow = std::max(s.virtualNow, s.timers.begin()->first.first);
        s.fireDueLocked(s.virtualNow);
        if (isMainThread()) drainMainLocked(lock);
    }
    s.virtualNow = target;
    if (isMainThread()) drainMainLocked(lock);
}

bool runMainUntil(const std::function<bool()>& done) {
    auto& s = Scheduler::shared();
    std::unique_lock lock(s.mutex);
    for (;;) {
        if (done) {
            lock.unlock();
            bool finished = done();
            lock.lock();
            if (finished) return true;
        }
        if (runOneMainItemLocked(lock)) continue;
        if (s.activity > 0) {
            s.changed.wait(lock);
            continue;
        }
        if (s.timers.empty()) return false;
        if (s.virtualClock) {
            s.virtualNow = std::max(s.virtualNow, s.timers.begin()->first.first);
            s.fireDueLocked(s.virtualNow);
        } else {
            s.ensureTimerThreadLocked();
            s.changed.wait_for(lock, std::chrono::milliseconds(20));
        }
    }
}

void runMainUntilIdle() { runMainUntil(nullptr); }

ActivityToken::ActivityToken() {
    auto& s = Scheduler::shared();
    std::lock_guard lock(s.mutex);
    ++s.activity;
}

ActivityToken::~ActivityToken() {
    auto& s = Scheduler::shared();
    std::lock_guard lock(s.mutex);
    --s.activity;
    s.changed.notify_all();
}

void resetForTesting() {
    auto& s = Scheduler::shared();
    std::unique_lock lock(s.mutex);
    // Let work already running elsewhere finish so that it cannot leak into the next test.
    s.changed.wait(lock, [&] { return s.activity == 0; });
    s.mainItems.clear();
    s.timers.clear();
    s.virtualClock = false;
}

}  // namespace dispatch
