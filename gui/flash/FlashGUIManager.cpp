/*
 * Implements the controller. The constructor wires up the core and flash-data singletons, the
 * target registry listener, the recent-projects list and the global hooks; the destructor undoes
 * all of this. Each request slot first checks mayStart, then holds a BusyScope and usually the
 * recursive mutex, and only then hands off to a private worker. Flash runs go through
 * runFlashOperation, which collects every pane first. The driver's event boxes are queued under a
 * mutex from any thread and shown one at a time once the last BusyScope closes. The collect and
 * broadcast helpers talk to the pane registry under the m_broadcasting guard, so a pane's callback
 * during a broadcast cannot start another one.
 */
#include "gui/flash/FlashGUIManager.h"

#include "appcore/Core.h"
#include "driverif/TargetTemplate.h"
#include "flash/FlashData.h"
#include "gui/flash/ControllerDialogs.h"
#include "gui/flash/FlashGUIRegistry.h"
#include "gui/flash/ProjectBackend.h"
#include "gui/widgets/EditionSwitch.h"
#include "gui/widgets/MessagePresenter.h"
#include "gui/widgets/RecentItemsList.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QTextStream>
#include <QThread>

// A function-local static, made on first use; the constructor empties it.
std::string& startupMessage() {
    static std::string message;
    return message;
}

// A case-sensitive search that returns the first exact match; a null combo gives -1, just as no
// match does.
int findComboText(QComboBox* combo, const std::string& text) {
    if (combo == nullptr) {
        return -1;
    }
    const QString wanted = QString::fromStdString(text);
    for (int i = 0; i < combo->count(); ++i) {
        if (combo->itemText(i) == wanted) {
            return i;
        }
    }
    return -1;
}

// Both counters rise together, but only m_busy is zeroed by a DialogScope, so m_busyScopes still
// reports an open operation while a dialog runs.
FlashGUIManager::BusyScope::BusyScope(FlashGUIManager& manager) : m_manager(manager) {
    ++m_manager.m_busy;
    ++m_manager.m_busyScopes;
}

FlashGUIManager::BusyScope::~BusyScope() {
    --m_manager.m_busy;
    // Only the outermost scope closing schedules the boxes. With two nested scopes, going from 2
    // to 1 does nothing, and going from 1 to 0 schedules them.
    if (--m_manager.m_busyScopes == 0) {
        m_manager.scheduleDriverBoxes();
    }
}

// Zeroing m_busy lets mayStart succeed for calls made from the dialog. In checksumRequest this
// scope is built after the BusyScope, so it is destroyed first: it restores 1, and then the
// BusyScope lowers the count to 0.
FlashGUIManager::DialogScope::DialogScope(FlashGUIManager& manager)
    : m_manager(manager), m_saved(manager.m_busy) {
    m_manager.m_busy = 0;
}

FlashGUIManager::DialogScope::~DialogScope() {
    m_manager.m_busy = m_saved;
}

// The registry is made before anything can register with it, and the controller installs itself in
// the global hooks only at the end, once its members exist.
FlashGUIManager::FlashGUIManager() {
    startupMessage().clear();
    setProjectModified(false);
    m_pRegistry = std::make_unique<FlashGUIRegistry>();
    m_pCore = Core::instance();
    m_pFlashData = FlashData::instance();
    m_pTargetRegistry = m_pCore->getTargetCommRegistry();
    m_pTargetRegistry->addListener(this);
    m_pCommListener = std::make_unique<FlashTargetCommListener>(*this, nullptr);
    m_pFlashData->attachRegistryListener();
    m_pFlashData->setFlashType(isMarloEdition() ? FlashData::kFlashInternal
                                                : FlashData::kFlashBoth);
    m_pRecentProjects = std::make_unique<RecentItemsList>("RP", kRecentProjectsKey);
    m_pRecentProjects->load();
    connect(m_pRecentProjects.get(), &RecentItemsList::itemSelected, this,
            qOverload<const std::string&>(&FlashGUIManager::openProjectRequest));
    connect(m_pRecentProjects.get(), &RecentItemsList::listChanged, this,
            &FlashGUIManager::recentProjListChanged);
    connectApplication();
    setMessageLog(this);
    setTargetAuthoring(this);
    setPaneHost(this);
    setDriverEventBoxSink(this);
}

// A hook is cleared only while it still points here, so another object that replaced it keeps its
// registration. Listeners are detached from the flash data before the data is released.
FlashGUIManager::~FlashGUIManager() {
    if (driverEventBoxSink() == this) {
        setDriverEventBoxSink(nullptr);
    }
    if (messageLog() == this) {
        setMessageLog(nullptr);
    }
    if (targetAuthoring() == this) {
        setTargetAuthoring(nullptr);
    }
    if (paneHost() == this) {
        setPaneHost(nullptr);
    }
    closeLogFile();
    m_pRecentProjects.reset();
    m_pFlashData->detachListeners();
    FlashData::release();
    m_pFlashData = nullptr;
    m_pRegistry.reset();
    m_pCommListener.reset();
    m_pTargetRegistry->removeListener(this);
    m_pTargetRegistry = nullptr;
    Core::release();
    m_pCore = nullptr;
}

bool FlashGUIManager::mayStart() const {
    // Every slot that changes something passes through this check, so all of them must run on the
    // controller's own thread.
    Q_ASSERT(QThread::currentThread() == thread());
    return !isBusy();
}

// The queued invocation runs showDriverBoxes from the GUI thread's event loop even when the box
// comes from a driver thread; invoking it by name works because it is declared as a slot.
void FlashGUIManager::driverEventBox(const DriverEventBox& box) {
    {
        std::lock_guard<std::mutex> lock(m_boxMutex);
        m_pendingBoxes.push_back(box);
    }
    QMetaObject::invokeMethod(this, "showDriverBoxes", Qt::QueuedConnection);
}

void FlashGUIManager::scheduleDriverBoxes() {
    std::lock_guard<std::mutex> lock(m_boxMutex);
    if (!m_pendingBoxes.empty()) {
        QMetaObject::invokeMethod(this, "showDriverBoxes", Qt::QueuedConnection);
    }
}

// The lock is held only while a box is taken from the queue, so driver threads can keep queueing
// while a box is open. The loop checks m_busyScopes again each time, because showBox runs the
// event loop and an operation may start meanwhile; the rest of the boxes then wait for that
// operation to end.
void FlashGUIManager::showDriverBoxes() {
    Q_ASSERT(QThread::currentThread() == thread());
    // Inside an operation the event loop runs for its status lines and progress only: the
    // boxes wait for the end of the operation, which calls this again. A box already up
    // shows the others after it.
    if (m_busyScopes > 0 || m_showingDriverBox) {
        return;
    }
    m_showingDriverBox = true;
    while (m_busyScopes == 0) {
        DriverEventBox box;
        {
            std::lock_guard<std::mutex> lock(m_boxMutex);
            if (m_pendingBoxes.empty()) {
                break;
            }
            box = std::move(m_pendingBoxes.front());
            m_pendingBoxes.pop_front();
        }
        messagePresenter().showBox(MessagePresenter::Icon::None,
                                   QString::fromStdString(box.caption),
                                   QString::fromStdString(box.text));
    }
    m_showingDriverBox = false;
}

// UniqueConnection makes repeated calls harmless: the slot is connected at most once.
void FlashGUIManager::connectApplication() {
    if (QCoreApplication* app = QCoreApplication::instance()) {
        connect(app, &QCoreApplication::aboutToQuit, this, &FlashGUIManager::quitting,
                Qt::UniqueConnection);
    }
}

// Once the user has chosen to lose the changes, later calls skip the save and only emit
// aboutToQuit.
bool FlashGUIManager::prepareExit() {
    if (!m_changesAbandoned) {
        // An entry still in its field reaches the flash data, and so the modified test, first.
        const bool valid = collectAllData();
        if (isProjectModified()) {
            saveProjectRequest();
            // Refused (an invalid entry) or failed on disk: the user's work is lost only when
            // the user says so.
            if (isProjectModified()) {
                if (!confirmLoseChanges(valid)) {
                    return false;
                }
                m_changesAbandoned = true;
            }
        }
    }
    emit aboutToQuit();
    return true;
}

bool FlashGUIManager::confirmLoseChanges(bool valuesValid) {
    // The wording follows valuesValid: a save that failed in one case, invalid values in the
    // other. No is both the default and the escape answer, so closing the box keeps the program
    // open.
    const std::string name = projectBackend().projectName();
    const std::string cause =
        valuesValid ? "The project \"" + name + "\" could not be saved."
                    : "The current data values of the project \"" + name + "\" are invalid.";
    return messagePresenter().ask(tr("Exit?"),
                                  QString::fromStdString(cause + "\n\nExit and lose the changes?"),
                                  {MessagePresenter::Button::Yes, MessagePresenter::Button::No},
                                  MessagePresenter::Button::No,
                                  MessagePresenter::Button::No) == MessagePresenter::Button::Yes;
}

bool FlashGUIManager::registerListener(IFlashGUIRegistryListener* listener) {
    return m_pRegistry->add(listener);
}

// After the destructor has reset the registry, this returns false instead of calling into it.
bool FlashGUIManager::unregisterListener(IFlashGUIRegistryListener* listener) {
    return m_pRegistry ? m_pRegistry->remove(listener) : false;
}

// ---- slots ----------------------------------------------------------------------------

void FlashGUIManager::checksumRequest() {
    // An empty file name is passed on to the checksum dialog unchanged.
    checksumRequest(std::string());
}

void FlashGUIManager::checksumRequest(const std::string& fileName) {
    if (!mayStart()) {
        return;
    }
    BusyScope busy(*this);
    DialogScope dialog(*this);
    controllerDialogs().showChecksum(m_pMainWindow, fileName);
}

// Only collects the panes' entries: it raises no BusyScope and opens no dialog.
void FlashGUIManager::newFlashDataRequest() {
    if (!mayStart()) {
        return;
    }
    ScopedLock lock(m_mutex);
    collectData();
}

void FlashGUIManager::newTargetDataRequest() {
    if (!mayStart()) {
        return;
    }
    ScopedLock lock(m_mutex);
    collectTargetData();
}

void FlashGUIManager::filesSelectedChanged(bool filesInUse, bool isModified) {
    m_filesAvailable = filesInUse;
    emit filesAvailable(filesInUse);
    // The availability flag and signal are updated even while busy; only marking the flash data as
    // modified is refused.
    if (isModified && mayStart()) {
        m_pFlashData->setModified(true);
    }
}

void FlashGUIManager::newProjectRequest(QWidget* pParent) {
    if (!mayStart()) {
        return;
    }
    BusyScope busy(*this);
    ScopedLock lock(m_mutex);
    if (saveIfModified()) {
        createProject(pParent);
    }
}

void FlashGUIManager::newProjectRequest() {
    newProjectRequest(m_pMainWindow);
}

void FlashGUIManager::openProjectRequest() {
    if (!mayStart()) {
        return;
    }
    BusyScope busy(*this);
    ScopedLock lock(m_mutex);
    if (!saveIfModified()) {
        return;
    }
    std::string path;
    // A project is opened only from a chosen file that exists, and the start dialog follows even
    // when the open fails.
    if (selectProjectFile(path, false) && QFile::exists(QString::fromStdString(path))) {
        openProject(path, true);
        returnToStartDialog();
    }
}

bool FlashGUIManager::openProjectRequest(const std::string& filePath) {
    if (!mayStart()) {
        return false;
    }
    BusyScope busy(*this);
    ScopedLock lock(m_mutex);
    if (!saveIfModified()) {
        return false;
    }
    if (openProject(filePath, true)) {
        return true;
    }
    // Only a failed open returns to the start dialog.
    returnToStartDialog();
    return false;
}

void FlashGUIManager::saveProjectRequest() {
    if (!mayStart()) {
        return;
    }
    BusyScope busy(*this);
    ScopedLock lock(m_mutex);
    if (!projectBackend().hasActiveProject()) {
        return;
    }
    // The flag is raised before saving; prepareExit relies on it still being raised when the save
    // did not go through.
    setProjectModified(true);
    saveProject();
}

void FlashGUIManager::saveProjectAsRequest() {
    if (!mayStart()) {
        return;
    }
    BusyScope busy(*this);
    ScopedLock lock(m_mutex);
    std::string path;
    bool existed = false;
    // The path is chosen first, and a replacement is confirmed before anything is written.
    if (selectProjectFile(path, true) && confirmReplaceProject(path, existed)) {
        saveProjectAs(path, true);
    }
}

bool FlashGUIManager::newTargetRequest() {
    std::string name;
    return newTargetRequest(m_pMainWindow, name);
}

bool FlashGUIManager::newTargetRequest(QWidget* pParent, std::string& targetName) {
    if (!mayStart()) {
        return false;
    }
    BusyScope busy(*this);
    ScopedLock lock(m_mutex);
    return createTarget(pParent, targetName);
}

void FlashGUIManager::manageTargetsRequest() {
    if (!mayStart()) {
        return;
    }
    BusyScope busy(*this);
    manageTargets();
}

void FlashGUIManager::saveTargetRequest() {
    if (!mayStart()) {
        return;
    }
    BusyScope busy(*this);
    ScopedLock lock(m_mutex);
    // The current target is saved only when the panes' target data was collected with a true
    // result.
    if (collectTargetData()) {
        saveCurrentTarget();
    }
}

bool FlashGUIManager::deleteTargetRequest(const std::string& targetName) {
    if (!mayStart()) {
        return false;
    }
    BusyScope busy(*this);
    ScopedLock lock(m_mutex);
    return deleteTarget(targetName, true);
}

bool FlashGUIManager::useTargetRequest(const std::string& targetName) {
    if (!mayStart()) {
        return false;
    }
    BusyScope busy(*this);
    return useTarget(targetName);
}

bool FlashGUIManager::changeTargetCommRequest(const std::string& commType) {
    if (!mayStart()) {
        return false;
    }
    BusyScope busy(*this);
    ScopedLock lock(m_mutex);
    return changeTargetComm(commType);
}

void FlashGUIManager::resetTargetCommRequest() {}

// Refused while busy or during another run. The worker runs inside the BusyScope, so boxes the
// driver sends during the run wait until it ends.
template <class Worker> void FlashGUIManager::runFlashOperation(Worker worker) {
    if (!mayStart() || isFlashing()) {
        return;
    }
    BusyScope busy(*this);
    ScopedLock lock(m_mutex);
    // Every entry reaches the flash data before the run shows anything: a field that loses
    // the focus to one of its windows is refused from then on and shows the data again.
    collectAllData();
    // setFlashing emits flashStateChanged only on a real change, which is when the main window
    // disables and enables its actions. The worker's result is not used.
    setFlashing(true);
    worker();
    setFlashing(false);
}

void FlashGUIManager::flashBurnRequest() {
    runFlashOperation([this] { programFlash(false); });
}

void FlashGUIManager::flashBurnVerifyRequest() {
    runFlashOperation([this] { programFlash(true); });
}

void FlashGUIManager::flashEraseRequest() {
    runFlashOperation([this] { eraseFlash(); });
}

void FlashGUIManager::flashVerifyRequest() {
    runFlashOperation([this] { verifyFlash(); });
}

void FlashGUIManager::flashSerialBurnRequest() {
    runFlashOperation([this] { burnSerial(); });
}

void FlashGUIManager::flashSerialReadRequest() {
    runFlashOperation([this] { readSerial(); });
}

void FlashGUIManager::flashSingleReadRequest() {
    runFlashOperation([this] { readSingleValue(); });
}

void FlashGUIManager::flashSingleWriteRequest() {
    runFlashOperation([this] { burnSingleValue(); });
}

bool FlashGUIManager::getProjectFileRequest(std::string& projectFile) {
    return getProjectFileRequest(projectFile, false);
}

// No busy check: this only asks for a path.
bool FlashGUIManager::getProjectFileRequest(std::string& projectFile, bool newFile) {
    return selectProjectFile(projectFile, newFile);
}

bool FlashGUIManager::onSerialChanged() {
    if (!mayStart()) {
        return false;
    }
    // The order matters: mark the project modified, collect the panes, then tell the registry, so
    // the other panes refresh from the updated flash data.
    setProjectModified(true);
    collectData();
    m_pRegistry->updateSerialChanges(m_pFlashData);
    return true;
}

bool FlashGUIManager::onSettingsChanged() {
    if (!mayStart()) {
        return false;
    }
    setProjectModified(true);
    collectData();
    m_pRegistry->updateSettingsChanges(m_pFlashData);
    return true;
}

bool FlashGUIManager::onFileInfoChanged() {
    if (!mayStart()) {
        return false;
    }
    setProjectModified(true);
    collectFileData();
    m_pRegistry->updateFileChanges(m_pFlashData);
    return true;
}

// Setting the same value again emits nothing.
void FlashGUIManager::setFlashing(bool flashing) {
    if (flashing == m_isFlashing) {
        return;
    }
    m_isFlashing = flashing;
    emit flashStateChanged(flashing);
}

void FlashGUIManager::recentProjListChanged() {
    emit recentProjectsChanged();
}

// Connected to the application's aboutToQuit; the flag is raised before the controller's own
// aboutToQuit reaches listeners.
void FlashGUIManager::quitting() {
    m_isQuitting = true;
    emit aboutToQuit();
}

// ---- pane registry --------------------------------------------------------------------

void FlashGUIManager::broadcastUpdateWindow() {
    // The registry calls into the panes, which can call back into the controller. While a
    // broadcast runs, a nested broadcast returns at once, and a nested collect returns true
    // without collecting.
    if (m_broadcasting) {
        return;
    }
    m_broadcasting = true;
    m_pRegistry->updateWindow(m_pFlashData);
    m_broadcasting = false;
}

void FlashGUIManager::broadcastTargetName() {
    if (m_broadcasting) {
        return;
    }
    m_broadcasting = true;
    std::string name;
    // The panes get a target name only when one is found.
    if (getTargetName(name)) {
        m_pRegistry->updateTarget(name);
    }
    m_broadcasting = false;
}

void FlashGUIManager::updateAllWindows() {
    broadcastUpdateWindow();
    broadcastTargetName();
}

bool FlashGUIManager::collectTargetData() {
    if (m_broadcasting) {
        return true;
    }
    m_broadcasting = true;
    const bool all = m_pRegistry->updateTargetData();
    m_broadcasting = false;
    return all;
}

// The result is the registry's, and prepareExit passes it on as whether the values are valid.
bool FlashGUIManager::collectData() {
    if (m_broadcasting) {
        return true;
    }
    m_broadcasting = true;
    const bool all = m_pRegistry->updateData(m_pFlashData);
    if (isMarloEdition()) {
        // The device's validity stays what validateDevices found: a CPU missing from the
        // device database must not be programmed with empty values.
        m_pFlashData->setFlashType(FlashData::kFlashInternal);
    }
    m_broadcasting = false;
    return all;
}

bool FlashGUIManager::collectFileData() {
    if (m_broadcasting) {
        return true;
    }
    m_broadcasting = true;
    const bool all = m_pRegistry->updateFileData(m_pFlashData);
    m_broadcasting = false;
    return all;
}

bool FlashGUIManager::collectAllData() {
    // All three collections always run because each result is stored before the &&. If the files
    // fail, the data and target entries are still collected and the result is false.
    const bool files = collectFileData();
    const bool data = collectData();
    const bool target = collectTargetData();
    return files && data && target;
}
