// Target handling of the controller: use, create, copy, rename, delete, manage, change of
// connection type.
#include "gui/flash/FlashGUIManager.h"

#include "driverif/DriverSignal.h"
#include "driverif/TargetComm.h"
#include "driverif/TargetTemplate.h"
#include "gui/flash/ControllerDialogs.h"
#include "gui/flash/FlashGUIRegistry.h"
#include "gui/flash/ProjectBackend.h"
#include "gui/widgets/MessagePresenter.h"
#include "target/TargetDescriptionQueries.h"

namespace {

std::string quoted(const std::string& name) {
    return "\"" + name + "\"";
}

} // namespace

TargetCommRegistry* FlashGUIManager::targetRegistry() {
    return m_pTargetRegistry;
}

std::shared_ptr<TargetComm> FlashGUIManager::currentTargetComm() {
    // May be empty; the callers below check for that.
    return m_pTargetRegistry->defaultTarget();
}

// Keeps the listener when it already serves the current target, including when both are null.
// Otherwise the listener is replaced for the new target.
void FlashGUIManager::bindCommListener() {
    std::shared_ptr<TargetComm> target = currentTargetComm();
    if (m_pCommListener && m_pCommListener->target() == target.get()) {
        return;
    }
    // The old listener is destroyed first, which removes it from its target before the new one
    // registers. Two listeners of this controller never report at the same time.
    m_pCommListener.reset();
    m_pCommListener = std::make_unique<FlashTargetCommListener>(*this, target);
}

void FlashGUIManager::defaultTargetChanged(const std::string&, const std::string&) {
    // The current target may be a different one now, so the listener is bound again.
    bindCommListener();
}

void FlashGUIManager::targetAdded(const std::string&) {}

void FlashGUIManager::targetRemoved(const std::string&) {
    bindCommListener();
}

// Falls back to the target's "TargetName" setting when name() is empty. Returns false when there
// is no target or both names are empty; with no target, name is left untouched.
bool FlashGUIManager::getTargetName(std::string& name) {
    std::shared_ptr<TargetComm> target = currentTargetComm();
    if (!target) {
        return false;
    }
    name = target->name();
    if (name.empty()) {
        target->getString(name, "TargetName");
    }
    return !name.empty();
}

void FlashGUIManager::getNewTargetCpu(std::string& family, std::string& cpu) {
    IProjectBackend& backend = projectBackend();
    // Filled from the project only while no CPU is stored. Once set, later changes to the
    // project's CPU are not picked up here.
    if (m_newTargetCpu.empty() && backend.hasActiveProject()) {
        m_newTargetCpu = backend.cpuName();
        familyOfCpu(m_newTargetCpu, m_newTargetFamily);
    }
    family = m_newTargetFamily;
    cpu = m_newTargetCpu;
}

void FlashGUIManager::setNewTargetCpu(const std::string& family, const std::string& cpu,
                                      bool refresh) {
    // Always stored. The project gets the CPU, and refresh broadcasts the name, only when cpu is
    // non-empty and a project is active.
    m_newTargetFamily = family;
    m_newTargetCpu = cpu;
    IProjectBackend& backend = projectBackend();
    if (!cpu.empty() && backend.hasActiveProject()) {
        backend.setCpu(cpu);
        if (refresh) {
            broadcastTargetName();
        }
    }
}

// Makes the name the default and, when a target results, rebinds the listener and reloads the next
// target's family and CPU from it. Without a target the previous values stay and still go to the
// project. The project is always marked modified, every pane gets updateTarget, and the result is
// always true.
bool FlashGUIManager::useTarget(const std::string& name) {
    m_pTargetRegistry->setDefaultTarget(name);
    if (std::shared_ptr<TargetComm> target = currentTargetComm()) {
        bindCommListener();
        target->getString(m_newTargetFamily, "CpuFamily");
        target->getString(m_newTargetCpu, "cpu");
    }
    IProjectBackend& backend = projectBackend();
    if (backend.hasActiveProject()) {
        backend.setCpu(m_newTargetCpu);
    }
    setProjectModified(true);
    m_pRegistry->updateTarget(name);
    return true;
}

bool FlashGUIManager::openTarget(const std::string& name) {
    setProjectModified(true);
    useTarget(name);
    return true;
}

bool FlashGUIManager::reuseCurrentTarget() {
    const std::string name = m_pTargetRegistry->defaultTargetName();
    if (name.empty()) {
        return false;
    }
    return useTarget(name);
}

// True means a target existed and save was called on it.
bool FlashGUIManager::saveCurrentTarget() {
    std::shared_ptr<TargetComm> target = currentTargetComm();
    if (!target) {
        return false;
    }
    target->save();
    return true;
}

bool FlashGUIManager::saveCurrentTargetAs(const std::string& name) {
    std::shared_ptr<TargetComm> target = currentTargetComm();
    // The switch to the new name happens only after saveAs succeeded.
    if (!target || !target->saveAs(name)) {
        return false;
    }
    useTarget(name);
    return true;
}

bool FlashGUIManager::deleteTarget(const std::string& name, bool ask) {
    if (ask && !askYesNo(QString::fromStdString("Are you sure you want to delete the target " +
                                                quoted(name) + "?"))) {
        return false;
    }
    // The registry forgets a known target even when its file stays.
    if (m_pTargetRegistry->hasTarget(name)) {
        // Counted before the delete is tried. A dialog open meanwhile, such as the target manager,
        // sees the change even when the delete then fails.
        ++m_targetEdits;
    }
    const bool deleted = m_pTargetRegistry->deleteTarget(name);
    if (deleted) {
        appendStatus("Target " + quoted(name) + " deleted");
    } else {
        showMessage("Unable to delete the target " + quoted(name) + ".", Error);
    }
    // Runs on success and on failure alike, so the panes show whatever the registry now holds.
    broadcastTargetName();
    return deleted;
}

bool FlashGUIManager::askTargetName(std::string& name) {
    DialogScope dialog(*this);
    return controllerDialogs().askTargetName(name);
}

bool FlashGUIManager::manageTargets() {
    // Pane edits go into the current target before the manager opens, but only when every pane's
    // data was collected.
    if (collectTargetData()) {
        saveCurrentTarget();
    }
    // Browsing in the manager's selection pane already sets the project's CPU. A manager
    // closed without accepting leaves the project's CPU and the next target's family and CPU
    // to the current target, whatever happened inside it: a target deleted and made again
    // under the same name may have another CPU. Only without a current target do they go
    // back to what they were. The modified flag goes back unless a target was deleted, made
    // or renamed meanwhile.
    IProjectBackend& backend = projectBackend();
    const std::string savedFamily = m_newTargetFamily;
    const std::string savedCpu = m_newTargetCpu;
    const std::string projectCpu = backend.cpuName();
    const bool modified = isProjectModified();
    const unsigned editsBefore = m_targetEdits;
    IControllerDialogs::ManagerChoice choice;
    bool accepted = false;
    {
        DialogScope dialog(*this);
        accepted = controllerDialogs().manageTargets(m_pMainWindow, choice);
    }
    if (accepted) {
        // Sets the project's CPU without a broadcast; useTarget then reloads family and CPU from
        // the chosen target and notifies the panes.
        setNewTargetCpu(choice.family, choice.cpu, false);
        useTarget(choice.name);
    } else {
        std::string projectCpuAfter = projectCpu;
        if (std::shared_ptr<TargetComm> target = currentTargetComm()) {
            target->getString(m_newTargetFamily, "CpuFamily");
            target->getString(m_newTargetCpu, "cpu");
            projectCpuAfter = m_newTargetCpu;
        } else {
            m_newTargetFamily = savedFamily;
            m_newTargetCpu = savedCpu;
        }
        if (backend.hasActiveProject()) {
            backend.setCpu(projectCpuAfter);
            // Example: a target deleted inside the manager raises the counter from 4 to 5, so the
            // modified flag is left as it now stands.
            if (m_targetEdits == editsBefore) {
                setProjectModified(modified);
            }
        }
    }
    updateAllWindows();
    // Always true, whether or not the manager was accepted.
    return true;
}

bool FlashGUIManager::createTarget(QWidget* parent, std::string& name) {
    m_pNewTargetDescription = std::make_unique<TargetTemplate>();
    // With no usable template the dialog never opens.
    if (!m_pNewTargetDescription->isValid()) {
        showMessage("Could not find the necessary files for creating a target.\r\nPlease check "
                    "your installation and try again.",
                    Error);
        return false;
    }
    // While set, changeTargetComm returns at once without rebuilding.
    m_newTargetInProgress = true;
    bool answer = false;
    for (;;) {
        IControllerDialogs::NewTargetChoice choice;
        bool accepted = false;
        {
            DialogScope dialog(*this);
            accepted = controllerDialogs().createTarget(parent, choice);
        }
        if (!accepted) {
            break;
        }
        name = choice.name;
        // Stored before the overwrite question, so the dialog's CPU stays even if the user then
        // declines or cancels.
        m_newTargetCpu = choice.cpu;
        m_newTargetFamily = choice.family;
        if (m_pTargetRegistry->hasTarget(name) &&
            !askYesNo(
                QString::fromStdString("The target " + quoted(name) + " exists. Overwrite it?"))) {
            // Declining the overwrite shows the dialog again instead of ending.
            continue;
        }
        // Marked modified before creation, so a failed creation leaves the flag set as well.
        setProjectModified(true);
        if (!m_pNewTargetDescription->createTarget(*m_pTargetRegistry, name, choice.family,
                                                   choice.cpu, choice.commType, true)) {
            showMessage(m_pNewTargetDescription->lastError(), Error);
            break;
        }
        ++m_targetEdits;
        useTarget(name);
        appendStatus("New target " + quoted(name) + " created.");
        answer = true;
        break;
    }
    // Cleared and the template dropped on every exit: cancel, failure or success.
    m_newTargetInProgress = false;
    m_pNewTargetDescription.reset();
    return answer;
}

// Opens the source so its settings can be read, then copies them under newName. On any failure it
// switches back to the target that was current before.
bool FlashGUIManager::createTargetFromDefault(const std::string& source,
                                              const std::string& newName) {
    std::string previous;
    getTargetName(previous);
    openTarget(source);
    bool answer = false;
    if (std::shared_ptr<TargetComm> target = currentTargetComm()) {
        std::string family;
        std::string cpu;
        target->getString(family, "CpuFamily");
        target->getString(cpu, "cpu");
        // Built from the source target, so the copy carries over the source's settings.
        TargetTemplate copy(target.get());
        std::string option;
        std::string commType;
        target->getString(commType, "commType", "TargetInterface");
        if (!copy.isValid()) {
            showMessage("Unable read Default Target Configuration File.", Error);
        } else if (!copy.firstChildName(option, family.c_str(), "TargetInterface")) {
            showMessage("Unable to retrieve Communication connection options.", Error);
        } else if (m_pTargetRegistry->hasTarget(newName)) {
            showMessage("Unable to create new target " + quoted(newName) + ". It already exists",
                        Error);
        } else if (!copy.createTarget(*m_pTargetRegistry, newName, family, cpu, commType, false)) {
            showMessage(copy.lastError(), Error);
        } else {
            answer = true;
        }
    }
    if (answer) {
        ++m_targetEdits;
        useTarget(newName);
        appendStatus("New target " + quoted(newName) + " created");
    } else {
        useTarget(previous);
    }
    return answer;
}

// A rename is a copy under the new name followed by deleting the old one without asking. If the
// copy fails, the old target stays and targetName is unchanged.
bool FlashGUIManager::renameTargetRequest(std::string& targetName) {
    if (!mayStart()) {
        return false;
    }
    BusyScope busy(*this);
    ScopedLock lock(m_mutex);
    std::string newName;
    if (!askTargetName(newName)) {
        return false;
    }
    // The current target's settings go to its own file; the source is copied from its own.
    std::shared_ptr<TargetComm> current = currentTargetComm();
    // A failed save stops the rename before anything is copied.
    if (current && !current->save()) {
        return false;
    }
    if (!createTargetFromDefault(targetName, newName)) {
        return false;
    }
    deleteTarget(targetName, false);
    targetName = newName;
    return true;
}

// The current target is saved first so that its unsaved settings are in its file before the copy
// reads it. newTargetName keeps the typed name even when the copy fails.
bool FlashGUIManager::copyTargetRequest(const std::string& targetName, std::string& newTargetName) {
    if (!mayStart()) {
        return false;
    }
    BusyScope busy(*this);
    ScopedLock lock(m_mutex);
    if (!askTargetName(newTargetName)) {
        return false;
    }
    saveCurrentTarget();
    return createTargetFromDefault(targetName, newTargetName);
}

bool FlashGUIManager::changeTargetComm(const std::string& commType) {
    // A call during createTarget, or during this method's own rebuild, returns true without doing
    // anything.
    if (m_newTargetInProgress) {
        return true;
    }
    const std::string name = m_pTargetRegistry->defaultTargetName();
    std::shared_ptr<TargetComm> target = currentTargetComm();
    if (name.empty() || !target) {
        return false;
    }
    // Built from the current target, so settings that no pane writes are kept.
    if (!m_pNewTargetDescription) {
        m_pNewTargetDescription = std::make_unique<TargetTemplate>(target.get());
    }
    m_newTargetInProgress = true;
    // Pane values are gathered before the target is rebuilt under the same name.
    collectAllData();
    const bool created = m_pNewTargetDescription->createTarget(
        *m_pTargetRegistry, name, m_newTargetFamily, m_newTargetCpu, commType, true);
    if (!created) {
        showMessage(m_pNewTargetDescription->lastError(), Error);
    }
    // Runs even after a failure, so the controller reloads whatever the registry now holds under
    // that name.
    useTarget(name);
    m_newTargetInProgress = false;
    m_pNewTargetDescription.reset();
    return created;
}

void FlashGUIManager::showTargetDetails(QWidget* parent, const std::string& name) {
    DialogScope dialog(*this);
    controllerDialogs().showTargetDetails(parent, name);
}

void FlashGUIManager::queryUsbSerialNumbers(TargetComm& target, std::vector<std::string>& numbers) {
    // Lowered however the query ends, an exception included: a flag left raised would keep
    // every later driver line out of the status window.
    struct QueryFlag {
        explicit QueryFlag(FlashGUIManager& manager) : m_manager(manager) {
            m_manager.setUsbQueryActive(true);
        }
        ~QueryFlag() { m_manager.setUsbQueryActive(false); }
        QueryFlag(const QueryFlag&) = delete;
        QueryFlag& operator=(const QueryFlag&) = delete;
        FlashGUIManager& m_manager;
    } flag(*this);
    // The serial numbers are written into numbers through the pointer passed with the signal.
    // While the flag is raised, FlashTargetCommListener drops every message line.
    target.command(GET_USB_SERIAL_NUMBERS_SIG, &numbers);
}
