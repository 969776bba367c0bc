/*
 * Tests the trace commands: writing and reading one event as two six-byte frames, the control,
 * status and write-pointer registers, pointer checks, and reading the trace buffer in transfers
 * that fit the link's second block. The fake chip gives back what was written and fills each
 * buffer frame with its own number. The tests therefore check both the texts sent and the data
 * copied back.
 */
#include "tests/transport/support/TransportFixture.h"

#include "core/shared/Strings.h"
#include "transport/base/TransportErrors.h"
#include "transport/commands/TraceCommands.h"

namespace tapdrv::testing {
namespace {

class TraceCommandsTest : public TransportTest {
protected:
    static intptr_t ptr(const void* p) { return reinterpret_cast<intptr_t>(p); }
};

TEST_F(TraceCommandsTest, AnEventTravelsAsTwelveRawBytes) {
    connectChip();
    const uint8_t first[kEventFrameSize] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    const uint8_t second[kEventFrameSize] = {0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
    // Only the low byte of each index argument is sent (0x103 as 3, 0x207 as 7). Then come the
    // length C = 12 and the two frames as raw bytes, which the link is told not to log.
    ASSERT_EQ(ice(ICE_TRACE_WRITE_EVENT, 0x103, 0x207, ptr(first), ptr(second)), 0u);
    EXPECT_EQ(fakeLog().sent, std::vector<std::string>{
                                  "TWE 3 7 C:\x01\x02\x03\x04\x05\x06\x0A\x0B\x0C\x0D\x0E\x0F"});
    EXPECT_EQ(fakeLog().logIts, std::vector<bool>{false});

    uint8_t mode = 0;
    uint8_t a[kEventFrameSize] = {};
    uint8_t b[kEventFrameSize] = {};
    // Reading event 3 asks for D = 13 bytes: the mode byte plus two frames. The mode returns as
    // 0x07, the low byte written before.
    ASSERT_EQ(ice(ICE_TRACE_READ_EVENT, 3, ptr(&mode), ptr(a), ptr(b)), 0u);
    EXPECT_EQ(fakeLog().sent.back(), "TRE 3 D");
    EXPECT_EQ(mode, 0x07);
    EXPECT_TRUE(std::equal(a, a + kEventFrameSize, first));
    EXPECT_TRUE(std::equal(b, b + kEventFrameSize, second));
}

TEST_F(TraceCommandsTest, MissingPointersAreRefusedBeforeAnythingIsSent) {
    connectChip();
    uint8_t byte = 0;
    uint8_t frame[kEventFrameSize] = {};
    uint16_t word = 0;
    struct Case {
        int32_t code;
        intptr_t a1, a2, a3, a4;
    } cases[] = {
        {ICE_TRACE_WRITE_EVENT, 1, 0, ptr(frame), 0},
        {ICE_TRACE_WRITE_EVENT, 1, 0, 0, ptr(frame)},
        {ICE_TRACE_READ_EVENT, 1, 0, ptr(frame), ptr(frame)},
        {ICE_TRACE_READ_EVENT, 1, ptr(&byte), 0, ptr(frame)},
        {ICE_TRACE_READ_BUFFER, 0, 0, 4, 0},
        {ICE_TRACE_READ_CTL, 0, 0, 0, 0},
        {ICE_TRACE_READ_STATUS, 0, 0, 0, 0},
        {ICE_TRACE_WRITE_PTR, 0, 0, 0, 0},
    };
    // Each case leaves a required pointer null: a frame or the mode, the buffer with a count of 4,
    // or the out-parameter of a register read. All are refused with kErrNullBuffer and nothing is
    // sent.
    for (const Case& c : cases) {
        EXPECT_EQ(ice(c.code, c.a1, c.a2, c.a3, c.a4), kErrNullBuffer) << c.code;
    }
    EXPECT_TRUE(fakeLog().sent.empty());
    // After the transport is unloaded, even a valid pointer meets kErrNotInitialized.
    unloadTransport();
    EXPECT_EQ(ice(ICE_TRACE_WRITE_PTR, ptr(&word)), kErrNotInitialized);
}

TEST_F(TraceCommandsTest, ControlStatusAndWritePointer) {
    connectChip();
    chip().traceStatus = 0x42;
    chip().traceWritePointer = 0x1234;
    // Only the low byte 0xC3 of 0x1C3 is written, and reading the control returns it.
    ASSERT_EQ(ice(ICE_TRACE_WRITE_CTL, 0x1C3), 0u);
    EXPECT_EQ(fakeLog().sent.back(), "TWC C3");
    uint8_t control = 0;
    ASSERT_EQ(ice(ICE_TRACE_READ_CTL, ptr(&control)), 0u);
    EXPECT_EQ(control, 0xC3);
    uint8_t status = 0;
    ASSERT_EQ(ice(ICE_TRACE_READ_STATUS, ptr(&status)), 0u);
    EXPECT_EQ(status, 0x42);
    uint16_t pointer = 0;
    ASSERT_EQ(ice(ICE_TRACE_WRITE_PTR, ptr(&pointer)), 0u);
    EXPECT_EQ(pointer, 0x1234);
}

TEST_F(TraceCommandsTest, TheBufferIsReadInWholeFramesThatFitABlock) {
    struct Case {
        const char* name;
        uint16_t deviceId;
        uint32_t first;
        int32_t count;
        std::vector<std::pair<uint32_t, int32_t>> transfers;
    } cases[] = {
        // Blocks of 125 bytes hold 15 frames; the frame number wraps at 16 bits.
        {"wrapping",
         0x0400,
         0xFFF0,
         100,
         {{0xFFF0, 15},
          {0xFFFF, 15},
          {0x000E, 15},
          {0x001D, 15},
          {0x002C, 15},
          {0x003B, 15},
          {0x004A, 10}}},
        {"64 frames fill a block of 512", 0, 0, 64, {{0, 64}}},
        {"63 frames", 0, 0, 63, {{0, 63}}},
        {"65 frames", 0, 0, 65, {{0, 64}, {64, 1}}},
    };
    // Each transfer is "TRB" with the first frame number and the count as high and low bytes, then
    // the byte count n*8. Device 0x0400 takes 15 eight-byte frames per 125-byte block, and device
    // 0 takes up to 64. Wrapping case: 0xFFF0 + 15 = 0xFFFF, and 0xFFFF + 15 wraps to 0x000E.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        connectChip();
        transportState().deviceId = c.deviceId;
        std::vector<uint8_t> buffer(static_cast<std::size_t>(c.count) * kTraceFrameSize);
        ASSERT_EQ(ice(ICE_TRACE_READ_BUFFER, c.first, ptr(buffer.data()), c.count), 0u);
        std::vector<std::string> expected;
        for (auto [first, n] : c.transfers) {
            expected.push_back(format("TRB %X %X %X %X %X", static_cast<int>(first >> 8),
                                      static_cast<int>(first & 0xFF), n >> 8, n & 0xFF, n * 8));
        }
        EXPECT_EQ(fakeLog().sent, expected);
        // The fake chip fills each frame with its number; the frames arrive in order.
        for (int32_t f = 0; f < c.count; ++f) {
            // Frame f holds (first + f) modulo 0x10000, high byte first, so the data wraps like
            // the transfers.
            const uint16_t number = static_cast<uint16_t>(c.first + static_cast<uint32_t>(f));
            ASSERT_EQ(buffer[static_cast<std::size_t>(f) * 8], number >> 8) << f;
            ASSERT_EQ(buffer[static_cast<std::size_t>(f) * 8 + 1], number & 0xFF) << f;
        }
    }
}

TEST_F(TraceCommandsTest, ReadsThatCouldNeverEndAreRefused) {
    connectChip();
    transportState().deviceId = 0x0400;
    std::vector<uint8_t> buffer(8);
    // A cable whose second block holds no frame.
    transportState().configuredSize = 60;
    // With configuredSize 60, the USB second block is 60/2 − 25 = 5 bytes, smaller than one 8-byte
    // frame, so the read is refused with kErrFrameTooLarge.
    EXPECT_EQ(ice(ICE_TRACE_READ_BUFFER, 0, ptr(buffer.data()), 1), kErrFrameTooLarge);
    transportState().configuredSize = 300;
    // Asking for more than kMaxTraceFrames is refused with kErrMemorySize before any traffic.
    EXPECT_EQ(ice(ICE_TRACE_READ_BUFFER, 0, ptr(buffer.data()), kMaxTraceFrames + 1),
              kErrMemorySize);
    EXPECT_TRUE(fakeLog().sent.empty());
    // Nothing asked, nothing sent.
    EXPECT_EQ(ice(ICE_TRACE_READ_BUFFER, 0, ptr(buffer.data()), 0), 0u);
    EXPECT_TRUE(fakeLog().sent.empty());
}

} // namespace
} // namespace tapdrv::testing
