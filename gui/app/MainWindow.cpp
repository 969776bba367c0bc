/*
 * Builds and runs the programmer's main window: actions from one table feed the toolbars and
 * menus, trigger FlashGUIManager requests, and are enabled or disabled as flashing starts and
 * stops. The first showing opens a project from the last session, the command line or the start
 * dialog. Exit, the application's end and the window's close button go through prepareExit, with
 * m_started, m_exitPrepared and a running operation deciding whether it is asked.
 */
#include "gui/app/MainWindow.h"

#include "appcore/Core.h"
#include "core/InstallDir.h"
#include "core/PromptRouter.h"
#include "gui/app/AboutBox.h"
#include "gui/app/VexaApp.h"
#include "gui/flash/ControllerDialogs.h"
#include "gui/flash/FlashFrame.h"
#include "gui/flash/FlashGUIManager.h"
#include "gui/flash/FlashSingleValueFrame.h"
#include "gui/flash/FlashStartDialog.h"
#include "gui/flash/ProjectBackend.h"
#include "gui/widgets/Action.h"
#include "gui/widgets/CursorWait.h"
#include "gui/widgets/GUIPromptRouterHandler.h"
#include "gui/widgets/HelpBrowser.h"
#include "gui/widgets/MessagePresenter.h"
#include "gui/widgets/Messages.h"
#include "gui/widgets/RecentItemsList.h"
#include "gui/widgets/Resources.h"

#include <QApplication>
#include <QCloseEvent>
#include <QIcon>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QPointer>

#include <memory>
#include <new>

namespace {

// The first showing of a main window opens the start-up project, once per process.
bool s_firstShowing = true;

// Both pixmaps go into one icon so the toolbars can pick the small or large one as the icon size
// changes.
QIcon imagePair(const char* small, const char* large) {
    QIcon icon;
    icon.addPixmap(QPixmap(QStringLiteral(":/") + QLatin1String(small)));
    icon.addPixmap(QPixmap(QStringLiteral(":/") + QLatin1String(large)));
    return icon;
}

} // namespace

// The manager learns its window before init builds the panes and connections that use the manager.
MainWindow::MainWindow(QWidget* parent, const char* name, Qt::WindowFlags) : QMainWindow(parent) {
    setObjectName(QString::fromLatin1(name));
    // The window deletes itself when closed, which runs the destructor's save and teardown.
    setAttribute(Qt::WA_DeleteOnClose);
    CursorWait wait;
    initGuiResources();
    m_manager->setMainWindow(this);
    setWindowTitle(QString::fromLatin1(kTitle));
    setWindowIcon(QIcon(QStringLiteral(":/xtools3.bmp")));
    init();
}

MainWindow::~MainWindow() {
    // Changes the user chose to lose at exit are not saved behind the user's back.
    if (!m_manager->changesAbandoned() && m_manager->isProjectModified()) {
        m_manager->saveProjectRequest();
    }
    if (m_manager->getRecentProjects() != nullptr) {
        m_manager->getRecentProjects()->setMenu(nullptr);
    }
    // Removes the start-dialog runner installed in init, whose lambda captures this window.
    setStartDialogRunner({}, &FlashStartDialog::isPresent);
    m_manager->setMainWindow(nullptr);
    delete m_promptHandler;
    m_promptHandler = nullptr;
    // The panes leave the controller's registry while the controller is still held.
    delete m_singleValueFrame;
    m_singleValueFrame = nullptr;
    // takeCentralWidget hands back the flash frame, which is deleted here rather than left to the
    // window's child cleanup.
    delete takeCentralWidget();
    m_flashFrame = nullptr;
}

void MainWindow::resetFirstShowingForTesting() {
    s_firstShowing = true;
}

// Order matters: the toolbars, menus and flash page use the actions, and updateActionStates needs
// the recent menu that createMenus makes.
void MainWindow::init() {
    m_help->init(this, QString::fromLatin1(kHelpFileName),
                 QString::fromStdString(getInstallDir(Bin)));
    createActions();
    createToolBars();
    createMenus();
    createFlashPage();
    connect(m_actions[HelpTopics], &QAction::triggered, this, &MainWindow::onShowHelp,
            Qt::UniqueConnection);
    createConnections();
    updateActionStates();
    // The window takes the size its layout asks for and cannot be resized by the user.
    layout()->setSizeConstraint(QLayout::SetFixedSize);

    ki::SingletonHandle<Core> core;
    PromptRouter& router = *core->getPromptRouter();
    m_promptHandler = new GUIPromptRouterHandler(router);
    // The handler stays owned by the window, which deletes it in the destructor.
    router.addHandler(m_promptHandler);

    // The runner ignores the widget it is given and always runs this window's start dialog.
    setStartDialogRunner([this](QWidget*) { runStartDialog(); }, &FlashStartDialog::isPresent);
}

// Each action is stored in m_actions under its ActionId. Entries with no status tip or icon skip
// those setters; the large icon is read only when a small one is given.
void MainWindow::createActions() {
    struct Entry {
        ActionId id;
        const char* text;
        const char* accel;
        const char* statusTip;
        const char* smallIcon;
        const char* largeIcon;
    };
    static const Entry entries[] = {
        {NewProject, "N&ew Project...", "", "Create a new project", nullptr, nullptr},
        {OpenProject, "Open Proje&ct...", "", "Open an existing project", nullptr, nullptr},
        {SaveProject, "Sa&ve Project", "", "Save the current project", nullptr, nullptr},
        {SaveProjectAs, "Save Project As", "", "Save the current project with a new name", nullptr,
         nullptr},
        {ClearLog, "Clear Log File and Status Window", "", "Clear the contents of the log", nullptr,
         nullptr},
        {Exit, "E&xit", "Ctrl+Q", "Exit the application", nullptr, nullptr},
        {Details, "&Advanced Configuration...", "Ctrl+A", "Display or Hide Details",
         "flashDetailsOpen.bmp", "flashDetailsOpen.bmp"},
        {LargeIcons, "Large Toolbar &Icons", "", "Toggles between small and large tool bar icons",
         nullptr, nullptr},
        {ToolbarLabels, "Toolbar &Labels", "", "Display or Hide Toolbar Labels", nullptr, nullptr},
        {NewTarget, "&New Target...", "Alt N", "Create a new target", nullptr, nullptr},
        {ManageTargets, "&Manage Targets...", "Alt M", "Manage the available targets", nullptr,
         nullptr},
        {SaveTarget, "&Save Target", "Alt S", "Save the current target", nullptr, nullptr},
        {ProgramVerify, "&Program/Verify", "Ctrl+P", nullptr, "flashBurnVerify.bmp",
         "flashBurnVerify_lg.bmp"},
        {FastProgram, "&Fast Program", "Alt F", nullptr, "flashBurn.bmp", "flashBurn_lg.bmp"},
        {Verify, "&Verify", "Alt V", nullptr, "flashVerify.bmp", "flashVerify_lg.bmp"},
        {Erase, "&Erase", "Alt E", nullptr, "flashErase.bmp", "flashErase_lg.bmp"},
        {SingleValue, "Single &Value", "Alt V", nullptr, "flashSingle.bmp", "flashSingle_lg.bmp"},
        {FileChecksum, "File Checksum", "", nullptr, "fileChecksum.bmp", "fileChecksum_lg.bmp"},
        {HelpTopics, "&Help Topics", "F1", "List Help topics", "help.bmp", "help_lg.bmp"},
        {About, "&About", "Alt A", "Display program information, version number and copyright",
         "appabout.bmp", "appabout_lg.bmp"},
    };
    for (const Entry& entry : entries) {
        // The key sequence parser takes a modifier only before a "+": "Alt N" binds nothing.
        auto* action = new Action(tr(entry.text), QKeySequence(tr(entry.accel)), this, nullptr);
        if (entry.statusTip != nullptr) {
            action->setStatusTip(tr(entry.statusTip));
        }
        if (entry.smallIcon != nullptr) {
            action->setIcon(imagePair(entry.smallIcon, entry.largeIcon));
        }
        m_actions[entry.id] = action;
    }
    // Every shortcut works wherever the focus is in the window.
    for (Action* action : m_actions) {
        addAction(action);
    }

    FlashGUIManager* manager = m_manager.get();
    const auto wire = [this](ActionId id, auto receiver, auto slot) {
        connect(m_actions[id], &QAction::triggered, receiver, slot);
    };
    wire(NewProject, manager, qOverload<>(&FlashGUIManager::newProjectRequest));
    wire(OpenProject, manager, qOverload<>(&FlashGUIManager::openProjectRequest));
    wire(SaveProject, manager, &FlashGUIManager::saveProjectRequest);
    wire(SaveProjectAs, manager, &FlashGUIManager::saveProjectAsRequest);
    wire(ClearLog, manager, &FlashGUIManager::resetLogRequest);
    wire(Exit, this, &MainWindow::fileExit);
    wire(NewTarget, manager, qOverload<>(&FlashGUIManager::newTargetRequest));
    wire(ManageTargets, manager, &FlashGUIManager::manageTargetsRequest);
    wire(SaveTarget, manager, &FlashGUIManager::saveTargetRequest);
    wire(ProgramVerify, manager, &FlashGUIManager::flashBurnVerifyRequest);
    wire(FastProgram, manager, &FlashGUIManager::flashBurnRequest);
    wire(Verify, manager, &FlashGUIManager::flashVerifyRequest);
    wire(Erase, manager, &FlashGUIManager::flashEraseRequest);
    wire(FileChecksum, manager, qOverload<>(&FlashGUIManager::checksumRequest));
    wire(About, this, &MainWindow::aboutBox);

    // Only these four are toggles; their toggled signals, not triggered, drive the view slots.
    for (ActionId id : {Details, LargeIcons, ToolbarLabels, SingleValue}) {
        m_actions[id]->setCheckable(true);
    }
    connect(m_actions[LargeIcons], &QAction::toggled, this, &MainWindow::setUsesBigPixmaps);
    connect(m_actions[ToolbarLabels], &QAction::toggled, this, &MainWindow::setUsesTextLabel);
    connect(m_actions[SingleValue], &QAction::toggled, this, &MainWindow::flashSingle);
    // They start unchecked, so this emits nothing; createToolBars later checks two of them,
    // running setUsesBigPixmaps and setUsesTextLabel once the toolbars exist.
    for (ActionId id : {LargeIcons, ToolbarLabels, SingleValue}) {
        m_actions[id]->setChecked(false);
    }
}

void MainWindow::setUsesBigPixmaps(bool big) {
    // Set on the window and on both toolbars; a toolbar not created yet is skipped.
    const QSize size = big ? kLargeIconSize : kSmallIconSize;
    setIconSize(size);
    for (ToolBar* bar : {m_flashToolBar, m_helpToolBar}) {
        if (bar != nullptr) {
            bar->setIconSize(size);
        }
    }
}

void MainWindow::setUsesTextLabel(bool labels) {
    const Qt::ToolButtonStyle style = labels ? Qt::ToolButtonTextUnderIcon : Qt::ToolButtonIconOnly;
    setToolButtonStyle(style);
    for (ToolBar* bar : {m_flashToolBar, m_helpToolBar}) {
        if (bar != nullptr) {
            bar->setToolButtonStyle(style);
        }
    }
}

void MainWindow::createToolBars() {
    m_flashToolBar = new ToolBar(this, "Flash Control");
    m_helpToolBar = new ToolBar(this, "Help");
    for (ToolBar* bar : {m_flashToolBar, m_helpToolBar}) {
        bar->setMovable(false);
    }
    // Checking these runs the toggled slots now, so the window starts with large icons and labels.
    m_actions[ToolbarLabels]->setChecked(true);
    m_actions[LargeIcons]->setChecked(true);

    for (ActionId id : {ProgramVerify, FastProgram, Verify, Erase}) {
        m_flashToolBar->addAction(m_actions[id]);
    }
    m_flashToolBar->addSeparator();
    m_flashToolBar->addAction(m_actions[SingleValue]);
    m_flashToolBar->addAction(m_actions[FileChecksum]);
    m_flashToolBar->addSeparator();
    m_helpToolBar->addAction(m_actions[HelpTopics]);
    m_helpToolBar->addAction(m_actions[About]);
}

// The recent-projects submenu is given to the manager's list when there is one; the destructor
// detaches it again.
void MainWindow::createMenus() {
    m_fileMenu = new QMenu(tr("&File"), this);
    for (ActionId id : {NewProject, OpenProject, SaveProject, SaveProjectAs}) {
        m_fileMenu->addAction(m_actions[id]);
    }
    m_fileMenu->addSeparator();
    m_recentMenu = new QMenu(tr("&Recent Projects"), m_fileMenu);
    m_fileMenu->addMenu(m_recentMenu);
    m_fileMenu->addAction(m_actions[ClearLog]);
    m_fileMenu->addSeparator();
    m_fileMenu->addAction(m_actions[Exit]);
    if (RecentItemsList* recent = m_manager->getRecentProjects()) {
        recent->setMenu(m_recentMenu);
    }

    m_viewMenu = new QMenu(tr("&View"), this);
    for (ActionId id : {Details, LargeIcons, ToolbarLabels}) {
        m_viewMenu->addAction(m_actions[id]);
    }

    m_flashMenu = new QMenu(tr("Flash"), this);
    for (ActionId id : {ProgramVerify, FastProgram, Verify, Erase}) {
        m_flashMenu->addAction(m_actions[id]);
    }
    m_flashMenu->addSeparator();
    m_flashMenu->addAction(m_actions[SingleValue]);
    m_flashMenu->addSeparator();
    m_flashMenu->addAction(m_actions[FileChecksum]);

    m_targetMenu = new QMenu(tr("Target"), this);
    m_targetMenu->addAction(m_actions[NewTarget]);
    m_targetMenu->addAction(m_actions[SaveTarget]);
    m_targetMenu->addSeparator();
    m_targetMenu->addAction(m_actions[ManageTargets]);

    m_helpMenu = new QMenu(tr("&Help"), this);
    m_helpMenu->addAction(m_actions[HelpTopics]);
    m_helpMenu->addAction(m_actions[About]);

    // The Target menu comes and goes before Help with the details (displayDetails).
    for (QMenu* menu : {m_fileMenu, m_viewMenu, m_flashMenu, m_targetMenu, m_helpMenu}) {
        menuBar()->addMenu(menu);
    }
}

void MainWindow::createFlashPage() {
    m_flashFrame = new FlashFrame(this);
    setCentralWidget(m_flashFrame);
    // The frame's displayDetails signal checks the action and the action's toggle updates the
    // window, so both stay in step.
    QAction* details = m_actions[Details];
    connect(details, &QAction::toggled, this, &MainWindow::displayDetails);
    connect(m_flashFrame, &FlashFrame::displayDetails, details, &QAction::setChecked);
    // The action is already unchecked, so no toggled signal fires; displayDetails is called
    // directly to hide the details at start.
    details->setChecked(false);
    displayDetails(false);
}

void MainWindow::createConnections() {
    FlashGUIManager* manager = m_manager.get();
    connect(manager, &FlashGUIManager::projectOpenChanged, this, &MainWindow::updateActionStates);
    connect(manager, &FlashGUIManager::flashStateChanged, this, &MainWindow::updateActionStates);
    connect(manager, &FlashGUIManager::filesAvailable, m_actions[Verify], &QAction::setEnabled);
    connect(manager, &FlashGUIManager::projectNameChanged, this, &MainWindow::projectNameChanged);
    if (QCoreApplication* app = QCoreApplication::instance()) {
        connect(app, &QCoreApplication::aboutToQuit, this, &MainWindow::fileExit);
    }
}

bool MainWindow::updateActionStates() {
    // While flashing, the project, target, exit and programming actions and the recent menu are
    // disabled, and Verify also needs files to be available. Actions not listed, such as help or
    // clearing the log, are left as they are.
    const bool idle = !m_manager->isFlashing();
    for (ActionId id : {NewProject, OpenProject, SaveProject, SaveProjectAs, Exit, ProgramVerify,
                        Erase, FastProgram, NewTarget, SaveTarget, ManageTargets}) {
        m_actions[id]->setEnabled(idle);
    }
    m_recentMenu->setEnabled(idle);
    m_actions[Verify]->setEnabled(idle && m_manager->areFilesAvailable());
    return true;
}

// Showing swaps the Details icon to its close image and brings back the Target menu and File
// Checksum; hiding does the reverse.
void MainWindow::displayDetails(bool toShow) {
    CursorWait wait;
    const char* image = toShow ? "flashDetailsClose.bmp" : "flashDetailsOpen.bmp";
    m_actions[Details]->setIcon(imagePair(image, image));
    QAction* targetEntry = m_targetMenu->menuAction();
    if (toShow) {
        // The menu is inserted only when absent, so showing the details twice does not add it
        // twice.
        if (!menuBar()->actions().contains(targetEntry)) {
            menuBar()->insertMenu(m_helpMenu->menuAction(), m_targetMenu);
        }
    } else {
        // Removing an action the bar no longer has changes nothing.
        menuBar()->removeAction(targetEntry);
    }
    m_targetMenu->setEnabled(toShow);
    m_actions[FileChecksum]->setVisible(toShow);
    m_actions[FileChecksum]->setEnabled(toShow);
    m_flashFrame->showDetails(toShow);
}

void MainWindow::show() {
    QMainWindow::show();
    // The static flag runs the start-up sequence for the first main window shown in the process
    // only, not for later windows or later show calls.
    if (s_firstShowing) {
        s_firstShowing = false;
        appStarted();
    }
}

bool MainWindow::isProjectOpen() const {
    return projectBackend().hasActiveProject();
}

// Tries the last session's project when the application asks for it, then the project file given
// to the application, then the start dialog, each only if nothing opened before. m_started is set
// only at the end, so until then fileExit does nothing and closeEvent closes without prepareExit.
void MainWindow::appStarted() {
    // Choosing to exit in a start dialog closes the window, and a status line that lets the
    // event loop run may delete it before this returns.
    QPointer<MainWindow> alive(this);
    m_manager->setProjectModified(false);
    VexaApp* app = VexaApp::instance();
    bool opened = false;
    if (app != nullptr && app->reopenLastProject()) {
        opened = m_manager->openLastProject();
    }
    if (!alive) {
        return;
    }
    if (!opened && app != nullptr && !app->getProjectFile().empty()) {
        const std::string file = app->getProjectFile();
        opened = m_manager->openProjectRequest(file);
        if (!opened) {
            // The failure is reported, but start-up continues toward the start dialog.
            showMessage("Could not open the project file\r\n\"" + file + "\"", Warning);
        }
        if (!alive) {
            return;
        }
        if (opened) {
            // The name as the user wrote it, not the path it was resolved to.
            projectNameChanged(app->getProjectArgument());
        }
    }
    // A failed open may have run the start dialog already; it ended with a project or
    // with the choice to exit, and neither asks for it again.
    if (!opened && !isProjectOpen() && !m_exitChosen) {
        runStartDialog();
        if (!alive) {
            return;
        }
    }
    m_started = true;
}

// Runs a fresh, prepared start dialog until one ends with a nonzero result, then returns true. A
// zero result asks whether to exit: No shows the dialog again, Yes records the choice and tries to
// prepare the exit. Returns false after that choice even when prepareExit refuses and the windows
// stay open.
bool MainWindow::runStartDialog() {
    using Button = MessagePresenter::Button;
    for (;;) {
        const int result = openDialog<FlashStartDialog>(
            [this] {
                return std::make_unique<FlashStartDialog>(
                    this, nullptr, true, Qt::Dialog | Qt::WindowContextHelpButtonHint);
            },
            true);
        if (result != 0) {
            return true;
        }
        const Button answer =
            messagePresenter().ask(tr("Exit?"), tr("Exit the ") + QString::fromLatin1(kTitle),
                                   {Button::Yes, Button::No}, Button::Yes, Button::No);
        if (answer == Button::Yes) {
            break;
        }
    }
    m_exitChosen = true;
    // The exit is prepared first so the close events from closeAllWindows pass without asking
    // again.
    if (m_manager->prepareExit()) {
        m_exitPrepared = true;
        QApplication::closeAllWindows();
    }
    return false;
}

// Either the manager's busy state or flashing counts as a running operation.
bool MainWindow::isOperationRunning() const {
    return m_manager->isBusy() || m_manager->isFlashing();
}

void MainWindow::fileExit() {
    // Once the window's close button prepared the exit, the application's end asks nothing
    // again; while an operation runs, the flash data is in use and nothing is collected.
    if (!m_started || m_exitPrepared || isOperationRunning()) {
        return;
    }
    // If prepareExit refuses, the windows stay open and a later Exit asks again.
    if (m_manager->prepareExit()) {
        m_exitPrepared = true;
        QApplication::closeAllWindows();
    }
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Status lines and progress dialogs let the event loop run in the middle of an
    // operation: a close then would collect the panes into the flash data the engine is
    // using, so it is ignored until the operation ends. The user hears why, once for every
    // attempt; the line is queued, so no further event loop runs inside the close.
    if (!m_exitPrepared && isOperationRunning()) {
        event->ignore();
        m_manager->queueStatus(kCloseRefusedLine);
        return;
    }
    // The window's own close button ends the program as Exit does, and a project that
    // cannot be saved keeps it open in the same way.
    if (m_started && !m_exitPrepared) {
        if (!m_manager->prepareExit()) {
            event->ignore();
            return;
        }
        m_exitPrepared = true;
    }
    QMainWindow::closeEvent(event);
}

// The box is modal, so display runs it to the end before the pointer deletes it; an allocation
// failure shows the low-memory message instead.
void MainWindow::aboutBox() {
    std::unique_ptr<AboutBox> box;
    try {
        box = std::make_unique<AboutBox>(
            this, tr("About Korvane Plexo Flash Programmer").toLatin1().constData(), true);
    } catch (const std::bad_alloc&) {
        showLowMemoryMessage();
        return;
    }
    box->display();
}

void MainWindow::onShowHelp() {
    m_help->showMainAppHelp();
}

// The single-value frame is made on first use and kept; its closing signal sets the action's
// check, so closing the frame itself keeps the toolbar button in step.
void MainWindow::flashSingle(bool toShow) {
    if (m_singleValueFrame == nullptr) {
        m_singleValueFrame = new FlashSingleValueFrame(this);
        connect(m_singleValueFrame, &FlashSingleValueFrame::closing, m_actions[SingleValue],
                &QAction::setChecked);
    }
    m_singleValueFrame->display(toShow);
}

// An empty name leaves just the program title.
void MainWindow::projectNameChanged(const std::string& projFile) {
    QString title = QString::fromLatin1(kTitle);
    if (!projFile.empty()) {
        title += QStringLiteral(" : ") + QString::fromStdString(projFile);
    }
    setWindowTitle(title);
}
