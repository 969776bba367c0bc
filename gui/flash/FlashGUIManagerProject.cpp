// Project handling of the controller: create, open, save, close.
#include "gui/flash/FlashGUIManager.h"

#include "core/FileName.h"
#include "driverif/TargetComm.h"
#include "flash/FlashData.h"
#include "gui/flash/ControllerDialogs.h"
#include "gui/flash/ProjectBackend.h"
#include "gui/widgets/CursorWait.h"
#include "gui/widgets/FileDialog.h"
#include "gui/widgets/MessagePresenter.h"
#include "gui/widgets/RecentItemsList.h"
#include "target/TargetDescriptionQueries.h"

#include <QFile>
#include <QFileInfo>

namespace {

// Resolves a path to an absolute one through QFileInfo. An empty path is returned unchanged rather
// than resolved.
std::string fullName(const std::string& path) {
    if (path.empty()) {
        return path;
    }
    return QFileInfo(QString::fromStdString(path)).absoluteFilePath().toStdString();
}

// The extension of the file-name part; a dotted folder does not count.
bool hasExtension(const std::string& path) {
    return !fileExtension(FileName(path).getFilename()).empty();
}

// The size check runs first, so the offset text.size() minus end.size() never wraps below zero.
bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

} // namespace

// Returns true only when a project was created and saved. On any failure, the project open before
// is reopened, unless some project is still active.
bool FlashGUIManager::createProject(QWidget* parent) {
    const std::string previous = m_projectFile;
    IControllerDialogs::ProjectChoice choice;
    bool accepted = false;
    {
        DialogScope dialog(*this);
        // The DialogScope covers only the dialog run and ends before any project work starts.
        accepted = controllerDialogs().createProject(parent, choice);
    }
    bool answer = accepted;
    if (accepted) {
        if (projectBackend().hasActiveProject()) {
            closeProject();
        }
        std::string path = choice.file;
        // A name without an extension gets the project extension before being made absolute. The
        // endsWith test then fails only for a name that carries some other extension.
        if (!hasExtension(path)) {
            path += kProjectExtension;
        }
        path = fullName(path);
        bool existed = false;
        if (!endsWith(path, kProjectExtension)) {
            // Only project files are replaced; any other file (an image, a map) is kept.
            showMessage("Unable to create project - \"" + path + "\" is not a project file (" +
                            kProjectExtension + ").",
                        Error);
            answer = false;
        } else if (!confirmReplaceProject(path, existed)) {
            showMessage("Unable to create project - \"" + path + "\" already exists.", Error);
            answer = false;
        } else {
            // The flash data is reset before the file is written, so the new project starts from
            // reset values.
            m_pFlashData->reset();
            // An existing file goes through writeProjectReplacing, which writes only under a free
            // name beside it.
            answer = existed ? writeProjectReplacing(path, choice.cpu)
                             : createProjectFile(path, choice.cpu);
            if (answer) {
                useTarget(choice.target);
                updateAllWindows();
                // The project is marked modified before the save, and the save runs without its
                // own announcement. The created line below is the only status text.
                setProjectModified(true);
                if (saveProjectAs(path, false)) {
                    m_pFlashData->validateDevices();
                    appendStatus("The project file \"" + m_projectFile + "\" has been created.");
                    emit projectOpenChanged(true);
                    useTarget(choice.target);
                    updateAllWindows();
                } else {
                    // The failure was shown by the save; nothing half-made stays open.
                    closeProject();
                    answer = false;
                }
            }
        }
    }
    // previous was taken before closeProject cleared m_projectFile, which is what lets the old
    // project be reopened here.
    if (!answer && !previous.empty() && !projectBackend().hasActiveProject()) {
        openProject(previous, false);
    }
    return answer;
}

// The new project is created under a free name beside the old file and takes the old
// file's name only when it is saved; the old file stays as it is until then.
bool FlashGUIManager::writeProjectReplacing(const std::string& path, const std::string& cpu) {
    // Tries .new0, .new1 and so on after the stem until no file has that name. The stem is cut by
    // the project extension's length, so path must end with that extension, as createProject
    // checks.
    std::string aside;
    for (int i = 0;; ++i) {
        aside = path.substr(0, path.size() - std::string(kProjectExtension).size()) + ".new" +
                std::to_string(i) + kProjectExtension;
        if (!QFileInfo::exists(QString::fromStdString(aside))) {
            break;
        }
    }
    if (!createProjectFile(aside, cpu)) {
        return false;
    }
    // The file made under the free name is removed once it has been created, and true is returned.
    // createProject then saves the project under the real path.
    QFile::remove(QString::fromStdString(aside));
    return true;
}

// Shows its own error box on failure, so callers only pass the false on.
bool FlashGUIManager::createProjectFile(const std::string& path, const std::string& cpu) {
    if (!projectBackend().createProject(path, cpu)) {
        showMessage("Error creating the project file.  Operation aborted", Error);
        return false;
    }
    return true;
}

// Expects the caller to hold m_mutex, as openLastProject does; the mutex is released around the
// target manager and retaken afterwards. A failed load drops the path from the recent list and
// opens a different stored name instead. The recursion ends because a failure on that name clears
// it.
bool FlashGUIManager::openProject(const std::string& path, bool announce) {
    if (path.empty()) {
        return false;
    }
    IProjectBackend& backend = projectBackend();
    if (backend.hasActiveProject()) {
        closeProject();
    }
    if (!backend.loadProject(path)) {
        showMessage("Unable to open the project file \"" + path +
                        "\".\r\nEither this is not a valid file for this application or the "
                        "file does not exist",
                    Error);
        m_pRecentProjects->removeItem(path);
        if (m_projectFile == path) {
            m_projectFile.clear();
        }
        if (!m_projectFile.empty()) {
            const std::string other = m_projectFile;
            return openProject(other, false);
        }
        return false;
    }
    // The project's CPU and its family are what the current target must match below.
    m_newTargetCpu = backend.cpuName();
    familyOfCpu(m_newTargetCpu, m_newTargetFamily);

    bool targetChosen = false;
    std::shared_ptr<TargetComm> target = currentTargetComm();
    std::string family;
    std::string cpu;
    if (target) {
        target->getString(family, "CpuFamily");
        target->getString(cpu, "cpu");
    }
    // A missing target, or one whose family or CPU differs, opens the target manager. targetChosen
    // then leaves the project marked modified.
    if (!target || family != m_newTargetFamily || cpu != m_newTargetCpu) {
        showMessage("The target in the project selected either is not available or does not "
                    "match\r\nthe project CPU settings.  Please select a target to use.",
                    Warning);
        m_mutex.unlock();
        manageTargets();
        m_mutex.lock();
        targetChosen = true;
    }
    // Checked again because the project may no longer be active once the target manager returns.
    if (!backend.hasActiveProject()) {
        return false;
    }
    const std::string file = fullName(backend.projectFile());
    m_pFlashData->validateDevices();
    setProjectFileName(file, false);
    if (announce) {
        appendStatus("\r\nThe project file \"" + file + "\" has been opened.");
    }
    emit projectOpenChanged(true);
    reuseCurrentTarget();
    updateAllWindows();
    // The project counts as modified only when a target was chosen here. The flash data itself
    // starts unmodified.
    setProjectModified(targetChosen);
    m_pFlashData->setModified(false);
    return true;
}

bool FlashGUIManager::openLastProject() {
    std::string path;
    if (!m_pRecentProjects->getFirstItem(path)) {
        return false;
    }
    // BusyScope and the lock cover the whole open, including the release and retake inside
    // openProject.
    BusyScope busy(*this);
    ScopedLock lock(m_mutex);
    return openProject(path, true);
}

bool FlashGUIManager::saveProject() {
    if (!projectBackend().hasActiveProject()) {
        return false;
    }
    return saveProjectAs(projectBackend().projectFile(), true);
}

// Handles three backend states. With no active project, a file is created at path for the new
// target CPU. The same file only refreshes the stored name. A different file is set on the backend
// before saving and put back if the save fails.
bool FlashGUIManager::saveProjectAs(const std::string& path, bool announce) {
    CursorWait wait;
    const bool valid = collectAllData();
    IProjectBackend& backend = projectBackend();
    // A pane that refuses an entry keeps the old value: saving then would store what the
    // user did not enter.
    if (!valid && backend.hasActiveProject()) {
        showMessage("Unable to save the project.  The current data values are invalid.\r\nPlease "
                    "update your data and retry your save",
                    Info);
        return false;
    }
    // A new name reaches the title, the recent projects and the registry only once the
    // project is saved under it; a failed save keeps the old name everywhere.
    std::string renamed;
    std::string oldFile;
    if (!backend.hasActiveProject()) {
        if (!createProjectFile(path, m_newTargetCpu)) {
            return false;
        }
    } else if (fullName(backend.projectFile()) == fullName(path)) {
        setProjectFileName(path, false);
    } else {
        renamed = fullName(path);
        if (!hasExtension(renamed)) {
            renamed = fullName(renamed + kProjectExtension);
        }
        oldFile = backend.projectFile();
        setProjectModified(true);
        backend.setProjectFile(renamed);
    }
    const bool saved = backend.save();
    // The current target is stored whether or not the save succeeded.
    saveCurrentTarget();
    if (saved) {
        if (!renamed.empty()) {
            setProjectFileName(renamed, false);
        }
        setProjectModified(false);
    } else {
        if (!renamed.empty()) {
            backend.setProjectFile(oldFile);
        }
        showMessage("Unable to save the project file \"" +
                        (renamed.empty() ? m_projectFile : renamed) + "\".",
                    Error);
    }
    // The active project follows the stored name and falls back to the backend's file when no name
    // is stored.
    backend.setActiveProject(m_projectFile.empty() ? backend.projectFile() : m_projectFile);
    if (saved && announce) {
        appendStatus("\r\nThe project file \"" + m_projectFile + "\" has been saved.");
    }
    return saved;
}

// Always returns true. m_projectFile is cleared only when a project was active, and the backend is
// asked to close only when it reports a path.
bool FlashGUIManager::closeProject() {
    IProjectBackend& backend = projectBackend();
    if (backend.hasActiveProject()) {
        CursorWait wait;
        const std::string path = backend.activeProjectPath();
        if (!path.empty()) {
            backend.closeProject(path);
        }
        m_projectFile.clear();
    }
    return true;
}

// True means the caller may go on: no project, nothing modified, No chosen, or a successful save.
// False comes from Cancel, invalid data or a failed save.
bool FlashGUIManager::saveIfModified() {
    IProjectBackend& backend = projectBackend();
    if (!backend.hasActiveProject()) {
        return true;
    }
    // Data is collected before the modification check, but its validity matters only when the user
    // chooses to save.
    const bool valid = collectAllData();
    if (!backend.isModified()) {
        return true;
    }
    const MessagePresenter::Button answer = messagePresenter().ask(
        tr("Question"),
        QString::fromStdString("Project \"" + backend.projectName() +
                               "\" has been modified.\n\nDo you want to save it?"),
        {MessagePresenter::Button::Yes, MessagePresenter::Button::No,
         MessagePresenter::Button::Cancel},
        MessagePresenter::Button::Yes, MessagePresenter::Button::Cancel);
    if (answer == MessagePresenter::Button::Cancel) {
        return false;
    }
    if (answer == MessagePresenter::Button::No) {
        // No clears the modified flag without saving anything.
        setProjectModified(false);
        return true;
    }
    if (!valid) {
        showMessage("Unable to save the project.  The current data values are invalid.\r\nPlease "
                    "update your data and retry your save",
                    Info);
        return false;
    }
    setProjectModified(true);
    return saveProject();
}

bool FlashGUIManager::isProjectModified() {
    return projectBackend().isModified();
}

void FlashGUIManager::setProjectModified(bool modified) {
    projectBackend().setModified(modified);
}

// The backend's file name is taken first. path replaces it only when the absolute forms differ,
// and gains the project extension when addExtension is set and it has none. The result is always
// added to the recent list, and its file-name part is emitted.
void FlashGUIManager::setProjectFileName(const std::string& path, bool addExtension) {
    IProjectBackend& backend = projectBackend();
    if (backend.hasActiveProject()) {
        m_projectFile = backend.projectFile();
    }
    const std::string full = fullName(path);
    if (full != fullName(m_projectFile)) {
        m_projectFile = full;
        if (addExtension && !hasExtension(m_projectFile)) {
            m_projectFile += kProjectExtension;
        }
        m_projectFile = fullName(m_projectFile);
    }
    m_pRecentProjects->addItem(m_projectFile);
    emit projectNameChanged(FileName(m_projectFile).getFilename());
}

void FlashGUIManager::getProjectPath(std::string& folder, std::string& fileName) {
    // m_projectFile is filled from the backend when empty. Both outputs are cleared when there is
    // still no name.
    if (m_projectFile.empty() && projectBackend().hasActiveProject()) {
        m_projectFile = fullName(projectBackend().projectFile());
    }
    if (m_projectFile.empty()) {
        folder.clear();
        fileName.clear();
        return;
    }
    const FileName name(m_projectFile);
    folder = name.getPath();
    fileName = name.getFilename();
}

bool FlashGUIManager::selectProjectFile(std::string& path, bool newFile) {
    std::string chosen;
    if (!FileDialog::getFileName(chosen, FileDialog::FILTER_FLASH_PROJECT, !newFile, m_pMainWindow,
                                 "Flash: Project File Select",
                                 newFile ? "Flash: New Project File Selection"
                                         : "Flash: Project File Selection")) {
        return false;
    }
    // Only a new file name gets the project extension; an existing file is returned as picked.
    if (newFile && !hasExtension(chosen)) {
        chosen += kProjectExtension;
    }
    path = chosen;
    return true;
}

bool FlashGUIManager::confirmReplaceProject(const std::string& path, bool& existed) {
    // existed reports whether the file is already there. The result is true when it is not, or
    // when the user agrees to replace it.
    existed = QFileInfo::exists(QString::fromStdString(path));
    if (!existed) {
        return true;
    }
    return askYesNo(
        QString::fromStdString("The project \"" + path + "\" already exists.  Replace?"));
}

void FlashGUIManager::returnToStartDialog() {
    IControllerDialogs& dialogs = controllerDialogs();
    // The start dialog runs only with no project open, none already showing, and a main window to
    // parent it.
    if (!projectBackend().hasActiveProject() && !dialogs.isStartDialogPresent() &&
        m_pMainWindow != nullptr) {
        DialogScope dialog(*this);
        dialogs.runStartDialog(m_pMainWindow);
    }
}
