/*
 * Tests the target session's state helpers, its reset, the connection record's text field, the
 * session events and the worker job that runs under a notification dialog. The worker tests bind
 * the fake transport and register connectJob for JOB_INIT_TARGET. The cancel case makes the fake
 * hold ICE_CONNECT and press the scripted dialog's Cancel from inside it, so the job's exception
 * code shows whether the exchange was aborted. g_dialogs and g_jobResult are file-scoped state
 * shared between the test body and the callbacks, so each test sets them before it runs the job.
 */
#include "tests/driver/DriverTestFixture.h"

#include "driver/dialogs/DriverDialogs.h"

#include <atomic>
#include <thread>

class TargetSessionTest : public DriverCoreTest {};

TEST_F(TargetSessionTest, ExecutionStateTexts) {
    struct Case {
        int state;
        const char* text;
    };
    // Both 3 and -1 lie outside the three named states and map to the same placeholder text, so
    // the table covers values above and below the range.
    for (const Case& c :
         {Case{0, "STOP"}, Case{1, "RUN"}, Case{2, "STEP"}, Case{3, "????"}, Case{-1, "????"}}) {
        EXPECT_STREQ(exe_state_text(c.state), c.text);
    }
}

TEST_F(TargetSessionTest, IsRunningReportsOnlyWhenAsked) {
    // Before any state is set the session reports not running, even when asked to report.
    EXPECT_FALSE(is_running(true));
    set_exe_state(RUN);
    EXPECT_TRUE(is_running(false));
    // With false the check is silent, so nothing reaches the upward log.
    EXPECT_TRUE(upward_log::records().empty());
    EXPECT_TRUE(is_running(true));
    // With true the same running state also posts exactly one error with this text.
    EXPECT_EQ(upward_log::errors(), std::vector<std::string>{"Processor is running"});
    EXPECT_FALSE(is_not_running());
}

TEST_F(TargetSessionTest, ResetForgetsTheWholePreviousTarget) {
    TargetSession& s = target_session();
    // The kind, the COM number and the baud rate go in through their named offsets, and the checks
    // below read them back by raw index.
    s.connection.setKind(ConnectionRecord::Serial);
    s.connection.setByte(ConnectionRecord::kComOffset, 4);
    s.connection.setWord32(ConnectionRecord::kBaudOffset, 57600);
    s.parameters.optionAddresses[3] = 0x12;
    s.parameters.optionBytes[127] = 0xAB;
    s.parameters.targetBaud = 9600;
    s.cpuName = "J4M64";
    s.transportKey = "TapDrvSerial";
    s.ocdRevision = 0x0110;
    s.sessionState = 1;
    s.driverLog = 1;
    s.suspended = 1;

    // These raw checks pin the layout: the COM byte lands at index 5, byte 4 stays zero, and the
    // baud rate reads back as a 32-bit word at offset 8.
    EXPECT_EQ(s.connection.bytes[5], 4);
    EXPECT_EQ(s.connection.bytes[4], 0);
    EXPECT_EQ(s.connection.word32(8), 57600u);

    // reset_session must clear the connection record, the parameter block, the CPU name, the
    // session state, the driver-log flag and the suspended counter.
    reset_session();
    const uint8_t* connection = s.connection.bytes;
    EXPECT_TRUE(std::all_of(connection, connection + ConnectionRecord::kSize,
                            [](uint8_t b) { return b == 0; }));
    // The parameter block is compared as raw bytes over its whole size, so both arrays (indices 3
    // and 127 set above), the baud field and any padding must all be zero.
    const auto* parameters = reinterpret_cast<const uint8_t*>(&s.parameters);
    EXPECT_TRUE(std::all_of(parameters, parameters + sizeof s.parameters,
                            [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(s.cpuName, "");
    EXPECT_EQ(get_session_state(), 0);
    EXPECT_FALSE(is_driver_log_enabled());
    EXPECT_EQ(s.suspended.load(), 0);
    // Kept across sessions.
    EXPECT_EQ(s.transportKey, "TapDrvSerial");
    EXPECT_EQ(s.ocdRevision, 0x0110);
}

TEST_F(TargetSessionTest, ConnectionRecordTextsStayWithinTheirField) {
    ConnectionRecord r{};
    r.setKind(ConnectionRecord::Tcpip);
    r.setWord32(ConnectionRecord::kTcpPortOffset, 4000);
    // A 60-character text with kMaxIpText as its limit keeps 47 characters from offset 4, followed
    // by a zero at 4 + 47. The TCP port written earlier must survive, so the text does not run
    // into it.
    r.setText(std::string(60, '1'), ConnectionRecord::kMaxIpText);
    EXPECT_EQ(r.text(), std::string(47, '1'));
    EXPECT_EQ(r.bytes[4 + 47], 0);
    EXPECT_EQ(r.word32(ConnectionRecord::kTcpPortOffset), 4000u);
}

TEST_F(TargetSessionTest, SessionEventsExistOnlyBetweenCreateAndClose) {
    set_session_event(SessionEvent::Stop); // nothing to set yet
    // Before create_session_events no event exists, and setting one does nothing rather than fail.
    EXPECT_EQ(session_event(SessionEvent::Stop), nullptr);
    create_session_events();
    auto stop = session_event(SessionEvent::Stop);
    ASSERT_NE(stop, nullptr);
    EXPECT_FALSE(stop->isSet());
    set_session_event(SessionEvent::Stop);
    // wait(0) returns at once, true because the event is set.
    EXPECT_TRUE(stop->wait(0));
    EXPECT_TRUE(stop->isSet()); // manual reset
    close_session_events();
    // After the close a lookup yields null.
    EXPECT_EQ(session_event(SessionEvent::Abort), nullptr);
    EXPECT_TRUE(stop->isSet()); // a waiter's reference outlives the close
}

namespace {

ScriptedDialogs* g_dialogs = nullptr;
std::atomic<uint32_t> g_jobResult{0};

// The fake calls this while it holds ICE_CONNECT inside the transport, so Cancel is pressed
// exactly while the job is blocked on the cable.
void pressCancelWhenBlocked(int) {
    g_dialogs->pressCancel();
}

// A job like target initialisation: it waits on the cable.
void connectJob(WorkerJob& job) {
    // This text becomes the window's only recorded step, which the cancel test checks.
    job.dialog->setText("Connecting");
    try {
        ConnectionRecord record{};
        record.setKind(ConnectionRecord::Usb);
        // ICE_CONNECT gets the record's address and an empty string as its arguments. A failed or
        // aborted exchange throws instead of returning.
        ice_command(ICE_CONNECT, reinterpret_cast<intptr_t>(&record),
                    reinterpret_cast<intptr_t>(""));
        g_jobResult = 0;
    } catch (const KORVANE__::KErrorHandling& e) {
        g_jobResult = e.errorCode();
    }
}

} // namespace

TEST_F(TargetSessionTest, CancelledJobAbortsTheTransportExchangeAndEnds) {
    ASSERT_TRUE(bindFake());
    g_dialogs = &m_dialogs;
    g_jobResult = 0;
    // Registers connectJob as the body that run_worker_job runs for JOB_INIT_TARGET.
    set_worker_job(JOB_INIT_TARGET, connectJob);
    FakeTapdrvBlockCommand(ICE_CONNECT, pressCancelWhenBlocked);
    {
        NotifyDlg dialog("Initializing Driver...", "Test Driver");
        // run_worker_job returns true because the dialog was cancelled. The cancel leads to
        // ICE_ABORT, which ends the held connect.
        EXPECT_TRUE(run_worker_job(JOB_INIT_TARGET, dialog));
        EXPECT_TRUE(dialog.isCancelled());
    }
    // The abort is the only extra transport call: connect first, abort second.
    EXPECT_EQ(fakeCalls(), (std::vector<int>{ICE_CONNECT, ICE_ABORT}));
    EXPECT_EQ(g_jobResult.load(), kFakeAborted);
    EXPECT_EQ(m_dialogs.windows()[0].steps, std::vector<std::string>{"Connecting"});
    // The window is destroyed by the time the dialog's scope has closed.
    EXPECT_TRUE(m_dialogs.windows()[0].destroyed);
    g_dialogs = nullptr;
}

TEST_F(TargetSessionTest, FinishedJobNeedsNoAbort) {
    ASSERT_TRUE(bindFake());
    // g_jobResult starts at 1, so the 0 seen later proves the job reached its end.
    g_jobResult = 1;
    set_worker_job(JOB_INIT_TARGET, connectJob);
    NotifyDlg dialog("Initializing Driver...", "Test Driver");
    // Without a cancel the job finishes, the call returns false and the dialog reaches Done.
    EXPECT_FALSE(run_worker_job(JOB_INIT_TARGET, dialog));
    EXPECT_EQ(dialog.state(), NotifyDlg::Done);
    EXPECT_EQ(g_jobResult.load(), 0u);
    // No ICE_ABORT follows, and the fake stays connected.
    EXPECT_EQ(fakeCalls(), std::vector<int>{ICE_CONNECT});
    EXPECT_TRUE(FakeTapdrvIsConnected());
}

TEST_F(TargetSessionTest, UnknownJobKindRunsNothingAndStillEnds) {
    NotifyDlg dialog("Loading", "Test Driver");
    // Kind 7 has no registered body, yet the worker still moves the dialog to Done.
    WorkerJob job{7, &dialog};
    start_worker_job(&job);
    // The test ends a job started by start_worker_job in this order: wait for the dialog, wait for
    // the worker, then finish.
    dialog.waitUntilDone();
    wait_worker_job();
    finish_worker_job();
    EXPECT_EQ(dialog.state(), NotifyDlg::Done);
    finish_worker_job(); // nothing left to finish
}
