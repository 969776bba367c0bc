/*
 * Drives the run, step, stop and reset commands against the fake transport over each link kind.
 * The fixture installs the run command handlers and routes the run-and-wait routine to
 * resume_suspended_run. It replaces the poll pause with a counter and the step analysis with a
 * pretend one-byte instruction set, and its destructor removes these hooks. Commands that block
 * until the target stops run on their own thread through Run, while the test thread raises events,
 * answers dialogs or sends a stop. Revision 0x0110 takes the plain path; guardedRegistersSet
 * switches to 0x100, where runs clear bit 7 of four space-2 registers and write them back.
 */
#include "tests/driver/TargetCommandTest.h"

#include "driver/commands/Breakpoints.h"
#include "driver/commands/MemoryCommands.h"
#include "driver/commands/ProcessorSuspend.h"
#include "driver/commands/RunCommands.h"
#include "driver/commands/RunControl.h"
#include "driver/commands/RunWaits.h"
#include "driver/commands/StepAnalysis.h"
#include "driver/session/TargetEvents.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Counts each pause of a polled run; tests reset it before a run.
std::atomic<int> g_pauses{0};

// Each pause must ask for kPollIntervalMs. Yielding instead of sleeping keeps the polls fast and
// still lets other threads go on.
void countPause(uint32_t milliseconds) {
    EXPECT_EQ(milliseconds, kPollIntervalMs);
    ++g_pauses;
    std::this_thread::yield();
}

// The instruction set the tests pretend: every instruction one byte long; what the
// analysis answers is set by each test.
std::atomic<int> g_kind{0};
// Whether isCall reports a call; step-over and step-out cases set it to true.
std::atomic<bool> g_isCall{false};
// The default of 3 puts a step over's breakpoint after a call at 0x0100 on 0x0103.
std::atomic<uint32_t> g_callLength{3};

// Answers every address with the kind set in g_kind; the tests use -1 where the step must find no
// way through.
int analyse(uint32_t) {
    return g_kind.load();
}
// Every instruction is one byte, so the next address is the current one plus 1.
int nextAddress(uint32_t address, uint32_t* next) {
    *next = address + 1;
    return 1;
}
// Any call targets 0x0800 and is g_callLength bytes long; g_isCall decides whether there is a call
// at all.
bool isCall(uint32_t, uint32_t* target, uint32_t* length) {
    *target = 0x0800;
    *length = g_callLength.load();
    return g_isCall.load();
}

// Waits (without sleeping) until `condition` holds; false after five seconds.
template <class F> bool eventually(F condition) {
    // Yields rather than sleeps, so the wait ends as soon as another thread makes the condition
    // true.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

// The register table needs only PC here.
constexpr const char* kCpu = "[Registers]\ngroups=CPU\n[CPU]\nPC=0,1,0,0,16,1,0\n";

} // namespace

class RunControlTest : public TargetCommandTest {
protected:
    // The atomics outlive each test, so they are set back to their defaults here.
    RunControlTest() {
        for (const DriverCommandHandler& entry : run_command_handlers()) {
            install(entry.code, entry.handler);
        }
        set_run_and_wait_routine(resume_suspended_run);
        set_poll_pause_for_testing(countPause);
        set_step_analysis(StepAnalysis{analyse, nextAddress, isCall, nullptr});
        g_pauses = 0;
        g_kind = 0;
        g_isCall = false;
        g_callLength = 3;
    }

    ~RunControlTest() override {
        // Removes the hooks so later fixtures get the driver's own routine, pause and analysis.
        set_run_and_wait_routine(nullptr);
        set_poll_pause_for_testing(nullptr);
        clear_step_analysis();
    }

    // An open session over the link, its events, the stop event wired and a register table
    // that knows the PC.
    void open(uint8_t kind) {
        openSession(kind);
        // A revision without the masked path unless a test asks for it.
        target_session().ocdRevision = 0x0110;
        create_session_events();
        // The fake raises its events through eid_event_callback, which lets a waiting run see
        // EID_EVENT_STOPPED.
        FakeTapdrvSetEventSink(eid_event_callback);
        writeConfigFile("J4TEST.ini", kCpu);
        ASSERT_EQ(load_register_table("J4TEST"), 1);
    }

    // The guarded registers with bit 7 of one of them set, on a revision that masks them.
    void guardedRegistersSet() {
        // 0xFB8 and 0xFCF hold bit 7 (0x80) and 0xFB0 and 0xFBE do not, so masking changes only
        // the first two.
        target_session().ocdRevision = 0x100;
        poke(2, 0xFB0, {0x01});
        poke(2, 0xFB8, {0x80});
        poke(2, 0xFBE, {0x7F});
        poke(2, 0xFCF, {0x80});
    }

    // Reads the four guarded bytes in the order guardedRegistersSet wrote them.
    static std::vector<uint8_t> guardedValues() {
        return {bytes(2, 0xFB0, 1)[0], bytes(2, 0xFB8, 1)[0], bytes(2, 0xFBE, 1)[0],
                bytes(2, 0xFCF, 1)[0]};
    }

    // (address, value) of every register write, in order.
    std::vector<std::pair<intptr_t, intptr_t>> registerWrites() const {
        std::vector<std::pair<intptr_t, intptr_t>> writes;
        for (int i : callsOf(ICE_WRITE_REGISTERS)) {
            // Argument 1 of each call is the address and argument 2 the value.
            writes.emplace_back(FakeTapdrvCallArg(i, 1), FakeTapdrvCallArg(i, 2));
        }
        return writes;
    }

    // A run command as the command thread executes it.
    struct Run {
        std::thread thread;
        std::atomic<bool> finished{false};
        std::atomic<bool> result{false};
        explicit Run(bool (*command)()) {
            // Sets the state to RUN before the thread starts, so the command never sees a stopped
            // target.
            set_exe_state(RUN);
            thread = std::thread([this, command] {
                // result is stored before finished, so once finished reads true, result holds the
                // command's answer.
                result = command();
                finished = true;
            });
        }
        // Joins in the destructor so that an ASSERT leaving the test early does not destroy a
        // joinable thread, which would call std::terminate.
        ~Run() {
            if (thread.joinable()) {
                thread.join();
            }
        }
    };
};

TEST_F(RunControlTest, AUsbRunEndsOnTheTargetStoppedEventAndReportsTheTraceCauseOnce) {
    // The fake reports trace status 1 in both passes, but only with hasTrace does the session turn
    // it into the one status text.
    for (int hasTrace : {0, 1}) {
        open(ConnectionRecord::Usb);
        target_session().hasTrace = hasTrace;
        FakeTapdrvSetTraceEventStatus(1);
        Run run(resume_target);
        // The target runs and the command keeps waiting; only the raised event ends it.
        ASSERT_TRUE(eventually([] { return FakeTapdrvIsRunning() != 0; }));
        EXPECT_FALSE(run.finished);
        FakeTapdrvRaiseEvent(EID_EVENT_STOPPED);
        run.thread.join();
        EXPECT_TRUE(run.result);
        EXPECT_EQ(get_exe_state(), STOP);
        const std::vector<std::string> expected =
            hasTrace != 0 ? std::vector<std::string>{"CPU breaks on Trace-Buffer-Full!\n"}
                          : std::vector<std::string>{};
        EXPECT_EQ(statusTexts(), expected) << hasTrace;
    }
}

TEST_F(RunControlTest, APolledRunPollsUntilTheBreakAndPausesOnlyBetweenPolls) {
    // With 0 polls the target stops at the first poll. With 3 the run polls four times and pauses
    // three, so no pause follows the last poll.
    for (int polls : {0, 3}) {
        open(ConnectionRecord::Serial);
        FakeTapdrvSetRunPolls(polls);
        g_pauses = 0;
        set_exe_state(RUN);
        EXPECT_TRUE(resume_target());
        EXPECT_EQ(g_pauses.load(), polls);
        EXPECT_EQ(callsOf(ICE_POLL_BREAK).size(), static_cast<std::size_t>(polls + 1));
        EXPECT_EQ(get_exe_state(), STOP);
        // The break leaves lastBreak at 1.
        EXPECT_EQ(target_session().lastBreak.load(), 1u);
    }
}

TEST_F(RunControlTest, ARunEndsWhenStoppedOrWhenTheDeviceIsLostOnEitherLink) {
    // The run ends either through command 148 with argument 1 or through the communication-loss
    // callback; only the first sends ICE_STOP.
    for (bool lost : {false, true}) {
        for (uint8_t kind : {ConnectionRecord::Usb, ConnectionRecord::Serial}) {
            open(kind);
            Run command(resume_target);
            ASSERT_TRUE(eventually([] { return FakeTapdrvIsRunning() != 0; }));
            if (lost) {
                eid_communication_loss_callback();
            } else {
                run(148, {w(1)});
            }
            command.thread.join();
            EXPECT_TRUE(command.finished);
            EXPECT_EQ(get_exe_state(), STOP);
            EXPECT_EQ(callsOf(ICE_STOP).size(), lost ? 0u : 1u);
            // gtest streams the message only on failure, so front() is read only when an error
            // exists.
            EXPECT_TRUE(upward_log::errors().empty()) << upward_log::errors().front();
        }
    }
}

// The run's wait and a flash write's suspension tell the links apart the same way: USB and
// TCP/IP report the stop as an event, the ports are polled.
TEST_F(RunControlTest, OnlyUsbAndTcpipRunsWaitOnTheTransportsEvents) {
    // waits is the answer waits_on_events must give for the link kind.
    const struct {
        uint8_t kind;
        bool waits;
    } cases[] = {
        {ConnectionRecord::Tcpip, true},
        {ConnectionRecord::Serial, false},
        {ConnectionRecord::Parallel, false},
        {ConnectionRecord::Usb, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        // The answer is taken right after opening, with no events or register table set up.
        openSession(c.kind);
        EXPECT_EQ(waits_on_events(), c.waits);
    }
}

TEST_F(RunControlTest, AFlashWriteSuspendsARunThatThenGoesOnUntilTheTargetStops) {
    const uint8_t data = 0x12;
    uint16_t status = 0;
    for (uint8_t kind : {ConnectionRecord::Usb, ConnectionRecord::Serial}) {
        open(kind);
        // PC is 0x0123 when the write interrupts the run.
        FakeTapdrvSetStandardRegister(0, 0x0123);
        Run command(resume_target);
        ASSERT_TRUE(eventually([] { return FakeTapdrvIsRunning() != 0; }));
        // The polled target stops by itself at the first poll after it was started again.
        FakeTapdrvSetRunPolls(kind == ConnectionRecord::Serial ? 0 : -1);
        // Writes one byte at C#0200 while the target runs; status receives the outcome.
        run(SET_FLASH_INT_TARGET, {d("C#0200"), d(&data), w(1), d(&status)});
        EXPECT_EQ(status, kFlashDone);
        EXPECT_EQ(bytes(0, 0x200, 1)[0], 0x12);
        const auto stops = callsOf(ICE_STOP);
        const auto gos = callsOf(ICE_GO);
        // The write stops the target once, writes, and starts it again, so the second GO follows
        // the last memory write.
        ASSERT_EQ(stops.size(), 1u);
        ASSERT_EQ(gos.size(), 2u);
        EXPECT_LT(stops[0], callsOf(ICE_WRITE_MEMORY).front());
        EXPECT_GT(gos[1], callsOf(ICE_WRITE_MEMORY).back());
        if (kind == ConnectionRecord::Usb) {
            // The run command did not end with the write: it waits for the target.
            EXPECT_FALSE(command.finished);
            EXPECT_EQ(get_exe_state(), RUN);
            FakeTapdrvRaiseEvent(EID_EVENT_STOPPED);
        }
        command.thread.join();
        EXPECT_TRUE(command.result) << int{kind};
        EXPECT_EQ(get_exe_state(), STOP);
        // The suspension flag is back at 0 on either link once the run has ended.
        EXPECT_EQ(target_session().suspended.load(), 0);
        EXPECT_TRUE(upward_log::errors().empty()) << upward_log::errors().front();
    }
}

TEST_F(RunControlTest, ASuspensionLeftOverFromAnEndedRunDoesNotHoldTheNextOne) {
    open(ConnectionRecord::Serial);
    // A suspended flag left from an earlier run is preset; the polled run still ends after its one
    // poll.
    target_session().suspended = 1;
    FakeTapdrvSetRunPolls(0);
    set_exe_state(RUN);
    EXPECT_TRUE(resume_target());
    EXPECT_EQ(callsOf(ICE_POLL_BREAK).size(), 1u);
}

TEST_F(RunControlTest, AMaskedRunClearsBit7AroundTheRunAndWritesTheValuesBack) {
    open(ConnectionRecord::Serial);
    FakeTapdrvSetRunPolls(0);
    guardedRegistersSet();
    FakeTapdrvSetStandardRegister(0, 0x0120);
    set_exe_state(RUN);
    EXPECT_TRUE(resume_target());
    // The first four writes clear bit 7 of 0xFB8 and 0xFCF and write the other two unchanged; the
    // last four put the saved values back.
    const std::vector<std::pair<intptr_t, intptr_t>> expected = {
        {0xFB0, 0x01}, {0xFB8, 0x00}, {0xFBE, 0x7F}, {0xFCF, 0x00},
        {0xFB0, 0x01}, {0xFB8, 0x80}, {0xFBE, 0x7F}, {0xFCF, 0x80}};
    EXPECT_EQ(registerWrites(), expected);
    // Masked before the first start, written back after the last stop.
    const auto gos = callsOf(ICE_GO);
    ASSERT_EQ(gos.size(), 2u);
    // Write 3, the last masking write, comes before the first GO; write 4, the first restoring
    // one, comes after the last poll.
    EXPECT_LT(callsOf(ICE_WRITE_REGISTERS)[3], gos[0]);
    EXPECT_GT(callsOf(ICE_WRITE_REGISTERS)[4], callsOf(ICE_POLL_BREAK).back());
    EXPECT_EQ(guardedValues(), (std::vector<uint8_t>{0x01, 0x80, 0x7F, 0x80}));
}

TEST_F(RunControlTest, AMaskedBranchStepPutsTheCodeByteAndTheRegistersBackOnEveryPath) {
    struct Case {
        const char* name;
        uint16_t pc;
        int kind;
        int failingCommand; // -1 none
        bool done;
        const char* error;
    };
    // pc is both the step range and the starting PC, and kind is what analyse returns. A
    // failingCommand other than -1 fails with transport error 0x80040024. done is the expected
    // result, and error the first logged error, empty for none.
    const Case cases[] = {
        {"branch", 0x0120, 1, -1, true, ""},
        {"run fails", 0x0120, 1, ICE_GO, false,
         "Fake transport error 0x80040024\rstepinto_target failed.\r"},
        {"step fails", 0x0120, 1, ICE_STEP, false,
         "Fake transport error 0x80040024\rstepinto_target failed.\r"},
        {"branch at PC 0", 0x0000, 1, -1, false, ""},
        {"not decodable", 0x0120, -1, -1, false, ""},
    };
    for (const Case& c : cases) {
        open(ConnectionRecord::Serial);
        FakeTapdrvSetRunPolls(0);
        guardedRegistersSet();
        // 0x011F is the byte before PC 0x0120, and 0xFFFF is where 0 - 1 lands in 16 bits; both
        // must keep their values on every path.
        poke(0, 0x011F, {0x5A});
        poke(0, 0xFFFF, {0x3C});
        FakeTapdrvSetStandardRegister(0, c.pc);
        g_kind = c.kind;
        if (c.failingCommand >= 0) {
            FakeTapdrvFailCommand(c.failingCommand, 0x80040024u, 1);
        }
        EXPECT_EQ(stepinto_target(c.pc, c.pc), c.done) << c.name;
        EXPECT_EQ(bytes(0, 0x011F, 1)[0], 0x5A) << c.name;
        EXPECT_EQ(bytes(0, 0xFFFF, 1)[0], 0x3C) << c.name;
        EXPECT_EQ(guardedValues(), (std::vector<uint8_t>{0x01, 0x80, 0x7F, 0x80})) << c.name;
        EXPECT_EQ(get_exe_state(), STOP) << c.name;
        const std::string error = upward_log::errors().empty() ? "" : upward_log::errors()[0];
        EXPECT_EQ(error, c.error) << c.name;
        // At PC 0 the step writes neither memory nor the PC.
        if (c.pc == 0) {
            EXPECT_TRUE(callsOf(ICE_WRITE_MEMORY).empty());
            EXPECT_TRUE(callsOf(ICE_WRITE_PC).empty());
        }
        if (c.done) {
            // Stopped on the branch by its own breakpoint, which is gone again, then stepped.
            ASSERT_EQ(callsOf(ICE_SET_BREAKPOINT).size(), 1u);
            EXPECT_EQ(FakeTapdrvCallArg(callsOf(ICE_SET_BREAKPOINT)[0], 1), 0x0120);
            EXPECT_EQ(callsOf(ICE_CLEAR_BREAKPOINT).size(), 1u);
            // The PC written is 0x011F, one below the branch at 0x0120.
            EXPECT_EQ(FakeTapdrvCallArg(callsOf(ICE_WRITE_PC)[0], 1), 0x011F);
            EXPECT_EQ(callsOf(ICE_STEP).size(), 1u);
        }
    }
}

TEST_F(RunControlTest, EveryExitOfAStepOrRunLeavesTheStateStopped) {
    struct Case {
        const char* name;
        bool (*command)();
        int failingCommand;
        const char* error;
    };
    // Each case fails one transport command once. The logged error is the fake's transport message
    // followed by the failing routine's name, which is get_register_target when the PC cannot be
    // read.
    const Case cases[] = {
        {"resume, go fails", [] { return resume_target(); }, ICE_GO, "resume_target failed.\r"},
        {"step into, step fails", [] { return stepinto_target(0x10, 0x10); }, ICE_STEP,
         "stepinto_target failed.\r"},
        {"step over, step fails", [] { return step_over_target(0x10, 0x20); }, ICE_STEP,
         "step_over_target failed.\r"},
        {"step over, PC unreadable", [] { return step_over_target(0x10, 0x20); },
         ICE_GET_STANDARD_REG, "get_register_target failed.\r"},
        {"run to, go fails", [] { return resume_to_target("C#0040"); }, ICE_GO,
         "resume_to_target failed.\r"},
        {"step out, go fails", [] { return stepout_target(0x40); }, ICE_GO,
         "stepout_target failed.\r"},
    };
    for (const Case& c : cases) {
        open(ConnectionRecord::Serial);
        FakeTapdrvSetRunPolls(0);
        FakeTapdrvFailCommand(c.failingCommand, 0x80040024u, 1);
        // Starting from RUN shows that the failure path itself sets the state back to STOP.
        set_exe_state(RUN);
        EXPECT_FALSE(c.command()) << c.name;
        EXPECT_EQ(get_exe_state(), STOP) << c.name;
        ASSERT_EQ(upward_log::errors().size(), 1u) << c.name;
        EXPECT_EQ(upward_log::errors()[0],
                  std::string("Fake transport error 0x80040024\r") + c.error)
            << c.name;
    }
}

TEST_F(RunControlTest, RunToAnAddressSetsItsOwnBreakpointAndClearsItWhereverTheTargetStopped) {
    for (bool runFails : {false, true}) {
        open(ConnectionRecord::Serial);
        FakeTapdrvSetRunPolls(0);
        if (runFails) {
            // The failing pass makes the poll fail after the breakpoint is set and the target
            // started; the breakpoint is still cleared.
            FakeTapdrvFailCommand(ICE_POLL_BREAK, 0x80040024u, 1);
        }
        set_exe_state(RUN);
        EXPECT_EQ(resume_to_target("C#0345"), !runFails);
        const auto set = callsOf(ICE_SET_BREAKPOINT);
        const auto cleared = callsOf(ICE_CLEAR_BREAKPOINT);
        ASSERT_EQ(set.size(), 1u);
        ASSERT_EQ(cleared.size(), 1u);
        EXPECT_EQ(FakeTapdrvCallArg(set[0], 1), 0x345);
        EXPECT_EQ(FakeTapdrvCallArg(cleared[0], 1), 0x345);
        // The breakpoint at 0x345 goes in before the GO and comes out after the last poll.
        EXPECT_LT(set[0], callsOf(ICE_GO)[0]);
        EXPECT_GT(cleared[0], callsOf(ICE_POLL_BREAK).back());
    }
}

TEST_F(RunControlTest, StepIntoWithoutARangeExecutesOneInstructionAlsoAtACall) {
    open(ConnectionRecord::Serial);
    g_isCall = true;
    FakeTapdrvSetStandardRegister(0, 0x0100);
    // Begin equal to end means no range: even at a call there is one ICE_STEP and no GO.
    EXPECT_TRUE(stepinto_target(0x0100, 0x0100));
    EXPECT_EQ(callsOf(ICE_STEP).size(), 1u);
    EXPECT_TRUE(callsOf(ICE_GO).empty());
    EXPECT_EQ(get_exe_state(), STOP);
}

TEST_F(RunControlTest, StepOverRunsPastACallToATemporaryBreakpointAfterIt) {
    open(ConnectionRecord::Serial);
    FakeTapdrvSetRunPolls(0);
    g_isCall = true;
    FakeTapdrvSetStandardRegister(0, 0x0100);
    // The call is run past to 0x0100 + g_callLength = 0x0103 instead of being stepped, and the
    // temporary breakpoint is gone afterwards.
    EXPECT_TRUE(step_over_target(0x0100, 0x0100));
    EXPECT_TRUE(callsOf(ICE_STEP).empty());
    ASSERT_EQ(callsOf(ICE_SET_BREAKPOINT).size(), 1u);
    EXPECT_EQ(FakeTapdrvCallArg(callsOf(ICE_SET_BREAKPOINT)[0], 1), 0x0103);
    ASSERT_EQ(callsOf(ICE_CLEAR_BREAKPOINT).size(), 1u);
    EXPECT_EQ(FakeTapdrvCallArg(callsOf(ICE_CLEAR_BREAKPOINT)[0], 1), 0x0103);
    EXPECT_EQ(callsOf(ICE_GO).size(), 1u);
    EXPECT_EQ(get_exe_state(), STOP);
    EXPECT_FALSE(is_temporary_breakpoint_at(0x0103));
}

TEST_F(RunControlTest, StepOverARangeStepsUntilThePcLeavesIt) {
    open(ConnectionRecord::Serial);
    // The fake's step moves the PC on by one.
    FakeTapdrvSetStandardRegister(0, 0x0100);
    // The range 0x0100 to 0x0104 includes its end: five steps take the PC to 0x0105.
    EXPECT_TRUE(step_over_target(0x0100, 0x0104));
    EXPECT_EQ(callsOf(ICE_STEP).size(), 5u);
    EXPECT_EQ(FakeTapdrvStandardRegister(0), 0x0105);
}

TEST_F(RunControlTest, StopAndResetAskOrTellAboutTheLowPowerModes) {
    struct Case {
        const char* name;
        int command; // STOP_TARGET mode, or -1 for RESET_TARGET
        bool stopMode;
        bool haltMode;
        int haltBreakSupported;
        std::vector<BoxAnswer> answers;
        std::vector<std::string> captions;
        int stops;  // ICE_STOP calls
        int resets; // ICE_RESET_TARGET calls
        bool terminated;
    };
    // Mode 0 asks in either low-power mode unless haltBreakSupported, where a halt is only
    // reported and stopped. Mode 1 stops a halted target and terminates a session in STOP mode;
    // mode 2 does neither. A reset asks in both modes.
    const Case cases[] = {
        {"halt, asked, No",
         0,
         false,
         true,
         0,
         {BoxAnswer::No},
         {"Target in Halt Mode..."},
         0,
         0,
         false},
        {"halt, asked, Yes",
         0,
         false,
         true,
         0,
         {BoxAnswer::Yes},
         {"Target in Halt Mode..."},
         1,
         0,
         false},
        {"halt, break supported", 0, false, true, 1, {}, {"Halt decteted"}, 1, 0, false},
        {"halt, mode 1", 1, false, true, 0, {}, {}, 1, 0, false},
        {"stop mode, mode 1", 1, true, false, 0, {}, {}, 0, 0, true},
        {"stop mode, mode 2", 2, true, false, 0, {}, {}, 0, 0, false},
        {"stop mode, asked, No",
         0,
         true,
         false,
         0,
         {BoxAnswer::No},
         {"Target in STOP Mode..."},
         0,
         0,
         false},
        {"stop mode, asked, Yes",
         0,
         true,
         false,
         0,
         {BoxAnswer::Yes},
         {"Target in STOP Mode..."},
         0,
         0,
         true},
        {"reset in halt, No",
         -1,
         false,
         true,
         0,
         {BoxAnswer::No},
         {"Target in Halt Mode..."},
         0,
         0,
         false},
        {"reset in stop, Yes",
         -1,
         true,
         false,
         0,
         {BoxAnswer::Yes},
         {"Target in Stop Mode..."},
         0,
         1,
         false},
    };
    for (const Case& c : cases) {
        // Dialogs add up over the cases, so only boxes shown after this count belong to the case.
        const std::size_t shown = m_dialogs.boxes().size();
        open(ConnectionRecord::Usb);
        FakeTapdrvSetStopMode(c.stopMode);
        FakeTapdrvSetHaltMode(c.haltMode);
        target_session().haltBreakSupported = c.haltBreakSupported;
        for (BoxAnswer a : c.answers) {
            m_dialogs.queueAnswer(a);
        }
        set_exe_state(RUN);
        if (c.command >= 0) {
            run(148, {w(static_cast<uint16_t>(c.command))});
        } else {
            run(1, {});
        }
        std::vector<std::string> captions;
        const std::vector<BoxRequest> boxes = m_dialogs.boxes();
        for (std::size_t i = shown; i < boxes.size(); ++i) {
            captions.push_back(boxes[i].caption);
        }
        EXPECT_EQ(captions, c.captions) << c.name;
        EXPECT_EQ(callsOf(ICE_STOP).size(), static_cast<std::size_t>(c.stops)) << c.name;
        EXPECT_EQ(callsOf(ICE_RESET_TARGET).size(), static_cast<std::size_t>(c.resets)) << c.name;
        // The state must be STOP, and the abort event set, exactly when a stop or reset went out
        // or the session was terminated.
        const bool stopped = c.stops + c.resets > 0 || c.terminated;
        EXPECT_EQ(get_exe_state(), stopped ? STOP : RUN) << c.name;
        EXPECT_EQ(session_event(SessionEvent::Abort)->isSet(), stopped) << c.name;
        EXPECT_EQ(upward_log::terminateCount() > 0, c.terminated) << c.name;
        EXPECT_EQ(get_session_state(), c.terminated ? 0 : 1) << c.name;
        // Puts the state back so the next case starts from STOP.
        set_exe_state(STOP);
    }
}

TEST_F(RunControlTest, StopWhileStoppedSendsNothing) {
    open(ConnectionRecord::Usb);
    // The state was never set to RUN, so the stop sends no transport command.
    run(148, {w(0)});
    EXPECT_EQ(FakeTapdrvCallCount(), 0);
}

TEST_F(RunControlTest, AReadProtectedTargetIsRefusedBeforeAnyQuestion) {
    struct Case {
        uint32_t code;
        const char* refusal;
    };
    const Case cases[] = {
        {14, "Cannot run target when On-Chip Debugger is disabled."},
        {15, "Cannot resume to target when On-Chip Debugger is disabled."},
        {12, "Cannot stepover when On-Chip Debugger is disabled."},
        {13, "Cannot stepinto when On-Chip Debugger is disabled."},
        {98, "Cannot stepout when On-Chip Debugger is disabled."},
    };
    for (const Case& c : cases) {
        const std::size_t shown = m_dialogs.boxes().size();
        open(ConnectionRecord::Usb);
        FakeTapdrvSetHaltMode(1);
        target_session().readProtected = 1;
        // Every code gets the same two dword arguments; the refusal must come before the halt-mode
        // dialog and before any transport call.
        run(c.code, {d("C#0010"), d(uintptr_t{0x20})});
        EXPECT_EQ(m_dialogs.boxes().size(), shown) << c.code;
        EXPECT_EQ(FakeTapdrvCallCount(), 0) << c.code;
        EXPECT_EQ(upward_log::errors(), std::vector<std::string>{c.refusal}) << c.code;
    }
}

// A read-protected chip is reset unless it sits in a low-power mode; there the guard
// follows the question, so No still leaves without a word.
TEST_F(RunControlTest, AReadProtectedTargetIsResetOutsideALowPowerMode) {
    struct Case {
        const char* name;
        bool haltMode;
        std::vector<BoxAnswer> answers;
        int resets;
        std::vector<std::string> errors;
    };
    const Case cases[] = {
        {"no low-power mode", false, {}, 1, {}},
        {"halt, Yes",
         true,
         {BoxAnswer::Yes},
         0,
         {"Cannot reset part when On-Chip Debugger is disabled."}},
        {"halt, No", true, {BoxAnswer::No}, 0, {}},
    };
    for (const Case& c : cases) {
        const std::size_t shown = m_dialogs.boxes().size();
        open(ConnectionRecord::Usb);
        FakeTapdrvSetHaltMode(c.haltMode);
        target_session().readProtected = 1;
        for (BoxAnswer a : c.answers) {
            m_dialogs.queueAnswer(a);
        }
        run(1, {});
        // One box per queued answer: none outside a low-power mode, one in halt.
        EXPECT_EQ(m_dialogs.boxes().size() - shown, c.answers.size()) << c.name;
        EXPECT_EQ(callsOf(ICE_RESET_TARGET).size(), static_cast<std::size_t>(c.resets)) << c.name;
        // In halt, Yes reaches the read-protection refusal and No ends without an error; outside a
        // low-power mode the reset goes through without one.
        EXPECT_EQ(upward_log::errors(), c.errors) << c.name;
    }
}

// The temporary breakpoint of a step over a call or a step out comes out again whichever
// way the run ends, so no later run stops at it.
TEST_F(RunControlTest, AFailedRunTakesTheStepsTemporaryBreakpointOutAgain) {
    struct Case {
        const char* name;
        bool (*command)();
        uint32_t address;
        int failingCommand; // -1: the run ends without a transport failure
    };
    const Case cases[] = {
        {"step over, go fails", [] { return step_over_target(0x0100, 0x0100); }, 0x0103, ICE_GO},
        {"step over, poll fails", [] { return step_over_target(0x0100, 0x0100); }, 0x0103,
         ICE_POLL_BREAK},
        {"step over, masked run refused", [] { return step_over_target(0x0100, 0x0100); }, 0x0103,
         -1},
        {"step out, go fails", [] { return stepout_target(0x0040); }, 0x0040, ICE_GO},
        {"step out, masked run refused", [] { return stepout_target(0x0040); }, 0x0040, -1},
    };
    for (const Case& c : cases) {
        open(ConnectionRecord::Serial);
        // Each run polls once. g_isCall makes both commands set a temporary breakpoint: 0x0103 for
        // the step over, the step-out address 0x0040 for the step out.
        FakeTapdrvSetRunPolls(1);
        g_isCall = true;
        g_kind = 0;
        FakeTapdrvSetStandardRegister(0, 0x0100);
        if (c.failingCommand >= 0) {
            FakeTapdrvFailCommand(c.failingCommand, 0x80040024u, 1);
        } else {
            // The masked run finds no way to step the instruction at the PC.
            guardedRegistersSet();
            g_kind = -1;
        }
        set_exe_state(RUN);
        EXPECT_FALSE(c.command()) << c.name;
        EXPECT_FALSE(is_temporary_breakpoint_at(c.address)) << c.name;
        const auto cleared = callsOf(ICE_CLEAR_BREAKPOINT);
        ASSERT_EQ(cleared.size(), 1u) << c.name;
        EXPECT_EQ(FakeTapdrvCallArg(cleared[0], 1), static_cast<intptr_t>(c.address)) << c.name;
        EXPECT_EQ(get_exe_state(), STOP) << c.name;
        // Empties the breakpoint table so an entry left by this case cannot affect the next one's
        // checks.
        clear_breakpoint_table();
    }
}

namespace {
std::atomic<bool> g_resetBlocked{false};
std::thread::id g_blockedThread;
// Called by the fake when the blocked command goes in; records the thread it blocked.
void resetBlocked(int) {
    g_blockedThread = std::this_thread::get_id();
    g_resetBlocked = true;
}
} // namespace

// A reset from the program's thread ends the run of a step over a call and then reads the
// registers; the step goes on on its own thread meanwhile. Not one of its transport commands
// may go in while the reset's read is still inside the transport. Which of the two reaches
// the transport first after the run ends is up to the scheduler, so the race is run until
// the step has been seen waiting behind the reset's read.
TEST_F(RunControlTest, AStepAndAResetFromAnotherThreadTakeTurnsInTheTransport) {
    int stepSeenWaiting = 0;
    // Up to 50 attempts, ending at the first one where the step was seen queued.
    for (int attempt = 0; attempt < 50 && stepSeenWaiting == 0; ++attempt) {
        open(ConnectionRecord::Usb);
        g_isCall = true;
        FakeTapdrvSetStandardRegister(0, 0x0100);
        // The step over a call runs the target on its own thread.
        Run step([] { return step_over_target(0x0100, 0x0100); });
        ASSERT_TRUE(eventually([] { return FakeTapdrvIsRunning() != 0; }));
        g_resetBlocked = false;
        // The reset reads the registers once it has reset the target.
        std::thread reset([] {
            // Only this thread's ICE_GET_ALL_REGS is held inside the transport, so the reset
            // blocks in its register read.
            FakeTapdrvBlockCommandOnThisThread(ICE_GET_ALL_REGS, resetBlocked);
            reset_target();
        });
        ASSERT_TRUE(eventually([] { return g_resetBlocked.load(); }));
        // The blocked command must belong to the reset's thread.
        EXPECT_EQ(g_blockedThread, reset.get_id());
        // Any call counted beyond this would have gone in while the reset's read was held.
        const int callsWhileBlocked = FakeTapdrvCallCount();
        // The step has gone into the transport beside the reset, waits for its turn, or was
        // done before the reset's read went in.
        EXPECT_TRUE(eventually([&step, callsWhileBlocked] {
            return FakeTapdrvCallCount() > callsWhileBlocked || transport_calls_queued() > 0 ||
                   step.finished.load();
        }));
        // Whichever condition ended the wait, no call may have entered during the block.
        EXPECT_EQ(FakeTapdrvCallCount(), callsWhileBlocked);
        // Read before release: a queued call shows the step waiting for its turn.
        const bool waiting = transport_calls_queued() > 0;
        FakeTapdrvRelease();
        reset.join();
        step.thread.join();
        if (waiting) {
            ++stepSeenWaiting;
            // After release the queued step command goes in.
            EXPECT_GT(FakeTapdrvCallCount(), callsWhileBlocked);
        }
        EXPECT_EQ(get_exe_state(), STOP);
    }
    // At least one attempt must have caught the step waiting.
    EXPECT_GT(stepSeenWaiting, 0);
}
