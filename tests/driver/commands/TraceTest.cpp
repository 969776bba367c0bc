/*
 * Tests the trace commands by running them through their installed handlers against the fake
 * transport. Word arguments are passed with w() and pointers with d(). Results are checked three
 * ways: values the handler writes through those pointers, calls recorded by the fake (callsOf,
 * FakeTapdrvCallArg), and lines in upward_log. SetUp opens a session before each test, so targets
 * are reachable unless a test closes the session or sets stop mode.
 */
#include "tests/driver/TargetCommandTest.h"

#include "driver/commands/RunCommands.h"
#include "driver/commands/Trace.h"

class TraceTest : public TargetCommandTest {
protected:
    TraceTest() {
        // Registers each entry of run_command_handlers under its code, so that run(code, ...)
        // reaches the real handler.
        for (const DriverCommandHandler& entry : run_command_handlers()) {
            install(entry.code, entry.handler);
        }
    }
    void SetUp() override { openSession(); }

    // Returns argument 1 of every ICE_TRACE_WRITE_CTL call, in call order. This is the byte each
    // write put into the trace control register.
    std::vector<intptr_t> controlWrites() const {
        std::vector<intptr_t> values;
        for (int i : callsOf(ICE_TRACE_WRITE_CTL)) {
            values.push_back(FakeTapdrvCallArg(i, 1));
        }
        return values;
    }

    // GET_TRACEFRAMES_TARGET into a buffer of 0xEE bytes; count and status start at 0xBEEF.
    struct Frames {
        std::vector<uint8_t> buffer;
        uint16_t count = 0xBEEF;
        uint16_t status = 0xBEEF;
    };
    // Sends code 205 with arguments in the order buffer, count, frame size, wanted, first index,
    // status. The 0xEE fill and the 0xBEEF sentinels show exactly which bytes the handler wrote.
    Frames readFrames(uint16_t frameSize, uint16_t wanted, uint16_t first, std::size_t bytes) {
        Frames f;
        f.buffer.assign(bytes, 0xEE);
        run(205,
            {d(f.buffer.data()), d(&f.count), w(frameSize), w(wanted), w(first), d(&f.status)});
        return f;
    }
};

TEST_F(TraceTest, FramesAreCopiedAtTheCallersFrameSize) {
    // Three frames of 5 bytes: the first five bytes of each 8-byte frame, nothing beyond.
    const Frames f = readFrames(5, 3, 0x0102, 3 * 5 + 4);
    EXPECT_EQ(f.status, 1);
    EXPECT_EQ(f.count, 3);
    const std::vector<uint8_t> expected = {0x01, 0x02, 0xA2, 0xA3, 0xA4, 0x01, 0x03,
                                           0xA2, 0xA3, 0xA4, 0x01, 0x04, 0xA2, 0xA3,
                                           0xA4, 0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(f.buffer, expected);
    // All three frames come from a single buffer read, with the first index as argument 1 and the
    // frame count as argument 3.
    const auto reads = callsOf(ICE_TRACE_READ_BUFFER);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(FakeTapdrvCallArg(reads[0], 1), 0x0102);
    EXPECT_EQ(FakeTapdrvCallArg(reads[0], 3), 3);
}

TEST_F(TraceTest, TheReadStopsAtTheEndOfTheIndexSpace) {
    // Only 0x10000 - 0xFFF0 = 16 indices remain, so count is 16. Frame 15 is 0xFFFF, so offset
    // 15*8+1 = 121 holds 0xFF. Offset 128 was never written.
    const Frames f = readFrames(8, 100, 0xFFF0, 100 * 8);
    EXPECT_EQ(f.count, 16);
    EXPECT_EQ(f.status, 1);
    EXPECT_EQ(f.buffer[15 * 8 + 1], 0xFF);
    EXPECT_EQ(f.buffer[16 * 8], 0xEE);
}

TEST_F(TraceTest, AnOversizedFrameSizeIsReportedAndTheFramesAreStillRead) {
    // Frames are placed 9 bytes apart, but only 8 bytes of each are copied. Byte 8 stays 0xEE, and
    // frame 1 starts at offset 9 with its index bytes 00 01.
    const Frames f = readFrames(9, 2, 0, 2 * 9);
    EXPECT_EQ(upward_log::errors(),
              std::vector<std::string>{"TraceFrame size should not be greater than 8"});
    EXPECT_EQ(f.status, 1);
    EXPECT_EQ(f.buffer[9], 0x00);
    EXPECT_EQ(f.buffer[10], 0x01);
    EXPECT_EQ(f.buffer[8], 0xEE);
}

TEST_F(TraceTest, EventFramesReachTheTransportInReverseOrderAsWholeFrames) {
    const uint8_t first[4] = {1, 2, 3, 4};
    const uint8_t second[4] = {5, 6, 7, 8};
    uint16_t status = 0xBEEF;
    // The transport receives only the low byte 0x03 of the word 0x1203. The second frame is stored
    // as event 0 and the first as event 1, each padded with zeros to 6 bytes.
    run(200, {w(0x1203), w(0x55), d(first), d(second), w(4), d(&status)});
    EXPECT_EQ(status, 1);
    const auto writes = callsOf(ICE_TRACE_WRITE_EVENT);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(FakeTapdrvCallArg(writes[0], 1), 0x03);
    EXPECT_EQ(FakeTapdrvCallArg(writes[0], 2), 0x55);
    const uint8_t* a = FakeTapdrvTraceEvent(0);
    const uint8_t* b = FakeTapdrvTraceEvent(1);
    EXPECT_EQ(std::vector<uint8_t>(a, a + 6), (std::vector<uint8_t>{5, 6, 7, 8, 0, 0}));
    EXPECT_EQ(std::vector<uint8_t>(b, b + 6), (std::vector<uint8_t>{1, 2, 3, 4, 0, 0}));
}

TEST_F(TraceTest, RefusedRequestsCallNoTransportAndLeaveTheStatusZero) {
    const uint8_t frame[6] = {};
    struct Case {
        const char* name;
        std::function<void(uint16_t*)> send;
        const char* error;
    };
    // Each case breaks one precondition: a frame size above 6, a null second frame, or a null
    // count pointer. Each must log exactly its own error line.
    const Case cases[] = {
        {"event frame of 7",
         [&](uint16_t* s) {
             run(200, {w(0), w(0), d(frame), d(frame), w(7), d(s)});
         },
         "EventFrame size should not be greater than 6"},
        {"event without a frame",
         [&](uint16_t* s) {
             run(200, {w(0), w(0), d(frame), d(uintptr_t{0}), w(6), d(s)});
         },
         "NULL pointer found in set_event.Please contact Korvane technical Support"},
        {"frames without a count",
         [&](uint16_t* s) {
             uint8_t buffer[8];
             run(205, {d(buffer), d(uintptr_t{0}), w(8), w(1), w(0), d(s)});
         },
         "NULL pointer found in get_trace_frames.Please contact Korvane technical Support"},
    };
    for (const Case& c : cases) {
        // Clearing the log and the fake's call list lets each case be judged on its own.
        upward_log::clear();
        FakeTapdrvReset();
        uint16_t status = 0xBEEF;
        c.send(&status);
        EXPECT_EQ(status, 0) << c.name;
        EXPECT_EQ(upward_log::errors(), std::vector<std::string>{c.error}) << c.name;
        EXPECT_TRUE(callsOf(ICE_TRACE_WRITE_EVENT).empty()) << c.name;
        EXPECT_TRUE(callsOf(ICE_TRACE_READ_BUFFER).empty()) << c.name;
    }
}

TEST_F(TraceTest, ControlByteBitsAreSetAndTheResetsWriteTheirBytes) {
    struct Case {
        uint32_t code;
        std::vector<uint16_t> words;
        uint8_t before;
        std::vector<intptr_t> written;
    };
    // Code 206 sets bit 0 (0x06 becomes 0x07) and 207 clears it (0x87 becomes 0x86). Code 203
    // writes 0x40 whatever the old byte was, and 208 writes 0x40 and then 0x80. In both 202 cases
    // bit 0 is cleared, bit 2 is kept, and bit 1 follows the first word: 0x05 gives 0x06, and 0x07
    // gives 0x04.
    const Case cases[] = {
        {202, {1, 0}, 0x05, {0x06}}, {202, {0, 0x100}, 0x07, {0x04}}, {206, {}, 0x06, {0x07}},
        {207, {}, 0x87, {0x86}},     {203, {}, 0x01, {0x40}},         {208, {}, 0x01, {0x40, 0x80}},
    };
    for (const Case& c : cases) {
        FakeTapdrvReset();
        FakeTapdrvSetTrace(c.before, 0, 0);
        // The message is built by hand because the cases differ in how many words they carry.
        auto m = record(c.code);
        for (uint16_t word : c.words) {
            putWordArg(m.get(), word);
        }
        do_command(m.get());
        EXPECT_EQ(controlWrites(), c.written) << c.code;
    }
}

TEST_F(TraceTest, TraceStatusAnswersTheOnBitTheStatusAndTheWritePointer) {
    // From the control byte 0x83, bit 0 gives on = 1. Code 204 answers the same write pointer that
    // 201 does.
    FakeTapdrvSetTrace(0x83, 0x02, 0x1234);
    uint8_t on = 0xEE;
    uint8_t status = 0xEE;
    uint16_t pointer = 0;
    run(201, {d(&on), d(&status), d(&pointer)});
    EXPECT_EQ(on, 1);
    EXPECT_EQ(status, 0x02);
    EXPECT_EQ(pointer, 0x1234);
    pointer = 0;
    run(204, {d(&pointer)});
    EXPECT_EQ(pointer, 0x1234);
}

TEST_F(TraceTest, NothingTouchesATargetInStopModeOrWithoutASession) {
    // The loop runs once with a session open and once without. Either way, the only transport
    // calls allowed are stop-mode queries, and the pointer keeps its sentinel.
    for (bool session : {true, false}) {
        FakeTapdrvReset();
        FakeTapdrvSetStopMode(1);
        set_session_state(session ? 1 : 0);
        uint16_t pointer = 0xBEEF;
        run(204, {d(&pointer)});
        run(206, {});
        run(208, {});
        for (int i = 0; i < FakeTapdrvCallCount(); ++i) {
            EXPECT_EQ(FakeTapdrvCallCode(i), ICE_QUERY_STOP_MODE);
        }
        EXPECT_EQ(pointer, 0xBEEF);
    }
}

TEST_F(TraceTest, HistoryAndCyclesAnswerTheirTextsWithoutATarget) {
    set_session_state(0);
    const std::pair<uint32_t, const char*> cases[] = {
        {64, "Not supported."}, {65, ""}, {66, "History trace not supported."}};
    // Code 64 takes only the buffer; 65 and 66 take a word before it. Code 65 writes an empty
    // string over "untouched".
    for (const auto& [code, text] : cases) {
        char buffer[64] = "untouched";
        if (code == 64) {
            run(code, {d(buffer)});
        } else {
            run(code, {w(1), d(buffer)});
        }
        EXPECT_STREQ(buffer, text) << code;
    }
    EXPECT_EQ(FakeTapdrvCallCount(), 0);
}

TEST_F(TraceTest, ATransportFailureIsReportedWithTheHandlersText) {
    const std::pair<uint32_t, const char*> cases[] = {
        {202, "configure_tarce_target failed.\r"},
        {206, "enable_trace_target failed.\r"},
        {203, "reset_tracebuffer_target failed.\r"},
    };
    for (const auto& [code, text] : cases) {
        openSession();
        // Code 203 fails on its control write, while 202 and 206 fail on the control read they
        // make. The logged line is the fake's error text followed by the handler's own text.
        FakeTapdrvFailCommand(code == 203 ? ICE_TRACE_WRITE_CTL : ICE_TRACE_READ_CTL, 0x80040024u,
                              1);
        auto m = record(code);
        putWordArg(m.get(), 1);
        putWordArg(m.get(), 1);
        do_command(m.get());
        EXPECT_EQ(upward_log::errors(),
                  std::vector<std::string>{std::string("Fake transport error 0x80040024\r") + text})
            << code;
    }
}
