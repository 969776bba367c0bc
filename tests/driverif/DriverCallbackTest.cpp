/*
 * Tests the driver interface's handling of upward records and its building of command records. A
 * parameterized suite builds text records by hand and checks the single line debuggerCallbackLine
 * makes of each. Another test sends event boxes through DebuggerCallback with and without a box
 * sink. DriverMessage tests check a fresh header and the overflow rule, and two fixture tests go
 * through the loaded fake driver library to check where lines land and that a failed record is not
 * sent. Building a record makes its target the callback target, so tests that build one call
 * forgetCallbackTarget before their target goes out of scope.
 */
#include "tests/driverif/DriverTestSupport.h"

#include "driverif/DriverCallback.h"
#include "driverif/DriverLibrary.h"
#include "driverif/DriverMessage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// A zeroed buffer of kTextMessageSize bytes, aligned for CommandMessage so that m() can view it as
// a record header followed by arguments.
struct UpwardRecord {
    alignas(CommandMessage) uint8_t bytes[kTextMessageSize] = {};
    CommandMessage* m() { return reinterpret_cast<CommandMessage*>(bytes); }
};

struct LineCase {
    const char* name;
    uint32_t code;
    uint32_t size;
    uint16_t kind;
    const char* first;
    const char* second;
    const char* expected;
};

// Lets gtest print a failing case by its name instead of dumping its fields.
void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.name;
}

class CallbackLines : public ::testing::TestWithParam<LineCase> {};

} // namespace

TEST_P(CallbackLines, RecordBecomesOneLine) {
    const LineCase& c = GetParam();
    UpwardRecord r;
    initCommandMessage(r.m(), c.size, c.code);
    // Records no larger than the header get no arguments at all; the short-record and Terminate
    // cases use kTerminateNoticeSize to cover that path.
    if (c.size > kCommandHeaderSize) {
        putWordArg(r.m(), c.kind);
        putPointerArg(r.m(), c.first);
        if (c.second != nullptr) {
            putPointerArg(r.m(), c.second);
        }
    }
    // The reader starts from the arguments whatever the cursor says.
    r.m()->cursor = commandArguments(r.m()) + 6;
    EXPECT_EQ(debuggerCallbackLine(r.m()), c.expected);
}

// The expected lines: kind 7 gets an "[ERROR] " prefix, kind 10 joins both pieces, other kinds
// pass the text through, and a null text gives an empty line. The code-4 case expects
// "DCB_TERMINATE", and the unknown code 5 expects a line holding both the code and the kind word
// 17.
INSTANTIATE_TEST_SUITE_P(
    Kinds, CallbackLines,
    ::testing::Values(
        LineCase{"ErrorText", 0, kTextMessageSize, 7, "bad", nullptr, "[ERROR] bad"},
        LineCase{"StatusText", 0, kTextMessageSize, 9, "fine", nullptr, "fine"},
        LineCase{"TwoPieces", 0, kTextMessageSize, 10, "one ", "two", "one two"},
        LineCase{"OtherKindUnchanged", 0, kTextMessageSize, 3, "x", nullptr, "x"},
        LineCase{"MissingTextIsEmpty", 0, kTextMessageSize, 9, nullptr, nullptr, ""},
        LineCase{"ShortRecordYieldsEmptyLine", 0, kTerminateNoticeSize, 0, nullptr, nullptr, ""},
        LineCase{"Terminate", 4, kTerminateNoticeSize, 0, nullptr, nullptr, "DCB_TERMINATE"},
        LineCase{"InvalidCode", 5, kTextMessageSize, 17, nullptr, nullptr,
                 "Bad news! Invalid driver callback-command [# 5 ] 17 "}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return info.param.name; });

namespace {

// Keeps every box it receives, so the test can count the boxes and compare their fields.
struct RecordingBoxSink : IDriverEventBoxSink {
    void driverEventBox(const DriverEventBox& box) override { boxes.push_back(box); }
    std::vector<DriverEventBox> boxes;
};

} // namespace

// An event box record goes to the program's box sink, not to the target's lines, and tells
// the driver whether it was taken; without a sink it stays the driver's.
TEST(DriverEventBoxes, TheSinkTakesTheBoxAndSaysSo) {
    struct Case {
        const char* name;
        bool sink;
        uint32_t size;
        uint16_t expectedTaken;
    };
    // The short-record case gives the record one byte less than kEventBoxSize, and the box must
    // then be neither passed to the sink nor taken, even with a sink present.
    const Case cases[] = {
        {"sink", true, kEventBoxSize, 1},
        {"no sink", false, kEventBoxSize, 0},
        {"short record", true, kEventBoxSize - 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTarget target;
        setCallbackTarget(&target);
        RecordingBoxSink sink;
        setDriverEventBoxSink(c.sink ? &sink : nullptr);
        // The buffer is always a full kEventBoxSize, so every argument fits; only m->size is
        // lowered afterwards, which makes the record claim to be short.
        alignas(CommandMessage) uint8_t bytes[kEventBoxSize] = {};
        auto* m = reinterpret_cast<CommandMessage*>(bytes);
        uint16_t taken = 0;
        initCommandMessage(m, kEventBoxSize, kUpwardEventBox);
        putWordArg(m, 0);
        putPointerArg(m, "Communication loss");
        putPointerArg(m, "Communication Loss!");
        putPointerArg(m, &taken);
        m->size = c.size;
        DebuggerCallback(m);
        // Sink and target are reset before any assertion can leave the iteration, so no global
        // keeps pointing at these stack objects.
        setDriverEventBoxSink(nullptr);
        forgetCallbackTarget(&target);

        EXPECT_EQ(taken, c.expectedTaken);
        EXPECT_TRUE(target.lines().empty());
        // Comparing the box count with expectedTaken (0 or 1) checks that the sink got the box
        // exactly when the taken flag was set.
        ASSERT_EQ(sink.boxes.size(), c.expectedTaken);
        if (c.expectedTaken != 0) {
            EXPECT_EQ(sink.boxes[0].caption, "Communication loss");
            EXPECT_EQ(sink.boxes[0].text, "Communication Loss!");
            EXPECT_FALSE(sink.boxes[0].taskModal);
        }
    }
}

TEST(DriverMessage, FreshRecordHeader) {
    FakeTarget target;
    DriverMessage message(&target);
    CommandMessage* m = message.record();
    EXPECT_EQ(m->size, kCommandRecordSize);
    EXPECT_EQ(m->requestEvent, 0u);
    EXPECT_EQ(m->doneEvent, 0u);
    EXPECT_EQ(m->exitEvent, 0u);
    EXPECT_EQ(m->error, 0u);
    EXPECT_EQ(m->code, 0u);
    // In a fresh record only reserved1 is expected to be 1, and every other header field is
    // expected to be 0.
    EXPECT_EQ(m->reserved1, 1u);
    EXPECT_EQ(m->reserved2, 0u);
    EXPECT_EQ(m->cursor, commandArguments(m));
    EXPECT_EQ(callbackTarget(), &target)
        << "building a record makes its target the callback target";
    forgetCallbackTarget(&target);
}

TEST(DriverMessage, ExactFillIsGoodAndOneByteMoreBreaksTheRecord) {
    FakeTarget target;
    DriverMessage message(&target);
    const std::size_t room = kCommandRecordSize - kCommandHeaderSize;
    // Writes room / kWordArgSize words. The test expects this to end exactly at commandEnd, which
    // holds only if the argument room is a multiple of the word size.
    for (std::size_t i = 0; i < room / kWordArgSize; ++i) {
        message.putWordArg(static_cast<uint16_t>(i));
    }
    EXPECT_FALSE(message.failed());
    EXPECT_EQ(message.record()->cursor, commandEnd(message.record()));
    // One word past an exact fill must mark the record failed and leave the cursor where it was.
    message.putWordArg(1);
    EXPECT_TRUE(message.failed());
    EXPECT_EQ(message.record()->cursor, commandEnd(message.record())) << "nothing written";
    forgetCallbackTarget(&target);
}

class DriverCallbackThroughLibrary : public DriverFixture {};

TEST_F(DriverCallbackThroughLibrary, TextsFromTheLibraryReachTheTargetThatBuiltTheLastRecord) {
    connect();
    using SendFn = void (*)(uint16_t, const char*, const char*);
    using TerminateFn = void (*)();
    // The fake driver exports these two functions so the test can make the library itself send
    // upward records.
    auto send = machine->library()->module().function<SendFn>("FakeDriver_sendMessage");
    auto terminate = machine->library()->module().function<TerminateFn>("FakeDriver_sendTerminate");
    ASSERT_NE(send, nullptr);
    ASSERT_NE(terminate, nullptr);

    send(SCREEN_ERROR_TEXT, "Link lost", nullptr);
    send(SCREEN_STATUS_TEXT, "Connected", nullptr);
    send(SCREEN_TWO_PIECE_TEXT, "Part A, ", "part B");
    terminate();
    EXPECT_EQ(target.lines(), (std::vector<std::string>{"[ERROR] Link lost", "Connected",
                                                        "Part A, part B", "DCB_TERMINATE"}));

    // A record built for another target moves the callback target there.
    FakeTarget other;
    { DriverMessage m(&other); }
    send(SCREEN_STATUS_TEXT, "elsewhere", nullptr);
    EXPECT_EQ(other.lines(), (std::vector<std::string>{"elsewhere"}));
    // Target had already been replaced by other, so forgetting other leaves no callback target at
    // all.
    forgetCallbackTarget(&other);

    // With no callback target the line goes to nobody.
    send(SCREEN_STATUS_TEXT, "nobody", nullptr);
    // Target still holds its four lines and other its one, so the "nobody" line went to neither.
    EXPECT_EQ(target.lines().size(), 4u);
    EXPECT_TRUE(other.lines().size() == 1);
}

TEST_F(DriverCallbackThroughLibrary, BrokenRecordIsNeverSentToTheDriver) {
    connect();
    DriverMessage message(&target);
    message.setCode(51);
    // The bound uses <=, so the loop writes one dword more than the record can hold and the record
    // must end up failed.
    for (std::size_t i = 0; i <= (kCommandRecordSize - kCommandHeaderSize) / kDwordArgSize; ++i) {
        message.putDwordArg(i);
    }
    ASSERT_TRUE(message.failed());
    // Sending a failed record must leave the host's log empty.
    machine->library()->send(message);
    EXPECT_TRUE(host.records().empty());
}
