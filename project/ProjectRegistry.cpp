/*
 * Keeps the open projects keyed by project file path, the path of the active one, the registered
 * persister prototypes and the registry listeners. createProject and loadProject complete the
 * path, build a Project through ProjectConfigurator, store it and notify listeners, making it
 * active when asked or when no project is active. Closing notifies listeners before the project is
 * destroyed and hands the active role to the first remaining project. Lookups compare normalised
 * paths, so one file reached by different spellings maps to one project.
 */
#include "project/ProjectRegistry.h"

#include "core/BusyState.h"
#include "core/FileName.h"
#include "core/OutputBroker.h"
#include "core/PromptRouter.h"
#include "project/Project.h"
#include "project/ProjectConfigurator.h"
#include "project/model/ProjectServices.h"

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>

namespace {

bool somethingAt(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

} // namespace

ProjectRegistry::~ProjectRegistry() {
    // Projects are closed while the listeners are still registered, so they hear each closing.
    m_persisters.clear();
    closeAllProjects();
    m_listeners.clear();
}

std::string ProjectRegistry::normalisePath(const std::string& path) {
    std::string file = path;
    toBackslashes(file);
    if (file.empty()) {
        return file;
    }
    if (file.front() != '/') {
        std::string absolute;
        if (makeAbsolutePath(absolute, file, getCurrentDirectory())) {
            file = absolute;
        }
    }
    // Purely textual: "a/./b/../p" under "/home/u" becomes "/home/u/a/p"; symbolic links are not
    // resolved.
    return std::filesystem::path(file).lexically_normal().string();
}

Project* ProjectRegistry::createProject(const std::string& path, const std::string& type,
                                        std::string cpu, bool makeActive) {
    // The extension is added before normalising, so "proj" and "proj" with the extension name the
    // same open project.
    const std::string file = normalisePath(newProjectFilePath(path));
    postProjectMessage("Creating project '" + file + "'...", OutputInformation);

    // An open project whose document has gone gives way; one whose document is still there
    // stays open, and the configurator refuses to write over its file.
    if (findProject(file) != nullptr && !somethingAt(file)) {
        closeProject(file);
    }

    auto project = std::make_unique<Project>();
    ProjectConfigurator configurator;
    // On failure the unstored project is destroyed when the function returns.
    if (!configurator.initializeNewProject(*project, file, kFamily, type, std::move(cpu))) {
        reportError("Unable to create the requested project.");
        return nullptr;
    }
    // The project keeps the path it was given, so the key is the normalised file.
    const std::string key = project->getProjectFile(true);
    // The project built here is discarded with its unique_ptr.
    if (m_projects.count(key) != 0) {
        reportError("Unable to create the requested project.");
        return nullptr;
    }
    Project* created = project.get();
    m_projects.emplace(key, std::move(project));
    notifyProjectCreated(key);
    // The first project opened becomes active even when makeActive is false.
    if (makeActive || m_activeProjectPath.empty()) {
        setActiveProject(key);
    }
    postProjectMessage("Project created.", OutputInformation);
    return created;
}

Project* ProjectRegistry::loadProject(const std::string& path, bool makeActive) {
    std::string file = normalisePath(path);
    // An open project is returned as it is: no reload and no change of the active project.
    if (Project* open = findProject(file)) {
        return open;
    }

    std::unique_ptr<IProjectPersister> persister = createDefaultPersister();
    if (!FileName(file).exists()) {
        // The default persister's extension is tried first, then each registered prototype's in
        // registration order; the first candidate that exists is loaded.
        std::vector<std::string> candidates;
        if (persister) {
            candidates.push_back(file + persister->getExtension());
        }
        for (const auto& prototype : m_persisters) {
            candidates.push_back(file + prototype->getExtension());
        }
        const auto found = std::find_if(candidates.begin(), candidates.end(),
                                        [](const std::string& c) { return FileName(c).exists(); });
        if (found == candidates.end()) {
            postProjectMessage("Loading project '" + file + "'...", OutputInformation);
            reportError("Project file does not exist.  Project load failed.");
            return nullptr;
        }
        file = *found;
        // The completed name may belong to a project that is already open.
        if (Project* open = findProject(file)) {
            return open;
        }
    }
    postProjectMessage("Loading project '" + file + "'...", OutputInformation);

    if (!persister) {
        persister = createDefaultPersister();
    }
    if (!persister) {
        reportError("Unable to access default persister.  Project load failed.");
        return nullptr;
    }
    // A file the default persister cannot read needs a registered persister and a conversion.
    if (!persister->canLoad(file)) {
        persister = findPersister(file);
        if (!persister) {
            reportError("Project file format is unsupported.  Load failed.");
            return nullptr;
        }
        const std::string unchanged = "The original project file will not be overwritten or "
                                      "modified.";
        // While commands run, no question is asked: the conversion goes ahead with an information
        // message.
        if (BusyStateRegistry::isActive(BusyStateName::CommandsRunning)) {
            postProjectMessage("Project " + file + " was created using a previous version of " +
                                   "Vexa II.  It is being converted to the new format.\n" +
                                   unchanged,
                               OutputInformation);
        } else {
            // Without a prompt router the answer stays yes.
            int answer = PromptAnswerYes;
            if (PromptRouter* prompts = projectServices().prompts) {
                prompts->askQuestion(file + "\n\nThis project was created using a previous " +
                                         "version of Vexa II.  It must be converted to the new " +
                                         "format.\n" + unchanged +
                                         "\n\nDo you want to convert the project?",
                                     PromptYesNo, answer);
            }
            if (answer == PromptAnswerNo) {
                postProjectMessage("Project load aborted by user.", OutputInformation);
                return nullptr;
            }
        }
    }

    auto project = std::make_unique<Project>();
    ProjectConfigurator configurator;
    const bool adjusted = configurator.adjustLoadedProject(*project, file, persister.get());
    // Released right after the load, since only the project holds the loaded data.
    persister.reset();
    if (!adjusted) {
        reportError("Unable to load the requested project.");
        return nullptr;
    }
    const std::string key = project->getProjectFile(true);
    // The freshly loaded copy is discarded and no load is notified.
    if (m_projects.count(key) != 0) {
        return m_projects[key].get();
    }
    Project* loaded = project.get();
    m_projects.emplace(key, std::move(project));
    notifyProjectLoaded(key);
    if (makeActive || m_activeProjectPath.empty()) {
        setActiveProject(key);
    }
    postProjectMessage("Project loaded.", OutputInformation);
    return loaded;
}

void ProjectRegistry::closeProject(const std::string& path) {
    if (Project* project = findProject(path)) {
        closeOpenProject(project);
    }
}

void ProjectRegistry::closeOpenProject(Project* project) {
    // Searches by pointer afresh each time, since a listener may change m_projects and invalidate
    // an earlier iterator.
    auto held = [this, project]() {
        return std::find_if(m_projects.begin(), m_projects.end(),
                            [project](const auto& entry) { return entry.second.get() == project; });
    };
    auto entry = held();
    if (entry == m_projects.end()) {
        return;
    }
    const std::string file = project->getProjectFile(true);
    notifyProjectClosed(file);
    // A listener may have closed it meanwhile.
    entry = held();
    if (entry == m_projects.end()) {
        return;
    }
    // Either the stored key or the project's current path counts, since the two may differ.
    const bool wasActive = m_activeProjectPath == file || m_activeProjectPath == entry->first;
    // Erased before destruction, so m_projects never holds a project being destroyed.
    std::unique_ptr<Project> doomed = std::move(entry->second);
    m_projects.erase(entry);
    doomed.reset();
    if (wasActive) {
        if (!m_projects.empty()) {
            // The next active project is the first entry in m_projects' iteration order.
            setActiveProject(m_projects.begin()->second->getProjectFile(true));
        } else {
            clearActiveProject();
        }
    }
}

void ProjectRegistry::closeAllProjects() {
    // Pointers are collected first, because closing erases entries from m_projects.
    std::vector<Project*> open;
    for (const auto& entry : m_projects) {
        open.push_back(entry.second.get());
    }
    for (Project* project : open) {
        closeOpenProject(project);
    }
}

Project* ProjectRegistry::findProject(const std::string& path) const {
    // An empty path matches no project.
    if (path.empty()) {
        return nullptr;
    }
    const std::string file = normalisePath(path);
    // Every stored path is normalised again on each call.
    for (const auto& entry : m_projects) {
        if (normalisePath(entry.second->getProjectFile(true)) == file) {
            return entry.second.get();
        }
    }
    return nullptr;
}

bool ProjectRegistry::setActiveProject(const std::string& path) {
    Project* project = findProject(path);
    if (project == nullptr) {
        return false;
    }
    const std::string oldPath = m_activeProjectPath;
    // Stores the project's own path, not the argument; listeners are notified even when that
    // project was already active.
    m_activeProjectPath = project->getProjectFile(true);
    notifyActiveProjectChanged(oldPath);
    return true;
}

void ProjectRegistry::clearActiveProject() {
    const std::string oldPath = m_activeProjectPath;
    // Listeners are notified even when no project was active.
    m_activeProjectPath.clear();
    notifyActiveProjectChanged(oldPath);
}

bool ProjectRegistry::addListener(IProjectRegistryListener* listener) {
    if (listener == nullptr) {
        return false;
    }
    // A duplicate is ignored and still reported as success.
    if (std::find(m_listeners.begin(), m_listeners.end(), listener) == m_listeners.end()) {
        m_listeners.push_back(listener);
    }
    return true;
}

bool ProjectRegistry::removeListener(IProjectRegistryListener* listener) {
    if (listener == nullptr) {
        return false;
    }
    // Removing a listener that is not registered still returns true.
    std::erase(m_listeners, listener);
    return true;
}

void ProjectRegistry::registerPersister(const IProjectPersister& persister) {
    // A clone is stored, so the caller's object need not outlive the registry.
    m_persisters.push_back(persister.clone());
}

std::unique_ptr<IProjectPersister> ProjectRegistry::findPersister(const std::string& path) const {
    // Returns a fresh clone of the first prototype in registration order that can load the path.
    for (const auto& prototype : m_persisters) {
        if (prototype->canLoad(path)) {
            return prototype->clone();
        }
    }
    return nullptr;
}

void ProjectRegistry::reportError(const std::string& text) {
    postProjectMessage(text, OutputError);
    const ProjectServices services = projectServices();
    // While commands run, the error also goes to the command channel; otherwise it is shown in a
    // prompt.
    if (BusyStateRegistry::isActive(BusyStateName::CommandsRunning)) {
        if (services.output != nullptr) {
            services.output->postMessage(kOutputChannelCommand, text, OutputError);
        }
    } else if (services.prompts != nullptr) {
        services.prompts->showMessage(text, PromptError);
    }
}

void ProjectRegistry::notifyActiveProjectChanged(const std::string& oldPath) {
    const std::string newPath = m_activeProjectPath;
    for (IProjectRegistryListener* listener : listeners()) {
        listener->activeProjectChanged(oldPath, newPath);
    }
}

void ProjectRegistry::notifyProjectCreated(const std::string& path) {
    for (IProjectRegistryListener* listener : listeners()) {
        listener->projectCreated(path);
    }
}

void ProjectRegistry::notifyProjectLoaded(const std::string& path) {
    for (IProjectRegistryListener* listener : listeners()) {
        listener->projectLoaded(path);
    }
}

void ProjectRegistry::notifyProjectClosed(const std::string& path) {
    for (IProjectRegistryListener* listener : listeners()) {
        listener->projectClosed(path);
    }
}

void ProjectRegistry::notifyProjectEvent(int32_t event) {
    for (IProjectRegistryListener* listener : listeners()) {
        listener->projectEvent(event);
    }
}
