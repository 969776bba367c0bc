#include "tests/driver/DriverTestFixture.h"

#include "driver/dialogs/DriverDialogs.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <thread>

class DriverDialogsTest : public DriverCoreTest {};

TEST_F(DriverDialogsTest, ProgressShowsEachWholePercentOnce) {
    NotifyDlg dialog("Loading file", "Test Driver");
    ASSERT_TRUE(dialog.startProgress(200));
    for (int done : {0, 1, 2, 3, 199, 200, 200}) {
        EXPECT_TRUE(dialog.setProgress(done));
    }
    const auto windows = m_dialogs.windows();
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].title, "Loading file");
    EXPECT_EQ(windows[0].caption, "Test Driver");
    EXPECT_EQ(windows[0].starts, std::vector<int>{200});
    const std::vector<std::pair<int, std::string>> expected{{2, "1%"}, {199, "99%"}, {200, "100%"}};
    EXPECT_EQ(windows[0].progress, expected);
}

TEST_F(DriverDialogsTest, AfterCancelTheWorkerIsToldToStop) {
    NotifyDlg dialog("Initializing Driver...", "Test Driver");
    ASSERT_TRUE(dialog.setText("Processing Target Arguments"));
    m_dialogs.pressCancel();
    EXPECT_TRUE(dialog.isCancelled());
    EXPECT_FALSE(dialog.setText("later"));
    EXPECT_FALSE(dialog.startProgress(100));
    EXPECT_FALSE(dialog.setProgress(50));
    dialog.markDone(); // cancelled stays final
    EXPECT_TRUE(dialog.isCancelled());
    dialog.waitUntilDone();
    const auto windows = m_dialogs.windows();
    EXPECT_EQ(windows[0].steps, std::vector<std::string>{"Processing Target Arguments"});
    EXPECT_TRUE(windows[0].progress.empty());
}

TEST_F(DriverDialogsTest, WithoutAWindowTheDialogStillWaitsForItsWorker) {
    m_dialogs.setWindowsFail(true);
    NotifyDlg dialog("Initializing Driver...", "Test Driver");
    EXPECT_FALSE(dialog.hasWindow());
    EXPECT_TRUE(dialog.setText("step"));
    std::thread worker([&dialog] { dialog.markDone(); });
    dialog.waitUntilDone();
    worker.join();
    EXPECT_EQ(dialog.state(), NotifyDlg::Done);
}

TEST_F(DriverDialogsTest, RetryQuestionUsesTheBannerWithoutATitle) {
    m_dialogs.queueAnswer(BoxAnswer::Retry);
    m_dialogs.queueAnswer(BoxAnswer::Cancel);
    m_dialogs.queueAnswer(BoxAnswer::Retry);
    EXPECT_TRUE(confirm_retry("Connection Failed.", nullptr));
    EXPECT_FALSE(confirm_retry("Connection Failed.", ""));
    EXPECT_EQ(ask_retry_cancel("Again?", "Own Title"), BoxAnswer::Retry);
    show_message_box("Erased %d pages", 3);
    const auto boxes = m_dialogs.boxes();
    ASSERT_EQ(boxes.size(), 4u);
    EXPECT_EQ(boxes[0].caption, "Test Driver");
    EXPECT_EQ(boxes[1].caption, "Test Driver");
    EXPECT_EQ(boxes[2].caption, "Own Title");
    EXPECT_EQ(boxes[0].buttons, BoxButtons::RetryCancel);
    EXPECT_EQ(boxes[0].icon, BoxIcon::Exclamation);
    EXPECT_EQ(boxes[3].text, "Erased 3 pages");
    EXPECT_EQ(boxes[3].caption, "Test Driver");
    EXPECT_EQ(boxes[3].buttons, BoxButtons::Ok);
}

// The font library keeps its caches for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig\n";
}

namespace {

QApplication& application() {
    static int argc = 1;
    static char name[] = "driver_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

QWidget* notifyWindow() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == QLatin1String("NOTIFYDLG") && w->isVisible()) {
            return w;
        }
    }
    return nullptr;
}

} // namespace

// The Qt dialog on the GUI thread: progress from another thread reaches its widgets, and
// the Cancel button ends the wait.
TEST_F(DriverDialogsTest, QtDialogShowsProgressAndCancels) {
    application();
    set_dialog_backend_for_testing(nullptr);
    {
        NotifyDlg dialog("Loading file", "Test Driver");
        ASSERT_TRUE(dialog.hasWindow());
        std::thread worker([&dialog] {
            dialog.setText("Reading symbols");
            dialog.startProgress(100);
            dialog.setProgress(100);
            // Queued behind the updates: the GUI thread presses Cancel after showing them.
            QMetaObject::invokeMethod(
                qApp,
                [] {
                    QWidget* w = notifyWindow();
                    ASSERT_NE(w, nullptr);
                    EXPECT_EQ(w->windowTitle(), "Test Driver");
                    EXPECT_EQ(w->findChild<QLabel*>("title")->text(), "Loading file");
                    EXPECT_EQ(w->findChild<QLabel*>("step")->text(), "Reading symbols");
                    EXPECT_EQ(w->findChild<QLabel*>("percent")->text(), "100%");
                    EXPECT_EQ(w->findChild<QProgressBar*>("progress")->value(), 100);
                    w->findChild<QPushButton*>("cancel")->click();
                },
                Qt::QueuedConnection);
        });
        dialog.waitUntilDone();
        worker.join();
        EXPECT_TRUE(dialog.isCancelled());
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(notifyWindow(), nullptr);
    set_dialog_backend_for_testing(&m_dialogs);
}
