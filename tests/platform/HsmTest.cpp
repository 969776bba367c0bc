/*
 * Tests the hierarchical state machine. Each state is a static handler that either handles a
 * signal or returns its parent, and TestHsm records every entry and exit in log. The states form a
 * small tree, and the cases check the exit and entry order of transitions, how events climb to a
 * parent, initial transitions that step down into child states, and the assertion handler on
 * misuse. init must come before dispatch, and transitions are only allowed while an event is being
 * handled.
 */
#include "platform/Hsm.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace vexa::platform;

namespace {

// top
//   a
//     a1
//       a11
//     a2
//   b
enum : uint16_t {
    kGoA2 = kHsmUserSignal, // a1 -> a2
    kSelfA1,                // a1 -> a1
    kToParent,              // a1 -> a
    kToB,                   // a11 -> b
    kDeepFromA,             // a -> a11
    kHandledInA,            // a handles without transition
    kEnterAction,           // b's entry tries a transition when armed
};

struct TestHsm : Hsm {
    TestHsm() : Hsm(&TestHsm::initial) {}

    std::vector<std::string> log;
    uint16_t firstSignal = 0;
    bool transitionInEntry = false;

    // Handlers receive the base class, so the test state is reached by a downcast.
    static TestHsm& self(Hsm& me) { return static_cast<TestHsm&>(me); }

    static HsmParent initial(Hsm& me, const HsmEvent& e) {
        // Keeps the signal of the event passed to init, which proves that init hands that event to
        // the initial pseudostate.
        self(me).firstSignal = e.signal;
        self(me).log.push_back("initial");
        me.initialTransition(&a);
        return HsmHandled;
    }

    static HsmParent note(Hsm& me, const char* name, const HsmEvent& e, HsmState parent) {
        if (e.signal == kHsmEntrySignal) {
            self(me).log.push_back(std::string(name) + "-entry");
            return HsmHandled;
        }
        if (e.signal == kHsmExitSignal) {
            self(me).log.push_back(std::string(name) + "-exit");
            return HsmHandled;
        }
        // Any other signal goes to the parent state, which is how unhandled events climb the tree.
        return {parent};
    }

    static HsmParent a(Hsm& me, const HsmEvent& e) {
        switch (e.signal) {
        case kHsmInitSignal:
            // Entering a drills down to a1, and a1 in turn drills down to a11, so init ends in
            // a11.
            me.initialTransition(&a1);
            return HsmHandled;
        case kDeepFromA:
            me.transition(&a11);
            return HsmHandled;
        case kHandledInA:
            self(me).log.push_back("a-handled");
            return HsmHandled;
        }
        return note(me, "a", e, &Hsm::top);
    }

    static HsmParent a1(Hsm& me, const HsmEvent& e) {
        switch (e.signal) {
        case kHsmInitSignal:
            me.initialTransition(&a11);
            return HsmHandled;
        case kGoA2:
            me.transition(&a2);
            return HsmHandled;
        case kSelfA1:
            me.transition(&a1);
            return HsmHandled;
        case kToParent:
            me.transition(&a);
            return HsmHandled;
        }
        return note(me, "a1", e, &a);
    }

    static HsmParent a11(Hsm& me, const HsmEvent& e) {
        if (e.signal == kToB) {
            me.transition(&b);
            return HsmHandled;
        }
        return note(me, "a11", e, &a1);
    }

    static HsmParent a2(Hsm& me, const HsmEvent& e) { return note(me, "a2", e, &a); }

    static HsmParent b(Hsm& me, const HsmEvent& e) {
        if (e.signal == kHsmEntrySignal && self(me).transitionInEntry) {
            // Armed, b's entry action tries a transition, which the assertion case expects to be
            // refused.
            me.transition(&a);
        }
        return note(me, "b", e, &Hsm::top);
    }
};

HsmEvent event(uint16_t signal) {
    HsmEvent e;
    e.signal = signal;
    return e;
}

using Log = std::vector<std::string>;

class HsmFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The fixture starts in a11, and the log is cleared so each case sees only its own
        // dispatch.
        m.init(event(77), &ownerTag);
        m.log.clear();
    }
    TestHsm m;
    int ownerTag = 0;
};

struct AssertionFired : std::runtime_error {
    AssertionFired() : std::runtime_error("assertion") {}
};

void throwingHandler(const char*, int) {
    // Throwing lets EXPECT_THROW see that the handler was called.
    throw AssertionFired();
}

class HsmAssertions : public ::testing::Test {
protected:
    void SetUp() override { setHsmAssertionHandler(&throwingHandler); }
    // Resetting to null restores the default handler after each case.
    void TearDown() override { setHsmAssertionHandler(nullptr); }
};

} // namespace

TEST(Hsm, InitRunsThePseudostateWithTheFirstEventThenEntersDownward) {
    TestHsm m;
    int owner = 0;
    m.init(event(77), &owner);
    EXPECT_EQ(m.firstSignal, 77);
    EXPECT_EQ(m.owner(), &owner);
    EXPECT_EQ(m.log, (Log{"initial", "a-entry", "a1-entry", "a11-entry"}));
    EXPECT_EQ(m.state(), &TestHsm::a11);
    EXPECT_TRUE(m.isIn(&TestHsm::a));
    EXPECT_FALSE(m.isIn(&TestHsm::b));
}

TEST_F(HsmFixture, UnhandledEventsClimbToTopAndAreIgnored) {
    m.dispatch(event(200));
    EXPECT_TRUE(m.log.empty());
    EXPECT_EQ(m.state(), &TestHsm::a11);
}

TEST_F(HsmFixture, AnAncestorHandlesAnEventTheLeafPassesOn) {
    m.dispatch(event(kHandledInA));
    EXPECT_EQ(m.log, (Log{"a-handled"}));
    EXPECT_EQ(m.state(), &TestHsm::a11);
}

struct TransitionCase {
    const char* name;
    // A signal dispatched first, with the log cleared afterwards, so the case starts from another
    // state, for example a2.
    uint16_t prepare; // 0: none
    uint16_t signal;
    Log expected;
    HsmState end;
};

void PrintTo(const TransitionCase& c, std::ostream* os) {
    *os << c.name;
}

class HsmTransitions : public HsmFixture, public ::testing::WithParamInterface<TransitionCase> {};

TEST_P(HsmTransitions, ExitAndEntryOrder) {
    const TransitionCase& c = GetParam();
    if (c.prepare != 0) {
        m.dispatch(event(c.prepare));
        m.log.clear();
    }
    // a11 passes the signal up until a handler starts the transition, and the log must then show
    // exits from the leaf upward, followed by entries downward.
    m.dispatch(event(c.signal));
    EXPECT_EQ(m.log, c.expected);
    EXPECT_EQ(m.state(), c.end);
}

// In the ToParent case, a is not exited, but re-entering it runs its initial transition down to
// a11 again. In DownIntoADescendant, a handles the signal for a2 and enters a1 and a11 without
// leaving a.
INSTANTIATE_TEST_SUITE_P(
    Cases, HsmTransitions,
    ::testing::Values(
        TransitionCase{
            "ToSiblingOfHandler", 0, kGoA2, {"a11-exit", "a1-exit", "a2-entry"}, &TestHsm::a2},
        TransitionCase{"ToHandlerItselfExitsAndReenters",
                       0,
                       kSelfA1,
                       {"a11-exit", "a1-exit", "a1-entry", "a11-entry"},
                       &TestHsm::a11},
        TransitionCase{"ToParentDoesNotReenterItButFollowsItsInitial",
                       0,
                       kToParent,
                       {"a11-exit", "a1-exit", "a1-entry", "a11-entry"},
                       &TestHsm::a11},
        TransitionCase{
            "AcrossTheTop", 0, kToB, {"a11-exit", "a1-exit", "a-exit", "b-entry"}, &TestHsm::b},
        TransitionCase{"DownIntoADescendant",
                       kGoA2,
                       kDeepFromA,
                       {"a2-exit", "a1-entry", "a11-entry"},
                       &TestHsm::a11}),
    [](const ::testing::TestParamInfo<TransitionCase>& info) { return info.param.name; });

TEST_F(HsmAssertions, DispatchBeforeInitCallsTheAssertionHandler) {
    TestHsm m;
    // Dispatching before init is reported through the assertion handler.
    EXPECT_THROW(m.dispatch(event(kGoA2)), AssertionFired);
}

TEST_F(HsmAssertions, TransitionOutsideDispatchCallsTheAssertionHandler) {
    TestHsm m;
    m.init(event(1), nullptr);
    // Calling transition outside a dispatch is reported.
    EXPECT_THROW(m.transition(&TestHsm::b), AssertionFired);
}

TEST_F(HsmAssertions, TransitionFromAnEntryActionCallsTheAssertionHandler) {
    TestHsm m;
    m.init(event(1), nullptr);
    m.transitionInEntry = true;
    // kToB leads into b, whose armed entry action calls transition.
    EXPECT_THROW(m.dispatch(event(kToB)), AssertionFired);
}

TEST_F(HsmAssertions, SecondInitCallsTheAssertionHandler) {
    TestHsm m;
    m.init(event(1), nullptr);
    // A machine may be started only once.
    EXPECT_THROW(m.init(event(1), nullptr), AssertionFired);
}
