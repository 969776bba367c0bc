// Failures seen the way the program sees them: the real libkJ4EID.so over the fake transport,
// with this test program's DebuggerCallback receiving what the library sends up.

#include "core/shared/CommandMessage.h"
#include "driver/session/TransportEntries.h"
#include "tests/driver/fake/FakeTapdrvState.h"
#include "tests/driver/library/LoadedDriver.h"
#include "tests/driver/support/UpwardLog.h"

#include <QApplication>
#include <QPushButton>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kUsb = "CPU=J4M16 ICE=Ruzivurozu BSC=FW.TXT COMMTYPE=usb ";

std::vector<int> transportCalls() {
    std::vector<int> calls;
    for (int i = 0; i < FakeTapdrvCallCount(); ++i) {
        calls.push_back(FakeTapdrvCallCode(i));
    }
    return calls;
}

std::vector<std::string> statusTexts() {
    std::vector<std::string> texts;
    for (const UpwardRecord& r : upward_log::records()) {
        if (r.code == kUpwardTextMessage && r.kind == SCREEN_STATUS_TEXT) {
            texts.push_back(r.text);
        }
    }
    return texts;
}

std::string transportText(uint32_t code) {
    char text[64];
    std::snprintf(text, sizeof text, "Fake transport error 0x%08X", code);
    return text;
}

} // namespace

class DriverLibraryFailureTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_driver = std::make_unique<LoadedDriver>(fakeDriverIni("[Revision]\n0110=B,0,1\n"));
        std::ofstream(m_driver->root().config() / "J4M16.ini") << "[Registers]\ngroups=CPU\n"
                                                                  "[CPU]\nPC=0,1,0,0,16,1,3\n";
        FakeTapdrvReset();
        upward_log::clear();
        ASSERT_EQ(m_driver->load(), "");
        m_doCommand = m_driver->entry<DoCommandEntry>("DoCommand");
        ASSERT_NE(m_doCommand, nullptr);
    }

    void TearDown() override { m_driver.reset(); }

public: // for the case table's commands
    Record run(uint32_t code, std::initializer_list<Arg> args) {
        Record m = record(code, args);
        m_doCommand(m.get());
        return m;
    }

    Record initTarget(uint16_t* status) {
        static char arguments[128];
        std::snprintf(arguments, sizeof arguments, "%s", kUsb);
        return run(0, {w(0), w(0), w(0), w(0), w(0), d(status), d(arguments)});
    }

protected:
    std::unique_ptr<LoadedDriver> m_driver;
    DoCommandEntry m_doCommand = nullptr;
};

// A transport exception inside a handler reaches the program as one error line (the
// transport's text of the code, then the failing routine's own text) and the terminate
// notice; the command's own outputs never claim success, and the session is closed.
TEST_F(DriverLibraryFailureTest, TransportFailureIsOneErrorLineThenTheTerminateNotice) {
    struct Outputs {
        char text[32];
        uint16_t status;
    };
    static const uint8_t kBlock[] = {0x01, 0x02, 0x03, 0x04};
    struct Case {
        const char* name;
        bool sessionFirst; // the failing command runs in an open session
        int failingCall;
        const char* failureText;
        Record (*command)(DriverLibraryFailureTest&, Outputs&);
        const char* text; // the text output afterwards
        uint16_t status;  // the status output afterwards
    };
    const Case cases[] = {
        {"GET_CHAR_TARGET", true, ICE_READ_MEMORY, "read_memory failed.\r",
         [](DriverLibraryFailureTest& t, Outputs& o) {
             return t.run(51, {d("C#0100"), d(o.text), w(4)});
         },
         "", 0xBEEF},
        {"SET_FLASH_INT_TARGET, unlock", true, ICE_FLASH_UNLOCK,
         "set_flash_int_char_target failed.\r",
         [](DriverLibraryFailureTest& t, Outputs& o) {
             return t.run(300, {d("C#0100"), d(kBlock), w(4), d(&o.status)});
         },
         "stale", 255},
        {"SET_FLASH_INT_TARGET, write", true, ICE_WRITE_MEMORY, "write_memory failed.\r",
         [](DriverLibraryFailureTest& t, Outputs& o) {
             return t.run(300, {d("C#0100"), d(kBlock), w(4), d(&o.status)});
         },
         "stale", 5},
        {"SET_FLASH_INT_ERASE_TARGET", true, ICE_FLASH_MASS_ERASE,
         "set_flash_int_erase_target failed.\r",
         [](DriverLibraryFailureTest& t, Outputs& o) {
             return t.run(303, {d("I#FF9"), w(0), w(32), d("I#FF8"), w(0x95), d("I#FF8"), w(1),
                                w(0), d(&o.status)});
         },
         "stale", 255},
        {"INIT_TARGET", false, ICE_IS_READ_PROTECTED, "init_target failed.\r",
         [](DriverLibraryFailureTest& t, Outputs& o) { return t.initTarget(&o.status); }, "stale",
         0},
    };
    uint32_t code = 0x80041000u;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++code;
        FakeTapdrvReset();
        FakeTapdrvMemory(0)[0x0100] = 0x5A;
        if (c.sessionFirst) {
            uint16_t opened = 0;
            initTarget(&opened);
            ASSERT_EQ(opened, 1);
        }
        upward_log::clear();
        FakeTapdrvFailCommand(c.failingCall, code, 1);

        Outputs o{"stale", 0xBEEF};
        Record m = c.command(*this, o);
        EXPECT_EQ(m->error, 0u);
        const auto records = upward_log::records();
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0].code, kUpwardTextMessage);
        EXPECT_EQ(records[0].size, kTextMessageSize);
        EXPECT_EQ(records[0].kind, SCREEN_ERROR_TEXT);
        EXPECT_EQ(records[0].text, transportText(code) + "\r" + c.failureText);
        EXPECT_TRUE(records[1].isTerminate());
        EXPECT_EQ(records[1].size, kTerminateNoticeSize);
        EXPECT_STREQ(o.text, c.text);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(FakeTapdrvMemory(0)[0x0100], 0x5A);

        // The session is closed: a read no longer reaches the cable.
        const int calls = FakeTapdrvCallCount();
        char text[16] = "stale";
        run(51, {d("C#0100"), d(text), w(1)});
        EXPECT_STREQ(text, "");
        EXPECT_EQ(FakeTapdrvCallCount(), calls);
        run(6, {});
    }
}

namespace {

std::atomic<pid_t> g_blockedThread{0};

QWidget* notifyWindow() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->objectName() == QLatin1String("NOTIFYDLG") && window->isVisible()) {
            return window;
        }
    }
    return nullptr;
}

// Runs on the library's worker once it is stuck inside the transport: the user presses
// Cancel in the progress dialog on the GUI thread.
void pressCancelWhenBlocked(int) {
    g_blockedThread.store(::gettid());
    QMetaObject::invokeMethod(
        qApp,
        [] {
            QWidget* window = notifyWindow();
            auto* cancel = window != nullptr ? window->findChild<QPushButton*>("cancel") : nullptr;
            if (cancel != nullptr) {
                cancel->click();
            } else {
                // No dialog to cancel: let the exchange end so the test fails, not hangs.
                FakeTapdrvRelease();
            }
        },
        Qt::QueuedConnection);
}

} // namespace

// The program's road: INIT_TARGET on the GUI thread with the library's Qt progress dialog;
// the target never answers and the user presses Cancel. The transport gets its abort, the
// worker is gone when the command returns, nothing claims a connection, and the library
// can be unloaded at once, as the program does after a connection that did not open.
TEST_F(DriverLibraryFailureTest, CancelledInitialisationAbortsJoinsTheWorkerAndUnloadsCleanly) {
    int argc = 1;
    char name[] = "driver_library_tests";
    char* argv[] = {name, nullptr};
    auto app = std::make_unique<QApplication>(argc, argv);

    g_blockedThread.store(0);
    FakeTapdrvBlockCommand(ICE_INIT_TARGET, pressCancelWhenBlocked);
    uint16_t status = 0xBEEF;
    Record m = initTarget(&status);

    EXPECT_EQ(status, 0);
    EXPECT_EQ(m->error, 0u);
    EXPECT_EQ(transportCalls(),
              (std::vector<int>{ICE_CONNECT, ICE_INIT_TARGET, ICE_ABORT, ICE_DISCONNECT}));
    // The session's transport (after the cable lookup's own load) was released by the abort
    // and unloaded.
    const std::string journal = FakeTapdrvJournal();
    const std::string session = "loaded\nblocked 17\nreturned 17\nunloaded\n";
    ASSERT_GE(journal.size(), session.size()) << journal;
    EXPECT_EQ(journal.substr(journal.size() - session.size()), session) << journal;
    const pid_t worker = g_blockedThread.load();
    ASSERT_NE(worker, 0);
    EXPECT_NE(worker, ::gettid());
    EXPECT_FALSE(std::filesystem::exists("/proc/self/task/" + std::to_string(worker)));
    EXPECT_EQ(statusTexts(), std::vector<std::string>{"Terminating Target...\r"});
    EXPECT_TRUE(upward_log::errors().empty());
    EXPECT_EQ(upward_log::terminateCount(), 0);

    m_driver->unload();
    EXPECT_FALSE(m_driver->isResident());
    // The program's event loop goes on without the library.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    EXPECT_EQ(notifyWindow(), nullptr);
    app.reset();
}
