// The whole program in this process, in a real X server, worked the way a user would: the
// start dialog, a project, the advanced view, an image file, a programming run and the exit.
// The flash engine and the project registry are stand-ins; everything else is the program's.
#include "gui/app/ProgramMain.h"
#include "gui/app/VexaApp.h"
#include "gui/flash/FlashFileBox.h"
#include "gui/flash/FlashGUIManager.h"
#include "gui/flash/FlashStartDialog.h"
#include "gui/target/TargetManager.h"
#include "gui/target/TargetSelectBox.h"
#include "gui/widgets/ToolPanes.h"
#include "tests/gui/flash/FakeControllerSeams.h"
#include "tests/gui/support/GuiTestSupport.h"

// moc does not read the flash data's standard headers.
#ifndef Q_MOC_RUN
#include "flash/FlashData.h"
#endif

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMainWindow>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QtTest>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Runs the program's own entry point inside the test and drives it with a queue of steps, each
// waiting on a condition and then acting the way a user would. A timer, started from the
// splash-wait hook, polls the front step every 50 ms and hands ready steps to the event loop, so
// it keeps working inside modal dialogs. Fake engine and project callbacks record calls and let
// the run be inspected while it happens. Problems are collected in a list and asserted only after
// the program's main returns, together with a 60-second watchdog result and the recorded engine
// and project calls.
constexpr char kTitle[] = "Korvane Plexo Flash Programmer";
constexpr char kEngineLine[] = "Flash engine: 2 blocks written and verified";

// Returns the first visible top-level main window, or null before one is shown, for example while
// the start dialog is up.
QMainWindow* mainWindow() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<QMainWindow*>(widget); window && window->isVisible()) {
            return window;
        }
    }
    return nullptr;
}

// Matches the exact text, mnemonic ampersand included, so callers must write "&Verify" rather than
// "Verify"; returns null when no action matches.
QAction* action(QMainWindow* window, const QString& text) {
    for (QAction* candidate : window->findChildren<QAction*>()) {
        if (candidate->text() == text) {
            return candidate;
        }
    }
    return nullptr;
}

// Menu-bar titles in bar order, so a comparison against a list checks order as well as content.
QStringList menuTitles(QMainWindow* window) {
    QStringList titles;
    for (QAction* entry : window->menuBar()->actions()) {
        titles << entry->text();
    }
    return titles;
}

// Matches by class name through inherits(), so the status widget's own header is not needed.
QPlainTextEdit* statusText(QMainWindow* window) {
    for (QPlainTextEdit* edit : window->findChildren<QPlainTextEdit*>()) {
        if (edit->inherits("FlashStatusTextEdit")) {
            return edit;
        }
    }
    return nullptr;
}

// Key clicks go to the focused window, so the window is raised first; if it does not become active
// only a warning is logged, and the next step's condition then fails into the watchdog.
void pressKeys(QMainWindow* window, Qt::Key key, Qt::KeyboardModifiers modifiers) {
    window->raise();
    window->activateWindow();
    if (!QTest::qWaitForWindowActive(window)) {
        qWarning("the main window did not become active");
    }
    QTest::keyClick(window, key, modifiers);
}

// One step of the road: it waits until its condition holds, then acts.
struct Step {
    // Reported as the place the road stopped when the watchdog fires.
    QString name;
    // Polled repeatedly; it must not change state.
    std::function<bool()> ready;
    // Run once, after which the step is removed from the queue.
    std::function<void()> act;
};

} // namespace

// Checks record failures instead of using QVERIFY, because QVERIFY returns from its enclosing
// function: inside a step lambda it would only end that lambda while the program went on running.
class ProgramRoadTest : public QObject {
    Q_OBJECT

    void shoot(const QString& step) {
        QString problem;
        if (!saveScreenshot(QStringLiteral(VEXA_TEST_ARTIFACTS_DIR),
                            QStringLiteral("ProgramRoadTest-") + step, problem)) {
            // A failed screenshot is recorded but does not stop the road.
            m_failures << "screenshot " + step + ": " + problem;
        }
    }
    void check(bool condition, const QString& what) {
        if (!condition) {
            m_failures << what;
        }
    }

private slots:
    void mainRoad() {
        TestInstallation install;
        ScriptedMessagePresenter presenter;
        FileChooserStub chooser;
        FakeFlashEngines engines;
        FakeProjectBackend projects;
        projects.loadedCpu = "J4M64";

        const QString demo = QString::fromStdString(install.scratch()) + "demo.kvrproj";
        const QString image = QString::fromStdString(install.scratch()) + "a.hex";
        {
            QFile file(demo);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("demo");
        }
        {
            QFile file(image);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(":0400000001020304F2\n:00000001FF\n");
        }
        // Answers are consumed in order: the project browse from the start dialog takes demo, and
        // the files pane's Add... takes the image.
        chooser.chooseNext({demo});
        chooser.chooseNext({image});

        bool actionsDisabledDuringRun = false;
        // Called for each engine call; only the program call is inspected, while the run is in
        // progress.
        engines.during = [&](const std::string& call) {
            if (call != "program") {
                return;
            }
            QMainWindow* window = mainWindow();
            // With no window, disabled stays false and the && below short-circuits, so action() is
            // never called with a null window.
            bool disabled = window != nullptr;
            for (const char* text : {"&Program/Verify", "&Verify", "&Erase", "&Fast Program",
                                     "E&xit", "Open Proje&ct..."}) {
                QAction* entry = window ? action(window, text) : nullptr;
                disabled = disabled && entry != nullptr && !entry->isEnabled();
            }
            actionsDisabledDuringRun = disabled && action(window, "&About")->isEnabled();
            // Posted during the run so the later step can find this line in both the status pane
            // and the log file.
            FlashData::instance()->postMessage(kEngineLine);
            FlashData::release();
        };

        // Steps are consumed strictly from the front; a later step is never looked at until the
        // earlier one has acted.
        std::deque<Step> steps;
        steps.push_back({"start dialog",
                         [] {
                             return qobject_cast<FlashStartDialog*>(
                                        QApplication::activeModalWidget()) != nullptr;
                         },
                         [this] {
                             shoot("1-start-dialog");
                             auto* dialog =
                                 qobject_cast<FlashStartDialog*>(QApplication::activeModalWidget());
                             ToolProjectTree* list = dialog->projectList();
                             // A single top-level row is expected, the browse entry that is
                             // selected next.
                             check(list->topLevelItemCount() == 1, "the recent list is not empty");
                             list->setCurrentItem(list->browseItem());
                             dialog->openButton()->click();
                         }});
        // The fixture project names no target yet: the target manager asks for one.
        steps.push_back(
            {"target manager",
             [] {
                 return qobject_cast<TargetManager*>(QApplication::activeModalWidget()) != nullptr;
             },
             [this] {
                 auto* manager = qobject_cast<TargetManager*>(QApplication::activeModalWidget());
                 TreeListView* targets = manager->selectBox()->targetList();
                 const QList<QTreeWidgetItem*> rows =
                     targets->findItems("J4M64_Serial", Qt::MatchExactly);
                 check(rows.size() == 1, "J4M64_Serial is not offered");
                 if (!rows.isEmpty()) {
                     targets->setCurrentItem(rows.front());
                 }
                 manager->button("OK")->click();
             }});
        steps.push_back({"project open",
                         [] {
                             QMainWindow* window = mainWindow();
                             // The title suffix appears only once the project is loaded and every
                             // modal dialog has closed.
                             return window && !QApplication::activeModalWidget() &&
                                    window->windowTitle().endsWith(" : demo.kvrproj");
                         },
                         [this] {
                             QMainWindow* window = mainWindow();
                             check(window->windowTitle() == QString(kTitle) + " : demo.kvrproj",
                                   "title " + window->windowTitle());
                             check(menuTitles(window) ==
                                       QStringList({"&File", "&View", "Flash", "&Help"}),
                                   "menus " + menuTitles(window).join(' '));
                             // Ctrl+A switches to the advanced view, which the next step detects
                             // by the extra Target menu and the visible stacked widget.
                             pressKeys(window, Qt::Key_A, Qt::ControlModifier);
                         }});
        steps.push_back(
            {"details shown",
             [] {
                 QMainWindow* window = mainWindow();
                 auto* stack = window->findChild<QStackedWidget*>();
                 return menuTitles(window).contains("Target") && stack && stack->isVisible();
             },
             [this] {
                 shoot("2-details");
                 QMainWindow* window = mainWindow();
                 auto* files = window->findChild<FlashFileBox*>();
                 check(files != nullptr && files->isVisible(), "the files pane is not shown");
                 for (QPushButton* button : files->findChildren<QPushButton*>()) {
                     // Mnemonic ampersands are stripped so the match does not depend on where the
                     // shortcut letter sits.
                     if (button->text().remove('&') == "Add...") {
                         button->click();
                     }
                 }
             }});
        steps.push_back({"file added",
                         [] {
                             QMainWindow* window = mainWindow();
                             auto* files = window->findChild<FlashFileBox*>();
                             QAction* verify = action(window, "&Verify");
                             // Verify becoming enabled shows that the file was accepted into the
                             // project, not only listed.
                             return files && files->fileTree()->topLevelItemCount() == 1 &&
                                    verify && verify->isEnabled();
                         },
                         [this, image] {
                             QMainWindow* window = mainWindow();
                             auto* files = window->findChild<FlashFileBox*>();
                             check(files->fileTree()->topLevelItem(0)->text(0).contains("a.hex"),
                                   "the row reads " + files->fileTree()->topLevelItem(0)->text(0));
                             // Ctrl+P starts the program-and-verify run that the engine callback
                             // inspects.
                             pressKeys(window, Qt::Key_P, Qt::ControlModifier);
                         }});
        steps.push_back(
            {"run finished",
             [&engines] {
                 ki::SingletonHandle<FlashGUIManager> manager;
                 // The run is over when the engine's last call is disconnect and the manager no
                 // longer reports flashing.
                 return !engines.calls.empty() && engines.calls.back() == "disconnect" &&
                        !manager->isFlashing();
             },
             [this] {
                 QMainWindow* window = mainWindow();
                 const QString status = statusText(window)->toPlainText();
                 check(status.contains("[FLASH] Programming and Verifying Flash ..."),
                       "status " + status);
                 check(status.contains(kEngineLine), "status " + status);
                 ki::SingletonHandle<FlashGUIManager> manager;
                 QFile log(QString::fromStdString(manager->logBaseName()) + ".txt");
                 // Flushed before opening, so the lines written during the run are on disk when
                 // read.
                 manager->flushLogFile();
                 check(log.open(QIODevice::ReadOnly), "no log " + log.fileName());
                 const QByteArray bytes = log.readAll();
                 // The log uses CRLF line ends; the surrounding pair shows the message fills a
                 // whole line.
                 check(bytes.contains("\r\n[FLASH] Programming and Verifying Flash ...\r\n"),
                       "log " + QString::fromLatin1(bytes));
                 check(bytes.contains(QByteArray(kEngineLine) + "\r\n"),
                       "log " + QString::fromLatin1(bytes));
                 shoot("3-after-run");
                 // Ctrl+Q leaves the program, which is expected to save the project the added file
                 // modified.
                 pressKeys(window, Qt::Key_Q, Qt::ControlModifier);
             }});

        QElapsedTimer clock;
        std::unique_ptr<QTimer> poll;
        QString stuckAt;
        bool acting = false;
        // The poll is created inside the hook, so stepping begins only once the program reaches
        // its splash wait; the int argument is ignored.
        setSplashWait([&](int) {
            clock.start();
            poll = std::make_unique<QTimer>();
            QObject::connect(poll.get(), &QTimer::timeout, [&] {
                // After 60000 ms the watchdog names the waiting step, or "exit" once all steps are
                // done, closes every window and ends the event loop with code 3.
                if (clock.elapsed() > 60000) {
                    stuckAt = steps.empty() ? "exit" : steps.front().name;
                    poll->stop();
                    if (QWidget* modal = QApplication::activeModalWidget()) {
                        modal->close();
                    }
                    QApplication::closeAllWindows();
                    QCoreApplication::exit(3);
                    return;
                }
                // The acting flag stops later polls from scheduling the same step again while its
                // single-shot call is still pending.
                if (!acting && !steps.empty() && steps.front().ready()) {
                    // The step runs from the event loop, not from this poll: a modal window
                    // it opens runs a loop of its own, in which the poll must go on.
                    acting = true;
                    QTimer::singleShot(0, [&] {
                        // The step is taken off the queue before it acts, so a modal loop it opens
                        // sees the next step at the front.
                        Step step = std::move(steps.front());
                        steps.pop_front();
                        acting = false;
                        step.act();
                    });
                }
            });
            poll->start(50);
        });

        // Only the program path is passed; there are no further arguments.
        ArgumentVector command(QString::fromStdString(install.bin() + "VexaFlash"), {});
        const int exitCode = vexaMain(command.argc(), command.argv());
        // The hook is cleared and the timer destroyed after main returns, so no poll fires against
        // the finished program.
        setSplashWait(nullptr);
        poll.reset();

        // A stopped road is reported before the collected failures, since steps after the stop
        // never ran.
        QVERIFY2(stuckAt.isEmpty(), qPrintable("the road stopped at: " + stuckAt));
        QVERIFY2(m_failures.isEmpty(), qPrintable(m_failures.join('\n')));
        QCOMPARE(exitCode, 0);
        QVERIFY(actionsDisabledDuringRun);
        // Each run must open with a connect call to the engine.
        QCOMPARE(engines.calls.front(), std::string("connect"));
        QVERIFY(std::find(engines.calls.begin(), engines.calls.end(), "program") !=
                engines.calls.end());
        // Leaving saved the project that the added file modified.
        QVERIFY(std::find(projects.calls.begin(), projects.calls.end(),
                          "save " + demo.toStdString()) != projects.calls.end());
    }

private:
    // Filled by check() and shoot() during the road and asserted empty once main returns.
    QStringList m_failures;
};

int main(int argc, char** argv) {
    ProgramRoadTest test;
    // Runs the private slots, here only mainRoad, and returns non-zero if any assertion failed.
    return QTest::qExec(&test, argc, argv);
}

#include "ProgramRoadTest.moc"
