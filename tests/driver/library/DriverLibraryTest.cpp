// The real libkJ4EID.so, loaded the way the program loads it, with this test program's
// DebuggerCallback standing in for the program's.

#include "core/shared/CommandMessage.h"
#include "platform/Event.h"
#include "tests/driver/fake/FakeTapdrvState.h"
#include "tests/driver/library/LoadedDriver.h"
#include "tests/driver/support/UpwardLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <memory>
#include <thread>

using vexa::platform::Event;

namespace {

extern "C" {
// Signatures looked up with dlsym for the library's C exports, so the typedefs keep C linkage to
// match them.
typedef int (*SerialsEntry)(char*, char*);
typedef int (*UpgradeEntry)(const char*, const char*, char*);
typedef void (*EventEntry)(int32_t);
typedef void (*LossEntry)(void);
}

} // namespace

// All tests share one LoadedDriver, loaded once for the suite. Each test starts from a reset fake
// transport, an empty upward log and a freshly written driver ini.
class DriverLibraryTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // If load reports a non-empty error, the assertion only leaves SetUpTestSuite. SetUp then
        // checks the handle before any test calls into the library.
        s_driver = new LoadedDriver(fakeDriverIni());
        ASSERT_EQ(s_driver->load(), "");
    }

    static void TearDownTestSuite() {
        delete s_driver;
        s_driver = nullptr;
    }

    void SetUp() override {
        ASSERT_NE(s_driver->handle(), nullptr);
        doCommand = entry<DoCommandEntry>("DoCommand");
        threadEntry = entry<ThreadEntry>("DriverThreadEntry");
        FakeTapdrvReset();
        upward_log::clear();
        // The ini is rewritten here because CableListComesFromTheTransportNamedInItsConfig
        // replaces it with a missing transport name. Later tests would otherwise read that config.
        s_driver->root().writeDriverIni(fakeDriverIni());
    }

    // HeldRun installs a hook that blocks on its release event. A test that fails before finish
    // would leave that hook blocking later runs.
    void TearDown() override { upward_log::setHook(nullptr); }

    template <class F> static F entry(const char* name) { return s_driver->entry<F>(name); }

    static LoadedDriver* s_driver;
    DoCommandEntry doCommand = nullptr;
    ThreadEntry threadEntry = nullptr;
};

LoadedDriver* DriverLibraryTest::s_driver = nullptr;

// The six driver entries must be found by name, while internal routines stay hidden under both
// their C names and their mangled C++ names.
TEST_F(DriverLibraryTest, ExportsOnlyTheDriverEntries) {
    for (const char* name : {"DoCommand", "DriverThreadEntry", "GetUsbSerialNumbers",
                             "upgradeUSBFW", "EIDEventCallback", "EIDCommunicationLossCallback"}) {
        EXPECT_NE(::dlsym(s_driver->handle(), name), nullptr) << name;
    }
    for (const char* name : {"do_command", "report_failure", "scrndrvr", "DebuggerCallback",
                             "_Z14report_failureijPKc", "_Z8scrndrvrtPKcz"}) {
        EXPECT_EQ(::dlsym(s_driver->handle(), name), nullptr) << name;
    }
}

// An unknown code is refused by a single error text line, not by the record: the record's error
// stays 0.
TEST_F(DriverLibraryTest, UnknownCodesAnswerUnsupported) {
    for (uint32_t code : {7u, 9u, 354u, 4096u}) {
        upward_log::clear();
        auto m = record(code);
        doCommand(m.get());
        const auto records = upward_log::records();
        ASSERT_EQ(records.size(), 1u) << code;
        EXPECT_EQ(records[0].size, kTextMessageSize);
        EXPECT_EQ(records[0].kind, SCREEN_ERROR_TEXT);
        EXPECT_EQ(records[0].text, "Unsupported VUR command (" + std::to_string(code) + ")");
        EXPECT_EQ(m->error, 0u);
    }
}

// Code 150 writes the processor state into the text pointer, and with nothing running it reads
// "STOP". Code 33 with interrupt 6 falls outside 0..5 and comes back as error text.
TEST_F(DriverLibraryTest, OwnRowsAnswerFromTheLibrary) {
    char status[8] = {};
    auto exe = record(150);
    putPointerArg(exe.get(), status);
    doCommand(exe.get());
    EXPECT_STREQ(status, "STOP");

    auto interrupt = record(33);
    putDwordArg(interrupt.get(), 0);
    putWordArg(interrupt.get(), 0);
    putWordArg(interrupt.get(), 6);
    doCommand(interrupt.get());
    EXPECT_EQ(upward_log::errors(), std::vector<std::string>{"Interrupt must be in [0..5]."});
}

namespace {

// A run on the command thread, held inside the library while its message is delivered.
struct HeldRun {
    Event request;
    Event done;
    Event exit;
    Event inside;
    Event release;
    // Code 2 makes the library send "Monitor mode not supported" from the command thread, which is
    // where the hook catches it.
    Record m = record(2); // TRANSPARENT_MODE: answers with a message on its own thread
    std::thread thread;
    int result = 99;

    // The hook is installed before the thread starts, so the first message is caught. The
    // constructor returns only once the run sits blocked inside the hook, so the library is in its
    // running state from then until finish.
    HeldRun(ThreadEntry threadEntry) {
        m->requestEvent = reinterpret_cast<uintptr_t>(&request);
        m->doneEvent = reinterpret_cast<uintptr_t>(&done);
        m->exitEvent = reinterpret_cast<uintptr_t>(&exit);
        const std::thread::id caller = std::this_thread::get_id();
        upward_log::setHook([this, caller](const UpwardRecord& r) {
            // Only messages from another thread block. The same text sent by doCommand on the test
            // thread, as in the code-2 row further down, passes straight through instead of
            // deadlocking the test.
            if (r.thread != caller && r.text == "Monitor mode not supported") {
                inside.set();
                release.wait();
            }
        });
        thread = std::thread([this, threadEntry] { result = threadEntry(m.get()); });
        request.set();
        inside.wait();
    }

    // Release lets the held message return, and done shows the command finished. Exit is set
    // before request is raised again, and join waits for threadEntry to return. The hook is
    // removed only after the join, because the thread can send upward until then.
    void finish() {
        release.set();
        done.wait();
        exit.set();
        request.set();
        thread.join();
        upward_log::setHook(nullptr);
    }
};

} // namespace

TEST_F(DriverLibraryTest, WhileRunningMemoryCommandsAreRefusedAndFlashCommandsPass) {
    HeldRun run(threadEntry);

    char status[8] = {};
    auto exe = record(150);
    putPointerArg(exe.get(), status);
    doCommand(exe.get());
    EXPECT_STREQ(status, "RUN");

    // Each listed code is refused while the run is held. The buffer is seeded with 0xAA so any
    // write by a refused command would show.
    for (uint32_t code : {10u, 11u, 17u, 50u, 51u, 64u, 70u, 82u, 90u, 91u}) {
        upward_log::clear();
        uint8_t buffer[4] = {0xAA, 0xAA, 0xAA, 0xAA};
        auto m = record(code);
        putPointerArg(m.get(), buffer);
        doCommand(m.get());
        EXPECT_TRUE(upward_log::records().empty()) << code;
        // Refused silently, but the record fails: its caller must not take it as made.
        EXPECT_EQ(m->error, 1u) << code;
        EXPECT_EQ(buffer[0], 0xAA) << code;
    }
    // Let through the gate, they answer: the read clears its answer (no session is open),
    // the flash commands fail without a transport, and the monitor-mode row sends its text.
    char answer[8] = "x";
    // Code 169 is let through the gate even during the run. With no session open it empties the
    // answer instead of leaving "x".
    auto mau = record(169);
    putPointerArg(mau.get(), "C#0000");
    putPointerArg(mau.get(), answer);
    putWordArg(mau.get(), 1);
    doCommand(mau.get());
    EXPECT_STREQ(answer, "");
    const std::pair<uint32_t, std::string> answers[] = {
        {300u, "set_flash_int_char_target failed.\r"},
        {303u, "set_flash_int_erase_target failed.\r"},
        {2u, "Monitor mode not supported"},
    };
    for (const auto& [code, error] : answers) {
        upward_log::clear();
        auto m = record(code);
        doCommand(m.get());
        EXPECT_EQ(upward_log::errors(), std::vector<std::string>{error}) << code;
    }
    // Once the held run completes, threadEntry returns 0 for it.
    run.finish();
    EXPECT_EQ(run.result, 0);

    // Stopped again: the same read passes the gate.
    upward_log::clear();
    // The answer is set back to "x" so that an empty string proves the read really ran.
    std::memcpy(answer, "x", 2);
    auto m = record(51);
    putPointerArg(m.get(), "C#0000");
    putPointerArg(m.get(), answer);
    putWordArg(m.get(), 1);
    doCommand(m.get());
    EXPECT_STREQ(answer, "");
}

// A second run while one is held fails its record with error 1. It still sets its done event, so a
// caller waiting on it does not hang.
TEST_F(DriverLibraryTest, SecondRunIsRefusedAndStillSignalsItsDoneEvent) {
    HeldRun run(threadEntry);
    Event request;
    Event done;
    Event exit;
    auto second = record(14);
    second->requestEvent = reinterpret_cast<uintptr_t>(&request);
    second->doneEvent = reinterpret_cast<uintptr_t>(&done);
    second->exitEvent = reinterpret_cast<uintptr_t>(&exit);
    request.set();
    upward_log::clear();
    EXPECT_EQ(threadEntry(second.get()), 0);
    EXPECT_EQ(second->error, 1u);
    EXPECT_TRUE(done.isSet());
    EXPECT_EQ(upward_log::errors(), std::vector<std::string>{"Processor is already executing"});
    run.finish();

    // A record with no events attached makes threadEntry return -1.
    auto bare = record(14);
    EXPECT_EQ(threadEntry(bare.get()), -1);
}

TEST_F(DriverLibraryTest, CableListComesFromTheTransportNamedInItsConfig) {
    auto serials = entry<SerialsEntry>("GetUsbSerialNumbers");
    FakeTapdrvSetSerials("SN-1\nSN-2");
    char list[256] = "stale";
    char message[256] = "";
    EXPECT_EQ(serials(list, message), 1);
    EXPECT_STREQ(list, "SN-1\nSN-2");

    // With the config naming a transport that cannot be loaded, the call returns 0, empties the
    // list and names the library in the message.
    s_driver->root().writeDriverIni("[TapDrv]\nTapDrvUsb=TapdrvUsbMissing\n");
    EXPECT_EQ(serials(list, message), 0);
    EXPECT_STREQ(list, "");
    EXPECT_STREQ(message, "Could not load the interface driver, TapdrvUsbMissing");
}

TEST_F(DriverLibraryTest, FirmwareUpgradeReachesTheTransport) {
    auto upgrade = entry<UpgradeEntry>("upgradeUSBFW");
    FakeTapdrvSetSerials("CABLE-7");
    const auto file = s_driver->root().root() / "cable.fw";
    {
        std::ofstream out(file, std::ios::binary);
        const char bytes[] = "IMAGE\x01\x00\x00\x00"
                             "twelve bytes";
        // The minus one drops the literal's terminating zero, so 21 bytes reach the file: 5 + 4 +
        // 12.
        out.write(bytes, sizeof bytes - 1);
    }
    char message[256] = "";
    // The lower-case serial reaches the transport exactly as given, even though the cable list
    // holds "CABLE-7".
    EXPECT_EQ(upgrade("cable-7", file.c_str(), message), 1);
    EXPECT_STREQ(FakeTapdrvUpgradeSerial(), "cable-7");
    EXPECT_EQ(FakeTapdrvUpgradeImageSize(), 5u);
    EXPECT_EQ(FakeTapdrvUpgradeTrailer(), 1u);
}

TEST_F(DriverLibraryTest, LostTargetEventsSendTheTerminateNotice) {
    auto onEvent = entry<EventEntry>("EIDEventCallback");
    auto onLoss = entry<LossEntry>("EIDCommunicationLossCallback");
    // Without a GUI the boxes go to standard output.
    testing::internal::CaptureStdout();
    // Events 0, 2, 4 and 6 send no terminate notice. Events 3 and 5 send one each, and the loss
    // callback adds a third.
    for (int32_t event : {0, 2, 4, 6}) {
        onEvent(event);
    }
    EXPECT_EQ(upward_log::terminateCount(), 0);
    onEvent(3);
    onEvent(5);
    EXPECT_EQ(upward_log::terminateCount(), 2);
    onLoss();
    EXPECT_EQ(upward_log::terminateCount(), 3);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Processor is in HALT mode!"), std::string::npos);
    EXPECT_NE(out.find("Communication loss"), std::string::npos);
}
