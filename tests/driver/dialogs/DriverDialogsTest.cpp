/*
 * Tests NotifyDlg and the message-box helpers. The first tests run against the recording backend
 * m_dialogs, which logs windows, steps, progress and boxes, and answers boxes from a queue. The Qt
 * tests switch to the real backend by passing nullptr to set_dialog_backend_for_testing, drive it
 * from worker threads, and restore &m_dialogs at the end. A test that fails an ASSERT before that
 * restore leaves the Qt backend selected.
 */
#include "tests/driver/DriverTestFixture.h"
#include "tests/driver/dialogs/QtDialogTestSupport.h"

#include "driver/dialogs/DriverDialogs.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace driver_dialog_testing;

class DriverDialogsTest : public DriverCoreTest {};

TEST_F(DriverDialogsTest, ProgressShowsEachWholePercentOnce) {
    NotifyDlg dialog("Loading file", "Test Driver");
    ASSERT_TRUE(dialog.startProgress(200));
    // Out of 200, 0 and 1 round down to 0%, so nothing is shown. 2 shows 1%, and 3 repeats 1%. 199
    // shows 99%, and only 200 shows 100%. The second 200 adds nothing, yet every call still
    // returns true.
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
    // Once Cancel is pressed, every later update returns false and is not recorded. markDone does
    // not overwrite the cancelled state, and waitUntilDone returns right away.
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
    // Window creation fails here, yet setText still succeeds, and waitUntilDone still blocks until
    // another thread calls markDone.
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
    // The answers are used in order by the first three boxes: Retry, then Cancel, then Retry.
    m_dialogs.queueAnswer(BoxAnswer::Retry);
    m_dialogs.queueAnswer(BoxAnswer::Cancel);
    m_dialogs.queueAnswer(BoxAnswer::Retry);
    const std::string banner = read_banner();
    // A null title and an empty title both fall back to the banner as the caption.
    EXPECT_TRUE(confirm_retry("Connection Failed.", nullptr, banner));
    EXPECT_FALSE(confirm_retry("Connection Failed.", "", banner));
    EXPECT_EQ(ask_retry_cancel("Again?", "Own Title", banner), BoxAnswer::Retry);
    show_message_box(banner, "Erased %d pages", 3);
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
    // LeakSanitizer reads this string as its suppression list, one rule per line.
    return "leak:libfontconfig\n";
}

namespace {

// Returns the visible top-level widget named NOTIFYDLG, or nullptr once that dialog is hidden or
// destroyed.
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
    // application() creates the single QApplication on first use. The nullptr backend makes
    // NotifyDlg build real Qt widgets.
    application();
    set_dialog_backend_for_testing(nullptr);
    {
        // The inner scope destroys the dialog before the deferred deletions are flushed and its
        // window is checked.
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
        // This runs on the GUI thread, so the queued lambda executes while it waits. The lambda's
        // Cancel click is what lets the wait return.
        dialog.waitUntilDone();
        worker.join();
        EXPECT_TRUE(dialog.isCancelled());
    }
    // Flushes pending deferred deletions so that a window scheduled for deletion is gone before
    // the check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(notifyWindow(), nullptr);
    set_dialog_backend_for_testing(&m_dialogs);
}

// A question asked on a thread other than the GUI thread (a command that the program calls
// from a thread of its own) shows as a modal box on the GUI thread, and the asking thread goes
// on with the button the user pressed, whichever it was.
TEST_F(DriverDialogsTest, AQuestionFromAnotherThreadIsAnsweredOnTheGuiThread) {
    application();
    set_dialog_backend_for_testing(nullptr);
    const std::pair<QMessageBox::StandardButton, BoxAnswer> presses[] = {
        {QMessageBox::Yes, BoxAnswer::Yes},
        {QMessageBox::No, BoxAnswer::No},
    };
    for (const auto& [press, expected] : presses) {
        SCOPED_TRACE(static_cast<int>(expected));
        BoxRequest request;
        request.caption = "Test Driver";
        request.text = "Do you still want to mass-erase the flash?";
        request.buttons = BoxButtons::YesNo;
        std::string shownTitle;
        std::string shownText;
        // Every 10 ms the timer looks for the active modal box, records its title and text, and
        // clicks the chosen button. It plays the user.
        QTimer user;
        QObject::connect(&user, &QTimer::timeout, [&, press = press] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                shownTitle = box->windowTitle().toStdString();
                shownText = box->text().toStdString();
                box->button(press)->click();
            }
        });
        user.start(10);
        std::atomic<bool> answered{false};
        BoxAnswer answer = BoxAnswer::Cancel;
        // The asking thread blocks inside showBox until the GUI thread has the answer.
        std::thread asking([&] {
            answer = dialog_backend().showBox(request);
            answered = true;
        });
        // The GUI thread pumps events so the box can show and be answered. The 30-second deadline
        // turns a lost answer into a failure instead of a hang.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!answered && std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        ASSERT_TRUE(answered) << "the asking thread still waits for its answer";
        asking.join();
        EXPECT_EQ(answer, expected);
        EXPECT_EQ(shownTitle, "Test Driver");
        EXPECT_EQ(shownText, "Do you still want to mass-erase the flash?");
        EXPECT_TRUE(visibleBoxes().empty());
    }
    set_dialog_backend_for_testing(&m_dialogs);
}

// A box posted from a link's reader shows on the GUI thread without a modal loop of its
// own: the event loop that delivers it goes on at once, whatever loop that is.
TEST_F(DriverDialogsTest, APostedBoxShowsWithoutHoldingTheEventLoop) {
    application();
    set_dialog_backend_for_testing(nullptr);
    // The breaker counts boxes it had to close from inside a running modal loop. Zero here means
    // postBox showed the box without exec.
    ModalLoopBreaker breaker;
    BoxRequest request;
    request.caption = "Halt Mode";
    request.text = "Processor is in HALT mode!";
    // Joining first means the post is already queued when processEvents runs.
    std::thread reader([&request] { dialog_backend().postBox(request); });
    reader.join();
    QCoreApplication::processEvents();
    EXPECT_EQ(breaker.held, 0);
    const std::vector<QMessageBox*> boxes = visibleBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0]->windowTitle(), "Halt Mode");
    EXPECT_EQ(boxes[0]->text(), "Processor is in HALT mode!");
    // The box is closed directly and its deletion flushed, so no box is left for later tests.
    boxes[0]->done(QMessageBox::Ok);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(visibleBoxes().empty());
    set_dialog_backend_for_testing(&m_dialogs);
}
