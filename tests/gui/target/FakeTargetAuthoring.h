#pragma once

#include "driverif/TargetComm.h"
#include "driverif/TargetCommRegistry.h"
#include "driverif/TargetTemplate.h"
#include "gui/target/TargetAuthoring.h"

#include <memory>
#include <string>
#include <vector>

// The controller's target side in memory: a registry over the installation's targets
// folder and, once beginNewTarget() ran, a description of the target being created.
// Registers itself for its lifetime; make it after the TestInstallation.
class FakeTargetAuthoring : public ITargetAuthoring {
public:
    FakeTargetAuthoring() { setTargetAuthoring(this); }
    ~FakeTargetAuthoring() override { setTargetAuthoring(nullptr); }

    bool isNewTargetInProgress() const override { return newTargetInProgress; }
    TargetTemplate* getNewTargetDescription() override { return description.get(); }
    void getNewTargetCpu(std::string& family, std::string& cpu) override {
        family = newFamily;
        cpu = newCpu;
    }
    void setNewTargetCpu(const std::string& family, const std::string& cpu, bool) override {
        newFamily = family;
        newCpu = cpu;
        ++cpuChanges;
    }
    // Creates the scripted target (a serial one from the installation's defaults) when
    // one is set; an empty name is a cancelled wizard.
    bool newTargetRequest(QWidget*, std::string& name) override {
        ++newTargetRequests;
        if (nextNewTarget.empty())
            return false;
        TargetTemplate defaults;
        if (!defaults.createTarget(registry, nextNewTarget, newFamily, newCpu, "Serial", false))
            return false;
        name = nextNewTarget;
        return true;
    }
    TargetCommRegistry* targetRegistry() override { return &registry; }
    // Reads the installation's targets and makes the named one current; null when it is not
    // among them.
    std::shared_ptr<TargetComm> useInstalledTarget(const std::string& name) {
        registry.scanTargets();
        if (!registry.setDefaultTarget(name))
            return nullptr;
        return registry.defaultTarget();
    }
    // Rename and copy take the scripted name; an empty one is a cancelled question.
    bool renameTargetRequest(std::string& name) override {
        calls.push_back("rename " + name);
        if (nextName.empty())
            return false;
        name = nextName;
        return true;
    }
    bool copyTargetRequest(const std::string& name, std::string& newName) override {
        calls.push_back("copy " + name);
        newName = nextName;
        return !nextName.empty();
    }
    bool deleteTargetRequest(const std::string& name) override {
        calls.push_back("delete " + name);
        return true;
    }
    bool useTargetRequest(const std::string& name) override {
        calls.push_back("use " + name);
        return acceptTarget && registry.setDefaultTarget(name);
    }
    bool getProjectFileRequest(std::string& path, bool newProject) override {
        calls.push_back(newProject ? "new project file" : "project file");
        if (nextProjectFile.empty())
            return false;
        path = nextProjectFile;
        return true;
    }
    void showTargetDetails(QWidget*, const std::string& name) override {
        calls.push_back("details " + name);
    }
    bool changeTargetCommRequest(const std::string& commType) override {
        commTypeRequests.push_back(commType);
        return acceptCommType;
    }
    void queryUsbSerialNumbers(TargetComm& target, std::vector<std::string>& numbers) override {
        usbQueries.push_back(target.name());
        numbers.insert(numbers.end(), usbCables.begin(), usbCables.end());
    }

    // Starts a creation from the installation's default configurations.
    void beginNewTarget(const std::string& family, const std::string& cpu) {
        description = std::make_unique<TargetTemplate>();
        newFamily = family;
        newCpu = cpu;
        newTargetInProgress = true;
    }

    TargetCommRegistry registry;
    std::unique_ptr<TargetTemplate> description;
    std::string newFamily;
    std::string newCpu;
    bool newTargetInProgress = false;
    std::vector<std::string> commTypeRequests;
    bool acceptCommType = true;
    int cpuChanges = 0;
    int newTargetRequests = 0;
    std::string nextNewTarget;
    std::string nextName;
    std::string nextProjectFile;
    bool acceptTarget = true;
    std::vector<std::string> calls;
    // The cables the query finds, and the targets it was asked through.
    std::vector<std::string> usbCables;
    std::vector<std::string> usbQueries;
};
