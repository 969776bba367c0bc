#pragma once

#include "core/Singleton.h"

#include <QMainWindow>
#include <QSize>

#include <array>
#include <string>

class Action;
class FlashFrame;
class FlashGUIManager;
class FlashSingleValueFrame;
class GUIPromptRouterHandler;
class HelpBrowser;
class QMenu;
class ToolBar;

// The program's one top-level window: the flash page, the menus, the two tool bars and
// every action, most of them wired to the flash controller. Deletes itself when closed.
// On its first showing it opens the project to work on, or runs the start dialog.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr const char* kTitle = "Korvane Plexo Flash Programmer";
    static constexpr QSize kSmallIconSize{16, 15};
    static constexpr QSize kLargeIconSize{24, 23};
    // The status line of a close ignored while an operation runs.
    static constexpr const char* kCloseRefusedLine =
        "An operation is in progress; close again when it has finished.";

    enum ActionId {
        NewProject,
        OpenProject,
        SaveProject,
        SaveProjectAs,
        ClearLog,
        Exit,
        Details,
        LargeIcons,
        ToolbarLabels,
        NewTarget,
        ManageTargets,
        SaveTarget,
        ProgramVerify,
        FastProgram,
        Verify,
        Erase,
        SingleValue,
        FileChecksum,
        HelpTopics,
        About,
        ActionCount
    };

    // The window flags are not used: the window is always a top-level window.
    explicit MainWindow(QWidget* parent = nullptr, const char* name = nullptr,
                        Qt::WindowFlags f = {});
    ~MainWindow() override;

    // The start dialog until a project is open (true) or the user chose to exit (false;
    // the program's windows are closed then).
    bool runStartDialog();

    Action* action(ActionId id) const { return m_actions[id]; }
    FlashFrame* flashFrame() const { return m_flashFrame; }
    FlashSingleValueFrame* singleValueFrame() const { return m_singleValueFrame; }
    GUIPromptRouterHandler* promptHandler() const { return m_promptHandler; }
    QMenu* fileMenu() const { return m_fileMenu; }
    QMenu* recentProjectsMenu() const { return m_recentMenu; }
    QMenu* viewMenu() const { return m_viewMenu; }
    QMenu* flashMenu() const { return m_flashMenu; }
    QMenu* targetMenu() const { return m_targetMenu; }
    QMenu* helpMenu() const { return m_helpMenu; }
    ToolBar* flashToolBar() const { return m_flashToolBar; }
    ToolBar* helpToolBar() const { return m_helpToolBar; }
    bool isStarted() const { return m_started; }

    // The first showing runs once per process; tests start it afresh.
    static void resetFirstShowingForTesting();

public slots:
    // Shows the window; the first call in the process then opens the start-up project.
    void show();
    void fileExit();
    void aboutBox();
    bool updateActionStates();
    void displayDetails(bool toShow);
    void onShowHelp();
    void appStarted();
    void flashSingle(bool toShow);
    void projectNameChanged(const std::string& projFile);
    void setUsesBigPixmaps(bool big);
    void setUsesTextLabel(bool labels);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void init();
    void createActions();
    void createToolBars();
    void createMenus();
    void createFlashPage();
    void createConnections();
    bool isProjectOpen() const;
    // The controller is in the middle of an operation (a run, a project change).
    bool isOperationRunning() const;

    // Held for the window's lifetime: its actions reach the controller, and the help
    // front end keeps the help file set here.
    ki::SingletonHandle<FlashGUIManager> m_manager;
    ki::SingletonHandle<HelpBrowser> m_help;

    bool m_started = false;
    // The user left a start dialog choosing to exit.
    bool m_exitChosen = false;
    // The controller agreed to the end of the program; closing asks it no more.
    bool m_exitPrepared = false;
    FlashFrame* m_flashFrame = nullptr;
    FlashSingleValueFrame* m_singleValueFrame = nullptr;
    GUIPromptRouterHandler* m_promptHandler = nullptr;
    QMenu* m_fileMenu = nullptr;
    QMenu* m_recentMenu = nullptr;
    QMenu* m_viewMenu = nullptr;
    QMenu* m_flashMenu = nullptr;
    QMenu* m_targetMenu = nullptr;
    QMenu* m_helpMenu = nullptr;
    ToolBar* m_flashToolBar = nullptr;
    ToolBar* m_helpToolBar = nullptr;
    std::array<Action*, ActionCount> m_actions{};
};
