#pragma once
// Numbered pieces of work run on a few threads, their results handed back in number order on the
// calling thread: what a check prints and reports reads as the one-after-the-other run wrote it,
// while every core draws.
//
// Rules:
//  1. work(i) runs on a thread of its own pool, at most `threads` pieces at once, started in
//     increasing i.
//  2. consume(i, result) runs on the calling thread, for i = 0, 1, 2, ... in turn.
//  3. At most `threads` + kOrderedWorkAhead pieces are started and not yet consumed, so the
//     results waiting for their turn take bounded memory, however many pieces there are.
//  4. The failure of the lowest-numbered piece (of its work or its consume) is returned, once every
//     piece before it has been consumed; nothing is consumed after it and no new piece starts.
//     Pieces already running finish first and their results are dropped: `undo` lets the caller
//     take back what they left.
//  5. With one thread (or one piece) everything runs on the calling thread, one piece after the
//     other, and nothing runs past a failure.
//  6. Whatever work or consume throws (no memory from the standard library, or anything else) is
//     that piece's failure, and every thread of the pool is joined before runInOrder returns or
//     throws, whatever happens.
//  7. Each pool thread does its work inside `enter` (when given): what the caller's thread hands
//     its workers, such as its memory scopes (ExtensionMemoryScope::handedToWorkers), holds on
//     whichever thread a piece runs.
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <system_error>
#include <functional>
#include <string>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "Foundation/Result.h"

namespace device {

inline constexpr std::size_t kOrderedWorkAhead = 2;

// What a failed run leaves to take back: the pieces, from `failed` on, that ran or started.
struct OrderedWorkFailure {
    std::size_t failed = 0;    // the piece whose failure is returned
    std::size_t started = 0;   // pieces [0, started) ran or started
};

// Runs a pool thread's whole loop inside what the calling thread hands to its workers.
using OrderedWorkEntry = std::function<void(const std::function<void()>& loop)>;

template <typename T>
Foundation::Result<void> runInOrder(std::size_t count, unsigned threads, const std::function<Foundation::Result<T>(std::size_t)>& work,
                                    const std::function<Foundation::Result<void>(std::size_t, T&)>& consume,
                                    const std::function<void(const OrderedWorkFailure&)>& undo = nullptr,
                                    const OrderedWorkEntry& enter = nullptr) {
    // Whatever a piece throws (no memory, or something not even a std::exception) fails that piece,
    // on whichever thread: an exception leaving a pool thread would end the process.
    const auto attempt = [&](std::size_t i) -> Foundation::Result<T> {
        try {
            return work(i);
        } catch (const std::exception& e) {
            return Foundation::Error::withDescription(e.what());
        } catch (...) {
            return Foundation::Error::withDescription("piece " + std::to_string(i) + " failed with an exception of an unknown type");
        }
    };
    const auto take = [&](std::size_t i, T& result) -> Foundation::Result<void> {
        try {
            return consume(i, result);
        } catch (const std::exception& e) {
            return Foundation::Error::withDescription(e.what());
        } catch (...) {
            return Foundation::Error::withDescription("piece " + std::to_string(i) + " failed with an exception of an unknown type");
        }
    };
    if (threads <= 1 || count <= 1) {
        for (std::size_t i = 0; i < count; ++i) {
            auto result = attempt(i);
            Foundation::Result<void> consumed = result ? take(i, *result) : Foundation::Result<void>(result.error());
            if (!consumed) {
                if (undo) undo({i, i + 1});
                return consumed;
            }
        }
        return {};
    }
    std::mutex mutex;
    std::condition_variable changed;
    // Piece i's result waits in slot i % window until consumed: at most `window` pieces are started and
    // not consumed, so no two share a slot, and a worker hands its result over without allocating.
    const std::size_t window = threads + kOrderedWorkAhead;
    std::vector<std::optional<Foundation::Result<T>>> slots(window);
    std::vector<char> lost(window, 0);  // the result could not be handed over (its move threw)
    std::size_t next = 0, consumed = 0;
    bool stopping = false;
    const auto loop = [&] {
        while (true) {
            std::size_t i = 0;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return stopping || next >= count || next < consumed + window; });
                if (stopping || next >= count) return;
                i = next++;
            }
            // Nothing may leave this thread: a failure even in describing the failure marks the piece lost.
            bool kept = false;
            try {
                auto outcome = attempt(i);
                std::lock_guard lock(mutex);
                slots[i % window].emplace(std::move(outcome));
                kept = true;
            } catch (...) {
            }
            if (!kept) {
                std::lock_guard lock(mutex);
                lost[i % window] = 1;
            }
            changed.notify_all();
        }
    };
    const auto worker = [&] {
        if (!enter) return loop();
        // Whatever `enter` throws stays on this thread; were the loop not yet run, the pieces it
        // would have taken still wait for a thread, so it runs here without what was handed over.
        bool ran = false;
        try {
            enter([&] {
                ran = true;
                loop();
            });
        } catch (...) {
        }
        if (!ran) loop();
    };
    std::vector<std::thread> pool;
    const auto stop = [&] {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        changed.notify_all();
        for (auto& thread : pool) thread.join();
        pool.clear();
    };
    // Anything else thrown on this thread (from undo, or not a std::exception) still finds the pool
    // joined: a joinable std::thread destroyed would end the process.
    struct JoinOnExit {
        const decltype(stop)& joinAll;
        ~JoinOnExit() { joinAll(); }
    } joinOnExit{stop};
    try {
        for (unsigned t = 0; t < std::min<std::size_t>(threads, count); ++t) pool.emplace_back(worker);
    } catch (const std::system_error& e) {
        stop();  // the pieces a thread already took ran; none was consumed
        if (undo && next > 0) undo({0, next});
        return Foundation::Error::withDescription(std::string("cannot start a thread: ") + e.what());
    }
    for (std::size_t i = 0; i < count; ++i) {
        auto& slot = slots[i % window];
        bool handedOver = true;
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return slot.has_value() || lost[i % window]; });
            handedOver = !lost[i % window];
        }
        // No worker touches this slot again until piece i is consumed: it is read without the lock.
        Foundation::Result<void> done = !handedOver ? Foundation::Result<void>(Foundation::Error::withDescription(
                                                          "piece " + std::to_string(i) + " failed: its result could not be kept"))
                                        : *slot ? take(i, **slot)
                                                : Foundation::Result<void>(slot->error());
        if (!done) {
            stop();
            if (undo) undo({i, next});
            return done;
        }
        std::lock_guard lock(mutex);
        slot.reset();
        lost[i % window] = 0;
        consumed = i + 1;
        changed.notify_all();
    }
    stop();
    return {};
}

}  // namespace device
