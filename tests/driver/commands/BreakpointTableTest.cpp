/*
 * Tests the breakpoint table through command 19, which sets a breakpoint, and command 20, which
 * cancels one. Each test runs against an open USB session on the fake transport. setBreakpoint
 * passes the address text, hit count, temporary flag and a status pointer. The tests then read the
 * table through breakpoint_entry, release_breakpoint_at and is_temporary_breakpoint_at, and check
 * the transport calls the fake recorded.
 */
#include "tests/driver/TargetCommandTest.h"

#include "driver/commands/Breakpoints.h"
#include "driver/session/TransportEntries.h"

class BreakpointTableTest : public TargetCommandTest {
protected:
    void SetUp() override { openSession(); }

    uint16_t setBreakpoint(const char* address, uint16_t count = 1, uint16_t temporary = 0) {
        // Seeded with 0xBEEF so a command that never writes the status differs from one that
        // writes 0 or 1.
        uint16_t status = 0xBEEF;
        run(19, {d(address), w(count), w(temporary), d(&status)});
        return status;
    }
    void cancelBreakpoint(const char* address) { run(20, {d(address)}); }
};

TEST_F(BreakpointTableTest, SixtyFourBreakpointsFillTheTable) {
    char address[16];
    // The table holds kBreakpointCount entries, 64 by the transport call count. The next set is
    // refused with status 0 and one message, and it sends nothing to the transport.
    for (int i = 0; i < kBreakpointCount; ++i) {
        std::snprintf(address, sizeof address, "C#%04X", 0x100 + i);
        ASSERT_EQ(setBreakpoint(address), 1) << i;
    }
    EXPECT_EQ(setBreakpoint("C#0800"), 0);
    EXPECT_EQ(upward_log::errors(), std::vector<std::string>{"Breakpoints limit exceeds!"});
    EXPECT_EQ(callsOf(ICE_SET_BREAKPOINT).size(), 64u);
}

TEST_F(BreakpointTableTest, ABreakpointStopsFromItsCountedHitOn) {
    // With count 3, the first two hits at 0x100 return false and every hit from the third on
    // stops. An address without a breakpoint never stops.
    setBreakpoint("C#0100", 3);
    std::vector<bool> stops;
    for (int hit = 0; hit < 5; ++hit) {
        stops.push_back(release_breakpoint_at(0x100));
    }
    EXPECT_EQ(stops, (std::vector<bool>{false, false, true, true, true}));
    EXPECT_FALSE(release_breakpoint_at(0x200));
}

TEST_F(BreakpointTableTest, OnlyTheLowSixteenBitsNameABreakpoint) {
    // The breakpoint is set in space X and cancelled as C#. Both name entry 0 because only the low
    // 16 bits are compared, and the clear sent to the transport carries 0x100.
    setBreakpoint("X#0100", 1, 1);
    EXPECT_TRUE(is_temporary_breakpoint_at(0x100));
    cancelBreakpoint("C#0100");
    EXPECT_FALSE(is_temporary_breakpoint_at(0x100));
    EXPECT_EQ(breakpoint_entry(0).inUse, 0u);
    // The freed entry is the first one taken again.
    setBreakpoint("C#0200");
    EXPECT_EQ(breakpoint_entry(0).address, 0x200u);
    EXPECT_EQ(breakpoint_entry(0).inUse, 1u);
    const auto clears = callsOf(ICE_CLEAR_BREAKPOINT);
    ASSERT_EQ(clears.size(), 1u);
    EXPECT_EQ(FakeTapdrvCallArg(clears[0], 1), 0x100);
}

TEST_F(BreakpointTableTest, CancellingAnAddressNeverSetCallsNoTransportCommand) {
    setBreakpoint("C#0100");
    // Resets the fake so only the calls made by the cancel are counted.
    FakeTapdrvReset();
    cancelBreakpoint("C#0300");
    EXPECT_EQ(FakeTapdrvCallCount(), 1); // the STOP-mode query
    EXPECT_EQ(FakeTapdrvCallCode(0), ICE_QUERY_STOP_MODE);
}

TEST_F(BreakpointTableTest, RefusalsLeaveTheStatusAtZero) {
    struct Case {
        const char* what;
        void (*arrange)();
        std::vector<std::string> errors;
    };
    const Case cases[] = {
        {"session closed", [] { set_session_state(0); }, {}},
        {"STOP mode", [] { FakeTapdrvSetStopMode(1); }, {}},
        {"running",
         [] { set_exe_state(RUN); },
         {"Can not set breakpoint when processor is running.",
          "Can not clear breakpoint when processor is running."}},
        {"read protected",
         [] { target_session().readProtected = 1; },
         {"Can not set a breakpoint when On-Chip Debugger is disabled.",
          "Can not clear a breakpoint when On-Chip Debugger is disabled."}},
    };
    for (const Case& c : cases) {
        openSession();
        // Each case reopens the session and clears read protection itself, because the
        // read-protected case leaves the flag set.
        target_session().readProtected = 0;
        c.arrange();
        EXPECT_EQ(setBreakpoint("C#0100"), 0) << c.what;
        cancelBreakpoint("C#0100");
        EXPECT_EQ(upward_log::errors(), c.errors) << c.what;
        EXPECT_TRUE(callsOf(ICE_SET_BREAKPOINT).empty()) << c.what;
        // Puts the STOP state back so the running case does not carry over into the next one.
        set_exe_state(STOP);
    }
}

TEST_F(BreakpointTableTest, ATransportFailureIsReportedAndTheEntryIsFreed) {
    FakeTapdrvFailCommand(ICE_SET_BREAKPOINT, 0x80040030u, 1);
    EXPECT_EQ(setBreakpoint("C#0100"), 0);
    EXPECT_EQ(breakpoint_entry(0).inUse, 0u);
    // No phantom stops a run at the address the target refused.
    EXPECT_FALSE(release_breakpoint_at(0x100));
    ASSERT_EQ(upward_log::errors().size(), 1u);
    // The message joins the transport's error text and the failing step's name, each ending in \r,
    // and the session is terminated once.
    EXPECT_EQ(upward_log::errors()[0], "Fake transport error 0x80040030\rstep_bp_target failed.\r");
    EXPECT_EQ(upward_log::terminateCount(), 1);
}

TEST_F(BreakpointTableTest, ANewSessionStartsWithAnEmptyTable) {
    setBreakpoint("C#0100");
    // reset_session_state empties the table, clearing the address as well as inUse.
    reset_session_state();
    EXPECT_EQ(breakpoint_entry(0).inUse, 0u);
    EXPECT_EQ(breakpoint_entry(0).address, 0u);
}
