/*
 * Tests the run-control commands sent through ice: go, polling for a stop, single steps, status
 * queries, target reset and the cable timing that follows the target clock. Single steps include
 * steps over calls into NVDS routines and steps on blank chips. Each test connects a chip through
 * the TransportTest fixture, seeds the fake chip's state, issues one command and compares the
 * command texts recorded in fakeLog with the expected exchange. Most tests call setPc or
 * clearExchanges first, so the log holds only the traffic of the command under test.
 */
#include "tests/transport/support/TransportFixture.h"

#include "transport/base/TransportErrors.h"
#include "transport/commands/Breakpoints.h"
#include "transport/commands/RunControl.h"

namespace tapdrv::testing {
namespace {

class RunControlTest : public TransportTest {
protected:
    // ice takes its arguments as integers, so each out-parameter is passed as its address cast to
    // intptr_t.
    static intptr_t ptr(const void* p) { return reinterpret_cast<intptr_t>(p); }

    // Connects a chip and then overrides the transport state. Device 0x0410 is the identifier
    // named by the ID_0410 entries in the sections these tests pass, and a ROM size of 0x1000 is
    // the limit a stepped PC must stay below.
    void connectTarget(BuildKind build = BuildKind::Usb, const std::string& extra = "") {
        connectChip(build, extra);
        TransportState& state = transportState();
        state.deviceId = 0x0410;
        state.configuredSize = 3996;
        state.targetInit.romSize = 0x1000;
    }

    // Writes the PC through the command interface and empties the log, so a following check on
    // sent sees only the command under test.
    void setPc(uint16_t pc) {
        ASSERT_EQ(ice(ICE_WRITE_PC, pc), 0u);
        clearExchanges();
    }

    // Builds the text of a one-byte write to register F86, the register the serial-reset cases
    // seed as the oscillator; the value is appended as a raw byte, not as hex.
    static std::string clockWrite(uint8_t value) {
        return std::string("WR F 86 1 1:") + static_cast<char>(value);
    }
};

TEST_F(RunControlTest, GoNeedsAProgramCounterAndStepsOffABreakpointFirst) {
    // Before any link, and again after connecting, GO fails with kErrOptionBitsAddress while no PC
    // has been written, and nothing reaches the cable.
    EXPECT_EQ(ice(ICE_GO), kErrOptionBitsAddress);
    connectTarget();
    EXPECT_EQ(ice(ICE_GO), kErrOptionBitsAddress);
    EXPECT_TRUE(fakeLog().sent.empty());

    // neverStops keeps the chip running after GO, so the link state can be seen as running.
    chip().neverStops = true;
    setPc(0x0100);
    ASSERT_EQ(ice(ICE_GO), 0u);
    EXPECT_EQ(fakeLog().sent, std::vector<std::string>{"GO"});
    EXPECT_EQ(transportState().activeLink->state(), kLinkRunning);

    // After a stop, a breakpoint node at 0x0100 holds the saved opcode 0x5C while program memory
    // holds 0x00. GO then reads three bytes at the PC, steps the saved opcode with "SB 5C", and
    // only then sends "GO".
    ASSERT_EQ(ice(ICE_STOP), 0u);
    addBreakpointNode(0x0100, 0x5C);
    chip().program[0x100] = 0x00;
    setPc(0x0100);
    ASSERT_EQ(ice(ICE_GO), 0u);
    EXPECT_EQ(fakeLog().sent, (std::vector<std::string>{"GP 1 0 3", "SB 5C", "GO"}));
}

TEST_F(RunControlTest, PollReportsTheStopAndRereadsTheProgramCounter) {
    connectTarget();
    chip().neverStops = true;
    setPc(0x0100);
    ASSERT_EQ(ice(ICE_GO), 0u);
    clearExchanges();
    // Seeded with 99 so the check proves the poll wrote 0 rather than leaving the value alone.
    uint32_t stopped = 99;
    ASSERT_EQ(ice(ICE_POLL_BREAK, ptr(&stopped)), 0u);
    EXPECT_EQ(stopped, 0u);
    EXPECT_EQ(fakeLog().sent, std::vector<std::string>{"PB"});
    EXPECT_EQ(transportState().activeLink->state(), kLinkRunning);

    // Once the chip reports a stop, the poll sends PB and then RPC to reread the PC. The log still
    // holds the earlier PB because it was not cleared, and the new PC 0x0777 lands in cachedPc.
    chip().running = false;
    chip().pc = 0x0777;
    ASSERT_EQ(ice(ICE_POLL_BREAK, ptr(&stopped)), 0u);
    EXPECT_EQ(stopped, 1u);
    EXPECT_EQ(fakeLog().sent, (std::vector<std::string>{"PB", "PB", "RPC"}));
    EXPECT_EQ(transportState().activeLink->state(), kLinkStopped);
    EXPECT_EQ(transportState().cachedPc, 0x0777);

    // No answer at all is a failed poll, never "still running".
    fakeLog().answers.push_back(FakeAnswer{0, ""});
    EXPECT_EQ(ice(ICE_POLL_BREAK, ptr(&stopped)), kErrCommunicationRead);
}

TEST_F(RunControlTest, AStepExecutesOneInstructionOrTheOneUnderABreakpoint) {
    connectTarget();
    setPc(0x0100);
    // Stepping from 0x0100 leaves 0x0101 both in the out-parameter and in cachedPc.
    uint16_t pc = 0;
    ASSERT_EQ(ice(ICE_STEP, ptr(&pc)), 0u);
    EXPECT_EQ(pc, 0x0101);
    EXPECT_EQ(transportState().cachedPc, 0x0101);
    // Before the step: the three bytes at the PC, to see whether they call an NVDS routine.
    EXPECT_EQ(fakeLog().sent, (std::vector<std::string>{"GP 1 0 3", "S1"}));

    // A breakpoint node at the new PC keeps opcode 0x8E. The step sends it with "SB 8E" instead of
    // stepping the 0x00 in program memory, and the chip records 0x8E as stepped.
    addBreakpointNode(0x0101, 0x8E);
    chip().program[0x101] = 0x00;
    clearExchanges();
    ASSERT_EQ(ice(ICE_STEP, ptr(&pc)), 0u);
    EXPECT_EQ(fakeLog().sent.back(), "SB 8E");
    EXPECT_EQ(chip().stepped.back(), 0x8E);

    // A PC equal to romSize (0x1000) is out of range, so the step fails before any traffic.
    setPc(0x1000);
    EXPECT_EQ(ice(ICE_STEP, ptr(&pc)), kErrAddressRange);
    EXPECT_TRUE(fakeLog().sent.empty());
}

TEST_F(RunControlTest, AStepOverACallIntoAnNvdsRoutineRunsToTheNextInstruction) {
    connectTarget();
    // A three-byte call at 0x0200; the instruction after it is at 0x0203.
    const uint8_t call[] = {0xD6, 0xFD, 0x00};
    std::copy(call, call + 3, chip().program.begin() + 0x200);
    chip().program[0x203] = 0x4C;
    setPc(0x0200);
    uint16_t pc = 0;
    // Instead of "S1", the step runs with a single GO until the chip stops at 0x0203, which
    // becomes the new PC.
    ASSERT_EQ(ice(ICE_STEP, ptr(&pc)), 0u);
    EXPECT_EQ(pc, 0x0203);
    EXPECT_EQ(transportState().cachedPc, 0x0203);
    EXPECT_EQ(sentStartingWith("GO").size(), 1u);
    EXPECT_TRUE(sentStartingWith("S1").empty());
    // The breakpoint that caught the return is gone, and so is its opcode.
    EXPECT_EQ(breakpointCount(), 0u);
    EXPECT_EQ(chip().program[0x203], 0x4C);

    // A call elsewhere is an ordinary step into it.
    const uint8_t other[] = {0xD6, 0x12, 0x34};
    std::copy(other, other + 3, chip().program.begin() + 0x300);
    setPc(0x0300);
    ASSERT_EQ(ice(ICE_STEP, ptr(&pc)), 0u);
    EXPECT_EQ(fakeLog().sent.back(), "S1");
}

TEST_F(RunControlTest, AnNvdsCallThatNeverReturnsIsStoppedAndLeavesNoBreakpoint) {
    connectTarget();
    // The same kind of call at 0x0200, but neverStops keeps the chip from ever reaching 0x0203.
    const uint8_t call[] = {0xD6, 0xFD, 0x40};
    std::copy(call, call + 3, chip().program.begin() + 0x200);
    chip().neverStops = true;
    setPc(0x0200);
    uint16_t pc = 0;
    // The step polls kStopPolls times and the clock advances by kStopPollMs per poll. It then
    // sends one STOP and returns kErrOcdTimeout, with no breakpoint left and 0xFF at 0x203.
    EXPECT_EQ(ice(ICE_STEP, ptr(&pc)), kErrOcdTimeout);
    EXPECT_EQ(sentStartingWith("PB").size(), static_cast<std::size_t>(kStopPolls));
    EXPECT_EQ(m_clock.waited(), kStopPolls * kStopPollMs);
    EXPECT_EQ(sentStartingWith("STOP").size(), 1u);
    EXPECT_EQ(breakpointCount(), 0u);
    EXPECT_EQ(chip().program[0x203], 0xFF);
}

TEST_F(RunControlTest, AChipWithoutItsNvdsRoutinesInTheFileIsNotStepped) {
    connectTarget();
    // An identifier without NVDS routines in the connected file makes the step fail with
    // kErrNvdsAddress before any byte is sent.
    transportState().deviceId = 0x0999;
    setPc(0x0100);
    uint16_t pc = 0;
    EXPECT_EQ(ice(ICE_STEP, ptr(&pc)), kErrNvdsAddress);
    EXPECT_TRUE(fakeLog().sent.empty());
}

TEST_F(RunControlTest, BlankChipsStepWithInterruptsHeldOff) {
    // Each case gives the byte at 0x0100, whether it sits under a breakpoint, the value register
    // FCF must hold afterwards and the expected step command.
    struct Case {
        const char* name;
        uint8_t instruction;
        bool breakpoint;
        uint8_t controlAfter;
        const char* stepText;
    } cases[] = {
        {"plain", 0x4C, false, 0x80, "OS"},
        {"disabling interrupts", 0x8F, false, 0x00, "OS"},
        {"under a breakpoint", 0x8F, true, 0x00, "OSS 8F"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reconnecting per case resets the log and state; HAS_NVDS=0 makes the step use the OS/OSS
        // commands without any NVDS check.
        connectTarget(BuildKind::Usb, "[NVDS_INFO]\nHAS_NVDS=0\n");
        transportState().deviceId = 0x0100;
        // FCF starts at 0x80. The exchange reads it, writes 0 before stepping and writes
        // controlAfter after the step.
        chip().registers[0xFCF] = 0x80;
        chip().program[0x100] = c.instruction;
        if (c.breakpoint) {
            chip().program[0x100] = 0x00;
            addBreakpointNode(0x0100, c.instruction);
        }
        setPc(0x0100);
        uint16_t pc = 0;
        ASSERT_EQ(ice(ICE_STEP, ptr(&pc)), 0u);
        // Expected order: read FCF, clear it, reread the PC, read one byte with OP, step, write
        // FCF back, reread the PC. The write of 0 is built with an explicit length of 13 because
        // it holds a NUL byte, which would end a plain literal early.
        EXPECT_EQ(fakeLog().sent,
                  (std::vector<std::string>{
                      "GR F CF 1", std::string("SR F CF 1 1:\0", 13), "RPC", "OP 1 0 1", c.stepText,
                      "SR F CF 1 1:" + std::string(1, char(c.controlAfter)), "RPC"}));
        EXPECT_EQ(chip().registers[0xFCF], c.controlAfter);
        EXPECT_EQ(pc, 0x0101);
        // Removes the node so the next case starts without a breakpoint.
        dropAllBreakpoints();
    }
}

TEST_F(RunControlTest, QueriesAnswerFromTheirStatusByte) {
    connectTarget();
    uint32_t flag = 99;
    // ICE_HALT_SLEEP reports 1 while the chip is halted.
    chip().halted = true;
    ASSERT_EQ(ice(ICE_HALT_SLEEP, ptr(&flag)), 0u);
    EXPECT_EQ(flag, 1u);
    // Only a TCP/IP cable is asked for the STOP mode.
    chip().stopMode = true;
    clearExchanges();
    // Over USB the stop-mode query answers 0 without asking, even though the chip is in stop mode.
    ASSERT_EQ(ice(ICE_QUERY_STOP_MODE, ptr(&flag)), 0u);
    EXPECT_EQ(flag, 0u);
    EXPECT_TRUE(fakeLog().sent.empty());

    // Over TCP/IP the query sends "SMQ" and reports the chip's stop mode.
    connectTarget(BuildKind::Socket);
    chip().stopMode = true;
    ASSERT_EQ(ice(ICE_QUERY_STOP_MODE, ptr(&flag)), 0u);
    EXPECT_EQ(flag, 1u);
    EXPECT_EQ(fakeLog().sent, std::vector<std::string>{"SMQ"});
}

TEST_F(RunControlTest, ResetTimeOutHasItsOwnCode) {
    connectTarget();
    ASSERT_EQ(ice(ICE_RESET_TARGET), 0u);
    EXPECT_EQ(chip().resets, 1);
    // A kErrStatusFF answer to the reset is reported as kErrResetTimeout.
    fakeLog().answers.push_back(FakeAnswer{kErrStatusFF, ""});
    EXPECT_EQ(ice(ICE_RESET_TARGET), kErrResetTimeout);
}

TEST_F(RunControlTest, TargetBaudRateFollowsTheClock) {
    struct Case {
        uint32_t clock;
        uint32_t baud;
    } cases[] = {{32000, 3599},    {921600, 103679},   {921607, 103680},
                 {921608, 115200}, {20000000, 115200}, {5529600, 115200}};
    // The cases straddle 921607/921608 Hz. Up to 921607 Hz the rate grows with the clock (103679,
    // then 103680); from 921608 Hz on, every case gives 115200.
    for (const Case& c : cases) {
        EXPECT_EQ(targetBaudFor(c.clock), c.baud) << c.clock;
    }
}

TEST_F(RunControlTest, CableTimingIsSetOnlyOverUsb) {
    struct Case {
        uint32_t clock;
        const char* text;
        uint32_t timeout;
    } cases[] = {
        // 2778 µs per character at 3599 baud; 86 µs at 115200.
        {32000, "RD ADA;CW ADA;BR 0 E F", 11227},
        {20000000, "RD 56;CW 56;BR 1 C2 0", 347},
    };
    // Each USB case sends one text, sets one receive timeout, synchronises once and stores
    // targetBaudFor(clock) as the target baud rate.
    for (const Case& c : cases) {
        connectTarget();
        fakeLog().timeouts.clear();
        fakeLog().synchronizes = 0;
        ASSERT_EQ(setTargetTiming(c.clock), 0u);
        EXPECT_EQ(fakeLog().sent, std::vector<std::string>{c.text});
        EXPECT_EQ(fakeLog().timeouts, std::vector<uint32_t>{c.timeout});
        EXPECT_EQ(fakeLog().synchronizes, 1);
        EXPECT_EQ(static_cast<uint32_t>(transportState().targetInit.targetBaud),
                  targetBaudFor(c.clock));
    }
    // Serial and TCP/IP links accept the call but send nothing.
    for (BuildKind build : {BuildKind::Serial, BuildKind::Socket}) {
        connectTarget(build);
        EXPECT_EQ(setTargetTiming(32000), 0u);
        EXPECT_TRUE(fakeLog().sent.empty());
    }
}

TEST_F(RunControlTest, SerialResetBringsTheClockBack) {
    // This section turns on re-synchronisation for device 0x0410; clockIn also sets its CLKIN
    // entry.
    const std::string resync = "[RESYNCHRONIZE_INFO]\nID_0410=1\n";
    const std::string clockIn = "[RESYNCHRONIZE_INFO]\nID_0410=1\nID_0410_CLOCKIN=1\n";
    struct Case {
        const char* name;
        std::string sections;
        bool internal;
        int32_t systemClock;
        uint8_t oscillator;
        std::vector<std::string> sent;
        std::vector<uint32_t> baudRates;
        int synchronizes;
        int64_t waited;
    } cases[] = {
        {"no re-synchronisation", "", true, 5529600, 0x42, {"RST"}, {}, 0, 0},
        {"internal clock, already selected",
         resync,
         true,
         5529600,
         0x00,
         {"GR F 86 1", "RST"},
         {},
         0,
         0},
        {"internal clock at 32 kHz",
         resync,
         true,
         32000,
         0x42,
         {"GR F 86 1", "RST", clockWrite(0xE4), clockWrite(0x1B), clockWrite(0x81)},
         {57600},
         2,
         312},
        {"external clock on the clock pin",
         clockIn,
         false,
         20000000,
         0x00,
         {"GR F 86 1", "RST", "CLKIN", clockWrite(0xE4), clockWrite(0x1B), clockWrite(0x04)},
         {115200},
         1,
         0},
        {"crystal",
         resync,
         false,
         1000000,
         0x42,
         {"GR F 86 1", "RST", clockWrite(0xE4), clockWrite(0x1B), clockWrite(0x40),
          clockWrite(0xE4), clockWrite(0x1B), clockWrite(0x42)},
         {57600, 115200},
         2,
         10},
    };
    // Without the section the reset is a bare "RST". With it, F86 is read first. An internal clock
    // already selected (0x00) needs nothing more. The other cases follow RST with three writes to
    // F86 for each link-rate change and synchronise.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        connectTarget(BuildKind::Serial, c.sections);
        TargetInitRecord& target = transportState().targetInit;
        target.internalClock = c.internal ? 1 : 0;
        target.systemClock = c.systemClock;
        chip().registers[0xF86] = c.oscillator;
        // Presets the log's rate to 115200 and clears its counters, so each case records only its
        // own rate changes and synchronisations.
        fakeLog().baudRates.clear();
        fakeLog().baudRate = 115200;
        fakeLog().synchronizes = 0;
        // Measuring from here leaves out the time waited while connecting.
        const int64_t before = m_clock.waited();
        ASSERT_EQ(ice(ICE_RESET_TARGET), 0u);
        EXPECT_EQ(fakeLog().sent, c.sent);
        EXPECT_EQ(fakeLog().baudRates, c.baudRates);
        EXPECT_EQ(fakeLog().synchronizes, c.synchronizes);
        EXPECT_EQ(m_clock.waited() - before, c.waited);
    }
}

TEST_F(RunControlTest, SerialResetWithoutAClockIsRefusedInsteadOfDividingByIt) {
    // An external clock with a system clock of 0 is refused with kErrFlashClockTooLow before any
    // traffic.
    connectTarget(BuildKind::Serial, "[RESYNCHRONIZE_INFO]\nID_0410=1\n");
    transportState().targetInit.internalClock = 0;
    transportState().targetInit.systemClock = 0;
    EXPECT_EQ(ice(ICE_RESET_TARGET), kErrFlashClockTooLow);
    EXPECT_TRUE(fakeLog().sent.empty());
}

TEST_F(RunControlTest, CommandsNeedALink) {
    // Without any connect, every command returns kErrNotInitialized.
    uint32_t flag = 0;
    uint16_t pc = 0;
    EXPECT_EQ(ice(ICE_STOP), kErrNotInitialized);
    EXPECT_EQ(ice(ICE_RESET_TARGET), kErrNotInitialized);
    EXPECT_EQ(ice(ICE_POLL_BREAK, ptr(&flag)), kErrNotInitialized);
    EXPECT_EQ(ice(ICE_HALT_SLEEP, ptr(&flag)), kErrNotInitialized);
    EXPECT_EQ(ice(ICE_QUERY_STOP_MODE, ptr(&flag)), kErrNotInitialized);
    // romSize is set so that only the missing link is left to fail the step.
    transportState().targetInit.romSize = 0x1000;
    EXPECT_EQ(ice(ICE_STEP, ptr(&pc)), kErrNotInitialized);
}

} // namespace
} // namespace tapdrv::testing
