// The work pool behind `snapshot verify` and the live page: results in number order whatever order
// the pieces finish in, a bounded number ahead, and a failure returned as the one-by-one run would.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "phone/ExtensionMemory.h"
#include "kit/OrderedWork.h"

using Foundation::Error;
using Foundation::Result;

namespace {

// A gate a piece waits at until another piece opens it; no sleeps, no clock.
struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    void wait() {
        std::unique_lock lock(mutex);
        opened.wait(lock, [&] { return open; });
    }
    void release() {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        opened.notify_all();
    }
};

}  // namespace

TEST(OrderedWork, ResultsComeInNumberOrderWhenLaterPiecesFinishFirst) {
    Gate lastFinished;
    std::vector<size_t> consumed;
    const auto caller = std::this_thread::get_id();
    bool consumedOnCaller = true;
    const auto run = device::runInOrder<size_t>(
        6, 2,
        [&](size_t i) -> Result<size_t> {
            // Piece 0 ends only once piece 3, the furthest the pool may start ahead of it, has.
            if (i == 0) lastFinished.wait();
            if (i == 3) lastFinished.release();
            return i * 10;
        },
        [&](size_t i, size_t& result) -> Result<void> {
            consumedOnCaller = consumedOnCaller && std::this_thread::get_id() == caller;
            EXPECT_EQ(result, i * 10);
            consumed.push_back(i);
            return {};
        });
    EXPECT_TRUE(run.ok());
    EXPECT_EQ(consumed, (std::vector<size_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_TRUE(consumedOnCaller);
}

TEST(OrderedWork, StartsAtMostTheThreadsAndTwoMoreAheadOfWhatWasConsumed) {
    constexpr unsigned threads = 2;
    std::atomic<size_t> consumed{0};
    std::atomic<size_t> furthest{0};
    const auto run = device::runInOrder<int>(
        40, threads,
        [&](size_t i) -> Result<int> {
            const size_t ahead = i + 1 - consumed.load();
            for (size_t seen = furthest.load(); ahead > seen && !furthest.compare_exchange_weak(seen, ahead);) {}
            return 0;
        },
        [&](size_t, int&) -> Result<void> {
            ++consumed;
            return {};
        });
    EXPECT_TRUE(run.ok());
    EXPECT_EQ(consumed.load(), 40u);
    EXPECT_LE(furthest.load(), threads + device::kOrderedWorkAhead);
}

TEST(OrderedWork, TheLowestFailureIsReturnedAfterEveryPieceBeforeItIsConsumed) {
    struct Case {
        const char* name;
        unsigned threads;
        size_t failingWork;     // work of this piece fails (none: past the end)
        size_t failingConsume;  // consume of this piece fails
        size_t expectedFailed;
        bool consumeThrows = false;  // the failing consume throws instead of returning its failure
    };
    const Case cases[] = {
        {"work fails, two threads", 2, 3, 99, 3},
        {"consume fails, two threads", 2, 99, 2, 2},
        {"both; the earlier one wins", 2, 4, 1, 1},
        {"work fails, one thread", 1, 3, 99, 3},
        {"the first piece fails", 2, 0, 99, 0},
        {"consume throws, two threads", 2, 99, 2, 2, true},
        {"consume throws, one thread", 1, 99, 3, 3, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<size_t> consumed;
        std::optional<device::OrderedWorkFailure> undone;
        const auto run = device::runInOrder<size_t>(
            8, c.threads,
            [&](size_t i) -> Result<size_t> {
                if (i == c.failingWork) return Error::withDescription("work " + std::to_string(i));
                return i;
            },
            [&](size_t i, size_t&) -> Result<void> {
                if (i == c.failingConsume && c.consumeThrows) throw std::runtime_error("consume " + std::to_string(i));
                if (i == c.failingConsume) return Error::withDescription("consume " + std::to_string(i));
                consumed.push_back(i);
                return {};
            },
            [&](const device::OrderedWorkFailure& failure) { undone = failure; });
        ASSERT_FALSE(run.ok()) << "no failure returned";
        EXPECT_NE(run.error().localizedDescription.find(std::to_string(c.expectedFailed)), std::string::npos) << run.error().localizedDescription;
        std::vector<size_t> before(c.expectedFailed);
        for (size_t i = 0; i < before.size(); ++i) before[i] = i;
        EXPECT_EQ(consumed, before);
        ASSERT_TRUE(undone.has_value());
        EXPECT_EQ(undone->failed, c.expectedFailed);
        EXPECT_GT(undone->started, c.expectedFailed);
        EXPECT_LE(undone->started, c.expectedFailed + 1 + (c.threads > 1 ? c.threads + device::kOrderedWorkAhead : 0));
    }
}

TEST(OrderedWork, OneThreadRunsEverythingOnTheCaller) {
    const auto caller = std::this_thread::get_id();
    bool onCaller = true;
    const auto run = device::runInOrder<int>(
        3, 1,
        [&](size_t) -> Result<int> {
            onCaller = onCaller && std::this_thread::get_id() == caller;
            return 0;
        },
        [](size_t, int&) -> Result<void> { return {}; });
    EXPECT_TRUE(run.ok());
    EXPECT_TRUE(onCaller);
}

// Whatever piece 3 throws, in its work or its consume, on the pool or on the caller, is that piece's
// failure: pieces 0-2 are consumed, nothing after, undo hears of it, and the process goes on.
TEST(OrderedWork, AnythingThrownFailsItsPieceAndIsUndone) {
    struct Row {
        const char* name;
        unsigned threads;
        bool inConsume;
        bool standard;  // a std::exception, or something that is not one
    };
    for (const Row& row : {Row{"pool work std", 4, false, true}, Row{"pool work int", 4, false, false},
                           Row{"pool consume std", 4, true, true}, Row{"pool consume int", 4, true, false},
                           Row{"caller work int", 1, false, false}, Row{"caller consume int", 1, true, false}}) {
        SCOPED_TRACE(row.name);
        const auto fail = [&] {
            if (row.standard) throw std::runtime_error("no memory");
            throw 42;
        };
        std::vector<size_t> consumed;
        std::optional<device::OrderedWorkFailure> undone;
        const auto run = device::runInOrder<size_t>(
            8, row.threads,
            [&](size_t i) -> Result<size_t> {
                if (i == 3 && !row.inConsume) fail();
                return i;
            },
            [&](size_t i, size_t&) -> Result<void> {
                if (i == 3 && row.inConsume) fail();
                consumed.push_back(i);
                return {};
            },
            [&](const device::OrderedWorkFailure& failure) { undone = failure; });
        ASSERT_FALSE(run.ok());
        EXPECT_EQ(consumed, (std::vector<size_t>{0, 1, 2}));
        ASSERT_TRUE(undone.has_value());
        EXPECT_EQ(undone->failed, 3u);
        EXPECT_GE(undone->started, 4u);
    }
}

// An answer's memory lists every extension the command ran, on whichever of the pool's threads a
// piece ran it (a snapshot's drawings run on every core); a piece's own scope, as a surface keeps
// its extension's peak, still sees its runs alone.
TEST(OrderedWork, ThePiecesExtensionRunsCountInTheCallersMemoryScope) {
    for (const unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        std::map<std::string, std::uint64_t> expected;
        for (std::size_t i = 0; i < 8; ++i) {
            auto& peak = expected["Extension" + std::to_string(i % 3)];
            peak = std::max<std::uint64_t>(peak, (i + 1) << 20);
        }
        const device::ExtensionMemoryScope command;
        std::atomic<int> ownRunsSeen{0};
        const auto run = device::runInOrder<int>(
            8, threads,
            [&](std::size_t i) -> Result<int> {
                const device::ExtensionMemoryScope piece;
                device::ExtensionMemoryScope::record({"Extension" + std::to_string(i % 3), std::uint64_t(i + 1) << 20, std::nullopt});
                if (piece.peaks().size() == 1 && piece.largest()->peakBytes == std::uint64_t(i + 1) << 20) ++ownRunsSeen;
                return int(i);
            },
            [](std::size_t, int&) -> Result<void> { return {}; }, nullptr, device::ExtensionMemoryScope::handedToWorkers());
        ASSERT_TRUE(run);
        EXPECT_EQ(ownRunsSeen, 8);
        std::map<std::string, std::uint64_t> peaks;
        for (const auto& peak : command.peaks()) peaks[peak.extension] = peak.peakBytes;
        EXPECT_EQ(peaks, expected);
    }
    EXPECT_EQ(device::ExtensionMemoryScope::current(), nullptr) << "the pool's threads leave no scope behind";
}

// A pool thread whose entry throws before its loop still works, bare: every piece is consumed and
// nothing hangs waiting for a thread that never came.
TEST(OrderedWork, AnEntryThatThrowsStillRunsEveryPiece) {
    std::atomic<int> entered{0};
    std::vector<std::size_t> consumed;
    const auto run = device::runInOrder<std::size_t>(
        6, 3, [](std::size_t i) -> Result<std::size_t> { return i; },
        [&](std::size_t, std::size_t& value) -> Result<void> {
            consumed.push_back(value);
            return {};
        },
        nullptr, [&](const std::function<void()>&) {
            ++entered;
            throw std::runtime_error("no entry");
        });
    ASSERT_TRUE(run);
    EXPECT_EQ(consumed, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(entered, 3);
}
