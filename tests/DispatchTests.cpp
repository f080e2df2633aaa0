#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "dispatch/DispatchQueue.h"

using namespace dispatch;

class DispatchTest : public ::testing::Test {
protected:
    void TearDown() override { resetForTesting(); }
};

TEST_F(DispatchTest, SerialQueueRunsItemsOneAtATimeInOrderOffTheMainThread) {
    auto queue = DispatchQueue::serial("test.serial");
    std::vector<int> order;
    std::atomic<int> running{0}, overlap{0}, onMain{0};
    for (int i = 0; i < 200; ++i) {
        queue->async([&, i] {
            if (running.fetch_add(1) != 0) ++overlap;
            if (isMainThread()) ++onMain;
            order.push_back(i);
            running.fetch_sub(1);
        });
    }
    runMainUntilIdle();
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(order[size_t(i)], i);
    EXPECT_EQ(overlap.load(), 0);
    EXPECT_EQ(onMain.load(), 0);
}

TEST_F(DispatchTest, AsyncOnTheMainQueueNeverRunsBeforeItReturns) {
    bool ran = false;
    DispatchQueue::main()->async([&] { ran = true; });
    EXPECT_FALSE(ran);
    runMainUntilIdle();
    EXPECT_TRUE(ran);
}

TEST_F(DispatchTest, MainQueueItemsRunOnTheMainThreadInOrder) {
    std::vector<int> order;
    DispatchQueue::global()->async([&] {
        for (int i = 0; i < 5; ++i) DispatchQueue::main()->async([&, i] { EXPECT_TRUE(isMainThread()); order.push_back(i); });
    });
    runMainUntilIdle();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST_F(DispatchTest, DelayedItemsFallDueOnTheVirtualClockInDeadlineOrder) {
    useVirtualClock(1000);
    std::vector<std::string> fired;
    auto main = DispatchQueue::main();
    main->asyncAfter(1000 + 1.2, [&] { fired.push_back("1.2"); });
    main->asyncAfter(1000 + 0.5, [&] { fired.push_back("0.5a"); });
    main->asyncAfter(1000 + 0.5, [&] { fired.push_back("0.5b"); });
    advanceVirtualClock(0.4);
    EXPECT_TRUE(fired.empty());
    advanceVirtualClock(0.1);
    EXPECT_EQ(fired, (std::vector<std::string>{"0.5a", "0.5b"}));
    advanceVirtualClock(0.69);
    EXPECT_EQ(fired.size(), 2u);
    advanceVirtualClock(0.01);
    EXPECT_EQ(fired.back(), "1.2");
    EXPECT_DOUBLE_EQ(now(), 1001.2);
}

TEST_F(DispatchTest, IdleRunLoopSkipsAheadToTheNextDeadlineOnTheVirtualClock) {
    useVirtualClock(50);
    double firedAt = 0;
    DispatchQueue::main()->asyncAfter(now() + 3600, [&] { firedAt = now(); });
    runMainUntilIdle();
    EXPECT_DOUBLE_EQ(firedAt, 3650);
}

TEST_F(DispatchTest, ATaskWhoseWeakOwnerIsGoneDoesNothing) {
    struct Owner { int hits = 0; };
    auto owner = std::make_shared<Owner>();
    auto queue = DispatchQueue::serial("test.weak");
    std::weak_ptr<Owner> weak = owner;
    std::atomic<bool> sawOwner{true};
    useVirtualClock(0);
    queue->asyncAfter(1, [weak, &sawOwner] {
        auto strong = weak.lock();
        sawOwner = bool(strong);
        if (strong) ++strong->hits;
    });
    owner.reset();
    runMainUntilIdle();
    EXPECT_FALSE(sawOwner.load());
}
