#pragma once

#include "core/Singleton.h"
#include "core/shared/Mutex.h"
#include "driverif/DriverCallback.h"
#include "driverif/TargetCommRegistry.h"
#include "gui/target/PaneHost.h"
#include "gui/target/TargetAuthoring.h"
#include "gui/widgets/Messages.h"

#include <QObject>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

class Core;
class FlashData;
class FlashGUIRegistry;
class FlashTargetCommListener;
class IFlashEngine;
class QComboBox;
class QFile;
class QTextStream;
class QWidget;
class RecentItemsList;
class TargetTemplate;

// The text main shows before the splash image: problems met while opening the log at
// start-up, each after CR LF.
std::string& startupMessage();

// The one controller behind every menu, pane and dialog of the program. Runs on the GUI
// thread; driver threads reach it only through the target listener, whose lines are queued
// and written on the GUI thread.
//
// While an operation runs (a BusyScope is raised) every slot that changes something returns
// at once: status lines and progress dialogs run the event loop, and a recursive lock does
// not keep the GUI thread itself from coming back in. On flashStateChanged the main window
// disables its project, flash, target and exit actions and its recent-projects menu for the
// run and enables them again after it; the panes keep their controls enabled, and what they
// ask for meanwhile is turned away here. A run collects the panes before it shows anything,
// so a pane whose change is turned away during it shows the flash data again.
//
// The driver's boxes about cable events arrive on the driver's threads, in the middle of an
// operation as often as not. They are kept in order and shown one at a time from the event
// loop once no operation is running, never from the event loop of a status line or a
// progress dialog inside one.
class FlashGUIManager : public QObject,
                        public ki::SingletonBase<FlashGUIManager>,
                        public ITargetAuthoring,
                        public IPaneHost,
                        public IMessageLog,
                        public ITargetCommRegistryListener,
                        public IDriverEventBoxSink {
    Q_OBJECT
public:
    static constexpr const char* kProjectExtension = ".kvrproj";
    static constexpr const char* kRecentProjectsKey = "WXQ\\RecentProjects";

    FlashGUIManager();
    ~FlashGUIManager() override;
    FlashGUIManager(const FlashGUIManager&) = delete;
    FlashGUIManager& operator=(const FlashGUIManager&) = delete;

    // Raised for the whole of one operation; nests.
    class BusyScope {
    public:
        explicit BusyScope(FlashGUIManager& manager);
        ~BusyScope();
        BusyScope(const BusyScope&) = delete;
        BusyScope& operator=(const BusyScope&) = delete;

    private:
        FlashGUIManager& m_manager;
    };
    bool isBusy() const { return m_busy > 0; }

    // Saves a modified project before the program ends. When it cannot be saved, asks
    // whether to exit and lose the changes; false keeps the program open.
    bool prepareExit();
    // The user chose to exit without the changes that could not be saved; nothing tries to
    // save them again.
    bool changesAbandoned() const { return m_changesAbandoned; }
    // Follows the application's end (aboutToQuit); the program calls it once the
    // application object exists, when the controller was made before it.
    void connectApplication();
    bool isFlashing() const { return m_isFlashing; }
    bool isQuitting() const override { return m_isQuitting; }
    bool isNewTargetInProgress() const override { return m_newTargetInProgress; }

    // IPaneHost, for the panes and the target tree.
    bool registerListener(IFlashGUIRegistryListener* listener) override;
    bool unregisterListener(IFlashGUIRegistryListener* listener) override;
    FlashGUIRegistry* registry() const { return m_pRegistry.get(); }

    // Status lines and the log file. appendStatus may be called on any thread; lines of other
    // threads are written on the GUI thread in the order they arrived.
    void appendStatus(const std::string& text) override;
    // Queues a line without letting the event loop run (the target listener's way in).
    void queueStatus(const std::string& text);
    bool openLogFile(bool silent);
    void resetLogFile();
    bool flushLogFile();
    bool closeLogFile();
    // The log's full name without extension; empty while none is open.
    const std::string& logBaseName() const { return m_logBaseName; }
    // The status line for a text: line ends normalised to CR LF, the end trimmed, CR LF
    // appended; empty when nothing is written.
    static std::string statusLine(const std::string& text);

    // Projects
    void getProjectPath(std::string& folder, std::string& fileName);
    bool openLastProject();
    bool isProjectModified();
    void setProjectModified(bool modified);
    bool saveIfModified();
    bool selectProjectFile(std::string& path, bool newFile);
    const std::string& projectFile() const { return m_projectFile; }

    // Targets
    bool getTargetName(std::string& name);
    void getNewTargetCpu(std::string& family, std::string& cpu) override;
    void setNewTargetCpu(const std::string& family, const std::string& cpu, bool refresh) override;
    bool askTargetName(std::string& name);
    TargetTemplate* getNewTargetDescription() override { return m_pNewTargetDescription.get(); }
    TargetCommRegistry* targetRegistry() override;
    std::shared_ptr<TargetComm> currentTargetComm();
    FlashTargetCommListener* commListener() const { return m_pCommListener.get(); }

    // Accessors of the main window, the application object and the panes.
    void setMainWindow(QWidget* window) { m_pMainWindow = window; }
    bool areFilesAvailable() const { return m_filesAvailable; }
    RecentItemsList* getRecentProjects() const { return m_pRecentProjects.get(); }
    FlashData* flashData() const { return m_pFlashData; }
    // Takes the log name; the program entry opens the log after the command line is read.
    void setLogFileName(const std::string& name) { m_logName = name; }
    const std::string& logFileName() const { return m_logName; }
    void setUsbQueryActive(bool active) { m_usbQueryActive.store(active); }
    bool isUsbQueryActive() const { return m_usbQueryActive.load(); }

    // ITargetAuthoring, for the target panes and dialogs.
    bool deleteTargetRequest(const std::string& targetName) override;
    void showTargetDetails(QWidget* parent, const std::string& name) override;
    void queryUsbSerialNumbers(TargetComm& target, std::vector<std::string>& numbers) override;

    // ITargetCommRegistryListener: the status adapter follows the current target.
    void defaultTargetChanged(const std::string& oldName, const std::string& newName) override;
    void targetAdded(const std::string& name) override;
    void targetRemoved(const std::string& name) override;

    // IDriverEventBoxSink: any thread; the box is queued for the window.
    void driverEventBox(const DriverEventBox& box) override;

public slots:
    void checksumRequest();
    void checksumRequest(const std::string& fileName);
    void newFlashDataRequest();
    void newTargetDataRequest();
    void filesSelectedChanged(bool filesInUse, bool isModified);
    void newProjectRequest(QWidget* pParent);
    void newProjectRequest();
    void openProjectRequest();
    bool openProjectRequest(const std::string& filePath);
    void saveProjectRequest();
    void saveProjectAsRequest();
    bool newTargetRequest() override;
    bool newTargetRequest(QWidget* pParent, std::string& targetName) override;
    void manageTargetsRequest() override;
    void saveTargetRequest() override;
    bool renameTargetRequest(std::string& targetName) override;
    bool copyTargetRequest(const std::string& targetName, std::string& newTargetName) override;
    bool useTargetRequest(const std::string& targetName) override;
    bool changeTargetCommRequest(const std::string& commType) override;
    void resetTargetCommRequest();
    void flashBurnRequest();
    void flashBurnVerifyRequest();
    void flashEraseRequest();
    void flashVerifyRequest();
    void flashSerialBurnRequest();
    void flashSerialReadRequest();
    void flashSingleReadRequest();
    void flashSingleWriteRequest();
    void resetLogRequest();
    bool getProjectFileRequest(std::string& projectFile);
    bool getProjectFileRequest(std::string& projectFile, bool newFile) override;
    // A pane's change: marks the project, collects and tells the panes. False when refused
    // because an operation runs; during a run the pane then shows the flash data again.
    bool onSerialChanged();
    bool onSettingsChanged();
    bool onFileInfoChanged();
    void setFlashing(bool flashing);

signals:
    void flashStateChanged(bool isFlashing);
    void projectOpenChanged(bool opened);
    void projectNameChanged(const std::string& projectFile);
    void filesAvailable(bool bAvail);
    void recentProjectsChanged();
    void newStatus(const std::string& str);
    void clearStatus();
    void aboutToQuit();

private slots:
    void recentProjListChanged();
    void quitting();
    void drainStatus();
    // Shows the driver's boxes that are waiting, unless an operation is running.
    void showDriverBoxes();

private:
    // Lowers the busy state while a modal dialog of the controller's own runs, so that the
    // dialog may call the controller; nothing else takes input meanwhile.
    class DialogScope {
    public:
        explicit DialogScope(FlashGUIManager& manager);
        ~DialogScope();
        DialogScope(const DialogScope&) = delete;
        DialogScope& operator=(const DialogScope&) = delete;

    private:
        FlashGUIManager& m_manager;
        int m_saved;
    };

    // Runs one flash worker under the flashing flag.
    template <class Worker> void runFlashOperation(Worker worker);
    // A slot that changes something may start: not busy.
    bool mayStart() const;
    // Has the driver's waiting boxes shown once the event loop gets to them.
    void scheduleDriverBoxes();

    // Status writer
    void writeStatusLine(const std::string& line);
    void reportLogProblem(const std::string& text, bool silent);

    // Flash workers
    bool connectTarget(IFlashEngine& engine);
    bool finishOperation(IFlashEngine& engine);
    void drainEngineMessages();
    bool programFlash(bool verify);
    bool verifyFlash();
    bool eraseFlash();
    bool burnSerial();
    bool readSerial();
    bool burnSingleValue();
    bool readSingleValue();

    // Projects
    bool createProject(QWidget* parent);
    bool createProjectFile(const std::string& path, const std::string& cpu);
    bool openProject(const std::string& path, bool announce);
    bool saveProject();
    bool saveProjectAs(const std::string& path, bool announce);
    bool closeProject();
    // Asks whether to exit without the changes that were not saved; the question names the
    // cause: values a pane refuses, or a save that failed.
    bool confirmLoseChanges(bool valuesValid);
    void setProjectFileName(const std::string& path, bool addExtension);
    bool confirmReplaceProject(const std::string& path, bool& existed);
    void returnToStartDialog();
    bool writeProjectReplacing(const std::string& path, const std::string& cpu);

    // Targets
    bool useTarget(const std::string& name);
    bool openTarget(const std::string& name);
    bool reuseCurrentTarget();
    bool saveCurrentTarget();
    bool saveCurrentTargetAs(const std::string& name);
    bool deleteTarget(const std::string& name, bool ask);
    bool manageTargets();
    bool createTarget(QWidget* parent, std::string& name);
    bool createTargetFromDefault(const std::string& source, const std::string& newName);
    bool changeTargetComm(const std::string& commType);
    void bindCommListener();

    // Pane registry
    void broadcastUpdateWindow();
    void broadcastTargetName();
    void updateAllWindows();
    bool collectTargetData();
    bool collectData();
    bool collectFileData();
    bool collectAllData();

    std::unique_ptr<RecentItemsList> m_pRecentProjects;
    std::unique_ptr<FlashGUIRegistry> m_pRegistry;
    std::unique_ptr<FlashTargetCommListener> m_pCommListener;
    QWidget* m_pMainWindow = nullptr;
    std::string m_projectFile;
    bool m_isFlashing = false;
    bool m_isQuitting = false;
    bool m_changesAbandoned = false;
    std::atomic<bool> m_usbQueryActive{false};
    bool m_filesAvailable = false;
    std::string m_logName = "VexaFlashLog";
    std::string m_logBaseName;
    std::unique_ptr<QFile> m_pLogFile;
    std::unique_ptr<QTextStream> m_pLogStream;
    std::string m_newTargetFamily;
    std::string m_newTargetCpu;
    std::unique_ptr<TargetTemplate> m_pNewTargetDescription;
    bool m_newTargetInProgress = false;
    // Targets deleted, made or renamed since the controller was made.
    unsigned m_targetEdits = 0;
    Mutex m_mutex;
    bool m_broadcasting = false;
    int m_busy = 0;
    // Busy scopes open; unlike m_busy not lowered while a dialog of the controller runs.
    int m_busyScopes = 0;
    Core* m_pCore = nullptr;
    FlashData* m_pFlashData = nullptr;
    TargetCommRegistry* m_pTargetRegistry = nullptr;

    // Lines from other threads, written by the GUI thread in arrival order.
    std::mutex m_pendingMutex;
    std::deque<std::string> m_pendingLines;

    // The driver's boxes in arrival order, shown by the GUI thread.
    std::mutex m_boxMutex;
    std::deque<DriverEventBox> m_pendingBoxes;
    bool m_showingDriverBox = false;
};

// The index of the first entry whose text equals the text exactly; -1 when none.
int findComboText(QComboBox* combo, const std::string& text);
