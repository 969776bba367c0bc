/*
 * Keeps the simulator define in the compiler and assembler "define" options in step with whether
 * the default target is a simulator. The constructor registers two small listeners on the
 * registries of the current project services; each listener takes the singleton, forwards its
 * event and releases it. Both handlers find the active project, require a cpu with supported
 * modules and an active configuration, and pass the simulator flag to updateDefines. The
 * destructor unregisters and deletes the listeners.
 */
#include "project/SimulatorDefineUpdater.h"

#include "driverif/TargetComm.h"
#include "project/Project.h"
#include "project/library/LibrarySettings.h"
#include "project/model/Configuration.h"
#include "project/model/ProjectServices.h"

#include <new>

void SimulatorProjectRegistryListener::activeProjectChanged(const std::string& oldPath,
                                                            const std::string& newPath) {
    SimulatorDefineUpdater::instance()->onActiveProjectChanged(oldPath, newPath);
    // The release may delete the updater and this listener with it: nothing follows.
    SimulatorDefineUpdater::release();
}

void SimulatorTargetRegistryListener::defaultTargetChanged(const std::string& oldName,
                                                           const std::string& newName) {
    // Uses the same instance/release bracket as the project listener, so each event holds the
    // updater only for its own call.
    SimulatorDefineUpdater::instance()->onDefaultTargetChanged(oldName, newName);
    SimulatorDefineUpdater::release();
}

SimulatorDefineUpdater::SimulatorDefineUpdater() {
    registerListeners();
}

SimulatorDefineUpdater::~SimulatorDefineUpdater() {
    // Each listener is removed from its registry before it is deleted. A registry pointer stays
    // null when the listener was never added, and then the listener is only deleted.
    if (m_pProjectListener != nullptr) {
        if (m_pProjectRegistry != nullptr) {
            m_pProjectRegistry->removeListener(m_pProjectListener);
        }
        delete m_pProjectListener;
        m_pProjectListener = nullptr;
    }
    if (m_pTargetListener != nullptr) {
        if (m_pTargetRegistry != nullptr) {
            m_pTargetRegistry->removeListener(m_pTargetListener);
        }
        delete m_pTargetListener;
        m_pTargetListener = nullptr;
    }
}

void SimulatorDefineUpdater::registerListeners() {
    const ProjectServices services = projectServices();
    if (m_pProjectListener == nullptr) {
        // With nothrow, a failed allocation leaves the pointer null and nothing is registered.
        // Each listener is made only once, so a second call adds nothing.
        m_pProjectListener = new (std::nothrow) SimulatorProjectRegistryListener();
        if (m_pProjectListener != nullptr && services.projects != nullptr) {
            // The registry is stored only after its listener exists, so the handlers' null checks
            // also cover a missing service.
            m_pProjectRegistry = services.projects;
            m_pProjectRegistry->addListener(m_pProjectListener);
        }
    }
    if (m_pTargetListener == nullptr) {
        m_pTargetListener = new (std::nothrow) SimulatorTargetRegistryListener();
        if (m_pTargetListener == nullptr) {
            return;
        }
        if (services.targets != nullptr) {
            m_pTargetRegistry = services.targets;
            m_pTargetRegistry->addListener(m_pTargetListener);
        }
    }
}

void SimulatorDefineUpdater::onActiveProjectChanged(const std::string& /*oldFile*/,
                                                    const std::string& newFile) {
    // The project comes from one registry and the target from the other; if either is missing, no
    // update happens.
    if (m_pProjectRegistry == nullptr || m_pTargetRegistry == nullptr) {
        return;
    }
    Project* project = m_pProjectRegistry->findProject(newFile);
    if (project == nullptr || !getSupportedModules(project->getCpuName()) ||
        project->getActiveConfiguration() == nullptr) {
        return;
    }
    // The current default target decides; with no default target the defines are left as they are.
    const std::shared_ptr<TargetComm> target = m_pTargetRegistry->defaultTarget();
    if (!target) {
        return;
    }
    updateDefines(*project, target->isSimulator());
}

void SimulatorDefineUpdater::onDefaultTargetChanged(const std::string& oldName,
                                                    const std::string& newName) {
    if (m_pProjectRegistry == nullptr || m_pTargetRegistry == nullptr) {
        return;
    }
    const std::shared_ptr<TargetComm> newTarget = m_pTargetRegistry->getTarget(newName, false);
    if (!newTarget) {
        return;
    }
    const bool simulator = newTarget->isSimulator();
    const std::shared_ptr<TargetComm> oldTarget = m_pTargetRegistry->getTarget(oldName, false);
    // Only a change of kind leads to an update: simulator to simulator returns here, while an old
    // name that finds no target counts as a change.
    if (oldTarget && oldTarget->isSimulator() == simulator) {
        return;
    }
    // When no open project matches the active path, nothing changes.
    Project* project = m_pProjectRegistry->findProject(m_pProjectRegistry->getActiveProjectPath());
    if (project == nullptr || !getSupportedModules(project->getCpuName()) ||
        project->getActiveConfiguration() == nullptr) {
        return;
    }
    updateDefines(*project, simulator);
}

void SimulatorDefineUpdater::updateDefines(Project& project, bool simulator) {
    ConfigurationList* configurations = project.getConfigurationList();
    if (configurations == nullptr) {
        return;
    }
    // The compiler gets the bare name and the assembler gets the name followed by "=1".
    const std::pair<const char*, std::string> tools[] = {
        {"Compiler", kSimulatorDefine}, {"Assembler", std::string(kSimulatorDefine) + "=1"}};
    std::vector<std::string> names;
    configurations->getNames(names);
    for (const std::string& name : names) {
        // Names are listed first, and a name that no longer finds a configuration is skipped.
        Configuration* configuration = configurations->find(name);
        if (configuration == nullptr) {
            continue;
        }
        for (const auto& [tool, item] : tools) {
            std::string defines;
            // A tool without a "define" option is skipped, so the option is never created.
            if (!configuration->getOptionValue(tool, "define", defines)) {
                continue;
            }
            const std::string before = defines;
            replaceListItem(defines, item, std::string());
            if (simulator) {
                replaceListItem(defines, std::string(), item);
            }
            // Comparing with the earlier text keeps an unchanged option from being written and
            // from marking the project modified.
            if (defines != before) {
                configuration->setOptionValue(tool, "define", defines);
                project.setModified(true);
            }
        }
    }
}
