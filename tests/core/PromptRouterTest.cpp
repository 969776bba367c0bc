/*
 * Tests PromptRouter and ProgressPrompt. PromptRouter passes each prompt request (message,
 * question or progress operation) to its registered handlers in registration order until one
 * returns true. ProgressPrompt forwards progress calls under one id taken from its router. A gmock
 * handler stands in for a user interface, and kRequests holds one call of every operation, so the
 * routing tests run over all of them. Tests cover answering false with no handler, out values left
 * as preset, stopping at the first taker, arguments and answers passed through, null and duplicate
 * registration, handlers removed or added during a request, id allocation and ending a progress
 * prompt.
 */
#include "core/PromptRouter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

using ::testing::_;
using ::testing::DoAll;
using ::testing::InSequence;
using ::testing::Invoke;
using ::testing::Return;
using ::testing::SetArgReferee;

namespace {

// A handler takes a request by returning true. askQuestion returns its answer through the int&,
// and isProgressCancelled through the bool&.
class MockHandler : public IPromptRouterHandler {
public:
    MOCK_METHOD(bool, showMessage, (const std::string&, int), (override));
    MOCK_METHOD(bool, askQuestion, (const std::string&, int, int&), (override));
    MOCK_METHOD(bool, beginProgress,
                (int, int, int, const std::string&, const std::string&, bool, bool), (override));
    MOCK_METHOD(bool, setProgressStep, (int, int), (override));
    MOCK_METHOD(bool, stepProgress, (int, const std::string&), (override));
    MOCK_METHOD(bool, setProgress, (int, int, const std::string&), (override));
    MOCK_METHOD(bool, setProgressLabel, (int, const std::string&), (override));
    MOCK_METHOD(bool, isProgressCancelled, (int, bool&), (override));
    MOCK_METHOD(bool, endProgress, (int), (override));
};

// Every routing operation, called once with fixed arguments.
const std::vector<std::pair<const char*, std::function<bool(PromptRouter&)>>> kRequests = {
    {"showMessage", [](PromptRouter& r) { return r.showMessage("hi", PromptWarning); }},
    {"askQuestion",
     [](PromptRouter& r) {
         // Preset only so the variable holds a value; the pass-through test checks answers.
         int answer = PromptAnswerNo;
         return r.askQuestion("sure?", PromptYesNo, answer);
     }},
    {"beginProgress",
     [](PromptRouter& r) { return r.beginProgress(1000, 0, 10, "T", "C", true, false); }},
    {"setProgressStep", [](PromptRouter& r) { return r.setProgressStep(1000, 2); }},
    {"stepProgress", [](PromptRouter& r) { return r.stepProgress(1000, "l"); }},
    {"setProgress", [](PromptRouter& r) { return r.setProgress(1000, 5, ""); }},
    {"setProgressLabel", [](PromptRouter& r) { return r.setProgressLabel(1000, "l"); }},
    {"isProgressCancelled",
     [](PromptRouter& r) {
         bool cancelled = false;
         return r.isProgressCancelled(1000, cancelled);
     }},
    {"endProgress", [](PromptRouter& r) { return r.endProgress(1000); }},
};

// Gives every method the same default result, so a handler refuses, or takes, whichever request
// kRequests sends.
void answerAll(MockHandler& h, bool result) {
    ON_CALL(h, showMessage).WillByDefault(Return(result));
    ON_CALL(h, askQuestion).WillByDefault(Return(result));
    ON_CALL(h, beginProgress).WillByDefault(Return(result));
    ON_CALL(h, setProgressStep).WillByDefault(Return(result));
    ON_CALL(h, stepProgress).WillByDefault(Return(result));
    ON_CALL(h, setProgress).WillByDefault(Return(result));
    ON_CALL(h, setProgressLabel).WillByDefault(Return(result));
    ON_CALL(h, isProgressCancelled).WillByDefault(Return(result));
    ON_CALL(h, endProgress).WillByDefault(Return(result));
}

// With no handlers, every request returns false and nothing writes the out values, so they keep
// what the caller set beforehand.
TEST(PromptRouter, WithoutHandlersEveryRequestAnswersFalseAndOutValuesKeepTheirPreset) {
    PromptRouter router;
    for (const auto& [name, request] : kRequests) {
        EXPECT_FALSE(request(router)) << name;
    }
    int answer = PromptAnswerCancel;
    EXPECT_FALSE(router.askQuestion("Save?", PromptYesNoCancel, answer));
    EXPECT_EQ(answer, PromptAnswerCancel);
    bool cancelled = true;
    EXPECT_FALSE(router.isProgressCancelled(1000, cancelled));
    EXPECT_TRUE(cancelled);
}

TEST(PromptRouter, EachRequestGoesToHandlersInOrderUntilOneTakesIt) {
    for (const auto& [name, request] : kRequests) {
        ::testing::NiceMock<MockHandler> refuses;
        ::testing::NiceMock<MockHandler> takes;
        ::testing::NiceMock<MockHandler> never;
        // refuses is asked first and declines, takes accepts, so never is not reached. NiceMock
        // keeps these default-answered calls from raising warnings.
        answerAll(refuses, false);
        answerAll(takes, true);
        answerAll(never, true);
        PromptRouter router;
        router.addHandler(&refuses);
        router.addHandler(&takes);
        router.addHandler(&never);
        // Exactly one call each reaches the first two handlers and none the third.
        EXPECT_CALL(never, showMessage).Times(0);
        EXPECT_CALL(never, askQuestion).Times(0);
        EXPECT_CALL(never, beginProgress).Times(0);
        EXPECT_CALL(never, setProgressStep).Times(0);
        EXPECT_CALL(never, stepProgress).Times(0);
        EXPECT_CALL(never, setProgress).Times(0);
        EXPECT_CALL(never, setProgressLabel).Times(0);
        EXPECT_CALL(never, isProgressCancelled).Times(0);
        EXPECT_CALL(never, endProgress).Times(0);
        EXPECT_TRUE(request(router)) << name;
        ::testing::Mock::VerifyAndClearExpectations(&never);
        router.removeHandler(&takes);
        EXPECT_TRUE(request(router)) << name << ": the third handler is next";
        router.removeHandler(&never);
        // Only refuses is left, so the request falls through and answers false.
        EXPECT_FALSE(request(router)) << name;
    }
}

TEST(PromptRouter, ArgumentsAndAnswersPassThrough) {
    MockHandler h;
    PromptRouter router;
    router.addHandler(&h);
    {
        // InSequence requires the calls in exactly this order, and SetArgReferee writes the
        // handler's answer into the caller's variable.
        InSequence order;
        EXPECT_CALL(h, askQuestion("Overwrite?", PromptYesNoNoToAll, _))
            .WillOnce(DoAll(SetArgReferee<2>(PromptAnswerNoToAll), Return(true)));
        EXPECT_CALL(h, beginProgress(1000, 1, 99, "Programming", "Block 1", false, true))
            .WillOnce(Return(true));
        EXPECT_CALL(h, setProgress(1000, 42, "half")).WillOnce(Return(true));
        EXPECT_CALL(h, isProgressCancelled(1000, _))
            .WillOnce(DoAll(SetArgReferee<1>(true), Return(true)));
        EXPECT_CALL(h, showMessage("Failed", PromptError)).WillOnce(Return(true));
    }
    int answer = PromptAnswerYes;
    EXPECT_TRUE(router.askQuestion("Overwrite?", PromptYesNoNoToAll, answer));
    EXPECT_EQ(answer, PromptAnswerNoToAll);
    EXPECT_TRUE(router.beginProgress(1000, 1, 99, "Programming", "Block 1", false, true));
    EXPECT_TRUE(router.setProgress(1000, 42, "half"));
    bool cancelled = false;
    EXPECT_TRUE(router.isProgressCancelled(1000, cancelled));
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(router.showMessage("Failed", PromptError));
}

TEST(PromptRouter, HandlersAreKeptOnceInRegistrationOrder) {
    MockHandler a;
    MockHandler b;
    PromptRouter router;
    // Null is refused both ways, while removing a handler never added returns true.
    EXPECT_FALSE(router.addHandler(nullptr));
    EXPECT_FALSE(router.removeHandler(nullptr));
    EXPECT_TRUE(router.removeHandler(&a)) << "never registered";
    EXPECT_TRUE(router.addHandler(&a));
    EXPECT_TRUE(router.addHandler(&b));
    // Adding a again returns true but keeps one entry at its first position, so a is asked once,
    // before b, and neither takes the request.
    EXPECT_TRUE(router.addHandler(&a));
    InSequence order;
    EXPECT_CALL(a, showMessage("x", 0)).WillOnce(Return(false));
    EXPECT_CALL(b, showMessage("x", 0)).WillOnce(Return(false));
    EXPECT_FALSE(router.showMessage("x", 0)) << "a is asked once, before b";
}

TEST(PromptRouter, AHandlerRemovedDuringAQuestionIsNotAskedAgain) {
    MockHandler dialog;
    MockHandler closing;
    MockHandler last;
    PromptRouter router;
    router.addHandler(&dialog);
    router.addHandler(&closing);
    router.addHandler(&last);
    // The dialog's event loop closes a window, which removes its handler, and then the
    // dialog's own handler goes too.
    EXPECT_CALL(dialog, askQuestion).WillOnce(Invoke([&](const std::string&, int, int&) {
        router.removeHandler(&closing);
        router.removeHandler(&dialog);
        return false;
    }));
    EXPECT_CALL(closing, askQuestion).Times(0);
    EXPECT_CALL(last, askQuestion)
        .WillOnce(DoAll(SetArgReferee<2>(PromptAnswerRetry), Return(true)));
    int answer = PromptAnswerCancel;
    EXPECT_TRUE(router.askQuestion("Retry?", PromptRetryCancel, answer));
    EXPECT_EQ(answer, PromptAnswerRetry);

    // After both removals only last is registered.
    EXPECT_CALL(last, showMessage).WillOnce(Return(true));
    EXPECT_TRUE(router.showMessage("only the last one is left", PromptInformation));
}

TEST(PromptRouter, AHandlerAddedDuringARequestServesTheNextOne) {
    MockHandler first;
    MockHandler added;
    PromptRouter router;
    router.addHandler(&first);
    // A handler added during a request is not asked in that same request, so "a" answers false;
    // added then takes "b". The second addHandler of added is a duplicate and changes nothing.
    EXPECT_CALL(first, showMessage).WillRepeatedly(Invoke([&](const std::string&, int) {
        router.addHandler(&added);
        return false;
    }));
    EXPECT_CALL(added, showMessage).WillOnce(Return(true));
    EXPECT_FALSE(router.showMessage("a", 0));
    EXPECT_TRUE(router.showMessage("b", 0));
}

TEST(ProgressPrompt, IdsCountUpFrom1000PerRouter) {
    PromptRouter router;
    // Ids start at 1000 and count up separately for each router, so a new router starts again at
    // 1000.
    auto first = router.createProgress();
    auto second = router.createProgress();
    EXPECT_EQ(first->id(), 1000);
    EXPECT_EQ(second->id(), 1001);
    PromptRouter other;
    EXPECT_EQ(other.createProgress()->id(), 1000);
}

TEST(ProgressPrompt, ForwardsWithItsOwnIdUntilEnded) {
    MockHandler h;
    PromptRouter router;
    router.addHandler(&h);
    // The first createProgress takes 1000, so prompt gets 1001; every call is forwarded with that
    // id, and step sends an empty label.
    router.createProgress();
    auto prompt = router.createProgress();
    {
        InSequence order;
        EXPECT_CALL(h, beginProgress(1001, 0, 100, "Erase", "Erasing", true, true))
            .WillOnce(Return(true));
        EXPECT_CALL(h, setProgressStep(1001, 10)).WillOnce(Return(true));
        EXPECT_CALL(h, stepProgress(1001, "")).WillOnce(Return(true));
        EXPECT_CALL(h, setProgress(1001, 50, "page 5")).WillOnce(Return(true));
        EXPECT_CALL(h, setProgressLabel(1001, "almost")).WillOnce(Return(true));
        EXPECT_CALL(h, isProgressCancelled(1001, _)).WillOnce(Return(true));
        EXPECT_CALL(h, endProgress(1001)).WillOnce(Return(true));
    }
    EXPECT_TRUE(prompt->begin(0, 100, "Erase", "Erasing", true, true));
    EXPECT_TRUE(prompt->setStep(10));
    EXPECT_TRUE(prompt->step());
    EXPECT_TRUE(prompt->setProgress(50, "page 5"));
    EXPECT_TRUE(prompt->setLabel("almost"));
    bool cancelled = false;
    EXPECT_TRUE(prompt->isCancelled(cancelled));
    EXPECT_TRUE(prompt->end());

    // Ended: nothing more reaches the handler.
    EXPECT_FALSE(prompt->step());
    EXPECT_FALSE(prompt->end());
    EXPECT_FALSE(prompt->endNoResult());
}

TEST(ProgressPrompt, ARefusedEndKeepsTheRequestOpenForEndNoResult) {
    MockHandler h;
    PromptRouter router;
    router.addHandler(&h);
    auto prompt = router.createProgress();
    // The handler refuses both endProgress calls.
    EXPECT_CALL(h, endProgress(1000)).WillOnce(Return(false)).WillOnce(Return(false));
    EXPECT_FALSE(prompt->end());
    // After the refused end, endNoResult still sends endProgress for id 1000. Once it has run, the
    // prompt counts as ended although the handler refused, so setLabel returns false without a
    // call.
    EXPECT_FALSE(prompt->endNoResult()) << "reaches the handler, which refuses again";
    EXPECT_CALL(h, setProgressLabel).Times(0);
    EXPECT_FALSE(prompt->setLabel("after the end"));
}

} // namespace
