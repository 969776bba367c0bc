/*
 * Implements the project backend over the project registry held by the Core singleton, and chooses
 * which backend projectBackend returns. Path-level calls go straight to the registry.
 * Project-level calls first look up the active project through active(). Without one they answer
 * empty or false, or do nothing. A file name given through setProjectFile is remembered so the
 * renamed project stays reachable until setActiveProject clears it.
 */
#include "gui/flash/ProjectBackend.h"

#include "appcore/Core.h"
#include "project/Project.h"
#include "project/ProjectRegistry.h"

namespace {

// The project registry held by Core.
class RegistryProjectBackend : public IProjectBackend {
public:
    bool createProject(const std::string& path, const std::string& cpu) override {
        return registry().createProject(path, "Executable", cpu, true) != nullptr;
    }
    bool loadProject(const std::string& path) override {
        return registry().loadProject(path, true) != nullptr;
    }
    void closeProject(const std::string& path) override { registry().closeProject(path); }
    bool setActiveProject(const std::string& path) override {
        // A newly activated path makes the remembered rename obsolete; from then on the registry's
        // active path finds the project.
        m_renamedPath.clear();
        return registry().setActiveProject(path);
    }
    std::string activeProjectPath() const override { return registry().getActiveProjectPath(); }

    bool hasActiveProject() const override { return active() != nullptr; }
    std::string projectFile() const override {
        Project* project = active();
        return project ? project->getProjectFile(true) : std::string();
    }
    void setProjectFile(const std::string& path) override {
        if (Project* project = active()) {
            project->setProjectFile(path);
            // Remembered only when a project took the name; with no active project the call
            // changes nothing.
            m_renamedPath = path;
        }
    }
    std::string projectName() const override {
        Project* project = active();
        return project ? project->getProjectName() : std::string();
    }
    std::string cpuName() const override {
        Project* project = active();
        return project ? project->getCpuName() : std::string();
    }
    void setCpu(const std::string& cpu) override {
        if (Project* project = active()) {
            project->setCpu(cpu);
        }
    }
    bool isModified() const override {
        Project* project = active();
        return project != nullptr && project->isModified();
    }
    void setModified(bool modified) override {
        if (Project* project = active()) {
            project->setModified(modified);
        }
    }
    bool save() override {
        Project* project = active();
        return project != nullptr && project->save();
    }

private:
    ProjectRegistry& registry() const {
        ki::SingletonHandle<Core> core;
        return *core->getProjectRegistry();
    }
    // The open project of the active path. A project given a new file name is found by
    // that name until the registry makes it active.
    Project* active() const {
        ProjectRegistry& projects = registry();
        // Example: after setProjectFile("b.prj"), if the registry finds no project under its
        // active path, the lookup falls back to "b.prj".
        if (Project* project = projects.findProject(projects.getActiveProjectPath())) {
            return project;
        }
        return projects.findProject(m_renamedPath);
    }

    std::string m_renamedPath;
};

IProjectBackend* g_backend = nullptr;

} // namespace

IProjectBackend& projectBackend() {
    // The registry backend is built on first use and serves every later call. A backend set
    // through setProjectBackend takes precedence until null is set again.
    static RegistryProjectBackend registryBackend;
    return g_backend ? *g_backend : registryBackend;
}

void setProjectBackend(IProjectBackend* backend) {
    g_backend = backend;
}
