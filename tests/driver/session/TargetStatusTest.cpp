/*
 * Tests status commands that run through the fixture's command dispatcher: block sizes, the OCD
 * revision, the cause of a trace break, and the stop-mode query that guards a memory write. run
 * passes each command its pointer arguments. When a transport call is made to fail, the caller's
 * outputs keep their old values, and one error is posted: the transport's text, a carriage return,
 * then the command's own line.
 */
#include "tests/driver/TargetCommandTest.h"

#include "driver/session/TargetStatus.h"
#include "driver/session/TransportEntries.h"

class TargetStatusTest : public TargetCommandTest {
protected:
    uint16_t blockSizes(uint32_t& first, uint32_t& second) {
        // 0xBEEF is a sentinel, so each checked outcome proves the command wrote a status: 255 for
        // failure, 0 for success.
        uint16_t status = 0xBEEF;
        run(GET_BLOCK_SIZES_TARGET, {d(&first), d(&second), d(&status)});
        return status;
    }
};

TEST_F(TargetStatusTest, BlockSizesNeedAnOpenSession) {
    uint32_t first = 7;
    uint32_t second = 7;
    // Before openSession the command answers 255 and leaves the outputs untouched.
    EXPECT_EQ(blockSizes(first, second), 255);
    EXPECT_EQ(first, 7u);

    openSession();
    FakeTapdrvSetBlockSizes(1024, 256);
    EXPECT_EQ(blockSizes(first, second), 0);
    EXPECT_EQ(first, 1024u);
    EXPECT_EQ(second, 256u);
}

TEST_F(TargetStatusTest, BlockSizesThatDoNotArriveAreAFailure) {
    openSession();
    FakeTapdrvFailCommand(ICE_GET_BLOCK_SIZES, 0x80040040u, 1);
    uint32_t first = 7;
    uint32_t second = 7;
    EXPECT_EQ(blockSizes(first, second), 255);
    EXPECT_EQ(first, 7u);
    EXPECT_EQ(second, 7u);
    EXPECT_EQ(
        upward_log::errors(),
        std::vector<std::string>{"Fake transport error 0x80040040\rget_block_sizes failed.\r"});
    // This failure also sends one terminate notice upward.
    EXPECT_EQ(upward_log::terminateCount(), 1);
}

TEST_F(TargetStatusTest, RevisionIsAnsweredFromTheSession) {
    target_session().ocdRevision = 0x0123;
    uint16_t revision = 0xFFFF;
    run(GET_OCD_REVISION_TARGET, {d(&revision)});
    EXPECT_EQ(revision, 0x0123);
    // The value comes from target_session().ocdRevision, with no transport call at all.
    EXPECT_EQ(FakeTapdrvCallCount(), 0);
}

TEST_F(TargetStatusTest, TheCauseOfATraceBreakIsReported) {
    struct Case {
        uint32_t cause;
        std::vector<std::string> texts;
    };
    // Only causes 1 and 2 produce a text; 0 and 3 report nothing, yet the call still succeeds.
    const Case cases[] = {
        {0, {}},
        {1, {"CPU breaks on Trace-Buffer-Full!\n"}},
        {2, {"CPU breaks on Event Match!\n"}},
        {3, {}},
    };
    for (const Case& c : cases) {
        // Each case reopens the session before setting its cause.
        openSession();
        FakeTapdrvSetTraceEventStatus(c.cause);
        EXPECT_TRUE(screen_breakpoint_type());
        EXPECT_EQ(statusTexts(), c.texts) << c.cause;
    }
    openSession();
    set_exe_state(STEP);
    FakeTapdrvFailCommand(ICE_GET_TRACE_EVENT_STATUS, 0x80040041u, 1);
    EXPECT_FALSE(screen_breakpoint_type());
    // A failed query drops the execution state from STEP to STOP and returns false.
    EXPECT_EQ(get_exe_state(), STOP);
    EXPECT_EQ(upward_log::errors(),
              std::vector<std::string>{"Fake transport error 0x80040041\rscreen_breakpoint_type "
                                       "failed.\r"});
}

TEST_F(TargetStatusTest, AFailedStopModeQueryKeepsTheTargetUntouched) {
    openSession();
    FakeTapdrvSetStopMode(1);
    EXPECT_TRUE(query_stop_mode());
    FakeTapdrvSetStopMode(0);
    EXPECT_FALSE(query_stop_mode());

    FakeTapdrvFailCommand(ICE_QUERY_STOP_MODE, 0x80040042u, 1);
    uint8_t byte = 0;
    // When the stop-mode query fails, write_memory gives up before issuing ICE_WRITE_MEMORY, so
    // the target is not touched.
    EXPECT_FALSE(write_memory(0x100, &byte, 1));
    EXPECT_TRUE(callsOf(ICE_WRITE_MEMORY).empty());
    EXPECT_EQ(upward_log::errors(),
              std::vector<std::string>{
                  "Fake transport error 0x80040042\rFaile to query StopMode failed.\r"});
}
