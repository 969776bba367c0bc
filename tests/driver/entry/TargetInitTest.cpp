/*
 * Drives the driver's INIT_TARGET command against the fake transport and scripted dialogs, and
 * checks what each path leaves behind. The paths covered are a clean USB start, the status line
 * for each link kind, silent and offered retries, cancellation, read-protected chips, termination
 * and the driver log. Each test calls initTarget with an argument string, then inspects the
 * recorded transport calls, the status texts, the upward error log, the dialogs and the session
 * state. Tests that loop over cases reset the fake, then run TERMINATE_TARGET and a bare
 * INIT_TARGET between cases, so each case starts unconnected.
 */
#include "tests/driver/TargetCommandTest.h"

#include "driver/session/TargetStatus.h"
#include "driver/session/TransportEntries.h"

// Before each test the fixture writes a driver ini with a revision table and an X8 CPU file,
// clears the session's transportKey, and exposes its dialogs through a static pointer.
class TargetInitTest : public TargetCommandTest {
protected:
    TargetInitTest() {
        // The revision table has rows for 0110 and 0100 only. The tests expect revision 0x110 to
        // give "Rev B" and haltBreakSupported 1, and a revision with no row, such as 0x0200, to
        // give an empty CPU text and 0.
        m_root.writeDriverIni(fakeDriverIni("Year=2031\n[Revision]\n0110=B,x,1\n0100=A,0,0\n"));
        // An X8.ini with an empty register group list is enough for CPU=X8 to pass the
        // register-table step. A CPU with no file fails the command before the transport loads.
        writeConfigFile("X8.ini", "[Registers]\ngroups=\n");
        target_session().transportKey.clear();
        s_dialogs = &m_dialogs;
    }
    ~TargetInitTest() override { s_dialogs = nullptr; }

    // The pointer is static because FakeTapdrvBlockCommand takes a plain function pointer, so its
    // captureless lambda can reach the test's dialogs only through it. The destructor nulls it so
    // no later callback uses a destroyed fixture.
    static inline ScriptedDialogs* s_dialogs = nullptr;
    // The trailing space lets extra arguments be appended directly, as in kUsb +
    // "FREQUENCY=20000000".
    static constexpr const char* kUsb = "CPU=X8 ICE=BOX1 BSC=FW.TXT COMMTYPE=usb ";
};

TEST_F(TargetInitTest, AnInitialisedTargetIsReportedWithBannerAndTargetLine) {
    EXPECT_EQ(initTarget(std::string(kUsb) + "FREQUENCY=20000000"), 1);
    EXPECT_EQ(get_session_state(), 1);
    // This is the full call order of a clean USB start. With no DRIVERLOG argument, no logging
    // calls come first.
    EXPECT_EQ(fakeCalls(), (std::vector<int>{ICE_CONNECT, ICE_INIT_TARGET, ICE_IS_READ_PROTECTED,
                                             ICE_SET_FLASH_MODE, ICE_CLEAR_ALL_BREAKPOINTS,
                                             ICE_READ_BAUD_RELOAD}));
    // Call 0 is ICE_CONNECT, whose second argument the fake records as text. The driver passes the
    // BSC file resolved against the config folder.
    EXPECT_EQ(std::string(FakeTapdrvCallText(0)), (m_root.config() / "FW.TXT").string());
    // Call 3 is ICE_SET_FLASH_MODE, and its first argument is 1.
    EXPECT_EQ(FakeTapdrvCallArg(3, 1), 1);
    // There are two banner lines, then the target line. The clock part comes from the FREQUENCY
    // argument, not from the oscillator the fake reports.
    EXPECT_EQ(statusTexts(),
              (std::vector<std::string>{
                  "Test Driver, Version 9.8\r", "Copyright (c) 2031. All rights reserved.\r",
                  "CPU X8 Rev B, Target=BOX1, On Chip Debugger(OCD) Revision 0x110, USB "
                  "Ruzivurozu Ver. HW Ver. 2.00, On-Chip Revision 0x110, Firmware Ver. 1.02, "
                  "SN# FAKE0001\rProject>Debugger>Setup>Clock = 20000000 Hz\r \r"}));
    EXPECT_TRUE(upward_log::errors().empty());
    EXPECT_EQ(target_session().haltBreakSupported, 1);
    EXPECT_EQ(target_session().ocdRevision, 0x0110);
    // Both events exist while the session is up. After TERMINATE_TARGET the Abort event is gone.
    EXPECT_NE(session_event(SessionEvent::Abort), nullptr);
    EXPECT_NE(session_event(SessionEvent::Stop), nullptr);

    // A single progress window shows the two steps and is destroyed before initTarget returns.
    const auto windows = m_dialogs.windows();
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].title, "Initializing Driver...");
    EXPECT_EQ(windows[0].caption, "Test Driver");
    EXPECT_EQ(windows[0].steps, (std::vector<std::string>{"Processing Target Arguments",
                                                          "Process Target Initialization..."}));
    EXPECT_TRUE(windows[0].destroyed);
}

TEST_F(TargetInitTest, TheTargetLineDescribesEachKindOfLink) {
    struct Case {
        int kind;
        const char* arguments;
        const char* line;
    };
    // kind is the value the fake requires in the first byte of the connection record; ICE_CONNECT
    // fails on any other. Each case therefore also checks the kind the driver picks for its
    // COMMTYPE: 1 for serial, 0 for tcpip.
    const Case cases[] = {
        {1, "CPU=X8 ICE=BOX1 BSC=FW.TXT COMMTYPE=serial PORT=3 BAUD=57600 HASTRACE=1",
         "CPU X8, Target=BOX1, On Chip Debugger(OCD) Revision 0x110, Ruzivurozu Version COM3 "
         "link\rInternal Oscillator =  5529600 Hz, \rPort=COM3, Baudrate=57600"},
        {0, "CPU=X8 ICE=BOX1 BSC=FW.TXT COMMTYPE=tcpip IPADDRESS=127.0.0.1 TCPPORT=4040",
         "CPU X8 Rev B, BOX1, HW Ver. 2.00, On-Chip Revision 0x110, Firmware 1.02\rInternal "
         "Oscillator =  5529600 Hz, \rIP Address =127.0.0.1, TCP Port=4040"},
    };
    for (const Case& c : cases) {
        FakeTapdrvReset();
        FakeTapdrvSetConnectionKind(c.kind);
        FakeTapdrvSetLinkName("COM3 link");
        // With no FREQUENCY argument, the oscillator value returned by ICE_READ_BAUD_RELOAD is
        // printed as "Internal Oscillator =  5529600 Hz".
        FakeTapdrvSetOscillator(5529600.0);
        upward_log::clear();
        EXPECT_EQ(initTarget(c.arguments), 1) << c.arguments;
        const auto texts = statusTexts();
        // Three lines: the two banner lines and the target line.
        ASSERT_EQ(texts.size(), 3u) << c.arguments;
        EXPECT_EQ(texts[2], c.line);
        // This closes the connection made for the case so the next case connects afresh.
        run(TERMINATE_TARGET, {});
        auto again = record(INIT_TARGET);
        do_command(again.get()); // clears the terminated state; no arguments, nothing opens
    }
}

TEST_F(TargetInitTest, ARevisionWithoutEntryLeavesTheCpuTextEmpty) {
    // 0x0200 has no row in the fixture's revision table.
    FakeTapdrvSetOcdRevision(0x0200);
    EXPECT_EQ(initTarget(kUsb), 1);
    const auto texts = statusTexts();
    ASSERT_EQ(texts.size(), 3u);
    // rfind with position 0 is a prefix test: the line must start with "CPU , Target=BOX1", with
    // nothing between "CPU" and the comma.
    EXPECT_EQ(texts[2].rfind("CPU , Target=BOX1", 0), 0u) << texts[2];
    EXPECT_EQ(target_session().haltBreakSupported, 0);
}

TEST_F(TargetInitTest, AFailedConnectionIsOfferedAgain) {
    // Each offer follows two failed attempts.
    FakeTapdrvFailCommand(ICE_CONNECT, 0x80040001u, 4);
    m_dialogs.queueAnswer(BoxAnswer::Retry);
    m_dialogs.queueAnswer(BoxAnswer::Retry);
    EXPECT_EQ(initTarget(kUsb), 1);
    const auto connects = callsOf(ICE_CONNECT);
    // Four scripted failures come in two pairs, each pair followed by a box answered Retry. The
    // fifth attempt succeeds: 4 + 1 = 5 connects.
    ASSERT_EQ(connects.size(), 5u);
    // The first argument is the connection record pointer. The first and the fifth attempt pass
    // the same record.
    EXPECT_EQ(FakeTapdrvCallArg(connects[0], 1), FakeTapdrvCallArg(connects[4], 1));
    const auto boxes = m_dialogs.boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "Connection Failed.\n\nCheck power and Communication connections\n"
                             "The target may need a power cycle.");
    EXPECT_EQ(boxes[0].caption, "Test Driver");
    EXPECT_EQ(boxes[0].buttons, BoxButtons::RetryCancel);
    EXPECT_TRUE(upward_log::errors().empty());
}

// One failed attempt is made again at once over a new connection, which brings the chip's
// debug interface back to a known state; the user hears of the failure only when that
// fails too.
TEST_F(TargetInitTest, AFailedAttemptIsMadeOnceMoreOverANewConnectionWithoutAsking) {
    struct Case {
        int failing;
        std::vector<int> calls;
    };
    // When ICE_CONNECT fails once, it is simply made again. When ICE_INIT_TARGET fails once, a new
    // ICE_CONNECT comes before the second ICE_INIT_TARGET.
    const Case cases[] = {
        {ICE_CONNECT, {ICE_CONNECT, ICE_CONNECT, ICE_INIT_TARGET}},
        {ICE_INIT_TARGET, {ICE_CONNECT, ICE_INIT_TARGET, ICE_CONNECT, ICE_INIT_TARGET}},
    };
    for (const Case& c : cases) {
        FakeTapdrvReset();
        upward_log::clear();
        // m_dialogs keeps boxes across cases, so each case compares against the count taken before
        // it runs.
        const std::size_t shown = m_dialogs.boxes().size();
        FakeTapdrvFailCommand(c.failing, 0x8006000Eu, 1);
        EXPECT_EQ(initTarget(kUsb), 1) << c.failing;
        std::vector<int> calls = fakeCalls();
        // Only the opening calls are compared, so the prefix is cut to the expected length.
        calls.resize(std::min(calls.size(), c.calls.size()));
        EXPECT_EQ(calls, c.calls) << c.failing;
        EXPECT_EQ(m_dialogs.boxes().size(), shown) << c.failing;
        EXPECT_TRUE(upward_log::errors().empty()) << c.failing;
        run(TERMINATE_TARGET, {});
        auto again = record(INIT_TARGET);
        do_command(again.get());
    }
}

TEST_F(TargetInitTest, CancellingTheRetryEndsTheSession) {
    // Two failures exhaust the first offer, so the box appears once and is answered Cancel.
    FakeTapdrvFailCommand(ICE_CONNECT, 0x80040001u, 2);
    m_dialogs.queueAnswer(BoxAnswer::Cancel);
    EXPECT_EQ(initTarget(kUsb), 0);
    // After the cancelled offer, the driver disconnects and makes no further attempt.
    EXPECT_EQ(fakeCalls(), (std::vector<int>{ICE_CONNECT, ICE_CONNECT, ICE_DISCONNECT}));
    EXPECT_EQ(statusTexts(), std::vector<std::string>{"Terminating Target...\r"});
    EXPECT_FALSE(is_transport_bound());
    EXPECT_EQ(get_session_state(), 0);
}

TEST_F(TargetInitTest, AFailedTargetInitialisationIsAFailureOfTheCommand) {
    // Two failures mean both the first attempt and the freshly connected second one fail: connect,
    // init, connect, init.
    FakeTapdrvFailCommand(ICE_INIT_TARGET, 0x80040005u, 2);
    EXPECT_EQ(initTarget(kUsb), 0);
    EXPECT_EQ(statusTexts(), std::vector<std::string>{"Terminating Target...\r"});
    // The reason comes from the transport before the termination unloads it; a chip that
    // did not answer a second, freshly connected attempt may need its power cycled.
    EXPECT_EQ(upward_log::errors(),
              std::vector<std::string>{"Fake transport error 0x80040005\rinit_target failed.\r"
                                       "The target may need a power cycle.\r"});
    // The failure ends the session through exactly one termination.
    EXPECT_EQ(upward_log::terminateCount(), 1);
    EXPECT_EQ(get_session_state(), 0);
    EXPECT_FALSE(is_transport_bound());
}

TEST_F(TargetInitTest, AFailureAfterTheConnectionIsNeverReportedAsConnected) {
    // One failure is enough here. Unlike ICE_CONNECT and ICE_INIT_TARGET, this last call of the
    // sequence gets no silent second attempt, and its message carries no power-cycle hint.
    FakeTapdrvFailCommand(ICE_READ_BAUD_RELOAD, 0x80040006u, 1);
    EXPECT_EQ(initTarget(kUsb), 0);
    EXPECT_EQ(upward_log::errors(),
              std::vector<std::string>{"Fake transport error 0x80040006\rinit_target failed.\r"});
    EXPECT_EQ(get_session_state(), 0);
}

TEST_F(TargetInitTest, CancelWhileConnectingAbortsTheExchange) {
    // The fake holds ICE_CONNECT until ICE_ABORT arrives, and runs the hook while holding it.
    // Pressing Cancel in the hook must therefore turn into ICE_ABORT, after which the held connect
    // fails and the driver disconnects without showing a box.
    FakeTapdrvBlockCommand(ICE_CONNECT, [](int) { s_dialogs->pressCancel(); });
    EXPECT_EQ(initTarget(kUsb), 0);
    EXPECT_EQ(fakeCalls(), (std::vector<int>{ICE_CONNECT, ICE_ABORT, ICE_DISCONNECT}));
    EXPECT_EQ(statusTexts(), std::vector<std::string>{"Terminating Target...\r"});
    EXPECT_FALSE(is_transport_bound());
    EXPECT_TRUE(m_dialogs.boxes().empty());
}

TEST_F(TargetInitTest, AReadProtectedChipIsMassErasedOnlyWhenTheUserAgrees) {
    struct Case {
        const char* arguments;
        int linkKind;
        uint16_t revision;
        BoxAnswer answer;
        uint16_t status;
        std::vector<std::string> texts; // the boxes: question first
    };
    const char* question = "On-chip Debugger is disabled because Flash Read Protect is "
                           "enabled.\nTo enable on-chip debugger, the flash should be "
                           "mass-erased\n";
    // On a USB link the driver asks first. On revision 0 the question adds the power-recycle line,
    // and an accepted erase still ends the session with a second box; on 0x110 an accepted erase
    // keeps the session. On the serial LPT link (kind 2) the flash is erased with no question, and
    // the queued Ok is never consumed.
    const Case cases[] = {
        {kUsb,
         3,
         0x0000,
         BoxAnswer::Ok,
         0,
         {std::string(question) + "and the target power must be recycled.\nDo you still want "
                                  "to mass-erase the flash?",
          "The flash is completely erased. Debugger will be terminated. Please make sure\n to "
          "recycle the target power before restarting the debugger"}},
        {kUsb,
         3,
         0x0110,
         BoxAnswer::Ok,
         1,
         {std::string(question) + "Do you still want to mass-erase the flash?"}},
        {kUsb,
         3,
         0x0110,
         BoxAnswer::Cancel,
         0,
         {std::string(question) + "Do you still want to mass-erase the flash?",
          "Debugger will be terminated because Flash Read Protect is enabled."}},
        {"CPU=X8 ICE=BOX1 BSC=FW.TXT COMMTYPE=serial PORT=1 LPT=1",
         2,
         0x0110,
         BoxAnswer::Ok,
         1,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments + std::to_string(c.revision));
        // Each case records into its own dialogs. After the loop the backend is handed back to
        // m_dialogs.
        ScriptedDialogs dialogs;
        FakeTapdrvReset();
        FakeTapdrvSetConnectionKind(c.linkKind);
        FakeTapdrvSetOcdRevision(c.revision);
        FakeTapdrvSetReadProtected(1);
        // A 0x12 byte at address 0 of space 0 makes an erase visible, because mass erase fills
        // that space with 0xFF.
        poke(0, 0x0000, {0x12});
        upward_log::clear();
        dialogs.queueAnswer(c.answer);
        EXPECT_EQ(initTarget(c.arguments), c.status);
        std::vector<std::string> texts;
        for (const BoxRequest& box : dialogs.boxes()) {
            texts.push_back(box.text);
        }
        EXPECT_EQ(texts, c.texts);
        const bool erased = !callsOf(ICE_MASS_ERASE_AND_RESET).empty();
        EXPECT_EQ(erased, c.answer == BoxAnswer::Ok);
        EXPECT_EQ(bytes(0, 0, 1)[0], erased ? 0xFF : 0x12);
        // The command terminates the session itself only when it fails.
        EXPECT_EQ(upward_log::terminateCount(), c.status == 1 ? 0 : 1);
        // A kept session has its read-protect flag cleared by the erase and is ended here before
        // the next case.
        if (c.status == 1) {
            EXPECT_EQ(target_session().readProtected, 0);
            run(TERMINATE_TARGET, {});
        }
        auto again = record(INIT_TARGET);
        do_command(again.get());
        unload_transport_library();
    }
    set_dialog_backend_for_testing(&m_dialogs);
}

TEST_F(TargetInitTest, TerminateEndsTheSessionAndTheRevisionIsKept) {
    FakeTapdrvSetOcdRevision(0x0100);
    ASSERT_EQ(initTarget(kUsb), 1);
    upward_log::clear();
    FakeTapdrvReset();
    run(TERMINATE_TARGET, {});
    // After FakeTapdrvReset clears the call list, termination issues only ICE_DISCONNECT.
    EXPECT_EQ(fakeCalls(), std::vector<int>{ICE_DISCONNECT});
    EXPECT_EQ(statusTexts(), std::vector<std::string>{"Terminating Target...\r"});
    EXPECT_EQ(get_session_state(), 0);
    EXPECT_FALSE(is_transport_bound());
    EXPECT_EQ(session_event(SessionEvent::Abort), nullptr);

    uint16_t revision = 0;
    // With no session the query is refused with error 1 and revision is left untouched.
    auto refused = run(GET_OCD_REVISION_TARGET, {d(&revision)});
    EXPECT_EQ(refused->error, 1u);
    // A new INIT_TARGET that fails before reaching the chip keeps the last revision.
    EXPECT_EQ(initTarget("CPU=X8"), 0);
    run(GET_OCD_REVISION_TARGET, {d(&revision)});
    EXPECT_EQ(revision, 0x0100);
}

TEST_F(TargetInitTest, AMissingCpuFileStopsBeforeTheTransportIsLoaded) {
    // The missing CPU file is found before any transport call, so the transport is never bound.
    EXPECT_EQ(initTarget("CPU=NOSUCH ICE=BOX1 BSC=FW.TXT COMMTYPE=usb"), 0);
    EXPECT_EQ(upward_log::errors(),
              std::vector<std::string>{"Failed to initialize register table."});
    EXPECT_FALSE(is_transport_bound());
}

// The driver's own log is a convenience: one that cannot be written (no writable logs
// folder) costs the log, never the connection.
TEST_F(TargetInitTest, AnUnwritableDriverLogDoesNotFailTheConnection) {
    // Failing ICE_LOG_TEXT once stands in for a driver log that cannot be written. The command
    // must still succeed and terminate nothing.
    FakeTapdrvFailCommand(ICE_LOG_TEXT, 1, 1);
    EXPECT_EQ(initTarget(std::string(kUsb) + "DRIVERLOG=1"), 1);
    EXPECT_EQ(get_session_state(), 1);
    EXPECT_TRUE(upward_log::errors().empty());
    EXPECT_EQ(upward_log::terminateCount(), 0);
}

TEST_F(TargetInitTest, TheDriverLogIsOpenedBeforeTheConnection) {
    // The fake rejects ICE_LOG_TEXT until ICE_SET_LOGGING has turned logging on, so logging has to
    // be switched on first.
    EXPECT_EQ(initTarget(std::string(kUsb) + "DRIVERLOG=1"), 1);
    const auto calls = fakeCalls();
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[0], ICE_SET_LOGGING);
    EXPECT_EQ(FakeTapdrvCallArg(0, 1), 1);
    EXPECT_EQ(calls[1], ICE_LOG_TEXT);
    EXPECT_STREQ(FakeTapdrvCallText(1), "INIT_TARGET");
    EXPECT_EQ(calls[2], ICE_CONNECT);
}
