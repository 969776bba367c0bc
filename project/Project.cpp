/*
 * Manages one project: the list of its files, an option-defaults configuration that seeds new
 * configurations, the named configurations with one active, watch elements and a breakpoint list
 * taken from BreakpointList::instance. Configuration changes are announced to registered
 * listeners, which the project does not own. isModified combines its own flag with the file list,
 * breakpoints, the target registry's default and the flash state. save writes through a default
 * persister only when something changed, telling listeners before and after, then clears the
 * flags.
 */
#include "project/Project.h"

#include "core/FileName.h"
#include "core/Singleton.h"
#include "core/shared/NyException.h"
#include "core/shared/Strings.h"
#include "driverif/TargetCommRegistry.h"
#include "project/XmlProjectPersister.h"
#include "project/model/BreakpointList.h"
#include "project/model/FileList.h"
#include "project/model/ProjectServices.h"
#include "project/model/WatchElement.h"
#include "target/TargetDescription.h"
#include "target/TargetDescriptionQueries.h"

#include <algorithm>

namespace {

// Source name carried by the null-member exceptions.
const char* const kSource = "Project";

} // namespace

Project::Project() {
    createMembers();
}

Project::Project(const std::string& projectFile) : m_projectFile(projectFile) {
    createMembers();
}

// Both constructors call this, so every member exists from the start. The breakpoint list is
// shared rather than owned and is paired with BreakpointList::release in the destructor.
void Project::createMembers() {
    m_pFileList = std::make_unique<FileList>();
    m_pOptionDefaults = std::make_unique<Configuration>();
    m_pConfigurationList = std::make_unique<ConfigurationList>();
    m_pWatchElementList = std::make_unique<WatchElementList>();
    m_pBreakpointList = BreakpointList::instance();
}

// Defaults, configurations and files go first. clear(this) removes this project's breakpoints
// before release is called and the pointer is nulled.
Project::~Project() {
    m_pOptionDefaults.reset();
    m_pConfigurationList.reset();
    m_pFileList.reset();
    if (m_pBreakpointList != nullptr) {
        // This project's breakpoints leave the shared list with it.
        m_pBreakpointList->clear(this);
        m_pBreakpointList = nullptr;
        BreakpointList::release();
    }
    m_pWatchElementList.reset();
}

// Constructors always create this member, so the throw only marks misuse and never a normal empty
// state.
Configuration& Project::getOptionDefaults() {
    if (!m_pOptionDefaults) {
        throw NyNullObjectException("m_pOptionDefaults", kSource);
    }
    return *m_pOptionDefaults;
}

const Configuration& Project::getOptionDefaults() const {
    if (!m_pOptionDefaults) {
        throw NyNullObjectException("m_pOptionDefaults", kSource);
    }
    return *m_pOptionDefaults;
}

WatchElementList& Project::getWatchElementList() {
    if (!m_pWatchElementList) {
        throw NyNullObjectException("m_pWatchElementList", kSource);
    }
    return *m_pWatchElementList;
}

const WatchElementList& Project::getWatchElementList() const {
    if (!m_pWatchElementList) {
        throw NyNullObjectException("m_pWatchElementList", kSource);
    }
    return *m_pWatchElementList;
}

// Null is refused with false. A pointer already registered is not added again, yet still returns
// true.
bool Project::addListener(IProjectListener* listener) {
    if (listener == nullptr) {
        return false;
    }
    if (std::find(m_listeners.begin(), m_listeners.end(), listener) == m_listeners.end()) {
        m_listeners.push_back(listener);
    }
    return true;
}

// std::erase removes every copy; an absent listener still gives true.
bool Project::removeListener(IProjectListener* listener) {
    if (listener == nullptr) {
        return false;
    }
    std::erase(m_listeners, listener);
    return true;
}

// Also derives the project name from the file's base name and points the file list at the file's
// folder.
void Project::setProjectFile(const std::string& path) {
    m_projectFile = path;
    const FileName name(path);
    m_projectName = name.getBaseName();
    if (m_pFileList) {
        m_pFileList->setDirectory(name.getPath());
    }
}

// longForm is ignored; the path is returned as stored.
std::string Project::getProjectFile(bool /*longForm*/) const {
    return m_projectFile;
}

// Ensures a trailing '/'; when getPath returns empty, the result is "/".
std::string Project::getProjectFolder(bool /*longForm*/) const {
    std::string folder = FileName(m_projectFile).getPath();
    if (folder.empty() || folder.back() != '/') {
        folder += '/';
    }
    return folder;
}

// Marks the project modified only when the name changes, but selects the cpu in the
// TargetDescription singleton on every call, even when unchanged.
void Project::setCpu(const std::string& cpu) {
    if (cpu != m_cpu) {
        m_cpu = cpu;
        m_modified = true;
    }
    ki::SingletonHandle<TargetDescription> description;
    description->selectCpu(m_cpu);
}

// An empty argument means the project's own cpu; if that is empty too, the answer is false. Family
// names are trimmed of spaces and tabs before their cpus are read; families whose read fails are
// skipped. Cpus are matched with equalsNoCase.
bool Project::isKnownCpu(const std::string& cpu) const {
    const std::string name = cpu.empty() ? m_cpu : cpu;
    if (name.empty()) {
        return false;
    }
    std::vector<std::string> families;
    readCpuFamilies(families);
    for (std::string family : families) {
        trim(family, " \t");
        std::vector<std::string> cpus;
        if (!readFamilyCpus(cpus, family)) {
            continue;
        }
        for (const std::string& known : cpus) {
            if (equalsNoCase(known, name)) {
                return true;
            }
        }
    }
    return false;
}

void Project::setTarget(const std::string& target) {
    if (target != m_target) {
        m_target = target;
        m_modified = true;
    }
}

// Copies the registry's default target without setting m_modified; this is what stops isModified
// from reporting the two as different.
void Project::updateTargetFromRegistry() {
    const TargetCommRegistry* targets = projectServices().targets;
    if (targets != nullptr && targets->defaultTargetName() != m_target) {
        m_target = targets->defaultTargetName();
    }
}

// An empty name means the active configuration; the list keeps ownership of the result.
Configuration* Project::getConfiguration(const std::string& name) const {
    if (!m_pConfigurationList) {
        return nullptr;
    }
    return m_pConfigurationList->find(name.empty() ? m_activeConfiguration : name);
}

// An empty active name gives null rather than looking up an empty name.
Configuration* Project::getActiveConfiguration() const {
    if (m_activeConfiguration.empty()) {
        return nullptr;
    }
    return getConfiguration(m_activeConfiguration);
}

// Replaces the configuration's whole tool list with a copy of the defaults' tools, or empties it
// when the defaults have none. Returns false only when a tool list is missing.
bool Project::applyOptionDefaults(Configuration& configuration) const {
    if (!m_pOptionDefaults) {
        return false;
    }
    const ToolList* defaults = m_pOptionDefaults->getToolList();
    ToolList* tools = configuration.getToolList();
    if (tools == nullptr) {
        return false;
    }
    if (defaults != nullptr) {
        tools->assign(*defaults);
    } else {
        tools->clear();
    }
    return true;
}

// Returns null when the name is already found or the list is missing. The list stores a copy, so
// the returned pointer is looked up again after listeners are told.
Configuration* Project::addConfiguration(const std::string& name) {
    if (!m_pConfigurationList || m_pConfigurationList->find(name) != nullptr) {
        return nullptr;
    }
    Configuration configuration(name);
    applyOptionDefaults(configuration);
    if (!m_pConfigurationList->add(configuration)) {
        return nullptr;
    }
    for (IProjectListener* listener : listeners()) {
        listener->configurationAdded(getProjectFile(true), name);
    }
    return m_pConfigurationList->find(name);
}

// Matches with equalsNoCase but stores the name as the caller spelled it. Applies and notifies
// even when that configuration is already active, and does not set m_modified.
bool Project::setActiveConfiguration(const std::string& name) {
    if (!m_pConfigurationList) {
        return false;
    }
    std::vector<std::string> names;
    m_pConfigurationList->getNames(names);
    for (const std::string& held : names) {
        if (equalsNoCase(held, name)) {
            const std::string oldName = m_activeConfiguration;
            m_activeConfiguration = name;
            applyActiveConfiguration(oldName, name);
            return true;
        }
    }
    return false;
}

// Library sources are applied before listeners hear of the change; listeners receive
// m_activeConfiguration as the new name.
void Project::applyActiveConfiguration(const std::string& oldName, const std::string& newName) {
    Configuration* configuration = getConfiguration(newName);
    if (configuration != nullptr) {
        applyLibrarySources(*configuration);
    }
    for (IProjectListener* listener : listeners()) {
        listener->activeConfigurationChanged(getProjectFile(true), oldName, m_activeConfiguration);
    }
}

// An absent name still returns true and notifies listeners. The first remaining configuration
// becomes active whether or not the removed one was. When none remain, m_activeConfiguration keeps
// the removed name, so getActiveConfiguration returns null.
bool Project::removeConfiguration(const std::string& name) {
    if (!m_pConfigurationList) {
        return false;
    }
    m_pConfigurationList->remove(name);
    if (m_pConfigurationList->size() > 0) {
        setActiveConfiguration(m_pConfigurationList->at(0)->getName());
    }
    for (IProjectListener* listener : listeners()) {
        listener->configurationRemoved(getProjectFile(true), name);
    }
    return true;
}

// Each name is followed by " |": Debug and Release give "Debug |Release |", and an empty list
// gives "".
std::string Project::getConfigurationNames() const {
    std::string text;
    if (!m_pConfigurationList) {
        return text;
    }
    std::vector<std::string> names;
    m_pConfigurationList->getNames(names);
    for (const std::string& name : names) {
        text += name + " |";
    }
    return text;
}

// Does nothing when either name is missing or both resolve to the same configuration; copyOptions'
// result is dropped.
void Project::copyOptionsBetweenConfigurations(const std::string& source, const std::string& target,
                                               const OptionPairs& pairs) {
    const Configuration* from = getConfiguration(source);
    Configuration* to = getConfiguration(target);
    if (from != nullptr && to != nullptr && from != to) {
        to->copyOptions(from, pairs);
    }
}

// Names are compared with exact !=, so a name differing from source only in case reaches
// copyOptionsBetweenConfigurations, whose from != to check then skips it.
void Project::copyOptionsToOtherConfigurations(const std::string& source,
                                               const OptionPairs& pairs) {
    if (!m_pConfigurationList) {
        return;
    }
    std::vector<std::string> names;
    m_pConfigurationList->getNames(names);
    for (const std::string& name : names) {
        if (name != source) {
            copyOptionsBetweenConfigurations(source, name, pairs);
        }
    }
}

// With no flash state, the answer is false once the earlier checks pass. Otherwise the active
// configuration is compared with the flash state, then the flash state's own flag decides.
bool Project::isModified() const {
    if (m_modified) {
        return true;
    }
    if (m_pFileList && m_pFileList->isModified()) {
        return true;
    }
    if (m_pBreakpointList != nullptr && m_pBreakpointList->isModified()) {
        return true;
    }
    const TargetCommRegistry* targets = projectServices().targets;
    if (targets != nullptr && targets->defaultTargetName() != m_target) {
        return true;
    }
    IProjectFlashState* flash = projectFlashState();
    if (flash == nullptr) {
        return false;
    }
    const Configuration* active = getActiveConfiguration();
    if (active != nullptr && flash->differsFrom(*this, *active)) {
        return true;
    }
    return flash->isModified(*this);
}

// true only sets the project's flag; false also clears the file list and breakpoint flags. The
// registry target and the flash state are not touched here.
void Project::setModified(bool modified) {
    m_modified = modified;
    if (!modified) {
        if (m_pFileList) {
            m_pFileList->setModified(false);
        }
        if (m_pBreakpointList != nullptr) {
            m_pBreakpointList->setModified(false);
        }
    }
}

// Returns true without writing when nothing changed. The target is synced from the registry after
// projectSaving is sent and before the write. On a failed write no projectSaved is sent and the
// flags stay set.
bool Project::save() {
    if (!isModified()) {
        return true;
    }
    std::unique_ptr<IProjectPersister> persister = createDefaultPersister();
    if (!persister) {
        return false;
    }
    for (IProjectListener* listener : listeners()) {
        listener->projectSaving(getProjectFile(true));
    }
    updateTargetFromRegistry();
    const bool written = persister->save(*this, getProjectFile(true));
    persister.reset();
    if (!written) {
        return false;
    }
    for (IProjectListener* listener : listeners()) {
        listener->projectSaved(getProjectFile(true));
    }
    setModified(false);
    if (IProjectFlashState* flash = projectFlashState()) {
        flash->setModified(*this, false);
    }
    return true;
}

// Keeps the text after the last '/' of the converted name. It is rejected when it is blank after
// trimming spaces and tabs, or when it holds any character from kInvalidProjectNameChars.
bool isValidProjectName(const std::string& name) {
    std::string text = name;
    toBackslashes(text);
    const std::size_t slash = text.rfind('/');
    std::string base = slash == std::string::npos ? text : text.substr(slash + 1);
    if (trim(base, " \t").empty()) {
        return false;
    }
    return base.find_first_of(kInvalidProjectNameChars) == std::string::npos;
}

// Returns the path unchanged.
std::string getShortPathName(const std::string& path) {
    return path;
}
