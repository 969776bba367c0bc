#pragma once

#include "core/Singleton.h"
#include "driverif/TargetCommRegistry.h"
#include "project/ProjectRegistry.h"

#include <string>

class Project;

inline constexpr char kSimulatorDefine[] = "_SIMULATE";

// Tells the updater of a new active project.
class SimulatorProjectRegistryListener : public IProjectRegistryListener {
public:
    void activeProjectChanged(const std::string& oldPath, const std::string& newPath) override;
};

// Tells the updater of a new default target.
class SimulatorTargetRegistryListener : public ITargetCommRegistryListener {
public:
    void defaultTargetChanged(const std::string& oldName, const std::string& newName) override;
    void targetAdded(const std::string& /*name*/) override {}
    void targetRemoved(const std::string& /*name*/) override {}
};

// Keeps the define "_SIMULATE" in the "define" options of the "Compiler" and "Assembler"
// tools of every configuration of the active project exactly while the default target is
// a simulator, for cpus that support the peripheral library. One instance while anybody
// holds it; it listens to the project and target registries of the project services
// installed when it was created, which must outlive it.
class SimulatorDefineUpdater : public ki::SingletonBase<SimulatorDefineUpdater> {
public:
    void registerListeners();
    void onActiveProjectChanged(const std::string& oldFile, const std::string& newFile);
    void onDefaultTargetChanged(const std::string& oldName, const std::string& newName);

    // Takes the define out of both options of every configuration, and puts it back at
    // the end when simulator is set; marks the project modified when an option changed.
    static void updateDefines(Project& project, bool simulator);

private:
    friend class ki::SingletonBase<SimulatorDefineUpdater>;
    SimulatorDefineUpdater();
    virtual ~SimulatorDefineUpdater();

    SimulatorProjectRegistryListener* m_pProjectListener = nullptr;
    SimulatorTargetRegistryListener* m_pTargetListener = nullptr;
    ProjectRegistry* m_pProjectRegistry = nullptr;
    TargetCommRegistry* m_pTargetRegistry = nullptr;
};
