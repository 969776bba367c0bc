/*
 * Exercises the main window over a fixture of fakes: its menus, toolbars and shortcuts, the slot
 * behind each action, the start-up logic of the first showing, exit and close with unsaved
 * projects, and how the panes behave while a flash run holds the flash data. A replaced global
 * operator new can fail one allocation of a chosen size, which brings out the low-memory path of
 * the about box. init builds a new fixture and then a window over it; cleanup deletes the window,
 * resets the first-showing state and then the fixture, so every case starts from scratch. The
 * window is held through a QPointer, so a case can test whether it deleted itself. main builds the
 * application object from a fake installation before any case runs, because the window reads its
 * command line from it.
 */
#include "gui/app/MainWindow.h"

#include "driverif/TargetComm.h"
#include "flash/ValueFormat.h"
#include "gui/app/AboutBox.h"
#include "gui/app/VexaApp.h"
#include "gui/flash/ControllerDialogs.h"
#include "gui/flash/FlashDetailsBox.h"
#include "gui/flash/FlashFileBox.h"
#include "gui/flash/FlashFrame.h"
#include "gui/flash/FlashSerializeBox.h"
#include "gui/flash/FlashSettingsBox.h"
#include "gui/flash/FlashSingleValueFrame.h"
#include "gui/flash/FlashStartDialog.h"
#include "gui/target/TargetCommBox.h"
#include "gui/target/TargetTabTree.h"
#include "gui/widgets/Action.h"
#include "gui/widgets/HexEdit.h"
#include "gui/widgets/RecentItemsList.h"
#include "tests/gui/flash/PaneFixture.h"
#include "tests/gui/support/ModalDriver.h"

#include <QCheckBox>
#include <QComboBox>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QToolButton>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <set>

namespace {

// The size of the next allocation to fail; 0 fails none.
std::atomic<std::size_t> g_failAllocationOfSize{0};

} // namespace

// Allocation for this test program: fails once, on request, to show what a shortage does.
void* operator new(std::size_t size) {
    // The armed size is read first; compare_exchange clears it only if it still holds that size,
    // so exactly one allocation of that size fails even when several threads allocate at once.
    std::size_t armed = g_failAllocationOfSize.load();
    if (armed != 0 && size == armed && g_failAllocationOfSize.compare_exchange_strong(armed, 0)) {
        throw std::bad_alloc();
    }
    // malloc of zero bytes may return null, so a zero-byte request asks for one byte and new still
    // returns a real pointer.
    if (void* memory = std::malloc(size != 0 ? size : 1)) {
        return memory;
    }
    // A real shortage throws as operator new must, instead of returning null.
    throw std::bad_alloc();
}
// Memory from the replaced operator new comes from malloc, so both deletes hand it back to free.
void operator delete(void* memory) noexcept {
    std::free(memory);
}
// The sized form is called when the size is known; the size is not needed by free and is ignored.
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}

namespace {

using Button = MessagePresenter::Button;

// Top-level menu titles in bar order, ampersands included, so a case can tell whether a menu is
// present.
QStringList menuTitles(QMainWindow& window) {
    QStringList titles;
    for (QAction* entry : window.menuBar()->actions()) {
        titles << entry->text();
    }
    return titles;
}

// Separators become "-", so one string list checks both the order of the entries and their
// grouping.
QStringList entryTexts(const QList<QAction*>& entries) {
    QStringList texts;
    for (QAction* entry : entries) {
        texts << (entry->isSeparator() ? QString("-") : entry->text());
    }
    return texts;
}

// Windows that delete themselves on close are only queued for deletion; delivering the
// DeferredDelete events now lets a QPointer show whether the window is gone.
void deleteClosedWindows() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The application's command line, as the program reads it: "VexaFlash" and the arguments.
void startWith(const QStringList& arguments) {
    ArgumentVector command("VexaFlash", arguments);
    // The arguments are parsed into the shared application object, so every window shown afterward
    // in the case reads them.
    VexaApp::instance()->parseArguments(command.argc(), command.argv());
}

// The scripted dialogs of the controller, but the program's own start dialog: the one the
// main window installs.
class WindowStartDialog : public IControllerDialogs {
public:
    // With none installed, controllerDialogs() is taken as the program's own set and kept; only
    // after that does this object install itself.
    explicit WindowStartDialog(ScriptedControllerDialogs& scripted) : m_scripted(scripted) {
        setControllerDialogs(nullptr);
        m_program = &controllerDialogs();
        setControllerDialogs(this);
    }
    // Puts the fixture's scripted dialogs back rather than the program's, since the fixture
    // expects them installed once the case ends.
    ~WindowStartDialog() override { setControllerDialogs(&m_scripted); }

    // Every dialog other than the two start-dialog calls goes to the scripted set, so its requests
    // are still recorded for the checks.
    bool createProject(QWidget* parent, ProjectChoice& choice) override {
        return m_scripted.createProject(parent, choice);
    }
    bool createTarget(QWidget* parent, NewTargetChoice& choice) override {
        return m_scripted.createTarget(parent, choice);
    }
    bool manageTargets(QWidget* parent, ManagerChoice& choice) override {
        return m_scripted.manageTargets(parent, choice);
    }
    bool askTargetName(std::string& name) override { return m_scripted.askTargetName(name); }
    void showChecksum(QWidget* parent, const std::string& file) override {
        m_scripted.showChecksum(parent, file);
    }
    void showTargetDetails(QWidget* parent, const std::string& name) override {
        m_scripted.showTargetDetails(parent, name);
    }
    // These two reach the program's real start dialog, which a ModalDriver then works like a user.
    bool isStartDialogPresent() override { return m_program->isStartDialogPresent(); }
    void runStartDialog(QWidget* window) override { m_program->runStartDialog(window); }

private:
    ScriptedControllerDialogs& m_scripted;
    // Set in the constructor and never null after it.
    IControllerDialogs* m_program = nullptr;
};

// What the user does in a start dialog.
enum class StartChoice { OpenProject, Exit };

} // namespace

// Declared so both types can be QTest data columns and be read back with QFETCH.
Q_DECLARE_METATYPE(StartChoice)
Q_DECLARE_METATYPE(MessagePresenter::Button)

class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    // The fixture comes first, since the window is built over the fixture's fakes.
    void init() {
        m_fixture = std::make_unique<PaneFixture>();
        m_window = new MainWindow;
    }
    void cleanup() {
        // When the window already deleted itself the QPointer is null, and deleting null does
        // nothing.
        delete m_window.data();
        // The first-showing state outlives any window; resetting it lets the next case's first
        // showing run the start-up logic again.
        MainWindow::resetFirstShowingForTesting();
        m_fixture.reset();
    }

    // Without details the Target menu is absent, File Checksum is hidden and disabled, and the
    // stack of detail pages is hidden.
    void theMenusFollowTheDetails() {
        QCOMPARE(menuTitles(*m_window), (QStringList{"&File", "&View", "Flash", "&Help"}));
        QAction* checksum = m_window->action(MainWindow::FileChecksum);
        QVERIFY(!checksum->isVisible());
        QVERIFY(!checksum->isEnabled());
        QVERIFY(m_window->flashFrame()->stack()->isHidden());

        // Triggering Details puts Target between Flash and Help, shows File Checksum and the
        // pages, and fills the Target menu.
        m_window->action(MainWindow::Details)->trigger();
        QCOMPARE(menuTitles(*m_window),
                 (QStringList{"&File", "&View", "Flash", "Target", "&Help"}));
        QVERIFY(checksum->isVisible());
        QVERIFY(checksum->isEnabled());
        QVERIFY(m_window->targetMenu()->isEnabled());
        QVERIFY(!m_window->flashFrame()->stack()->isHidden());
        QCOMPARE(entryTexts(m_window->targetMenu()->actions()),
                 (QStringList{"&New Target...", "&Save Target", "-", "&Manage Targets..."}));

        // The page's own toggle and the action stay in step.
        m_window->flashFrame()->detailsBox()->detailsButton()->click();
        // The toggle on the details box unchecks the action, and the menus go back to their plain
        // set.
        QVERIFY(!m_window->action(MainWindow::Details)->isChecked());
        QCOMPARE(menuTitles(*m_window), (QStringList{"&File", "&View", "Flash", "&Help"}));
        QVERIFY(!checksum->isVisible());
    }

    void theMenusHoldTheirEntries() {
        // Each menu is checked entry by entry with its separators, so moving, adding or renaming
        // an entry fails this case.
        QCOMPARE(entryTexts(m_window->fileMenu()->actions()),
                 (QStringList{"N&ew Project...", "Open Proje&ct...", "Sa&ve Project",
                              "Save Project As", "-", "&Recent Projects",
                              "Clear Log File and Status Window", "-", "E&xit"}));
        QCOMPARE(
            entryTexts(m_window->viewMenu()->actions()),
            (QStringList{"&Advanced Configuration...", "Large Toolbar &Icons", "Toolbar &Labels"}));
        QCOMPARE(entryTexts(m_window->flashMenu()->actions()),
                 (QStringList{"&Program/Verify", "&Fast Program", "&Verify", "&Erase", "-",
                              "Single &Value", "-", "File Checksum"}));
        QCOMPARE(entryTexts(m_window->helpMenu()->actions()),
                 (QStringList{"&Help Topics", "&About"}));
        // The toolbar repeats the Flash entries without the separator before File Checksum and
        // ends with a separator of its own.
        QCOMPARE(entryTexts(m_window->flashToolBar()->actions()),
                 (QStringList{"&Program/Verify", "&Fast Program", "&Verify", "&Erase", "-",
                              "Single &Value", "File Checksum", "-"}));

        // The recent-projects list fills the submenu.
        m_fixture->manager->getRecentProjects()->addItem("/p/demo.kvrproj");
        // A recent project shows as a numbered entry, "1 " before its path.
        QCOMPARE(entryTexts(m_window->recentProjectsMenu()->actions()),
                 (QStringList{"1 /p/demo.kvrproj"}));
    }

    // Walks every action of the window; insert fails on a key already taken, and the failure names
    // the action that reuses it.
    void exactlyFourShortcutsAreBound() {
        std::set<QString> bound;
        for (QAction* action : m_window->findChildren<QAction*>()) {
            if (!action->shortcut().isEmpty()) {
                QVERIFY2(bound.insert(action->shortcut().toString()).second,
                         qPrintable(action->text()));
            }
        }
        // Exactly four distinct keys in all, each then tied to its own action below.
        QCOMPARE(bound, (std::set<QString>{"Ctrl+Q", "Ctrl+A", "Ctrl+P", "F1"}));
        QCOMPARE(m_window->action(MainWindow::Exit)->shortcut(), QKeySequence("Ctrl+Q"));
        QCOMPARE(m_window->action(MainWindow::Details)->shortcut(), QKeySequence("Ctrl+A"));
        QCOMPARE(m_window->action(MainWindow::ProgramVerify)->shortcut(), QKeySequence("Ctrl+P"));
        QCOMPARE(m_window->action(MainWindow::HelpTopics)->shortcut(), QKeySequence("F1"));
    }

    // Both toolbars start fixed in place, with large icons and labels under them.
    void theToolBarsFollowTheViewToggles() {
        ToolBar* bars[] = {m_window->flashToolBar(), m_window->helpToolBar()};
        QCOMPARE(bars[0]->windowTitle(), QString("Flash Control"));
        QCOMPARE(bars[1]->windowTitle(), QString("Help"));
        for (ToolBar* bar : bars) {
            QVERIFY(!bar->isMovable());
            QCOMPARE(bar->iconSize(), QSize(24, 23));
            QCOMPARE(bar->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
        }
        // Each toggle acts on both bars at once: icons drop from 24x23 to 16x15 and the labels go.
        m_window->action(MainWindow::LargeIcons)->trigger();
        m_window->action(MainWindow::ToolbarLabels)->trigger();
        for (ToolBar* bar : bars) {
            QCOMPARE(bar->iconSize(), QSize(16, 15));
            QCOMPARE(bar->toolButtonStyle(), Qt::ToolButtonIconOnly);
        }
        // The Program/Verify icon is still there with labels off.
        QVERIFY(!m_window->action(MainWindow::ProgramVerify)->icon().isNull());
    }

    void flashingDisablesTheProjectTargetAndRunActions() {
        // Files are reported selected first, so a disabled Verify below comes from the run alone.
        m_fixture->manager->filesSelectedChanged(true, false);
        m_fixture->manager->setFlashing(true);
        const MainWindow::ActionId disabled[] = {
            MainWindow::NewProject,    MainWindow::OpenProject,  MainWindow::SaveProject,
            MainWindow::SaveProjectAs, MainWindow::Exit,         MainWindow::ProgramVerify,
            MainWindow::Erase,         MainWindow::FastProgram,  MainWindow::NewTarget,
            MainWindow::SaveTarget,    MainWindow::ManageTargets};
        for (MainWindow::ActionId id : disabled) {
            QVERIFY2(!m_window->action(id)->isEnabled(), qPrintable(m_window->action(id)->text()));
        }
        // The recent-projects submenu is checked through its menu action, which is what the File
        // menu holds.
        QVERIFY(!m_window->recentProjectsMenu()->menuAction()->isEnabled());
        // Files are available, but no verification while a run goes on.
        QVERIFY(!m_window->action(MainWindow::Verify)->isEnabled());
        // Actions that neither change the project nor start a run stay usable during a run.
        for (MainWindow::ActionId id :
             {MainWindow::About, MainWindow::HelpTopics, MainWindow::ClearLog,
              MainWindow::SingleValue, MainWindow::Details, MainWindow::LargeIcons}) {
            QVERIFY2(m_window->action(id)->isEnabled(), qPrintable(m_window->action(id)->text()));
        }

        // Clearing the flag brings back every disabled action; afterward Verify follows only the
        // file selection.
        m_fixture->manager->setFlashing(false);
        for (MainWindow::ActionId id : disabled) {
            QVERIFY(m_window->action(id)->isEnabled());
        }
        QVERIFY(m_window->action(MainWindow::Verify)->isEnabled());
        m_fixture->manager->filesSelectedChanged(false, false);
        QVERIFY(!m_window->action(MainWindow::Verify)->isEnabled());
    }

    void theTitleNamesTheProject() {
        QCOMPARE(m_window->windowTitle(), QString("Korvane Plexo Flash Programmer"));
        emit m_fixture->manager->projectNameChanged("demo.kvrproj");
        QCOMPARE(m_window->windowTitle(), QString("Korvane Plexo Flash Programmer : demo.kvrproj"));
        // An empty name gives back the bare title with no separator after it.
        emit m_fixture->manager->projectNameChanged("");
        QCOMPARE(m_window->windowTitle(), QString("Korvane Plexo Flash Programmer"));
    }

    void theBoundKeysReachTheirActions() {
        RecordingHelpViewer help;
        // Calling QMainWindow::show directly skips the window's own show, and with it the start-up
        // of the first showing.
        m_window->QMainWindow::show();
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window));
        // F1 has to reach Help Topics through its shortcut; triggering the action directly
        // afterward counts a second request.
        QTest::keyClick(m_window, Qt::Key_F1);
        QCOMPARE(help.requested.size(), 1);
        m_window->action(MainWindow::HelpTopics)->trigger();
        QCOMPARE(help.requested.size(), 2);
        QTest::keyClick(m_window, Qt::Key_A, Qt::ControlModifier);
        QVERIFY(m_window->action(MainWindow::Details)->isChecked());
        QVERIFY(menuTitles(*m_window).contains("Target"));
        // The help request points at the index page under the installation's bin folder.
        QVERIFY(help.requested.first().endsWith("bin/help/index.html"));
    }

    // Each action reaches its own slot: what the slot does shows which one ran.
    void eachActionRunsItsSlot_data() {
        // Each row pairs an action id with its expected effects as comma-separated tags, which are
        // compared as a sorted list.
        QTest::addColumn<int>("action");
        QTest::addColumn<QString>("effects");
        const auto row = [](const char* name, MainWindow::ActionId id, const char* effects) {
            QTest::newRow(name) << int(id) << QString(effects);
        };
        row("new project", MainWindow::NewProject, "dialog project");
        row("open project", MainWindow::OpenProject, "chooser Flash: Project File Selection");
        // Saving the project also writes the target file, which the case has deleted beforehand,
        // hence the "target saved" tag.
        row("save project", MainWindow::SaveProject, "save demo.kvrproj,target saved");
        row("save project as", MainWindow::SaveProjectAs,
            "chooser Flash: New Project File Selection");
        row("clear log", MainWindow::ClearLog,
            "question Are you sure you want to delete the current log file contents?");
        row("exit", MainWindow::Exit, "quit");
        row("new target", MainWindow::NewTarget, "dialog wizard");
        row("manage targets", MainWindow::ManageTargets, "dialog manager,target saved");
        row("save target", MainWindow::SaveTarget, "target saved");
        // A run connects, checks the CPU family, programs and disconnects, and adds one [FLASH]
        // status line of its own.
        row("program/verify", MainWindow::ProgramVerify,
            "engine connect checkCpuFamily program disconnect,"
            "status [FLASH] Programming and Verifying Flash ...");
        row("fast program", MainWindow::FastProgram,
            "engine connect checkCpuFamily program disconnect,"
            "status [FLASH] Programming Flash ...");
        row("verify", MainWindow::Verify,
            "engine connect checkCpuFamily verify disconnect,status [FLASH] Verifying Flash ...");
        // Erase stops at its warning question here, so only the canceled status line follows it.
        row("erase", MainWindow::Erase,
            "question Warning: Erase All of Target Flash?,status [FLASH] Erase Canceled");
        row("file checksum", MainWindow::FileChecksum, "dialog checksum ");
        row("help topics", MainWindow::HelpTopics, "help");
        // About opens a real modal box, which the driver names by its class and rejects.
        row("about", MainWindow::About, "modal AboutBox");
    }
    void eachActionRunsItsSlot() {
        QFETCH(int, action);
        QFETCH(QString, effects);
        PaneFixture& f = *m_fixture;
        RecordingHelpViewer help;
        // "-s" keeps the first showing from reopening the newest project, as the "told not to
        // reopen" start-up row shows.
        startWith({"-s"});
        m_window->show();
        QVERIFY(m_window->isStarted());
        // Details on, so the Target actions and File Checksum are enabled.
        m_window->action(MainWindow::Details)->setChecked(true);
        // An image file to program, shown in the files pane, so Verify is offered too.
        f.data().getFiles().push_back(f.install.scratch() + "image.hex");
        auto* files = m_window->findChild<FlashFileTree*>();
        QVERIFY(files != nullptr);
        // The files pane is refreshed from the data, so the added file shows there.
        files->updateWindow(&f.data());
        // Project and manager dialogs are refused, so no choice made in them goes any further.
        f.dialogs.projectAccepted = false;
        f.dialogs.managerAccepted = false;
        // The target file is removed, so a save shows as the file being there again.
        const std::string targetFile = f.targetFile("J4M64_Serial");
        QVERIFY(QFile::remove(QString::fromStdString(targetFile)));
        // Records from start-up are cleared, so only this action's effects are counted.
        f.projects.calls.clear();
        f.status.clear();
        QSignalSpy cleared(f.manager, &FlashGUIManager::clearStatus);
        QSignalSpy quitting(f.manager, &FlashGUIManager::aboutToQuit);
        QStringList seen;
        // A dialog the action opens is named and closed; flash runs show their progress
        // dialogs undisturbed.
        std::unique_ptr<ModalDriver> driver;
        // Only the About row needs a driver; every other dialog goes through the scripted fakes.
        if (effects.startsWith("modal")) {
            driver = std::make_unique<ModalDriver>(2000);
            driver->act([&](QWidget* modal) {
                seen << QString("modal ") + modal->metaObject()->className();
                qobject_cast<QDialog*>(modal)->reject();
            });
        }

        QAction* triggered = m_window->action(MainWindow::ActionId(action));
        // A disabled action ignores trigger, so the row would otherwise pass on nothing happening.
        QVERIFY(triggered->isEnabled());
        triggered->trigger();

        // Each effect becomes one tag; both lists are sorted, so the order of the effects does not
        // matter, but a missing or extra effect does.
        for (const std::string& request : f.dialogs.requests) {
            seen << QString::fromStdString("dialog " + request);
        }
        for (const auto& request : f.chooser.requests) {
            seen << "chooser " + request.caption;
        }
        for (const std::string& call : f.projects.calls) {
            // The installation root is cut from project calls, so a tag such as "save
            // demo.kvrproj" is the same in every run.
            seen << QString::fromStdString(call).replace(QString::fromStdString(f.install.root()),
                                                         "");
        }
        if (QFile::exists(QString::fromStdString(targetFile))) {
            seen << "target saved";
        }
        if (cleared.count() > 0) {
            seen << "status cleared";
        }
        if (quitting.count() > 0) {
            seen << "quit";
        }
        if (!f.engines.calls.empty()) {
            QStringList calls;
            for (const std::string& call : f.engines.calls) {
                calls << QString::fromStdString(call);
            }
            seen << "engine " + calls.join(" ");
        }
        for (const auto& question : f.presenter.questions) {
            seen << "question " + question.text;
        }
        // Only [FLASH] lines count, trimmed and without their CR LF, so other status lines do not
        // reach the comparison.
        for (const std::string& line : f.status) {
            if (line.find("[FLASH]") != std::string::npos) {
                seen << QString::fromStdString("status " + line).trimmed().remove("\r\n");
            }
        }
        if (!help.requested.isEmpty()) {
            seen << "help";
        }
        seen.sort();
        // For example "save demo.kvrproj,target saved" splits into two tags, sorted like the tags
        // seen.
        QStringList expected = effects.split(",");
        expected.sort();
        QCOMPARE(seen.join(" | "), expected.join(" | "));
    }

    // However the window closes, the action is unchecked, so the next click opens it again.
    void theSingleValueWindowFollowsItsAction_data() {
        QTest::addColumn<QString>("closedBy");
        QTest::newRow("Close") << "Close";
        QTest::newRow("Escape") << "Escape";
        QTest::newRow("close button") << "close button";
    }
    void theSingleValueWindowFollowsItsAction() {
        QFETCH(QString, closedBy);
        QAction* single = m_window->action(MainWindow::SingleValue);
        single->trigger();
        // The frame is a child of the main window, and the same object is shown again on the next
        // trigger instead of being rebuilt.
        FlashSingleValueFrame* frame = m_window->singleValueFrame();
        QVERIFY(frame != nullptr);
        QVERIFY(frame->isVisible());
        QCOMPARE(frame->parentWidget(), m_window.data());
        if (closedBy == "Close") {
            frame->closeButton()->click();
        } else if (closedBy == "Escape") {
            QTest::keyClick(frame, Qt::Key_Escape);
        } else {
            // close() plays the part of the title bar's close button.
            frame->close();
        }
        QVERIFY(!frame->isVisible());
        QVERIFY(!single->isChecked());
        single->trigger();
        QCOMPARE(m_window->singleValueFrame(), frame);
        QVERIFY(frame->isVisible());
        QVERIFY(single->isChecked());
    }

    void theAboutBoxThatCannotBeMadeReportsLowMemory() {
        // Arms the allocator with the size of an AboutBox, so the new for the box fails once.
        g_failAllocationOfSize = sizeof(AboutBox);
        m_window->aboutBox();
        // exchange disarms and returns the armed value; zero means that allocation did happen and
        // failed, and no later allocation of that size fails.
        const bool failed = g_failAllocationOfSize.exchange(0) == 0;
        QVERIFY(failed);
        // The failure shows exactly one message box and leaves no about box among the window's
        // children.
        QCOMPARE(m_fixture->presenter.boxes.size(), std::size_t(1));
        QVERIFY(m_fixture->presenter.boxes[0].text.startsWith(
            "ERROR: Could not allocate data required\r\nVery Low on System Memory"));
        QVERIFY(m_window->findChildren<AboutBox*>().isEmpty());
    }

    void exitDoesNothingBeforeTheFirstShowing() {
        QSignalSpy quitting(m_fixture->manager, &FlashGUIManager::aboutToQuit);
        // Shown as a plain QMainWindow, so the window has not had its first showing yet.
        m_window->QMainWindow::show();
        m_window->action(MainWindow::Exit)->trigger();
        // Exit before the first showing emits no quit and leaves the window up.
        QCOMPARE(quitting.count(), 0);
        QVERIFY(m_window->isVisible());
    }

    void aModifiedProjectIsSavedWhenTheWindowGoes() {
        m_fixture->projects.modified = true;
        delete m_window.data();
        // Deleting a window over a modified project saves the project, as its last project call.
        QCOMPARE(m_fixture->projects.calls.back(), "save " + m_fixture->projects.file);
        // The recent-projects list no longer fills the deleted menu.
        m_fixture->manager->getRecentProjects()->addItem("/p/later.kvrproj");
    }

    // Exit with a modified project: saved, it ends; refused or failed, the user decides
    // whether the changes are lost, and only once.
    void exitWithAProjectThatCannotBeSaved_data() {
        // The fault "" lets the save work, "invalid entry" makes the pane refuse its data, and
        // "disk" makes the save fail; the answer is the reply to the exit question; byWindowButton
        // closes the window instead of triggering Exit.
        QTest::addColumn<QString>("fault");
        QTest::addColumn<Button>("answer");
        QTest::addColumn<bool>("byWindowButton");
        QTest::newRow("saved") << "" << Button::No << false;
        QTest::newRow("refused, stay") << "invalid entry" << Button::No << false;
        QTest::newRow("failed, stay") << "disk" << Button::No << false;
        QTest::newRow("failed, exit") << "disk" << Button::Yes << false;
        QTest::newRow("window button, failed, stay") << "disk" << Button::No << true;
        QTest::newRow("window button, refused, exit") << "invalid entry" << Button::Yes << true;
    }
    void exitWithAProjectThatCannotBeSaved() {
        QFETCH(QString, fault);
        QFETCH(Button, answer);
        QFETCH(bool, byWindowButton);
        PaneFixture& f = *m_fixture;
        startWith({"-s"});
        m_window->show();
        QVERIFY(m_window->isStarted());
        RecordingPane pane;
        // Only "invalid entry" makes the pane's data invalid and only "disk" fails the save; an
        // empty fault lets both pass.
        pane.dataValid = fault != "invalid entry";
        f.projects.failSave = fault == "disk";
        f.projects.modified = true;
        // The answer is queued before the exit, so the question finds it.
        f.presenter.answerNext(answer);
        QSignalSpy quitting(f.manager, &FlashGUIManager::aboutToQuit);

        if (byWindowButton) {
            m_window->close();
        } else {
            m_window->action(MainWindow::Exit)->trigger();
        }
        const bool saved = fault.isEmpty();
        // For example "failed, stay" is not saved and answered No, so it stays; "window button,
        // refused, exit" is not saved but answered Yes, so it exits.
        const bool exits = saved || answer == Button::Yes;
        QCOMPARE(f.presenter.questions.size(), std::size_t(saved ? 0 : 1));
        if (!saved) {
            const auto& question = f.presenter.questions.front();
            // The question names the cause: a value the pane refuses, or the save that failed.
            QCOMPARE(question.text,
                     fault == "invalid entry"
                         ? QString("The current data values of the project \"demo\" are "
                                   "invalid.\n\nExit and lose the changes?")
                         : QString("The project \"demo\" could not be saved.\n\nExit and "
                                   "lose the changes?"));
            QCOMPARE(question.buttons, (std::vector<Button>{Button::Yes, Button::No}));
            // No is the default button, so pressing Enter keeps the changes.
            QCOMPARE(question.defaultButton, Button::No);
        }
        QCOMPARE(quitting.count(), exits ? 1 : 0);
        if (exits) {
            // The application's end runs Exit once more while the window still exists: the
            // exit is prepared already, so nothing is asked or announced again.
            m_window->fileExit();
            QCOMPARE(quitting.count(), 1);
        }
        deleteClosedWindows();
        // A window that exits has closed and deleted itself, so its QPointer is null once deferred
        // deletes run.
        QCOMPARE(m_window.isNull(), exits);
        if (!exits) {
            QVERIFY(m_window->isVisible());
            QVERIFY(f.projects.modified);
            return;
        }
        // Gone without another save, box or question.
        const auto saves =
            std::count_if(f.projects.calls.begin(), f.projects.calls.end(),
                          [](const std::string& call) { return call.rfind("save ", 0) == 0; });
        // A refused entry never reaches the save; a disk fault tried the save exactly once and did
        // not try again.
        QCOMPARE(saves, fault == "invalid entry" ? 0 : 1);
        QCOMPARE(f.presenter.questions.size(), std::size_t(saved ? 0 : 1));
        // A project that was not saved leaves exactly one message box besides the question.
        QCOMPARE(f.presenter.boxes.size(), std::size_t(saved ? 0 : 1));
    }

    // A close asked for in the middle of a run (the event loop runs under status lines and
    // progress dialogs) is ignored: the window stays, the panes are not collected into the
    // flash data the engine uses, nothing is saved or asked.
    void aCloseDuringARunIsIgnored_data() {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<bool>("modified");
        QTest::newRow("Program and Verify, clean project") << "program" << false;
        QTest::newRow("Program Value, modified project") << "writeValue" << true;
    }
    void aCloseDuringARunIsIgnored() {
        QFETCH(QString, operation);
        QFETCH(bool, modified);
        PaneFixture& f = *m_fixture;
        startWith({"-s"});
        m_window->show();
        QVERIFY(m_window->isStarted());
        f.data().setSerialSize(1);
        auto* files = m_window->findChild<FlashFileBox*>();
        QVERIFY(files != nullptr);
        // The chooser's next answer is this image, taken when the Add button is clicked.
        f.chooser.chooseNext({QString::fromStdString(f.install.scratch() + "image.hex")});
        files->addButton()->click();
        RecordingPane pane;
        QSignalSpy quitting(f.manager, &FlashGUIManager::aboutToQuit);
        bool stayed = false;
        std::size_t collectedMeanwhile = 0;
        // Inside the named engine step the window is asked to close; what is seen there counts,
        // since the run is still on.
        f.engines.during = [&](const std::string& call) {
            if (call != operation.toStdString()) {
                return;
            }
            f.projects.modified = modified;
            const std::size_t before = pane.calls.size();
            m_window->close();
            stayed = m_window->isVisible();
            // Counts only the "data" collections made by this close, starting from the count
            // before it.
            collectedMeanwhile = std::count(pane.calls.begin() + before, pane.calls.end(), "data");
        };
        if (operation == "program") {
            m_window->action(MainWindow::ProgramVerify)->trigger();
        } else {
            // The Program Value path: open the single-value window, enter 5A and press its program
            // button.
            m_window->action(MainWindow::SingleValue)->trigger();
            FlashSingleValueFrame* frame = m_window->singleValueFrame();
            frame->valuePane()->valueEdit()->setText("5A");
            QTest::mouseClick(frame->programButton(), Qt::LeftButton);
        }
        // The step ran exactly once, so the close neither stopped the run nor made it repeat.
        QVERIFY(std::count(f.engines.calls.begin(), f.engines.calls.end(),
                           operation.toStdString()) == 1);
        QVERIFY(stayed);
        QCOMPARE(collectedMeanwhile, std::size_t(0));
        QVERIFY(f.presenter.questions.empty());
        QCOMPARE(quitting.count(), 0);
        QVERIFY(std::none_of(f.projects.calls.begin(), f.projects.calls.end(),
                             [](const std::string& call) { return call.rfind("save ", 0) == 0; }));
        deleteClosedWindows();
        // Even after deferred deletes the window is still there and shown.
        QVERIFY(!m_window.isNull());
        QVERIFY(m_window->isVisible());
    }

    // The status window says why a close is ignored, once for every attempt; an idle close
    // says nothing of the kind.
    void everyIgnoredCloseSaysWhy_data() {
        QTest::addColumn<bool>("duringARun");
        QTest::addColumn<int>("attempts");
        QTest::newRow("idle") << false << 1;
        QTest::newRow("one attempt during a run") << true << 1;
        QTest::newRow("two attempts during a run") << true << 2;
    }
    void everyIgnoredCloseSaysWhy() {
        QFETCH(bool, duringARun);
        QFETCH(int, attempts);
        PaneFixture& f = *m_fixture;
        startWith({"-s"});
        m_window->show();
        QVERIFY(m_window->isStarted());
        const QString why = "An operation is in progress; close again when it has finished.";
        QPlainTextEdit* statusWindow = m_window->flashFrame()->statusText();
        int shownMeanwhile = 0;
        // Counts the message in the status window right after the attempts, while a run, if any,
        // is still going.
        const auto tryToClose = [&] {
            for (int i = 0; i < attempts; ++i) {
                m_window->close();
            }
            shownMeanwhile = int(statusWindow->toPlainText().count(why));
        };
        if (duringARun) {
            f.chooser.chooseNext({QString::fromStdString(f.install.scratch() + "image.hex")});
            m_window->findChild<FlashFileBox*>()->addButton()->click();
            // The closes are tried inside the program step, with the run in progress.
            f.engines.during = [&](const std::string& call) {
                if (call == "program") {
                    tryToClose();
                }
            };
            m_window->action(MainWindow::ProgramVerify)->trigger();
            QVERIFY(std::count(f.engines.calls.begin(), f.engines.calls.end(), "program") == 1);
        } else {
            tryToClose();
        }
        // Two attempts during a run expect two lines in the widget and two collected status lines
        // ending in CR LF; an idle close expects none.
        const int expected = duringARun ? attempts : 0;
        QCOMPARE(shownMeanwhile, expected);
        QCOMPARE(int(std::count(f.status.begin(), f.status.end(), why.toStdString() + "\r\n")),
                 expected);
    }

    // A pane's change made while a run uses the flash data is refused: the flash data and
    // the target keep what the run took, and the control shows again what it showed.
    void aPaneChangeDuringARunIsUndone_data() {
        QTest::addColumn<QString>("change");
        // One row per change, named by its key in the change table below.
        for (const char* change :
             {"serial address", "serialization box", "serial format back to hexadecimal",
              "file offset", "erase box", "file removed", "connection type"}) {
            QTest::newRow(change) << QString(change);
        }
    }
    void aPaneChangeDuringARunIsUndone() {
        QFETCH(QString, change);
        PaneFixture& f = *m_fixture;
        startWith({"-s"});
        m_window->show();
        QVERIFY(m_window->isStarted());
        FlashData& data = f.data();
        data.setSerialFormat(0);
        data.setSerialSize(2);
        // Address 0x100 reads back as "100" through the stored-side hex conversion below.
        data.setSerialAddress(0x100);
        auto* serial = m_window->findChild<FlashSerializeBox*>();
        auto* settings = m_window->findChild<FlashSettingsBox*>();
        auto* files = m_window->findChild<FlashFileBox*>();
        auto* comm = m_window->findChild<TargetCommBox*>();
        QVERIFY(serial != nullptr && settings != nullptr && files != nullptr && comm != nullptr);
        // The page is filled from the data before the run, so the shown and stored sides start in
        // step.
        serial->updateWindow(&data);
        f.chooser.chooseNext({QString::fromStdString(f.install.scratch() + "image.hex")});
        // Adds an image so Program/Verify has a file to run with.
        files->addButton()->click();

        struct Change {
            std::function<void()> before; // accepted, before the run
            // during is run inside the program step; shown reads the control and stored reads the
            // flash data or the target.
            std::function<void()> during;
            std::function<QString()> shown;
            std::function<QString()> stored;
        };
        // setText alone does not emit editingFinished, so the helper emits it the way leaving the
        // field would.
        const auto enter = [](QLineEdit* field, const QString& text) {
            field->setText(text);
            emit field->editingFinished();
        };
        const auto checked = [](const QAbstractButton* button) {
            return QString(button->isChecked() ? "on" : "off");
        };
        // The stored side for a connection-type change: the type kept in the current target's comm
        // settings.
        const auto commType = [&f] {
            std::string type;
            f.manager->currentTargetComm()->getString(type, "commType", "TargetInterface");
            return QString::fromStdString(type);
        };
        const std::map<QString, Change> changes{
            {"serial address",
             {{},
              [&] { enter(serial->addressEdit(), "2000"); },
              [&] { return serial->addressEdit()->text(); },
              [&] { return QString::number(data.getSerialAddress(), 16); }}},
            {"serialization box",
             {{},
              [&] { serial->includeBox()->click(); },
              [&] { return checked(serial->includeBox()); },
              [&] { return QString::number(data.getSerialEnable()); }}},
            {"serial format back to hexadecimal",
             {[&] { serial->ipButton()->click(); }, [&] { serial->hexButton()->click(); },
              [&] { return checked(serial->ipButton()) + " " + serial->sizeBox()->currentText(); },
              [&] {
                  return QStringLiteral("%1 %2")
                      .arg(data.getSerialFormat())
                      .arg(data.getSerialSize());
              }}},
            {"file offset",
             {{},
              [&] { enter(settings->offsetEdit(), "000100"); },
              [&] { return settings->offsetEdit()->text(); },
              [&] { return QString::number(data.getOffset(), 16); }}},
            {"erase box",
             {{},
              [&] { settings->eraseBox()->click(); },
              [&] { return checked(settings->eraseBox()); },
              [&] { return QString::number(data.getEraseBeforeBurn()); }}},
            {"file removed",
             {{},
              [&] {
                  // Selects the first file so Remove has an item to act on.
                  FlashFileTree* tree = files->fileTree();
                  tree->setCurrentItem(tree->topLevelItem(0));
                  files->removeButton()->click();
              },
              [&] { return QString::number(files->fileTree()->topLevelItemCount()); },
              [&] { return QString::number(data.getFiles().size()); }}},
            {"connection type",
             {{},
              [&] {
                  QComboBox* type = comm->selector().combo();
                  type->setCurrentIndex(type->findText("USB"));
                  // setCurrentIndex does not emit activated, so the signal is emitted by hand as a
                  // user's choice would emit it.
                  emit type->activated(type->currentIndex());
              },
              [&] { return comm->selector().combo()->currentText(); },
              commType}},
        };
        const Change& row = changes.at(change);
        if (row.before) {
            row.before();
        }
        QString shownBefore;
        QString storedBefore;
        QString shownMeanwhile;
        QString storedMeanwhile;
        // Starts true, so a hook that never ran fails the check below.
        bool modifiedMeanwhile = true;
        f.engines.during = [&](const std::string& call) {
            if (call != "program") {
                return;
            }
            // Cleared inside the run, so a flag set afterward can only come from the attempted
            // change.
            f.projects.modified = false;
            shownBefore = row.shown();
            storedBefore = row.stored();
            row.during();
            shownMeanwhile = row.shown();
            storedMeanwhile = row.stored();
            modifiedMeanwhile = f.projects.modified;
        };
        m_window->action(MainWindow::ProgramVerify)->trigger();
        QVERIFY(std::count(f.engines.calls.begin(), f.engines.calls.end(), "program") == 1);
        // Checked inside the run and again after it, so the refused change must not come back once
        // the run ends.
        QCOMPARE(storedMeanwhile, storedBefore);
        QCOMPARE(shownMeanwhile, shownBefore);
        QVERIFY(!modifiedMeanwhile);
        QCOMPARE(row.stored(), storedBefore);
        QCOMPARE(row.shown(), shownBefore);
    }

    // An entry the run refused stays as typed, with its mark, when the run's message takes the
    // focus and the field's editingFinished arrives while the run is on; the user corrects it
    // after the run. The serial number is typed with the focus left in its field.
    void anEntryTheRunRefusedStaysAsTyped_data() {
        // field chooses the value or step field; typed is the text the user enters there.
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("typed");
        // The run's message is a real box that takes the focus, else the field is told.
        QTest::addColumn<bool>("realFocusMove");
        QTest::addColumn<qlonglong>("programmed"); // -1: refused
        // 300 does not fit one byte, whose largest value is 255, so it is refused; "valid 200"
        // fits and is the only row written.
        QTest::newRow("300 at size 1, focus taken by the box") << "value"
                                                               << "300" << true << qlonglong(-1);
        QTest::newRow("300 at size 1") << "value"
                                       << "300" << false << qlonglong(-1);
        QTest::newRow("+50") << "value"
                             << "+50" << false << qlonglong(-1);
        QTest::newRow("-50") << "value"
                             << "-50" << false << qlonglong(-1);
        QTest::newRow("step beyond 32 bits") << "step"
                                             << "99999999999" << false << qlonglong(-1);
        QTest::newRow("valid 200") << "value"
                                   << "200" << false << qlonglong(200);
    }
    void anEntryTheRunRefusedStaysAsTyped() {
        QFETCH(QString, field);
        QFETCH(QString, typed);
        QFETCH(bool, realFocusMove);
        QFETCH(qlonglong, programmed);
        PaneFixture& f = *m_fixture;
        FlashData& data = f.data();
        // A one-byte decimal serial number holding 7, stepped by 1.
        FlashSerializeBox* serial = showSerialization(1, Int96(7));
        QVERIFY(serial != nullptr);
        // Both fields are handled through their QLineEdit base.
        QLineEdit* edit = field == "value" ? static_cast<QLineEdit*>(serial->valueEdit())
                                           : static_cast<QLineEdit*>(serial->stepEdit());
        edit->setFocus();
        edit->selectAll();
        // The step field takes no eleventh digit from the keyboard: the text is put in.
        if (field == "step") {
            edit->setText(typed);
        } else {
            QTest::keyClicks(edit, typed);
        }
        // Before any run the field shows exactly the typed text.
        QCOMPARE(edit->text(), typed);

        // Counts the field's editingFinished, to confirm the pane was told while the run was on.
        QSignalSpy finished(edit, &QLineEdit::editingFinished);
        QString shownUnderTheBox;
        const auto whileTheBoxIsUp = [&] { shownUnderTheBox = edit->text(); };
        std::unique_ptr<ModalDriver> driver;
        if (realFocusMove) {
            // With no scripted presenter installed, the run's message is a real dialog that takes
            // the focus away from the field.
            setMessagePresenter(nullptr);
            driver = std::make_unique<ModalDriver>();
            driver->act([&](QWidget* modal) {
                // The box has the focus: the field told the pane when it lost it.
                QCoreApplication::processEvents();
                whileTheBoxIsUp();
                qobject_cast<QDialog*>(modal)->done(0);
            });
        } else {
            // Without a real dialog, the scripted box's hook emits editingFinished itself, as the
            // field does on losing the focus.
            f.presenter.onBox = [&](const ScriptedMessagePresenter::Box&) {
                emit edit->editingFinished();
                whileTheBoxIsUp();
            };
        }
        Int96 sent;
        // Records the serial number the engine is given, for the valid row.
        f.engines.onWrite = [&] { sent = data.getSerial(); };
        const auto run = [&] {
            m_window->action(MainWindow::ProgramVerify)->trigger();
            QCoreApplication::processEvents();
        };
        run();
        if (realFocusMove) {
            QVERIFY(!driver->timedOut());
            QVERIFY(driver->finished());
        }
        if (programmed >= 0) {
            QVERIFY(std::count(f.engines.calls.begin(), f.engines.calls.end(), "writeValue") == 1);
            // The valid row's typed 200 is what the engine was given.
            QCOMPARE(sent, Int96(static_cast<uint64_t>(programmed)));
            return;
        }
        QVERIFY(finished.count() >= 1);
        QCOMPARE(shownUnderTheBox, typed);
        QCOMPARE(edit->text(), typed);
        // The refused field keeps its "invalid" property, and the flash data still holds 7.
        QVERIFY(edit->property("invalid").toBool());
        QCOMPARE(data.getSerial(), Int96(7));
        QVERIFY(f.engines.calls.empty());
        // Run again without correcting it: still refused, and the chip gets nothing.
        f.presenter.onBox = nullptr;
        // Reinstalls the scripted presenter that the real-dialog row took out.
        setMessagePresenter(&f.presenter);
        run();
        QVERIFY(f.engines.calls.empty());
        QCOMPARE(edit->text(), typed);
        QVERIFY(edit->property("invalid").toBool());
    }

    // The value field's kept text is its own wide address digits (the hexadecimal form a
    // number too wide for an IP address takes there): after a run refused through another
    // field it still reads back as that number on a format click, not as 0.
    void aKeptWideAddressTextReadsBackAsItsNumber() {
        PaneFixture& f = *m_fixture;
        // An eight-byte serial of 0x123456789, above 32 bits and so too wide for an IP address,
        // which the IP format then shows in its wide hexadecimal form.
        FlashSerializeBox* serial = showSerialization(8, Int96(uint64_t{0x123456789}));
        QVERIFY(serial != nullptr);
        MultiEdit* value = serial->valueEdit();
        value->setFocus();
        value->selectAll();
        // "-50" cannot be a valid value; the IP click then shows the kept number's wide text, not
        // the typed one.
        QTest::keyClicks(value, "-50");
        serial->ipButton()->click();
        const QString wide = value->text();
        QVERIFY(wide != "-50");
        // An eleven-digit step is beyond 32 bits, so the run is refused before anything is
        // written.
        serial->stepEdit()->setText("99999999999");
        const auto run = [&] {
            m_window->action(MainWindow::ProgramVerify)->trigger();
            QCoreApplication::processEvents();
        };
        // The run's message takes the focus: the value field tells the pane while the run is
        // on, the change is refused, and the pane shows the flash data again around it.
        int boxes = 0;
        f.presenter.onBox = [&](const ScriptedMessagePresenter::Box&) {
            ++boxes;
            emit value->editingFinished();
        };
        run();
        f.presenter.onBox = nullptr;
        QCOMPARE(boxes, 1);
        QVERIFY(f.engines.calls.empty());
        // The refused run leaves the wide text in the field.
        QCOMPARE(value->text(), wide);

        serial->decButton()->click();
        // Back to decimal, the field shows the typed "-50" with its mark, not 0.
        QCOMPARE(value->text(), QString("-50"));
        QVERIFY(value->property("invalid").toBool());
        // With the step put right, the value alone is refused: the chip gets nothing.
        serial->stepEdit()->setText("1");
        run();
        QVERIFY(f.engines.calls.empty());
        QCOMPARE(value->text(), QString("-50"));
    }

    void aDialogEndedOtherwiseComesBackWithoutAQuestion() {
        QStringList dialogs;
        // The first handler only hides the dialog, ending it without a button; the start dialog
        // comes back and the second handler accepts it.
        ModalDriver driver;
        driver
            .act([&](QWidget* modal) {
                dialogs << modal->metaObject()->className();
                modal->hide();
            })
            .act([&](QWidget* modal) {
                dialogs << modal->metaObject()->className();
                qobject_cast<QDialog*>(modal)->done(1);
            });
        QVERIFY(m_window->runStartDialog());
        QVERIFY(!driver.timedOut());
        QCOMPARE(dialogs, (QStringList{"FlashStartDialog", "FlashStartDialog"}));
        // Hiding the dialog is not taken as leaving it, so no exit question is asked.
        QVERIFY(m_fixture->presenter.questions.empty());
    }

    void leavingTheStartDialogAsksWhetherToExit() {
        m_window->QMainWindow::show();
        QSignalSpy quitting(m_fixture->manager, &FlashGUIManager::aboutToQuit);
        // Queued in order: No to the first exit question brings the dialog back, Yes to the second
        // ends the program.
        m_fixture->presenter.answerNext(Button::No);
        m_fixture->presenter.answerNext(Button::Yes);
        ModalDriver driver;
        // Cancel twice, each leading to one exit question.
        driver.pressButton("Cancel").pressButton("Cancel");
        QVERIFY(!m_window->runStartDialog());
        QVERIFY(!driver.timedOut());
        QVERIFY(driver.finished());
        QCOMPARE(m_fixture->presenter.questions.size(), size_t(2));
        const auto& question = m_fixture->presenter.questions.front();
        QCOMPARE(question.caption, QString("Exit?"));
        QCOMPARE(question.text, QString("Exit the Korvane Plexo Flash Programmer"));
        QCOMPARE(question.buttons, (std::vector<Button>{Button::Yes, Button::No}));
        // Yes is the default and No the escape answer, so Escape keeps the program running.
        QCOMPARE(question.defaultButton, Button::Yes);
        QCOMPARE(question.escapeButton, Button::No);
        QCOMPARE(quitting.count(), 1);
        // Closed, the window deletes itself.
        deleteClosedWindows();
        QVERIFY(m_window.isNull());
    }

    void theFirstShowingRunsTheStartDialogOnce() {
        // No open project and no file, so the first showing has to run the start dialog.
        m_fixture->projects.open = false;
        m_fixture->projects.file.clear();
        // Yes to the exit question that follows Cancel, so the window closes.
        m_fixture->presenter.answerNext(Button::Yes);
        int shown = 0;
        ModalDriver driver;
        driver.act([&](QWidget* modal) {
            ++shown;
            qobject_cast<FlashStartDialog*>(modal)->cancelButton()->click();
        });
        m_window->show();
        QVERIFY(!driver.timedOut());
        QCOMPARE(shown, 1);
        deleteClosedWindows();
        QVERIFY(m_window.isNull());

        // Another window of the same process opens nothing by itself.
        m_window = new MainWindow;
        m_window->show();
        QTest::qWait(50);
        QCOMPARE(shown, 1);
        QVERIFY(!m_window->isStarted());
    }

    void theStartDialogRunsForTheControllerToo() {
        m_fixture->projects.open = false;
        m_fixture->projects.file.clear();
        int shown = 0;
        ModalDriver driver;
        driver.act([&](QWidget* modal) {
            ++shown;
            qobject_cast<QDialog*>(modal)->done(1);
        });
        // The program's own start dialog goes in, in place of the scripted one, for this case
        // only.
        WindowStartDialog startDialog(m_fixture->dialogs);
        // A project that cannot be opened while none is open returns to the start dialog.
        QVERIFY(
            !m_fixture->manager->openProjectRequest(m_fixture->install.scratch() + "no.kvrproj"));
        QVERIFY(!driver.timedOut());
        QCOMPARE(shown, 1);
    }

    // The first showing: the newest project, else the command line's, else the start
    // dialog; a failed command-line project brings one start dialog, never two.
    void theFirstShowingOpensTheStartupProject_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("recentProject");
        QTest::addColumn<StartChoice>("choice");
        QTest::addColumn<int>("dialogs");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("couldNotOpen");
        const StartChoice open = StartChoice::OpenProject;
        const StartChoice exit = StartChoice::Exit;
        // "newest recent project" reopens demo from the list with no dialog; "missing command-line
        // project, another opened" warns about the missing file and opens demo from one start
        // dialog.
        QTest::newRow("newest recent project")
            << QStringList{} << true << open << 0 << " : demo.kvrproj" << false;
        QTest::newRow("no recent project")
            << QStringList{} << false << open << 1 << " : demo.kvrproj" << false;
        QTest::newRow("told not to reopen")
            << QStringList{"-s"} << true << open << 1 << " : demo.kvrproj" << false;
        QTest::newRow("command-line project")
            << QStringList{"@demo"} << false << open << 0 << " : @demo" << false;
        QTest::newRow("missing command-line project, another opened")
            << QStringList{"@missing"} << false << open << 1 << " : demo.kvrproj" << true;
        QTest::newRow("missing command-line project, exit chosen")
            << QStringList{"@missing"} << false << exit << 1 << "" << true;
    }
    void theFirstShowingOpensTheStartupProject() {
        QFETCH(QStringList, arguments);
        QFETCH(bool, recentProject);
        QFETCH(StartChoice, choice);
        QFETCH(int, dialogs);
        QFETCH(QString, title);
        QFETCH(bool, couldNotOpen);
        const std::string demo = m_fixture->install.scratch() + "demo.kvrproj";
        const std::string missing = m_fixture->install.scratch() + "missing.kvrproj";
        ControllerFixture::writeFile(demo, "project");
        m_fixture->projects.open = false;
        m_fixture->projects.file.clear();
        if (recentProject) {
            m_fixture->manager->getRecentProjects()->addItem(demo);
        }
        // Puts the scratch paths in place of the tokens, in the arguments and in the expected
        // title.
        arguments.replaceInStrings("@demo", QString::fromStdString(demo));
        arguments.replaceInStrings("@missing", QString::fromStdString(missing));
        startWith(arguments);
        title.replace("@demo", QString::fromStdString(demo));
        WindowStartDialog startDialog(m_fixture->dialogs);
        // The answer for the exit question, used only when the start dialog is cancelled.
        m_fixture->presenter.answerNext(Button::Yes);

        int shown = 0;
        ModalDriver driver;
        for (int i = 0; i < dialogs; ++i) {
            // One handler per expected dialog; opening demo from inside the dialog and then
            // accepting follows what a user does.
            driver.act([&](QWidget* modal) {
                ++shown;
                if (choice == StartChoice::Exit) {
                    qobject_cast<FlashStartDialog*>(modal)->cancelButton()->click();
                    return;
                }
                QVERIFY(m_fixture->manager->openProjectRequest(demo));
                qobject_cast<QDialog*>(modal)->done(1);
            });
        }
        m_window->show();
        // Lets the queued events of the first showing run before checking.
        QTest::qWait(20);
        QVERIFY(!driver.timedOut());
        QCOMPARE(shown, dialogs);

        const bool exited = choice == StartChoice::Exit;
        QCOMPARE(m_fixture->presenter.questions.size(), size_t(exited ? 1 : 0));
        bool warned = false;
        for (const auto& box : m_fixture->presenter.boxes) {
            // The warning names the missing path in quotes, after a CR LF.
            warned = warned || box.text == "Could not open the project file\r\n\"" +
                                               QString::fromStdString(missing) + "\"";
        }
        QCOMPARE(warned, couldNotOpen);
        deleteClosedWindows();
        QCOMPARE(m_window.isNull(), exited);
        if (!exited) {
            QVERIFY(m_window->isStarted());
            // The expected title is the constant title followed by " : " and the project name or
            // path.
            QCOMPARE(m_window->windowTitle(), MainWindow::kTitle + title);
        }
    }

private:
    // The started window's serialization page, shown over flash data with an enabled decimal
    // serial number of `size` bytes holding `value`, stepped by a decimal 1. Null when the
    // window or the page did not come up.
    FlashSerializeBox* showSerialization(int size, const Int96& value) {
        startWith({"-s"});
        m_window->show();
        // Waits for the window to be active, since the callers type into fields that need the
        // focus.
        if (!m_window->isStarted() || !QTest::qWaitForWindowActive(m_window)) {
            return nullptr;
        }
        // Shows the details and the serialization page, so its box can be visible.
        m_window->flashFrame()->showDetails(true);
        m_window->flashFrame()->showPage(PageSerialization);
        FlashData& data = m_fixture->data();
        data.setSerialEnable(true);
        data.setSerialFormat(formatCode(ValueFormat::Dec));
        data.setSerialSize(size);
        data.setSerial(value);
        data.setSerialStepFormat(formatCode(ValueFormat::Dec));
        data.setSerialStep(1);
        auto* serial = m_window->findChild<FlashSerializeBox*>();
        if (serial == nullptr) {
            return nullptr;
        }
        serial->updateWindow(&data);
        // Null when the page is not visible, which every caller checks.
        return serial->isVisible() ? serial : nullptr;
    }

    std::unique_ptr<PaneFixture> m_fixture;
    QPointer<MainWindow> m_window;
};

// The application object is the program's, so the window reads the command line from it.
int main(int argc, char** argv) {
    // The offscreen platform is set before the application object exists, so no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The presenter and the installation live for the whole run, outliving every case.
    ScriptedMessagePresenter presenter;
    TestInstallation install;
    // argv[0] is a path in the fake installation's bin folder.
    QByteArray program = QByteArray::fromStdString(install.bin() + "VexaFlash");
    char* appArgv[] = {program.data(), nullptr};
    int appArgc = 1;
    // The application is made once for all cases; the test's own argc and argv go to qExec, not to
    // the application.
    std::unique_ptr<VexaApp> app(VexaApp::create(appArgc, appArgv, true));
    MainWindowTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "MainWindowTest.moc"
