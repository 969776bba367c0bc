/*
 * Tests BusyStateRegistry, which counts enters per named state and tells listeners only when a
 * count rises from zero or falls back to zero. BusyState tokens enter when constructed, enter
 * again when copied, and leave when destroyed. The registry lives only while a SingletonHandle
 * holds it, so the fixture holds one for each whole test. The cases cover surplus leaves, calling
 * listeners in address order, duplicate and null listeners, calls back into the registry from
 * inside a listener, and balance when tokens are used from many threads.
 */
#include "core/BusyState.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <latch>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Event = std::pair<std::string, bool>;
using Events = std::vector<Event>;

// Records every call in order, then runs onCall if one is set, so a test can add behaviour or
// track order on top of the log.
class Recorder : public IBusyStateListener {
public:
    void onBusyStateChanged(const std::string& name, bool active) override {
        events.emplace_back(name, active);
        if (onCall) {
            onCall(name, active);
        }
    }
    Events events;
    std::function<void(const std::string&, bool)> onCall;
};

// Holds the registry for the whole test, as the core holder does for the whole run, so
// counts survive between tokens; the next test starts with a fresh registry.
class BusyStates : public ::testing::Test {
protected:
    // ASSERT so that a refused listener stops the test before any events are compared.
    void SetUp() override { ASSERT_TRUE(m_registry->addListener(&m_recorder)); }
    void TearDown() override { m_registry->removeListener(&m_recorder); }

    ki::SingletonHandle<BusyStateRegistry> m_registry;
    Recorder m_recorder;
};

// Made into a std::string once so that recorded events compare as pairs of strings.
const std::string kRunning = BusyStateName::TargetRunning;

} // namespace

TEST_F(BusyStates, TwoTokensTellTheStartOnceAndTheEndOnce) {
    // The count goes 0→1 and listeners hear true. The second token below raises it to 2 with no
    // event.
    std::optional<BusyState> first(std::in_place, kRunning);
    EXPECT_EQ(m_recorder.events, (Events{{kRunning, true}}));
    std::optional<BusyState> second(std::in_place, kRunning);
    EXPECT_EQ(m_recorder.events, (Events{{kRunning, true}}));

    // The count drops 2→1: the state stays active and no false is sent yet.
    first.reset();
    EXPECT_TRUE(BusyStateRegistry::isActive(kRunning));
    EXPECT_EQ(m_recorder.events, (Events{{kRunning, true}}));

    second.reset();
    EXPECT_FALSE(BusyStateRegistry::isActive(kRunning));
    EXPECT_EQ(m_recorder.events, (Events{{kRunning, true}, {kRunning, false}}));
}

TEST_F(BusyStates, LeavingAStateThatIsNotEnteredChangesNothing) {
    // Leaving at count zero sends no event and does not make the state exist.
    m_registry->leave("never entered");
    EXPECT_TRUE(m_recorder.events.empty());
    EXPECT_FALSE(BusyStateRegistry::isActive("never entered"));

    // A surplus leave must not leave a debt: the next enter starts the state again.
    m_registry->enter("x");
    m_registry->leave("x");
    // This second leave at count zero is ignored instead of taking the count below zero, so the
    // following enter raises it from zero and sends true again.
    m_registry->leave("x");
    m_registry->enter("x");
    EXPECT_TRUE(BusyStateRegistry::isActive("x"));
    EXPECT_EQ(m_recorder.events, (Events{{"x", true}, {"x", false}, {"x", true}}));
    m_registry->leave("x");
}

TEST_F(BusyStates, IsActiveAnswersPerState) {
    EXPECT_FALSE(BusyStateRegistry::isActive(BusyStateName::CommandsRunning));
    {
        // The token enters CommandsRunning now and leaves it when the block ends.
        const BusyState token = BusyStateRegistry::makeBusyState(BusyStateName::CommandsRunning);
        EXPECT_TRUE(m_registry->isActive(BusyStateName::CommandsRunning));
        EXPECT_FALSE(m_registry->isActive(BusyStateName::UpdatingDependencies));
        // Names are matched exactly, so a text that differs only in case is a separate, inactive
        // state.
        EXPECT_FALSE(m_registry->isActive("commands Running"));
    }
    EXPECT_FALSE(BusyStateRegistry::isActive(BusyStateName::CommandsRunning));
    EXPECT_EQ(m_recorder.events, (Events{{BusyStateName::CommandsRunning, true},
                                         {BusyStateName::CommandsRunning, false}}));
}

TEST_F(BusyStates, ACopiedTokenHoldsASecondCount) {
    std::optional<BusyState> original(std::in_place, BusyStateName::UpdatingDependencies);
    // A copy enters again, so the count is 2. Resetting the original leaves 1, and only the start
    // event is recorded.
    const BusyState copy(*original);
    original.reset();
    EXPECT_TRUE(BusyStateRegistry::isActive(BusyStateName::UpdatingDependencies));
    EXPECT_EQ(m_recorder.events.size(), 1u);
}

TEST_F(BusyStates, ListenersAreToldInTheOrderOfTheirAddresses) {
    std::vector<std::string> order;
    Recorder pair[2];
    // pair[0] sits at the lower address in the array, so it is called first even though it is
    // added after pair[1].
    pair[0].onCall = [&](const std::string&, bool) { order.push_back("low"); };
    pair[1].onCall = [&](const std::string&, bool) { order.push_back("high"); };
    EXPECT_TRUE(m_registry->addListener(&pair[1]));
    EXPECT_TRUE(m_registry->addListener(&pair[0]));
    // Adding a listener that is already present still returns true, but the listener is called
    // only once per change.
    EXPECT_TRUE(m_registry->addListener(&pair[0])); // already there: told once
    m_registry->enter("s");
    EXPECT_EQ(order, (std::vector<std::string>{"low", "high"}));

    EXPECT_TRUE(m_registry->removeListener(&pair[1]));
    // Removing a listener that is absent also returns true; only null is refused, with false.
    EXPECT_TRUE(m_registry->removeListener(&pair[1]));
    m_registry->leave("s");
    EXPECT_EQ(order, (std::vector<std::string>{"low", "high", "low"}));
    m_registry->removeListener(&pair[0]);

    EXPECT_FALSE(m_registry->addListener(nullptr));
    EXPECT_FALSE(m_registry->removeListener(nullptr));
}

TEST_F(BusyStates, AListenerMayAskAndChangeTheRegistryFromInsideItsCall) {
    std::vector<bool> seen;
    Recorder pair[2];
    // The first listener asks the registry, then removes the second one, which must
    // then not be called any more.
    pair[0].onCall = [&](const std::string& name, bool) {
        // The callback runs for the enter (count 1) and for the leave (count 0). isActive called
        // from inside it already shows the new count, which gives true then false, and the call
        // must not block inside a notification.
        seen.push_back(BusyStateRegistry::isActive(name));
        m_registry->removeListener(&pair[1]);
    };
    m_registry->addListener(&pair[0]);
    m_registry->addListener(&pair[1]);
    { const BusyState token("nested"); }
    EXPECT_EQ(seen, (std::vector<bool>{true, false}));
    // pair[0] runs first because of its lower address, and it removes pair[1] before pair[1]'s
    // turn in that same notification. So pair[1] never records anything.
    EXPECT_TRUE(pair[1].events.empty());
    m_registry->removeListener(&pair[0]);
}

TEST(BusyStateLifetime, CountsLiveOnlyAsLongAsTheRegistry) {
    // Nobody holds the registry: each token's registry goes with its own call, so the
    // state is not remembered and the token's end changes nothing.
    ASSERT_FALSE(BusyStateRegistry::exists());
    // No registry is held here, so the token's enter works on a registry that exists only for that
    // call, and the count is lost at once.
    const BusyState token("lonely");
    EXPECT_FALSE(BusyStateRegistry::exists());
    // With no registry, isActive answers false.
    EXPECT_FALSE(BusyStateRegistry::isActive("lonely"));
}

TEST_F(BusyStates, TokensFromSeveralThreadsBalance) {
    // Six threads each run 500 rounds. Whatever the interleaving, the start and end events must
    // balance and the state must end inactive.
    constexpr int kThreads = 6;
    constexpr int kRounds = 500;
    std::atomic<int> starts{0};
    std::atomic<int> ends{0};
    Recorder counter;
    // The counters are atomic because the listener is called from several threads.
    counter.onCall = [&](const std::string&, bool active) { ++(active ? starts : ends); };
    m_registry->removeListener(&m_recorder); // it records into a plain vector
    m_registry->addListener(&counter);

    // The latch releases all threads together so their tokens overlap.
    std::latch go(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            go.arrive_and_wait();
            for (int i = 0; i < kRounds; ++i) {
                // Each round enters twice (the token and its copy) and leaves twice at scope end.
                // That is at most one start and one end per round, and fewer when another thread
                // already holds the state.
                const BusyState token(kRunning);
                const BusyState copy(token);
                (void)BusyStateRegistry::isActive(kRunning);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    m_registry->removeListener(&counter);

    EXPECT_FALSE(BusyStateRegistry::isActive(kRunning));
    // The first round of whichever thread goes first raises the count from zero, so there is at
    // least one start.
    EXPECT_GE(starts.load(), 1);
    EXPECT_EQ(starts.load(), ends.load());
}
