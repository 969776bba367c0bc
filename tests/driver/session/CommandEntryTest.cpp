/*
 * Tests do_command, which dispatches a command record by its code, and driver_thread_entry, which
 * runs records through a handshake of request, done and exit events. Handlers are installed per
 * code with install. Records come from record and are filled with the put*Arg helpers in the same
 * order the handler's get_*_arg calls read them. Every upward message is checked through
 * upward_log. The fake transport bound by bindFake logs each call and can be made to fail, which
 * drives the failure paths. The execution state set with set_exe_state decides which codes the
 * gate lets through while the target runs.
 */
#include "tests/driver/DriverTestFixture.h"

#include "driver/session/UpwardMessages.h"
#include "platform/Event.h"

#include <atomic>
#include <thread>

using vexa::platform::Event;

class CommandEntryTest : public DriverCoreTest {};

namespace {

// A handler as the later handlers are written: its transport calls inside one guarded
// block, its own failure text on a transport failure.
void getCharTarget(CommandMessage* m) {
    // Arguments are read in order: pointer, then dword, then word. The tests push them with
    // putPointerArg, putDwordArg and putWordArg in that same order, so changing the order on
    // either side shifts every value.
    auto* buffer = get_pointer_arg_as<uint8_t>(m);
    const uintptr_t address = get_dword_arg(m);
    const uint16_t length = get_word_arg(m);
    // Every transport call sits inside the lambda. A failure is reported as the transport's own
    // message followed by this text, as TransportFailureBecomesTheHandlersTextAndEndsTheSession
    // checks.
    run_guarded("get_char_target failed.\r", [&] {
        ice_command(ICE_READ_MEMORY, 0, static_cast<intptr_t>(address), length,
                    reinterpret_cast<intptr_t>(buffer));
    });
}

// One that lets the transport's exception escape.
void careless(CommandMessage*) {
    // There is no guard here, so the exception reaches do_command. do_command then names the
    // failure after the command code, which gives RESUME_TARGET for code 14.
    ice_command(ICE_GO);
}

// holdTheGate dereferences this, so it must point at a live Event before code 1 is dispatched. The
// terminate test sets it first and clears it at the end.
Event* g_release = nullptr;
// It is atomic because the holder thread writes it while the test thread spins on it.
std::atomic<bool> g_holding{false};

void holdTheGate(CommandMessage*) {
    // The flag tells the test that code 1 is inside do_command. The wait then keeps it there until
    // the test releases the event.
    g_holding = true;
    g_release->wait();
}

void terminateHandler(CommandMessage*) {
    scrndrvr(SCREEN_STATUS_TEXT, "Terminating Target...\r");
}

} // namespace

TEST_F(CommandEntryTest, UnsupportedCodesAnswerWithTheirNumber) {
    // Codes without a row, including ones far past the table such as 100000, all answer with the
    // decimal code in the text. The record's error stays 0.
    for (uint32_t code : {7u, 8u, 12u, 99u, 352u, 353u, 354u, 100000u}) {
        upward_log::clear();
        auto m = record(code);
        do_command(m.get());
        EXPECT_EQ(upward_log::errors(), std::vector<std::string>{"Unsupported VUR command (" +
                                                                 std::to_string(code) + ")"});
        EXPECT_EQ(m->error, 0u);
    }
}

TEST_F(CommandEntryTest, RowsWithoutActionOnlyReadTheirArguments) {
    struct Case {
        uint32_t code;
        std::size_t argumentBytes;
    };
    // Each pair is a code and the number of argument bytes its row reads. For example, code 4
    // reads 24 bytes, so a record of header plus 24 passes and a record one byte shorter
    // overflows.
    const Case cases[] = {{3, 0}, {4, 24}, {31, 2}, {37, 20}, {41, 24}, {83, 20}, {351, 16}};
    for (const Case& c : cases) {
        upward_log::clear();
        auto exact = record(c.code, static_cast<uint32_t>(kCommandHeaderSize + c.argumentBytes));
        do_command(exact.get());
        EXPECT_EQ(exact->error, 0u) << c.code;
        EXPECT_TRUE(upward_log::records().empty()) << c.code;
        if (c.argumentBytes > 0) {
            // The overflow message goes to standard output, not upward_log, so stdout is captured
            // to find it.
            testing::internal::CaptureStdout();
            auto shortRecord =
                record(c.code, static_cast<uint32_t>(kCommandHeaderSize + c.argumentBytes - 1));
            do_command(shortRecord.get());
            const std::string out = testing::internal::GetCapturedStdout();
            EXPECT_EQ(shortRecord->error, 1u) << c.code;
            EXPECT_NE(out.find("Internal Error -- Message Buffer Overflow:"), std::string::npos);
        }
    }
}

TEST_F(CommandEntryTest, MessagesOfTheLibrarysOwnRows) {
    auto monitor = record(2);
    do_command(monitor.get());
    // Code 33 reads a dword and two words, and the last word is the interrupt. 5 is the top of the
    // allowed range and adds nothing, so the second expected error comes from 6 alone.
    for (uint16_t interrupt : {5, 6}) {
        auto m = record(33);
        putDwordArg(m.get(), 0);
        putWordArg(m.get(), 0);
        putWordArg(m.get(), interrupt);
        do_command(m.get());
    }
    EXPECT_EQ(upward_log::errors(), (std::vector<std::string>{"Monitor mode not supported",
                                                              "Interrupt must be in [0..5]."}));
}

TEST_F(CommandEntryTest, ExeStatusIsReadFromTheFirstArgumentWhateverTheCursor) {
    char status[8] = "xxxxxxx";
    auto m = record(GET_EXE_STATUS);
    putPointerArg(m.get(), status);
    // A cursor that points nowhere shows that the status buffer is taken from the first argument
    // slot, not from the cursor.
    m->cursor = reinterpret_cast<uint8_t*>(0x1234);
    do_command(m.get());
    EXPECT_STREQ(status, "STOP");
}

TEST_F(CommandEntryTest, TransportFailureBecomesTheHandlersTextAndEndsTheSession) {
    install(GET_CHAR_TARGET, getCharTarget);
    ASSERT_TRUE(bindFake());
    // Starting at state 1 lets the test see the failure drop it to 0.
    set_session_state(1);
    FakeTapdrvFailCommand(ICE_READ_MEMORY, 0x80070007u, 1);
    uint8_t buffer[4] = {};
    auto m = record(GET_CHAR_TARGET);
    putPointerArg(m.get(), buffer);
    putDwordArg(m.get(), 0x100);
    putWordArg(m.get(), 4);
    do_command(m.get());

    // The record is not marked failed. The failure goes upward instead, as one error text followed
    // by a terminate notice.
    EXPECT_EQ(m->error, 0u);
    EXPECT_EQ(get_session_state(), 0);
    const auto records = upward_log::records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].kind, SCREEN_ERROR_TEXT);
    EXPECT_EQ(records[0].text, "Fake transport error 0x80070007\rget_char_target failed.\r");
    EXPECT_TRUE(records[1].isTerminate());
    // After the failed read the failure path makes an ICE_ERROR_TEXT call, and its text leads the
    // error message.
    EXPECT_EQ(fakeCalls(), (std::vector<int>{ICE_READ_MEMORY, ICE_ERROR_TEXT}));
}

TEST_F(CommandEntryTest, EscapedTransportFailureUsesTheCommandName) {
    install(14, careless);
    ASSERT_TRUE(bindFake());
    FakeTapdrvFailCommand(ICE_GO, 0x80040005u, 1);
    auto m = record(14);
    do_command(m.get());
    EXPECT_EQ(upward_log::errors(),
              std::vector<std::string>{"Fake transport error 0x80040005\rRESUME_TARGET failed.\r"});
    EXPECT_EQ(upward_log::terminateCount(), 1);
}

TEST_F(CommandEntryTest, ReportFailureWithoutCodeOrDuringUpload) {
    set_session_state(1);
    // A zero code sends only the terminate notice, drops the text and leaves the session state at
    // 1.
    report_failure(1, 0, "ignored text");
    EXPECT_TRUE(upward_log::errors().empty());
    EXPECT_EQ(upward_log::terminateCount(), 1);
    EXPECT_EQ(get_session_state(), 1);

    // A first argument of 2 adds no record, so the count stays at the single terminate.
    report_failure(2, 5, "other severity");
    EXPECT_EQ(upward_log::records().size(), 1u);

    // Unbound: the message is the failure text alone.
    report_failure(1, 5, "step failed.\r");
    EXPECT_EQ(upward_log::errors(), std::vector<std::string>{"step failed.\r"});
    EXPECT_EQ(get_session_state(), 0);

    upward_log::clear();
    // While an upload is active, the code is stored for recorded_failure_code and nothing is sent
    // upward.
    set_upload_active(true);
    set_recorded_failure_code(0);
    report_failure(1, 0x80070003u, "load failed.\r");
    EXPECT_EQ(recorded_failure_code(), 0x80070003u);
    EXPECT_TRUE(upward_log::records().empty());
}

namespace {

// There is one counter per code, indexed by the template argument, because a handler receives no
// code of its own to tell it apart.
std::atomic<int> g_runs[kCommandCodeLimit];

template <uint32_t Code> void countRun(CommandMessage*) {
    ++g_runs[Code];
}

} // namespace

TEST_F(CommandEntryTest, GateRefusesMemoryAccessWhileRunningAndLetsFlashPass) {
    // This expands to one install per code from 0 to kCommandCodeLimit-1, each with its own
    // countRun instantiation.
    [this]<uint32_t... Codes>(std::integer_sequence<uint32_t, Codes...>) {
        (install(Codes, countRun<Codes>), ...);
    }
    (std::make_integer_sequence<uint32_t, kCommandCodeLimit>{});
    // The counters are namespace-level and outlive each test, so they are cleared before counting.
    for (auto& runs : g_runs) {
        runs = 0;
    }
    set_exe_state(RUN);
    for (uint32_t code = 0; code < kCommandCodeLimit; ++code) {
        if (code == TERMINATE_TARGET) {
            continue; // ends the session; covered below
        }
        auto m = record(code);
        do_command(m.get());
        // While RUN is set the gate refuses exactly these codes. Every other code reaches its
        // handler once.
        const bool refused = code == 10 || code == 11 || code == 17 || (code >= 50 && code <= 64) ||
                             (code >= 70 && code <= 82) || code == 90 || code == 91;
        // A refused command fails its record: its caller sees nothing was done.
        EXPECT_EQ(m->error, refused ? 1u : 0u) << code;
        EXPECT_EQ(g_runs[code].load(), refused ? 0 : 1) << code;
    }
    // Refusals are silent: no code adds an upward record.
    EXPECT_TRUE(upward_log::records().empty());
}

TEST_F(CommandEntryTest, RefusedReadLeavesItsBufferAlone) {
    install(GET_CHAR_TARGET, getCharTarget);
    install(GET_MAU_TARGET, getCharTarget);
    ASSERT_TRUE(bindFake());
    set_exe_state(RUN);
    for (uint32_t code : {uint32_t{GET_CHAR_TARGET}, uint32_t{GET_MAU_TARGET}}) {
        uint8_t buffer[2] = {0xAA, 0xAA};
        auto m = record(code);
        putPointerArg(m.get(), buffer);
        putDwordArg(m.get(), 0);
        putWordArg(m.get(), 2);
        do_command(m.get());
        // Under RUN, GET_MAU_TARGET passes and the fake fills the buffer with 0xFF.
        // GET_CHAR_TARGET is refused and the 0xAA pattern survives.
        const bool passed = code == GET_MAU_TARGET;
        EXPECT_EQ(m->error, passed ? 0u : 1u) << code;
        EXPECT_EQ(buffer[0], passed ? 0xFF : 0xAA) << code;
    }
    // A single transport read shows that the refused code never reached the transport.
    EXPECT_EQ(fakeCalls(), std::vector<int>{ICE_READ_MEMORY});
}

TEST_F(CommandEntryTest, TerminateIsNeverBlockedBehindAnotherCommand) {
    Event release;
    g_release = &release;
    g_holding = false;
    install(1, holdTheGate);
    install(TERMINATE_TARGET, terminateHandler);
    std::thread holder([this] {
        auto m = record(1);
        do_command(m.get());
    });
    // The terminate must arrive while code 1 is really inside its handler, so the test waits for
    // the flag.
    while (!g_holding) {
        std::this_thread::yield();
    }
    auto terminate = record(TERMINATE_TARGET);
    do_command(terminate.get()); // would wait for ever behind the holder
    EXPECT_TRUE(is_session_terminated());
    // The holder is released before the join; joining first would wait forever on the blocked
    // handler.
    release.set();
    holder.join();

    // After the terminate only INIT_TARGET gets through.
    upward_log::clear();
    auto stop = record(148);
    do_command(stop.get());
    // After the terminate, other codes and a second terminate fail their records without any
    // message.
    EXPECT_EQ(stop->error, 1u);
    auto again = record(TERMINATE_TARGET);
    do_command(again.get());
    EXPECT_EQ(again->error, 1u);
    EXPECT_TRUE(upward_log::records().empty());
    auto init = record(INIT_TARGET);
    do_command(init.get());
    EXPECT_EQ(init->error, 0u);
    EXPECT_FALSE(is_session_terminated());
    g_release = nullptr;
}

TEST_F(CommandEntryTest, CommandsAreLoggedByNameWhileTheDriverLogIsOn) {
    ASSERT_TRUE(bindFake());
    // Logging is turned on in the fake so its log calls succeed. driverLog=1 makes do_command log
    // each command.
    ice_command(ICE_SET_LOGGING, 1);
    target_session().driverLog = 1;
    // Supported codes log their name before the handler and "End of" plus the name after it. Codes
    // 352 and 353 are unsupported and log nothing.
    for (uint32_t code : {148u, uint32_t{GET_MAU_TARGET}, 352u, 353u}) {
        auto m = record(code);
        do_command(m.get());
    }
    set_exe_state(RUN);
    // A command refused by the gate logs its name but no end line.
    auto refused = record(GET_CHAR_TARGET);
    do_command(refused.get());

    std::vector<std::string> logged;
    for (int i = 0; i < FakeTapdrvCallCount(); ++i) {
        if (FakeTapdrvCallCode(i) == ICE_LOG_TEXT) {
            logged.push_back(FakeTapdrvCallText(i));
        }
    }
    EXPECT_EQ(logged,
              (std::vector<std::string>{"STOP_TARGET", "End of STOP_TARGET", "GET_MAU_TARGET",
                                        "End of GET_MAU_TARGET", "GET_CHAR_TARGET"}));
}

TEST_F(CommandEntryTest, LogFailuresDoNotStopTheCommand) {
    ASSERT_TRUE(bindFake());
    target_session().driverLog = 1; // the fake's log is closed: every log call throws
    char status[8] = {};
    auto m = record(GET_EXE_STATUS);
    putPointerArg(m.get(), status);
    do_command(m.get());
    EXPECT_STREQ(status, "STOP");
    EXPECT_TRUE(upward_log::records().empty());
    // There is one log call before the command and one after it. Both throw, and neither changes
    // the status or adds a record.
    EXPECT_EQ(fakeCalls(), (std::vector<int>{ICE_LOG_TEXT, ICE_LOG_TEXT}));
}

// The three events are members so their addresses stay valid while driver_thread_entry reads them
// back from the record.
class DriverThreadEntryTest : public CommandEntryTest {
protected:
    Event request;
    Event done;
    Event exit;

    Record threadRecord(uint32_t code) {
        auto m = record(code);
        m->requestEvent = reinterpret_cast<uintptr_t>(&request);
        m->doneEvent = reinterpret_cast<uintptr_t>(&done);
        m->exitEvent = reinterpret_cast<uintptr_t>(&exit);
        return m;
    }
};

namespace {

void stopsTheTarget(CommandMessage*) {
    set_exe_state(STOP);
}

} // namespace

TEST_F(DriverThreadEntryTest, MissingRecordOrEventGivesMinusOne) {
    EXPECT_EQ(driver_thread_entry(nullptr), -1);
    auto m = threadRecord(14);
    m->exitEvent = 0;
    // A record that lacks any one of the three events is rejected the same way as a null record.
    EXPECT_EQ(driver_thread_entry(m.get()), -1);
}

TEST_F(DriverThreadEntryTest, ExitAlreadySignalledEndsWithoutRunning) {
    install(14, countRun<14>);
    g_runs[14] = 0;
    auto m = threadRecord(14);
    // Exit is already set when request wakes the loop, so it returns 0 without running the handler
    // or setting done.
    exit.set();
    request.set();
    EXPECT_EQ(driver_thread_entry(m.get()), 0);
    EXPECT_EQ(g_runs[14].load(), 0);
    EXPECT_FALSE(done.isSet());
}

TEST_F(DriverThreadEntryTest, HandShakeOfARunThatEndsByItself) {
    install(14, countRun<14>);
    g_runs[14] = 0;
    auto m = threadRecord(14);
    std::thread command([&] { EXPECT_EQ(driver_thread_entry(m.get()), 0); });
    request.set();
    ASSERT_TRUE(done.wait());
    EXPECT_EQ(g_runs[14].load(), 1);
    // countRun leaves the state alone, so it is back at STOP when done arrives and exit stays
    // clear.
    EXPECT_EQ(get_exe_state(), STOP);
    EXPECT_FALSE(exit.isSet());
    // Setting exit before request makes the next pass see exit and return.
    exit.set();
    request.set();
    command.join();
}

TEST_F(DriverThreadEntryTest, StateChangedByTheCommandSignalsExitThenDone) {
    install(14, stopsTheTarget);
    auto m = threadRecord(14);
    std::thread command([&] { EXPECT_EQ(driver_thread_entry(m.get()), 0); });
    request.set();
    ASSERT_TRUE(done.wait());
    EXPECT_TRUE(exit.isSet()); // set before done; consumed by the next pass
    request.set();
    command.join();
    EXPECT_EQ(get_exe_state(), STOP);
}

TEST_F(DriverThreadEntryTest, SecondRunIsRefusedButStillSignalsDone) {
    // With RUN already set, the request is refused: the record fails and the message goes upward,
    // yet done is still set.
    set_exe_state(RUN);
    auto m = threadRecord(14);
    request.set();
    EXPECT_EQ(driver_thread_entry(m.get()), 0);
    EXPECT_EQ(m->error, 1u);
    EXPECT_TRUE(done.isSet());
    EXPECT_EQ(upward_log::errors(), std::vector<std::string>{"Processor is already executing"});
}
