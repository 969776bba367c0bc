/*
 * Carries the flash programmer's settings and image file list between the FlashData working copy
 * and the active project. Once the registry listener is attached, each switch of active project
 * moves the project and file listeners from the old project to the new one, stores unsaved window
 * settings into the old project, and loads the new one's active configuration and "flash" files.
 * The project listener swaps options between configurations and writes everything back before a
 * save, and FlashDataProjectState answers the project's modified questions only for the followed
 * project.
 */
#include "core/OutputBroker.h"
#include "flash/FlashData.h"
#include "flash/FlashDataListeners.h"
#include "project/model/Configuration.h"
#include "project/model/FileEntry.h"

#include <new>
#include <strings.h>

namespace {

constexpr const char* kTool = FlashData::kToolName;

// Reports a failure on the messages channel as an error; with no output broker the text is
// dropped.
void postFailure(const char* text) {
    if (OutputBroker* output = projectServices().output) {
        output->postMessage(kOutputChannelMessages, text, OutputError);
    }
}

// Parses text as hexadecimal into a default-constructed Int96; parseHexText's own result is
// ignored.
Int96 hexValue(const std::string& text) {
    Int96 value;
    value.parseHexText(text);
    return value;
}

} // namespace

FlashDataRegistryListener::~FlashDataRegistryListener() = default;
FlashDataProjectListener::~FlashDataProjectListener() = default;
FlashDataFileListener::~FlashDataFileListener() = default;

void FlashDataRegistryListener::activeProjectChanged(const std::string& oldPath,
                                                     const std::string& newPath) {
    m_owner->onProjectChanged(oldPath, newPath);
}

void FlashDataProjectListener::activeConfigurationChanged(const std::string& projectFile,
                                                          const std::string& oldName,
                                                          const std::string& newName) {
    m_owner->onConfigurationChanged(projectFile, oldName, newName);
}

void FlashDataProjectListener::projectSaving(const std::string& projectFile) {
    m_owner->onProjectSaving(projectFile);
}

void FlashDataFileListener::fileAdded(FileEntryHandle& file) {
    m_owner->onFileAdded(file.getPath(), file.getFilterKey());
}

void FlashDataFileListener::fileRemoved(const std::string& path) {
    m_owner->onFileRemoved(path);
}

void FlashDataFileListener::filesCleared() {
    m_owner->onFilesCleared();
}

// The flash data is the working copy of the active project only; another project's
// configuration is not compared with it.
bool FlashDataProjectState::follows(const Project& project) const {
    // Compared by address: the project must be the very object the registry returns for its active
    // path, and with no followed registry nothing is followed.
    ProjectRegistry* registry = m_owner->followedRegistry();
    return registry != nullptr &&
           registry->findProject(registry->getActiveProjectPath()) == &project;
}

bool FlashDataProjectState::differsFrom(const Project& project,
                                        const Configuration& configuration) const {
    // A configuration other than the project's active one is never compared, because the window
    // holds only the active configuration's options.
    if (!follows(project) || project.getActiveConfiguration() != &configuration) {
        return false;
    }
    return m_owner->differsFromProjectOptions(configuration);
}

bool FlashDataProjectState::isModified(const Project& project) const {
    return follows(project) && m_owner->isModified();
}

void FlashDataProjectState::setModified(const Project& project, bool modified) {
    if (follows(project)) {
        m_owner->setModified(modified);
    }
}

// Attaching twice, or with no registry service, does nothing. Both objects are allocated without
// throwing; if either allocation or addListener fails, both are freed on return and nothing is
// recorded, so a later call can try again. m_registry is set only after registration succeeds, and
// detachListeners uses it to know where to unregister.
void FlashData::attachRegistryListener() {
    ProjectRegistry* registry = projectServices().projects;
    if (m_registryListener || registry == nullptr) {
        return;
    }
    auto listener = std::unique_ptr<FlashDataRegistryListener>(new (std::nothrow)
                                                                   FlashDataRegistryListener(this));
    auto state =
        std::unique_ptr<FlashDataProjectState>(new (std::nothrow) FlashDataProjectState(this));
    if (!listener || !state || !registry->addListener(listener.get())) {
        return;
    }
    m_registry = registry;
    m_registryListener = std::move(listener);
    m_projectState = std::move(state);
    setProjectFlashState(m_projectState.get());
}

void FlashData::detachListeners() {
    // The active project is looked up before m_registry is cleared, since onProjectChanged
    // registered the file and project listeners on it.
    Project* active = nullptr;
    if (m_registry != nullptr) {
        active = m_registry->findProject(m_registry->getActiveProjectPath());
    }
    if (m_fileListener) {
        if (active != nullptr && active->getFileList() != nullptr) {
            active->getFileList()->removeListener(m_fileListener.get());
        }
        m_fileListener.reset();
    }
    if (m_projectListener) {
        if (active != nullptr) {
            active->removeListener(m_projectListener.get());
        }
        m_projectListener.reset();
    }
    if (m_registryListener) {
        if (m_registry != nullptr) {
            m_registry->removeListener(m_registryListener.get());
        }
        m_registryListener.reset();
    }
    if (m_projectState) {
        // Another flash state, installed after ours, is left in place.
        if (projectFlashState() == m_projectState.get()) {
            setProjectFlashState(nullptr);
        }
        m_projectState.reset();
    }
    m_registry = nullptr;
}

// Runs on every switch of active project, either path possibly naming no project. Both listeners
// are created on first use and reused for later projects; if either cannot be created, the failure
// is reported and the switch is abandoned with the old project's listeners and data untouched.
void FlashData::onProjectChanged(const std::string& oldPath, const std::string& newPath) {
    if (!m_projectListener) {
        m_projectListener.reset(new (std::nothrow) FlashDataProjectListener(this));
        if (!m_projectListener) {
            postFailure("Unable to create/register flash data project listener");
            return;
        }
    }
    if (!m_fileListener) {
        m_fileListener.reset(new (std::nothrow) FlashDataFileListener(this));
        if (!m_fileListener) {
            postFailure("Unable to create/register flash data file listener");
            return;
        }
    }
    ProjectRegistry* registry = m_registry != nullptr ? m_registry : projectServices().projects;
    if (registry == nullptr) {
        return;
    }
    if (Project* old = registry->findProject(oldPath)) {
        // Settings changed in the window since the last save go into the project they were
        // made for, which then asks to be saved, instead of being lost with the switch.
        const Configuration* configuration = old->getActiveConfiguration();
        if (m_modified || (configuration != nullptr && differsFromProjectOptions(*configuration))) {
            storeIntoProject(*old);
            old->setModified(true);
        }
        old->removeListener(m_projectListener.get());
        if (FileList* files = old->getFileList()) {
            files->removeListener(m_fileListener.get());
        }
    }
    // The list is emptied even when the new path names no project, so no image files are left from
    // the old one.
    m_files.clear();
    if (Project* project = registry->findProject(newPath)) {
        project->addListener(m_projectListener.get());
        if (const Configuration* configuration = project->getActiveConfiguration()) {
            loadProjectOptions(*configuration);
        }
        if (FileList* files = project->getFileList()) {
            files->addListener(m_fileListener.get());
            std::vector<std::string> paths;
            // The new project's "flash" entries are copied in directly rather than through
            // onFileAdded.
            files->getFiles(paths, kFilterKey);
            m_files.insert(m_files.end(), paths.begin(), paths.end());
        }
    }
    // A freshly loaded project counts as unchanged, whatever the steps above set.
    m_modified = false;
}

// `all &=` still evaluates each getter after one fails, so every readable option is loaded, and
// the result is true only when all reads succeeded. "sn" is hex text parsed into Int96;
// "snaddress" is read as a long and narrowed to int.
bool FlashData::loadProjectOptions(const Configuration& configuration) {
    bool all = true;
    int number = 0;
    long wide = 0;
    std::string text;
    all &= configuration.getOptionBool(kTool, "erasebeforeburn", m_eraseBeforeBurn);
    all &= configuration.getOptionBool(kTool, "eraseinfopage", m_eraseInfoPage);
    all &= configuration.getOptionInt(kTool, "offset", m_offset);
    all &= configuration.getOptionBool(kTool, "snenable", m_serialEnable);
    all &= configuration.getOptionInt(kTool, "snformat", m_serialFormat);
    all &= configuration.getOptionBool(kTool, "usenvds", m_useNvds);
    all &= configuration.getOptionValue(kTool, "sn", text);
    m_serial = hexValue(text);
    all &= configuration.getOptionInt(kTool, "snsize", m_serialSize);
    all &= configuration.getOptionInt(kTool, "snstep", m_serialStep);
    all &= configuration.getOptionInt(kTool, "snstepformat", m_serialStepFormat);
    all &= configuration.getOptionLong(kTool, "snaddress", wide);
    m_serialAddress = static_cast<int>(wide);
    all &= configuration.getOptionBool(kTool, "snbigendian", m_serialBigEndian);
    all &= configuration.getOptionValue(kTool, "singleval", m_singleValue);
    all &= configuration.getOptionInt(kTool, "singlevalformat", number);
    m_singleValueFormat = number;
    return all;
}

// Writes under the same keys loadProjectOptions reads, again attempting every setter and returning
// true only if all succeeded; the serial goes out as hex text that loading parses back.
bool FlashData::saveProjectOptions(Configuration& configuration) {
    std::string serial;
    m_serial.toHexString(serial, true);
    bool all = true;
    all &= configuration.setOptionBool(kTool, "erasebeforeburn", m_eraseBeforeBurn);
    all &= configuration.setOptionBool(kTool, "eraseinfopage", m_eraseInfoPage);
    all &= configuration.setOptionInt(kTool, "offset", m_offset);
    all &= configuration.setOptionBool(kTool, "snenable", m_serialEnable);
    all &= configuration.setOptionBool(kTool, "usenvds", m_useNvds);
    all &= configuration.setOptionInt(kTool, "snformat", m_serialFormat);
    all &= configuration.setOptionValue(kTool, "sn", serial);
    all &= configuration.setOptionInt(kTool, "snsize", m_serialSize);
    all &= configuration.setOptionInt(kTool, "snstep", m_serialStep);
    all &= configuration.setOptionInt(kTool, "snstepformat", m_serialStepFormat);
    all &= configuration.setOptionInt(kTool, "snaddress", m_serialAddress);
    all &= configuration.setOptionBool(kTool, "snbigendian", m_serialBigEndian);
    all &= configuration.setOptionValue(kTool, "singleval", m_singleValue);
    all &= configuration.setOptionInt(kTool, "singlevalformat", m_singleValueFormat);
    return all;
}

// Returns true at the first option whose stored value differs from its member, in the order below.
// The "sn" and "singleval" texts are compared after parsing both sides with hexValue, not as
// strings, and "snaddress" is compared as a long.
bool FlashData::differsFromProjectOptions(const Configuration& configuration) const {
    bool flag = false;
    int number = 0;
    long wide = 0;
    std::string text;
    const auto boolDiffers = [&](const char* option, bool member) {
        configuration.getOptionBool(kTool, option, flag);
        return flag != member;
    };
    const auto intDiffers = [&](const char* option, int member) {
        configuration.getOptionInt(kTool, option, number);
        return number != member;
    };
    if (boolDiffers("erasebeforeburn", m_eraseBeforeBurn) ||
        boolDiffers("eraseinfopage", m_eraseInfoPage) || intDiffers("offset", m_offset) ||
        boolDiffers("snenable", m_serialEnable) || intDiffers("snformat", m_serialFormat) ||
        boolDiffers("usenvds", m_useNvds)) {
        return true;
    }
    configuration.getOptionValue(kTool, "sn", text);
    if (hexValue(text) != m_serial) {
        return true;
    }
    if (intDiffers("snsize", m_serialSize) || intDiffers("snstep", m_serialStep) ||
        intDiffers("snstepformat", m_serialStepFormat)) {
        return true;
    }
    configuration.getOptionLong(kTool, "snaddress", wide);
    if (wide != m_serialAddress) {
        return true;
    }
    if (boolDiffers("snbigendian", m_serialBigEndian)) {
        return true;
    }
    configuration.getOptionValue(kTool, "singleval", text);
    if (hexValue(text) != hexValue(m_singleValue)) {
        return true;
    }
    return intDiffers("singlevalformat", m_singleValueFormat);
}

// Saves the window's options into the configuration being left, then loads the one entered, so
// each configuration keeps its own settings. An empty or unknown name skips that half; an unknown
// project file skips both.
void FlashData::onConfigurationChanged(const std::string& projectFile, const std::string& oldName,
                                       const std::string& newName) {
    ProjectRegistry* registry = m_registry != nullptr ? m_registry : projectServices().projects;
    Project* project = registry != nullptr ? registry->findProject(projectFile) : nullptr;
    if (project == nullptr) {
        return;
    }
    if (Configuration* previous = oldName.empty() ? nullptr : project->getConfiguration(oldName)) {
        saveProjectOptions(*previous);
    }
    if (Configuration* next = newName.empty() ? nullptr : project->getConfiguration(newName)) {
        loadProjectOptions(*next);
    }
}

// Rewrites the project's "flash" entries in the window's order and stores the options in
// the active configuration. The flag stays set meanwhile so that the file listener's own
// updates leave m_files as it was.
void FlashData::storeIntoProject(Project& project) {
    // A copy is taken first: each removeFile below reaches onFileRemoved, which erases from
    // m_files, and each addFile reaches onFileAdded, which appends to it.
    const std::vector<std::string> files = m_files;
    m_modified = true;
    if (FileList* list = project.getFileList()) {
        std::vector<std::string> held;
        list->getFiles(held, kFilterKey);
        // Removing every existing "flash" entry first lets the list end up in exactly the window's
        // order.
        for (const std::string& path : held) {
            list->removeFile(path);
        }
        for (const std::string& path : files) {
            FileEntryHandle entry(path);
            entry.setFilterKey(kFilterKey);
            list->addFile(entry);
        }
    }
    m_files = files;
    if (Configuration* configuration = project.getActiveConfiguration()) {
        saveProjectOptions(*configuration);
    }
}

// Called before the project is written, so the saved document carries the window's files and
// options. An unknown project file only clears the flag.
void FlashData::onProjectSaving(const std::string& projectFile) {
    ProjectRegistry* registry = m_registry != nullptr ? m_registry : projectServices().projects;
    Project* project = registry != nullptr ? registry->findProject(projectFile) : nullptr;
    if (project == nullptr) {
        m_modified = false;
        return;
    }
    // The flag is cleared by the project once the document is written; a failed write
    // keeps the project modified.
    storeIntoProject(*project);
}

// Entries under any other filter key are ignored; a new "flash" file goes at the end of the list.
void FlashData::onFileAdded(const std::string& path, const std::string& filterKey) {
    if (filterKey == kFilterKey) {
        m_files.push_back(path);
        m_modified = true;
    }
}

void FlashData::onFileRemoved(const std::string& path) {
    // Matches case-insensitively and removes only the first matching entry; a path not in the list
    // changes nothing, not even the flag.
    for (auto it = m_files.begin(); it != m_files.end(); ++it) {
        if (strcasecmp(it->c_str(), path.c_str()) == 0) {
            m_files.erase(it);
            m_modified = true;
            return;
        }
    }
}

// The data counts as modified even when the list was already empty.
void FlashData::onFilesCleared() {
    m_files.clear();
    m_modified = true;
}
