/*
 * Tests GUIPromptRouterHandler. Created on a PromptRouter, it answers questions, messages and
 * progress requests with message boxes and one ProgressDialog. Where a ScriptedMessagePresenter
 * exists, boxes go to it, and it records caption, text and buttons and answers from a queue.
 * Without one, a real box appears and a ModalDriver presses a key or a button. A CountingHandler
 * added after ours shows which requests ours took. The progress state spans calls: one dialog at a
 * time, ids ignored. Requests from a worker thread still reach the GUI and return their results.
 */
#include "gui/widgets/GUIPromptRouterHandler.h"

#include "gui/widgets/ProgressDialog.h"
#include "tests/gui/support/GuiTestSupport.h"
#include "tests/gui/support/ModalDriver.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>

#include <atomic>
#include <thread>

using Button = MessagePresenter::Button;
// Registering these types lets button lists and single buttons serve as data columns.
Q_DECLARE_METATYPE(std::vector<Button>)
Q_DECLARE_METATYPE(Button)

namespace {

// A handler after ours in the router, to see which requests get past it.
class CountingHandler : public IPromptRouterHandler {
public:
    // Every override counts the call and claims the request, so a count of 0 means the handler
    // ahead of it took everything.
    bool showMessage(const std::string&, int) override { return ++calls, true; }
    bool askQuestion(const std::string&, int, int&) override { return ++calls, true; }
    bool beginProgress(int, int, int, const std::string&, const std::string&, bool, bool) override {
        return ++calls, true;
    }
    bool setProgressStep(int, int) override { return ++calls, true; }
    bool stepProgress(int, const std::string&) override { return ++calls, true; }
    bool setProgress(int, int, const std::string&) override { return ++calls, true; }
    bool setProgressLabel(int, const std::string&) override { return ++calls, true; }
    bool isProgressCancelled(int, bool&) override { return ++calls, true; }
    bool endProgress(int) override { return ++calls, true; }
    int calls = 0;
};

} // namespace

class GUIPromptRouterHandlerTest : public QObject {
    Q_OBJECT
    TestInstallation m_installation;

private slots:
    void questionKindsShowTheirButtons_data();
    void questionKindsShowTheirButtons();
    void unknownQuestionKindLeavesTheAnswer();
    void realQuestionBoxAnswersEnterAndEscape_data();
    void realQuestionBoxAnswersEnterAndEscape();
    void messageKindsBecomeMessageBoxes();
    void secondBeginIsRefusedUntilTheFirstEnds();
    void progressWithoutDialogIsNotTaken();
    void labelsStepsAndValuesReachTheDialog();
    void cancelledDialogIsReported();
    void destroyingTheHandlerUnregistersAndClosesTheDialog();
    void questionFromWorkerThreadIsAnsweredOnTheGuiThread();
    void progressFromWorkerThreadDrivesTheDialog();
};

// The default button is always the first of the set. The rows give the answer codes: Ok 0, Cancel
// 1, Yes 2, YesToAll 3, No 4, NoToAll 5, Retry 6. The escape button is Cancel where the set has
// one, and No otherwise.
void GUIPromptRouterHandlerTest::questionKindsShowTheirButtons_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<std::vector<Button>>("buttons");
    QTest::addColumn<Button>("escape");
    QTest::addColumn<Button>("pressed");
    QTest::addColumn<int>("answer");

    QTest::newRow("ok/cancel") << 0 << std::vector<Button>{Button::Ok, Button::Cancel}
                               << Button::Cancel << Button::Ok << 0;
    QTest::newRow("yes/no") << 1 << std::vector<Button>{Button::Yes, Button::No} << Button::No
                            << Button::No << 4;
    QTest::newRow("yes/no/cancel")
        << 2 << std::vector<Button>{Button::Yes, Button::No, Button::Cancel} << Button::Cancel
        << Button::Cancel << 1;
    QTest::newRow("yes/no/yes to all")
        << 3 << std::vector<Button>{Button::Yes, Button::No, Button::YesToAll} << Button::No
        << Button::YesToAll << 3;
    QTest::newRow("yes/no/no to all")
        << 4 << std::vector<Button>{Button::Yes, Button::No, Button::NoToAll} << Button::No
        << Button::NoToAll << 5;
    QTest::newRow("retry/cancel") << 5 << std::vector<Button>{Button::Retry, Button::Cancel}
                                  << Button::Cancel << Button::Retry << 6;
    QTest::newRow("yes") << 2 << std::vector<Button>{Button::Yes, Button::No, Button::Cancel}
                         << Button::Cancel << Button::Yes << 2;
}

void GUIPromptRouterHandlerTest::questionKindsShowTheirButtons() {
    QFETCH(int, kind);
    QFETCH(std::vector<Button>, buttons);
    QFETCH(Button, escape);
    QFETCH(Button, pressed);
    QFETCH(int, answer);

    ScriptedMessagePresenter presenter;
    PromptRouter router;
    GUIPromptRouterHandler handler(router);
    // The presenter reports the queued button as pressed. given starts at -1, so a missing write
    // would show.
    presenter.answerNext(pressed);
    int given = -1;
    QVERIFY(router.askQuestion("Go on?", kind, given));
    QCOMPARE(given, answer);
    QCOMPARE(presenter.questions.size(), std::size_t(1));
    const auto& question = presenter.questions[0];
    QCOMPARE(question.caption, QStringLiteral("Question"));
    QCOMPARE(question.text, QStringLiteral("Go on?"));
    QVERIFY(question.buttons == buttons);
    QCOMPARE(question.defaultButton, buttons.front());
    QCOMPARE(question.escapeButton, escape);
}

// Kind 6 is outside the known sets. The router still reports the request taken, and the answer
// keeps 77. No box is shown, and the next handler is not called, so our handler consumes the
// unknown kind itself.
void GUIPromptRouterHandlerTest::unknownQuestionKindLeavesTheAnswer() {
    ScriptedMessagePresenter presenter;
    PromptRouter router;
    GUIPromptRouterHandler handler(router);
    CountingHandler next;
    router.addHandler(&next);
    int answer = 77;
    QVERIFY(router.askQuestion("?", 6, answer));
    QCOMPARE(answer, 77);
    QVERIFY(presenter.questions.empty());
    QCOMPARE(next.calls, 0);
}

// A non-empty button column presses that button by its text, mnemonic ampersand included, and then
// the key column is unused.
void GUIPromptRouterHandlerTest::realQuestionBoxAnswersEnterAndEscape_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("button"); // pressed by its text when not empty
    QTest::addColumn<int>("answer");
    // Return picks the default, the first button. Escape picks the escape button: for example
    // yes/no/yes-to-all escapes to No, code 4, while yes/no/cancel escapes to Cancel, code 1.
    QTest::newRow("ok/cancel enter") << 0 << int(Qt::Key_Return) << "" << 0;
    QTest::newRow("ok/cancel escape") << 0 << int(Qt::Key_Escape) << "" << 1;
    QTest::newRow("yes/no enter") << 1 << int(Qt::Key_Return) << "" << 2;
    QTest::newRow("yes/no escape") << 1 << int(Qt::Key_Escape) << "" << 4;
    QTest::newRow("yes/no/cancel escape") << 2 << int(Qt::Key_Escape) << "" << 1;
    QTest::newRow("yes/no/yes to all escape") << 3 << int(Qt::Key_Escape) << "" << 4;
    QTest::newRow("yes/no/yes to all pressed") << 3 << 0 << "Yes to &All" << 3;
    QTest::newRow("yes/no/no to all pressed") << 4 << 0 << "N&o to All" << 5;
    QTest::newRow("retry/cancel enter") << 5 << int(Qt::Key_Return) << "" << 6;
    QTest::newRow("retry/cancel escape") << 5 << int(Qt::Key_Escape) << "" << 1;
}

void GUIPromptRouterHandlerTest::realQuestionBoxAnswersEnterAndEscape() {
    QFETCH(int, kind);
    QFETCH(int, key);
    QFETCH(QString, button);
    QFETCH(int, answer);

    PromptRouter router;
    GUIPromptRouterHandler handler(router);
    ModalDriver driver;
    if (button.isEmpty()) {
        driver.pressKey(key);
    } else {
        driver.pressButton(button);
    }
    int given = -1;
    QVERIFY(router.askQuestion("Replace the file?", kind, given));
    QVERIFY(!driver.timedOut());
    // Exactly one box appeared, and the driver logged it once, by caption and text.
    QCOMPARE(driver.seen, QStringList{QStringLiteral("Question: Replace the file?")});
    QCOMPARE(given, answer);
}

void GUIPromptRouterHandlerTest::messageKindsBecomeMessageBoxes() {
    ScriptedMessagePresenter presenter;
    RecordingMessageLog log;
    PromptRouter router;
    GUIPromptRouterHandler handler(router);
    CountingHandler next;
    router.addHandler(&next);

    // Kinds 0 to 2 become Information, Warning and Error boxes, and each writes a log line with a
    // level prefix and a newline. Kind 3 produces neither.
    for (int kind = 0; kind <= 3; ++kind) {
        QVERIFY(router.showMessage("message " + std::to_string(kind), kind));
    }
    QCOMPARE(next.calls, 0); // kind 3 is taken too, without a box
    QCOMPARE(presenter.boxes.size(), std::size_t(3));
    QCOMPARE(presenter.boxes[0].caption, QStringLiteral("Information"));
    QCOMPARE(presenter.boxes[1].caption, QStringLiteral("Warning"));
    QCOMPARE(presenter.boxes[2].caption, QStringLiteral("Error"));
    QCOMPARE(log.lines, (std::vector<std::string>{"[INFO] message 0\n", "[WARNING] message 1\n",
                                                  "[ERROR] message 2\n"}));
}

void GUIPromptRouterHandlerTest::secondBeginIsRefusedUntilTheFirstEnds() {
    PromptRouter router;
    GUIPromptRouterHandler handler(router);
    // Here the first dialog takes the title and the maximum from the request. The later tests show
    // that the sixth argument adds a cancel button and the seventh makes the dialog modal.
    QVERIFY(router.beginProgress(1000, 0, 10, "Erasing", "caption", true, false));
    ProgressDialog* first = handler.progressDialog();
    QVERIFY(first != nullptr);
    QVERIFY(first->isVisible());
    QCOMPARE(first->windowTitle(), QStringLiteral("Erasing"));
    QCOMPARE(first->maximum(), 10);

    // While one dialog is open, a second begin returns false and the first dialog stays in place.
    QVERIFY(!router.beginProgress(1001, 0, 50, "Second", "caption", true, false));
    QCOMPARE(handler.progressDialog(), first);
    // Ids are ignored: the update of the refused request reaches the first dialog.
    QVERIFY(router.setProgress(1001, 5, ""));
    QCOMPARE(first->progress(), 5);

    // endProgress drops the dialog, so the next begin succeeds with a fresh one.
    QVERIFY(router.endProgress(1000));
    QCOMPARE(handler.progressDialog(), nullptr);
    QVERIFY(router.beginProgress(1002, 0, 100, "Third", "caption", false, false));
    QVERIFY(handler.progressDialog() != nullptr);
    QVERIFY(router.endProgress(1002));
}

// With no dialog open, every update returns false, and cancelled keeps its incoming value.
// endProgress still returns true.
void GUIPromptRouterHandlerTest::progressWithoutDialogIsNotTaken() {
    PromptRouter router;
    GUIPromptRouterHandler handler(router);
    bool cancelled = true;
    QVERIFY(!router.setProgressStep(1000, 2));
    QVERIFY(!router.stepProgress(1000, "x"));
    QVERIFY(!router.setProgress(1000, 3, "x"));
    QVERIFY(!router.setProgressLabel(1000, "x"));
    QVERIFY(!router.isProgressCancelled(1000, cancelled));
    QVERIFY(cancelled);
    QVERIFY(router.endProgress(1000));
}

void GUIPromptRouterHandlerTest::labelsStepsAndValuesReachTheDialog() {
    PromptRouter router;
    GUIPromptRouterHandler handler(router);
    QVERIFY(router.beginProgress(1000, 0, 100, "Programming", "", true, true));
    ProgressDialog* dialog = handler.progressDialog();
    QVERIFY(dialog->isModal());
    QPushButton* cancel = dialog->findChild<QPushButton*>();
    QVERIFY(cancel != nullptr);
    QCOMPARE(cancel->text(), QStringLiteral("&Cancel"));

    // setProgressStep sets the amount each stepProgress adds: with 5, steps give 5, then 10. An
    // empty label in stepProgress keeps the old text, while setProgressLabel with an empty string
    // clears it. The title gains the percentage of the range: 40 in 0..100 gives "  [ 40 % ]".
    QVERIFY(router.setProgressStep(1000, 5));
    QVERIFY(router.stepProgress(1000, "Block 1"));
    QCOMPARE(dialog->progress(), 5);
    QCOMPARE(dialog->labelText(), std::string("Block 1"));
    QVERIFY(router.stepProgress(1000, ""));
    QCOMPARE(dialog->progress(), 10);
    QCOMPARE(dialog->labelText(), std::string("Block 1"));
    QVERIFY(router.setProgress(1000, 40, "Block 2"));
    QCOMPARE(dialog->progress(), 40);
    QCOMPARE(dialog->labelText(), std::string("Block 2"));
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Programming  [ 40 % ]"));
    QVERIFY(router.setProgressLabel(1000, ""));
    QCOMPARE(dialog->labelText(), std::string());
    QVERIFY(router.endProgress(1000));
}

void GUIPromptRouterHandlerTest::cancelledDialogIsReported() {
    PromptRouter router;
    GUIPromptRouterHandler handler(router);
    QVERIFY(router.beginProgress(1000, 0, 100, "Verifying", "", true, false));
    bool cancelled = true;
    QVERIFY(router.isProgressCancelled(1000, cancelled));
    QVERIFY(!cancelled);
    // Clicking the dialog's only push button flips the cancelled state that the next query
    // reports.
    handler.progressDialog()->findChild<QPushButton*>()->click();
    QVERIFY(router.isProgressCancelled(1000, cancelled));
    QVERIFY(cancelled);
    QVERIFY(router.endProgress(1000));

    // Without the cancel flag the dialog has no push button at all.
    QVERIFY(router.beginProgress(1001, 0, 100, "No cancel", "", false, false));
    QCOMPARE(handler.progressDialog()->findChild<QPushButton*>(), nullptr);
}

// Leaving the scope destroys the handler, and the QPointer shows its dialog was deleted with it.
// Afterwards the router has no one to take questions or progress, so both return false.
void GUIPromptRouterHandlerTest::destroyingTheHandlerUnregistersAndClosesTheDialog() {
    PromptRouter router;
    QPointer<ProgressDialog> dialog;
    {
        GUIPromptRouterHandler handler(router);
        QVERIFY(router.beginProgress(1000, 0, 100, "Open", "", true, false));
        dialog = handler.progressDialog();
        QVERIFY(dialog != nullptr);
    }
    QVERIFY(dialog.isNull());
    int answer = -1;
    QVERIFY(!router.askQuestion("anyone?", 1, answer));
    QVERIFY(!router.beginProgress(1001, 0, 100, "Nobody", "", true, false));
}

void GUIPromptRouterHandlerTest::questionFromWorkerThreadIsAnsweredOnTheGuiThread() {
    PromptRouter router;
    GUIPromptRouterHandler handler(router);
    ModalDriver driver;
    driver.pressButton(QStringLiteral("No"));

    std::atomic<bool> finished{false};
    std::atomic<int> answer{-1};
    std::atomic<bool> taken{false};
    // The atomics carry the outcome back from the worker. The driver answers the box on the GUI
    // thread while the worker waits on askQuestion.
    std::thread worker([&] {
        int given = -1;
        taken = router.askQuestion("From the worker?", PromptYesNoCancel, given);
        answer = given;
        finished = true;
    });
    // QTRY_VERIFY_WITH_TIMEOUT processes events while it polls, for up to 10 s. That lets the
    // request from the worker be served on this thread; a plain join would wait with no events
    // processed.
    QTRY_VERIFY_WITH_TIMEOUT(finished.load(), 10000);
    worker.join();
    QVERIFY(!driver.timedOut());
    QVERIFY(taken.load());
    QCOMPARE(answer.load(), int(PromptAnswerNo));
    QCOMPARE(driver.seen, QStringList{QStringLiteral("Question: From the worker?")});
}

void GUIPromptRouterHandlerTest::progressFromWorkerThreadDrivesTheDialog() {
    PromptRouter router;
    GUIPromptRouterHandler handler(router);
    std::atomic<bool> finished{false};
    std::atomic<bool> allTaken{true};
    std::atomic<int> seenProgress{-1};
    // The created prompt runs begin over 0..20 and then ten steps. The checks afterwards show each
    // step added 1, giving progress 10 and 50 % in the title.
    std::thread worker([&] {
        auto prompt = router.createProgress();
        bool ok = prompt->begin(0, 20, "Worker", "", true, false);
        for (int i = 0; i < 10; ++i) {
            ok = prompt->step("chunk") && ok;
        }
        bool cancelled = true;
        ok = prompt->isCancelled(cancelled) && !cancelled && ok;
        allTaken = ok;
        finished = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(finished.load(), 10000);
    worker.join();
    QVERIFY(allTaken.load());
    QVERIFY(handler.progressDialog() != nullptr);
    seenProgress = handler.progressDialog()->progress();
    QCOMPARE(seenProgress.load(), 10);
    QCOMPARE(handler.progressDialog()->windowTitle(), QStringLiteral("Worker  [ 50 % ]"));
    // Id 1000 closes the dialog the worker opened, because ids are ignored.
    QVERIFY(router.endProgress(1000));
}

QTEST_MAIN(GUIPromptRouterHandlerTest)
#include "GUIPromptRouterHandlerTest.moc"
