/*
 * Runs the whole program in-process through vexaMain with a built argument vector, then checks its
 * exit code, the start dialogs it showed and the boxes and questions a scripted presenter
 * recorded. ProgramRun hooks the splash wait to start a 20 ms poll timer that runs inside the
 * program's event loop: it cancels each new start dialog and closes everything once the time limit
 * passes. The hook must be cleared after every run, and the process-wide "shown once" flags reset
 * before it, so that each run starts alike. The failure rows throw from the same hook to check how
 * vexaMain turns each kind of exception into an exit code.
 */
#include "core/shared/NyException.h"
#include "gui/app/MainWindow.h"
#include "gui/app/ProgramMain.h"
#include "gui/app/VexaApp.h"
#include "gui/flash/FlashStartDialog.h"
#include "tests/gui/support/GuiTestSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

// Runs the whole program in this process. While it runs, every start dialog that becomes
// the modal window is counted and left with Cancel; a program that is still running after
// the time limit has its windows closed, so a fault ends the test instead of hanging it.
struct ProgramRun {
    // Stays -1 until vexaMain returns; its return value always overwrites it.
    int exitCode = -1;
    int startDialogs = 0;
    // Set only by the poll timer after the limit passes; tests check it first, because counts from
    // a run that was forced to close do not mean much.
    bool timedOut = false;
    // Measured from the first splash wait, not from the call to vexaMain; stays 0 when the splash
    // wait never ran and the clock is invalid.
    qint64 elapsedMs = 0;

    // With a 20 ms poll, a run that passes limitMs (10000 ms by default) is noticed within about
    // one tick.
    void run(const QStringList& arguments, int limitMs = 10000) {
        ArgumentVector command(QString::fromStdString(m_install.bin() + "VexaFlash"), arguments);

        // Owned outside the lambda so the timer outlives the splash wait callback and keeps firing
        // for as long as vexaMain runs its event loop.
        std::unique_ptr<QTimer> poll;
        QElapsedTimer clock;
        // The splash wait is the first moment the application exists and the window does not.
        setSplashWait([&](int) {
            clock.start();
            poll = std::make_unique<QTimer>();
            // Captures clock, limitMs and the members by reference; this holds because run's frame
            // outlives vexaMain.
            QObject::connect(poll.get(), &QTimer::timeout, [&] {
                if (clock.elapsed() > limitMs) {
                    timedOut = true;
                    QApplication::closeAllWindows();
                    if (QWidget* modal = QApplication::activeModalWidget()) {
                        modal->close();
                    }
                    // Ends the event loop with 3; the tests rely on timedOut rather than on this
                    // code reaching exitCode.
                    QCoreApplication::exit(3);
                    return;
                }
                auto* dialog = qobject_cast<FlashStartDialog*>(QApplication::activeModalWidget());
                // Marked on the dialog itself: the next one may take the same address.
                if (dialog != nullptr && !dialog->property("counted").toBool()) {
                    dialog->setProperty("counted", true);
                    ++startDialogs;
                    // Cancel leads the program to its exit question; the presenter's next scripted
                    // answer then decides whether another start dialog appears.
                    dialog->cancelButton()->click();
                }
            });
            poll->start(20);
        });
        // Both flags are process-wide, so a run that skipped this would show less than a fresh
        // program does.
        VexaApp::resetUsageShownForTesting();
        MainWindow::resetFirstShowingForTesting();
        // Blocks until the program ends; the timer callbacks above run inside it.
        exitCode = vexaMain(command.argc(), command.argv());
        elapsedMs = clock.isValid() ? clock.elapsed() : 0;
        // Cleared before the timer is destroyed, so a later vexaMain call never reuses this hook
        // or its captured references.
        setSplashWait(nullptr);
        poll.reset();
    }

    // A substring match against every recorded box, in any order.
    bool boxSays(const QString& text) const {
        for (const auto& box : presenter.boxes) {
            if (box.text.contains(text)) {
                return true;
            }
        }
        return false;
    }

    // Each ProgramRun has its own installation and presenter; the presenter answers questions from
    // its queue and records every box.
    TestInstallation m_install;
    ScriptedMessagePresenter presenter;
};

} // namespace

class ProgramStartTest : public QObject {
    Q_OBJECT

private slots:
    // One Yes answers the exit question after the single cancelled start dialog; staying under
    // 5000 ms shows the program ended by itself, not by the 10 s limit.
    void exitFromTheStartDialogEndsTheProgram() {
        ProgramRun program;
        program.presenter.answerNext(MessagePresenter::Button::Yes);
        program.run({"-s"});
        QVERIFY(!program.timedOut);
        QCOMPARE(program.exitCode, 0);
        QCOMPARE(program.startDialogs, 1);
        QVERIFY(program.elapsedMs < 5000);
        QCOMPARE(program.presenter.questions.size(), std::size_t(1));
        QCOMPARE(program.presenter.questions.front().caption, QString("Exit?"));
        QCOMPARE(program.presenter.questions.front().text,
                 QString("Exit the Korvane Plexo Flash Programmer"));
    }

    // No keeps the program running, so a second start dialog appears, is cancelled, and the queued
    // Yes then ends it: two dialogs, exit code 0.
    void noAnswersTheExitQuestionWithAnotherDialog() {
        ProgramRun program;
        program.presenter.answerNext(MessagePresenter::Button::No);
        program.presenter.answerNext(MessagePresenter::Button::Yes);
        program.run({"-s"});
        QVERIFY(!program.timedOut);
        QCOMPARE(program.exitCode, 0);
        QCOMPARE(program.startDialogs, 2);
    }

    // The error box quotes the missing path after a CRLF, and the program still shows only one
    // start dialog before the Yes ends it.
    void aFailedCommandLineProjectShowsOneStartDialog() {
        ProgramRun program;
        program.presenter.answerNext(MessagePresenter::Button::Yes);
        const QString missing =
            QString::fromStdString(program.m_install.scratch()) + "missing.kvrproj";
        program.run({missing});
        QVERIFY(!program.timedOut);
        QCOMPARE(program.exitCode, 0);
        QCOMPARE(program.startDialogs, 1);
        QVERIFY(program.boxSays("Could not open the project file\r\n\"" + missing + "\""));
    }

    // No answer is queued because no question is expected: parsing fails, the warning box is shown
    // and no start dialog appears.
    void badArgumentsEndWithoutAWindow() {
        ProgramRun program;
        program.run({"-x"});
        QCOMPARE(program.exitCode, 1);
        QCOMPARE(program.startDialogs, 0);
        QVERIFY(program.boxSays("Warning: There is an error in the argument list supplied"));
    }

    // A failure while the program starts: a core object that cannot be made ends it with
    // the memory message and exit code 1, anything else with exit code 2 and no message.
    void aFailureEndsTheProgramWithItsExitCode_data() {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("memoryBox");
        QTest::newRow("core object") << "core object" << 1 << true;
        QTest::newRow("other") << "other" << 2 << false;
        // Throws an int, which is not an exception class, and still expects exit code 2 with no
        // box.
        QTest::newRow("not an exception class") << "int" << 2 << false;
    }
    void aFailureEndsTheProgramWithItsExitCode() {
        QFETCH(QString, failure);
        QFETCH(int, exitCode);
        QFETCH(bool, memoryBox);
        // Does not use ProgramRun: the hook throws on its first call, so no poll timer is needed.
        TestInstallation install;
        ScriptedMessagePresenter presenter;
        ArgumentVector command(QString::fromStdString(install.bin() + "VexaFlash"), {"-s"});
        // The splash wait runs once the application and the core objects exist.
        setSplashWait([&](int) {
            if (failure == "core object") {
                throw NyNullObjectException("Core", "main");
            }
            if (failure == "other") {
                throw std::runtime_error("failed");
            }
            throw 7;
        });
        VexaApp::resetUsageShownForTesting();
        MainWindow::resetFirstShowingForTesting();
        const int result = vexaMain(command.argc(), command.argv());
        setSplashWait(nullptr);
        QCOMPARE(result, exitCode);
        // Exactly one box for the core object failure, none for the other two.
        QCOMPARE(presenter.boxes.size(), std::size_t(memoryBox ? 1 : 0));
        if (memoryBox) {
            QCOMPARE(presenter.boxes[0].caption, QString("Error"));
            QCOMPARE(presenter.boxes[0].text,
                     QString("Could not create the data objects needed to run this program.\r\n"
                             "The most likely cause of this is a shortage of system memory.\r\n"
                             "Please free up some system memory and try again."));
        }
    }

    void aMissingTargetDescriptionRefusesToStart() {
        ProgramRun program;
        // Without the target description the program stops with exit code 1 before any start
        // dialog; the message is checked in two parts because the path between them depends on the
        // installation root.
        QFile::remove(QString::fromStdString(program.m_install.root() + "config/target.ini"));
        program.run({});
        QCOMPARE(program.exitCode, 1);
        QCOMPARE(program.startDialogs, 0);
        QVERIFY(program.boxSays("Unable to initialize target specific parameters.\r\n"
                                "The required file ["));
        QVERIFY(program.boxSays("config/target.ini] is missing or invalid."));
    }
};

int main(int argc, char** argv) {
    // Set before vexaMain creates the application, so widgets run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ProgramStartTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ProgramStartTest.moc"
