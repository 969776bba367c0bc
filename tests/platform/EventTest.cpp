/*
 * Tests the event object: auto-reset and manual-reset behaviour, timed and endless waits, waiting
 * on several events at once, and a two-thread exchange that checks that no signal is lost. Judging
 * by the cases, Event(manual, initiallySet) takes the reset mode and the starting state, and a
 * default event is auto-reset and starts unset.
 */
#include "platform/Event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using vexa::platform::Event;

TEST(Event, AutoResetLetsOneWaiterThroughPerSet) {
    Event e(false, false);
    // A timeout of zero only polls.
    EXPECT_FALSE(e.wait(0));
    e.set();
    EXPECT_TRUE(e.wait(0));
    EXPECT_FALSE(e.wait(0)) << "auto-reset event must clear itself";
}

TEST(Event, ManualResetStaysSetUntilReset) {
    Event e(true, true);
    EXPECT_TRUE(e.wait(0));
    EXPECT_TRUE(e.wait(0));
    e.reset();
    EXPECT_FALSE(e.wait(0));
}

TEST(Event, TimedWaitExpiresWithoutSignal) {
    Event e;
    EXPECT_FALSE(e.wait(10));
}

TEST(Event, SetFromAnotherThreadWakesAnInfiniteWait) {
    Event e;
    std::thread t([&] { e.set(); });
    EXPECT_TRUE(e.wait(Event::kInfinite));
    t.join();
}

TEST(Event, WaitAnyReportsTheSignalledEventAndConsumesOnlyIt) {
    Event a, b, c;
    b.set();
    c.set();
    // waitAny returns the index of the first signalled event in the list and clears only that one,
    // so c stays set.
    EXPECT_EQ(Event::waitAny({&a, &b, &c}, 0), 1);
    EXPECT_FALSE(b.isSet());
    EXPECT_TRUE(c.isSet());
    EXPECT_EQ(Event::waitAny({&a, &b, &c}, 0), 2);
    // When nothing is set, waitAny returns kTimedOut after the timeout.
    EXPECT_EQ(Event::waitAny({&a, &b, &c}, 5), Event::kTimedOut);
}

TEST(Event, NoSignalIsLostUnderConcurrentSetAndWait) {
    Event ping, pong;
    constexpr int kRounds = 2000;
    std::atomic<int> seen{0};
    std::thread peer([&] {
        for (int i = 0; i < kRounds; ++i) {
            // The peer answers each ping with one pong.
            ASSERT_TRUE(ping.wait(Event::kInfinite));
            pong.set();
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        ping.set();
        // The 5000 ms limit only bounds a hang; each round should finish at once.
        if (Event::waitAny({&pong}, 5000) == 0) {
            ++seen;
        }
    }
    peer.join();
    EXPECT_EQ(seen.load(), kRounds);
}
