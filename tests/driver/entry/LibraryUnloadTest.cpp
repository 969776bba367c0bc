// The driver library's unload while its dialog backend still has a box to show.

#include "tests/driver/DriverTestFixture.h"
#include "tests/driver/dialogs/QtDialogTestSupport.h"

#include "driver/dialogs/DriverDialogs.h"
#include "driver/entry/LibraryEntry.h"
#include "driver/session/TargetEvents.h"

#include <QCoreApplication>

#include <string>
#include <thread>

using namespace driver_dialog_testing;

class LibraryUnloadTest : public DriverCoreTest {};

// The library goes before the GUI thread got to a box that was posted: the unload, on the
// GUI thread or on another, shows nothing and drops nothing. The box goes to the program,
// or to standard output when the program does not take it.
TEST_F(LibraryUnloadTest, AnUnloadHandsOverAPostedBoxInsteadOfShowingOrDroppingIt) {
    application();
    struct Case {
        const char* name;
        bool onGuiThread;
        bool programTakes;
    };
    const Case cases[] = {
        {"other thread, program takes it", false, true},
        {"other thread, standard output", false, false},
        {"GUI thread, program takes it", true, true},
        {"GUI thread, standard output", true, false},
    };
    const std::string text = "Target Power Loss Detected. Debugger will be terminated.\n"
                             "Please restart the debugging session.";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set_dialog_backend_for_testing(nullptr);
        ModalLoopBreaker breaker;
        // The program does not take the box when it comes, so the library posts it.
        eid_event_callback(EID_EVENT_POWER_LOSS);
        ASSERT_EQ(upward_log::eventBoxes().size(), 1u);
        upward_log::clear();
        upward_log::takeEventBoxes(c.programTakes);

        testing::internal::CaptureStdout();
        if (c.onGuiThread) {
            driver_library_detach();
        } else {
            std::thread unloading(driver_library_detach);
            unloading.join();
        }
        const std::string out = testing::internal::GetCapturedStdout();
        QCoreApplication::processEvents();
        driver_library_attach();

        EXPECT_EQ(breaker.held, 0);
        EXPECT_TRUE(visibleBoxes().empty());
        const auto handed = upward_log::eventBoxes();
        if (c.programTakes) {
            ASSERT_EQ(handed.size(), 1u);
            EXPECT_EQ(handed[0].caption, "Target Power Monintor");
            EXPECT_EQ(handed[0].text, text);
            EXPECT_TRUE(handed[0].taskModal);
            EXPECT_EQ(out.find(text), std::string::npos) << out;
        } else {
            EXPECT_NE(out.find("Target Power Monintor: " + text), std::string::npos) << out;
        }
        upward_log::clear();
    }
    set_dialog_backend_for_testing(&m_dialogs);
}
