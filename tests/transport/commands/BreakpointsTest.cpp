/*
 * Tests software breakpoints, where the flash byte at an address is swapped for a zero break
 * opcode and kept for restoring. The exact texts sent are checked through fakeLog().sent, and an
 * intercept makes chosen texts fail. The tests cover failed sets and restores, refused addresses,
 * a read-protected chip, stop mode and disconnect. The last tests check how the break reason is
 * worked out from the chip's event-status bytes and the trace-full flag, which is kept in
 * transportState() between calls.
 */
#include "tests/transport/support/TransportFixture.h"

#include "transport/base/TransportErrors.h"
#include "transport/commands/Breakpoints.h"

namespace tapdrv::testing {
namespace {

class BreakpointsTest : public TransportTest {
protected:
    static intptr_t ptr(const void* p) { return reinterpret_cast<intptr_t>(p); }

    // Fills program memory with 0x80 | i, cut to a byte, so each saved byte is known. For example,
    // 0x123 gives 0x1A3, stored as 0xA3; 0x345 gives 0xC5; 0x200 and 0x300 give 0x80.
    void connectWithProgram(BuildKind build = BuildKind::Usb) {
        connectChip(build);
        transportState().deviceId = 0x0410;
        transportState().configuredSize = 3996;
        for (uint32_t i = 0; i < 0x1000; ++i) {
            chip().program[i] = static_cast<uint8_t>(0x80 | i);
        }
    }

    // Answers any sent text starting with prefix with status 0x8006000E and no data. Other texts
    // return nullopt and reach the chip model as usual.
    static void failTextsStartingWith(const std::string& prefix) {
        fakeLog().intercept = [prefix](const std::string& text) -> std::optional<FakeAnswer> {
            if (text.rfind(prefix, 0) == 0) {
                return FakeAnswer{0x8006000Eu, {}};
            }
            return std::nullopt;
        };
    }

    uint32_t breakReason(uint32_t& reason) { return ice(ICE_GET_TRACE_EVENT_STATUS, ptr(&reason)); }
};

TEST_F(BreakpointsTest, ABreakpointPutsTheBreakOpcodeIntoTheFlashOnce) {
    connectWithProgram();
    ASSERT_EQ(ice(ICE_SET_BREAKPOINT, 0x0123), 0u);
    // The fourth text carries a zero byte, so it is built with an explicit length of 13. Otherwise
    // the string would stop at the NUL.
    EXPECT_EQ(fakeLog().sent, (std::vector<std::string>{"RPE", "GP 1 23 1", "UL 1",
                                                        std::string("SP 1 23 1 1:\0", 13), "LK"}));
    EXPECT_EQ(chip().program[0x123], 0x00);
    uint8_t saved = 0;
    ASSERT_TRUE(findBreakpoint(0x0123, &saved));
    EXPECT_EQ(saved, 0xA3);

    clearExchanges();
    // Setting an address already listed sends only "RPE" and keeps the count at 1.
    EXPECT_EQ(ice(ICE_SET_BREAKPOINT, 0x0123), 0u);
    EXPECT_EQ(fakeLog().sent, std::vector<std::string>{"RPE"});
    EXPECT_EQ(breakpointCount(), 1u);
}

TEST_F(BreakpointsTest, ClearPutsTheProgramBackAndForgetsTheBreakpoint) {
    connectWithProgram();
    ASSERT_EQ(ice(ICE_SET_BREAKPOINT, 0x0123), 0u);
    ASSERT_EQ(ice(ICE_SET_BREAKPOINT, 0x0345), 0u);
    ASSERT_EQ(ice(ICE_CLEAR_BREAKPOINT, 0x0123), 0u);
    EXPECT_EQ(chip().program[0x123], 0xA3);
    EXPECT_EQ(chip().program[0x345], 0x00);
    EXPECT_EQ(breakpointAddresses(), std::vector<uint16_t>{0x0345});

    // Not listed: nothing to take out, nothing sent.
    clearExchanges();
    // Clearing an address that is not listed returns 0 without sending anything.
    EXPECT_EQ(ice(ICE_CLEAR_BREAKPOINT, 0x0123), 0u);
    EXPECT_TRUE(fakeLog().sent.empty());

    // Clear-all puts 0xC5 back at 0x345, the byte saved when it was set.
    ASSERT_EQ(ice(ICE_CLEAR_ALL_BREAKPOINTS), 0u);
    EXPECT_EQ(chip().program[0x345], 0xC5);
    EXPECT_EQ(breakpointCount(), 0u);
}

TEST_F(BreakpointsTest, ARestoreThatFailsKeepsTheBreakpointAndSaysWhereTheOpcodeStays) {
    connectWithProgram();
    ASSERT_EQ(ice(ICE_SET_BREAKPOINT, 0x0200), 0u);
    ASSERT_EQ(ice(ICE_SET_BREAKPOINT, 0x0300), 0u);
    // Makes the texts starting "SP 2" fail, which covers the write that would restore 0x0200.
    failTextsStartingWith("SP 2");
    EXPECT_EQ(ice(ICE_CLEAR_BREAKPOINT, 0x0200), 0x8006000Eu);
    EXPECT_EQ(breakpointCount(), 2u);
    EXPECT_NE(errorTextOf(0x8006000Eu).find("The break opcode remains in the flash at 0x0200."),
              std::string::npos);

    // Clear-all keeps both addresses listed, and its detail names every address still holding the
    // opcode.
    EXPECT_EQ(ice(ICE_CLEAR_ALL_BREAKPOINTS), 0x8006000Eu);
    EXPECT_EQ(breakpointAddresses(), (std::vector<uint16_t>{0x0200, 0x0300}));
    EXPECT_NE(errorTextOf(0x8006000Eu).find("Break opcodes remain in the flash at 0x0200 0x0300."),
              std::string::npos);

    // Once the flash takes the bytes again the same breakpoints come out.
    fakeLog().intercept = nullptr;
    // With the intercept gone, the same call restores both saved 0x80 bytes.
    EXPECT_EQ(ice(ICE_CLEAR_ALL_BREAKPOINTS), 0u);
    EXPECT_EQ(chip().program[0x200], 0x80);
    EXPECT_EQ(chip().program[0x300], 0x80);
}

// A set that fails on the way lists nothing and leaves the flash locked.
TEST_F(BreakpointsTest, AFailedSetLeavesNoBreakpointAndTheFlashLocked) {
    connectWithProgram();
    const struct {
        uint32_t address;
        const char* failing;
    } cases[] = {{0x0123, "UL 1"}, {0x0145, "SP 1 45"}};
    for (const auto& c : cases) {
        failTextsStartingWith(c.failing);
        clearExchanges();
        EXPECT_EQ(ice(ICE_SET_BREAKPOINT, c.address), 0x8006000Eu) << c.failing;
        EXPECT_EQ(breakpointCount(), 0u) << c.failing;
        ASSERT_FALSE(fakeLog().sent.empty());
        EXPECT_EQ(fakeLog().sent.back(), "LK") << c.failing;
        fakeLog().intercept = nullptr;
    }
}

TEST_F(BreakpointsTest, AddressesZeroAndOneAndAProtectedChipAreRefused) {
    connectWithProgram();
    // 0 and 1 are refused, and so is 0x10000, which is beyond 16 bits.
    for (uint32_t address : {0u, 1u, 0x10000u}) {
        EXPECT_EQ(ice(ICE_SET_BREAKPOINT, address), kErrAddressRange) << address;
    }
    ASSERT_EQ(ice(ICE_SET_BREAKPOINT, 0x0200), 0u);
    // With the chip read-protected, each of the three commands returns kErrOcdDisabled with its
    // own detail. The clear-all detail starts with a blank.
    chip().readProtected = true;
    struct Case {
        int32_t code;
        const char* detail;
    } cases[] = {{ICE_SET_BREAKPOINT, "SetBreak failed.\n"},
                 {ICE_CLEAR_BREAKPOINT, "ClearBreak failed.\n"},
                 {ICE_CLEAR_ALL_BREAKPOINTS, " ClearAllBreak failed.\n"}};
    for (const Case& c : cases) {
        EXPECT_EQ(ice(c.code, 0x0200), kErrOcdDisabled) << c.code;
        EXPECT_EQ(errorTextOf(kErrOcdDisabled),
                  std::string("On-chip debugger is disabled. ") + c.detail);
    }
    // The refused commands leave the breakpoint set before protection still listed.
    EXPECT_EQ(breakpointCount(), 1u);
}

TEST_F(BreakpointsTest, InStopModeBreakpointsStayAndDisconnectSaysWhere) {
    connectWithProgram(BuildKind::Socket);
    ASSERT_EQ(ice(ICE_SET_BREAKPOINT, 0x0200), 0u);
    ASSERT_EQ(ice(ICE_SET_BREAKPOINT, 0x0410), 0u);
    // In stop mode clear-all returns 0 but takes nothing out: both stay listed and the flash keeps
    // the opcode.
    chip().stopMode = true;
    EXPECT_EQ(ice(ICE_CLEAR_ALL_BREAKPOINTS), 0u);
    EXPECT_EQ(breakpointCount(), 2u);
    EXPECT_EQ(chip().program[0x200], 0x00);

    // Disconnect drops the list anyway and reports, with the error, the addresses still holding
    // the opcode.
    EXPECT_EQ(ice(ICE_DISCONNECT), kErrBreakpointsRestoreOnExit);
    EXPECT_EQ(breakpointCount(), 0u);
    EXPECT_EQ(errorTextOf(kErrBreakpointsRestoreOnExit),
              "Unable to unset all breakpoints in flash memory before exiting debugger (break "
              "opcodes remain in the flash at 0x0200 0x0410)");
}

TEST_F(BreakpointsTest, DisconnectTakesTheBreakpointsOutOfTheFlash) {
    connectWithProgram();
    ASSERT_EQ(ice(ICE_SET_BREAKPOINT, 0x0200), 0u);
    EXPECT_EQ(ice(ICE_DISCONNECT), 0u);
    // A normal disconnect restores the saved 0x80 byte and empties the list.
    EXPECT_EQ(chip().program[0x200], 0x80);
    EXPECT_EQ(breakpointCount(), 0u);
}

TEST_F(BreakpointsTest, BreakReasonFollowsTheEventBytesAndTheTraceBufferFlag) {
    connectWithProgram();
    struct Case {
        const char* name;
        std::array<uint8_t, 6> status; // four event bytes, two status bytes
        uint32_t reason;
    } cases[] = {
        {"no event: the trace buffer filled", {0, 0, 0, 0, 0, 0}, 1},
        {"no event, reported before: still full", {0, 0, 0, 0, 0, 0}, 1},
        {"an event matched", {0, 0, 0x01, 0, 0, 0}, 2},
        {"event bytes without a match", {0x02, 0, 0, 0, 0, 0}, 0},
        {"full flag once reported", {0x02, 0, 0, 0, 0x02, 0x01}, 0},
    };
    // The cases run in order on one chip, so the trace-full flag left by one case affects the
    // next. Bytes 6 and 7 come back as the PC, high byte first, which gives 0x1234 below.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::copy(c.status.begin(), c.status.end(), chip().eventStatus.begin());
        chip().eventStatus[6] = 0x12;
        chip().eventStatus[7] = 0x34;
        uint32_t reason = 99;
        ASSERT_EQ(breakReason(reason), 0u);
        EXPECT_EQ(reason, c.reason);
    }
    uint16_t pc = 0;
    ASSERT_EQ(ice(ICE_READ_PC, ptr(&pc)), 0u);
    EXPECT_EQ(pc, 0x1234);

    // Writing the trace control with bit 0x40 lets a full buffer be reported again.
    uint32_t reason = 99;
    ASSERT_EQ(ice(ICE_TRACE_WRITE_CTL, 0x20), 0u);
    ASSERT_EQ(breakReason(reason), 0u);
    EXPECT_EQ(reason, 0u);
    ASSERT_EQ(ice(ICE_TRACE_WRITE_CTL, 0x40), 0u);
    ASSERT_EQ(breakReason(reason), 0u);
    EXPECT_EQ(reason, 1u);
    // After the single report allowed by bit 0x40, the next read gives 0 again.
    ASSERT_EQ(breakReason(reason), 0u);
    EXPECT_EQ(reason, 0u);
}

TEST_F(BreakpointsTest, AStopAtABreakpointIsNoTraceReason) {
    connectWithProgram();
    ASSERT_EQ(ice(ICE_SET_BREAKPOINT, 0x0234), 0u);
    // Event bytes 6 and 7 give PC 0x0234, the set breakpoint, so the stop gives reason 0 even with
    // an event byte set.
    chip().eventStatus = {0x01, 0, 0, 0, 0, 0, 0x02, 0x34};
    uint32_t reason = 99;
    ASSERT_EQ(breakReason(reason), 0u);
    EXPECT_EQ(reason, 0u);
}

TEST_F(BreakpointsTest, BreakReasonNeedsALinkAndAWholeAnswer) {
    uint32_t reason = 0;
    // Before any connect there is no link to ask.
    EXPECT_EQ(breakReason(reason), kErrNotInitialized);
    connectWithProgram();
    // Seven bytes are one short of the eight event-status bytes. The read fails with
    // kErrCommunicationRead and leaves traceFullReported at 0.
    fakeLog().answers.push_back(FakeAnswer{0, std::string(7, '\0')});
    EXPECT_EQ(breakReason(reason), kErrCommunicationRead);
    EXPECT_EQ(transportState().traceFullReported, 0u);
}

} // namespace
} // namespace tapdrv::testing
