#include "core/shared/HandOver.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>

// The first value handed over is the one the waiting thread gets, whatever comes later.
TEST(HandOverTest, TheWaitingThreadGetsTheFirstValueHandedOver) {
    auto answer = std::make_shared<HandOver<int>>(-1);
    std::thread other([answer] {
        answer->finish(7);
        answer->finish(8);
        answer->abandon();
    });
    EXPECT_EQ(answer->wait(), 7);
    other.join();
    EXPECT_EQ(answer->wait(), 7);
}

// A call that holds the guard and is dropped without running (its last copy destroyed)
// ends the wait with the fallback; one that ran keeps its value when its copies go.
TEST(HandOverTest, ADroppedCallEndsTheWaitWithTheFallback) {
    for (const bool runs : {false, true}) {
        SCOPED_TRACE(runs ? "runs" : "dropped");
        auto answer = std::make_shared<HandOver<int>>(-1);
        auto call = std::make_unique<std::function<void()>>(
            [guard = std::make_shared<AbandonOnDrop<int>>(answer)] {
                guard->handOver().finish(5);
            });
        auto copy = std::make_unique<std::function<void()>>(*call);
        std::thread other([&call, &copy, runs] {
            if (runs) {
                (*copy)();
            }
            call.reset();
            copy.reset();
        });
        EXPECT_EQ(answer->wait(), runs ? 5 : -1);
        other.join();
    }
}
