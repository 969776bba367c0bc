#pragma once

#include "project/XmlProjectPersister.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class Project;

// Told of the registry's changes. Paths are project file paths.
class IProjectRegistryListener {
public:
    virtual ~IProjectRegistryListener() = default;
    virtual void activeProjectChanged(const std::string& oldPath, const std::string& newPath) = 0;
    virtual void projectCreated(const std::string& /*path*/) {}
    virtual void projectLoaded(const std::string& /*path*/) {}
    virtual void projectEvent(int32_t /*event*/) {}
    virtual void projectClosed(const std::string& /*path*/) {}
};

// Owns the open projects, keyed by their full file path, and keeps the active one.
// Projects are told apart by their full path only: two projects of the same name in two
// folders are two projects. Paths given to it may use "\" and may be relative to the
// current directory, which the registry reads but never changes. Used on the GUI thread.
class ProjectRegistry {
public:
    // The processor family of new projects.
    static constexpr const char* kFamily = "kJ4";

    ProjectRegistry() = default;
    ProjectRegistry(const ProjectRegistry&) = delete;
    ProjectRegistry& operator=(const ProjectRegistry&) = delete;
    virtual ~ProjectRegistry();

    // Null on failure; the reason has been reported. Refused where a file exists already.
    Project* createProject(const std::string& path, const std::string& type, std::string cpu,
                           bool makeActive);
    // An open project of that file is returned as it is.
    Project* loadProject(const std::string& path, bool makeActive);
    void closeProject(const std::string& path);
    void closeAllProjects();
    Project* findProject(const std::string& path) const;
    bool setActiveProject(const std::string& path);
    void clearActiveProject();
    const std::string& getActiveProjectPath() const { return m_activeProjectPath; }
    std::size_t projectCount() const { return m_projects.size(); }

    bool addListener(IProjectRegistryListener* listener);
    bool removeListener(IProjectRegistryListener* listener);

    void registerPersister(const IProjectPersister& persister);
    std::unique_ptr<IProjectPersister> findPersister(const std::string& path) const;

    // To "Messages"; then to "Command" while commands run, else shown as an error.
    void reportError(const std::string& text);

    void notifyActiveProjectChanged(const std::string& oldPath);
    void notifyProjectCreated(const std::string& path);
    void notifyProjectLoaded(const std::string& path);
    void notifyProjectClosed(const std::string& path);
    void notifyProjectEvent(int32_t event);

    // "\" read as "/", made absolute against the current directory, "." and ".." applied.
    static std::string normalisePath(const std::string& path);

private:
    std::vector<IProjectRegistryListener*> listeners() const { return m_listeners; }
    void closeOpenProject(Project* project);

    std::map<std::string, std::unique_ptr<Project>> m_projects;
    std::string m_activeProjectPath;
    std::vector<std::unique_ptr<IProjectPersister>> m_persisters;
    std::vector<IProjectRegistryListener*> m_listeners;
};
