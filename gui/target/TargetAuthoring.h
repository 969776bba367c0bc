#pragma once

#include <memory>
#include <string>
#include <vector>

class QWidget;
class TargetComm;
class TargetCommRegistry;
class TargetTemplate;

// What the target panes need from the flash controller: the target being created and the
// target registry. The controller registers itself when it is made; tests register a fake.
class ITargetAuthoring {
public:
    virtual ~ITargetAuthoring() = default;

    // A target is being created, or the current target's connection type is being changed.
    virtual bool isNewTargetInProgress() const = 0;
    // The description of the target being created; null when there is none.
    virtual TargetTemplate* getNewTargetDescription() = 0;
    // The family and CPU of the target being created; without a CPU, the open project's.
    virtual void getNewTargetCpu(std::string& family, std::string& cpu) = 0;
    // Settles the family and CPU of the next target and makes the CPU the open project's;
    // with refresh the panes hear of it.
    virtual void setNewTargetCpu(const std::string& family, const std::string& cpu,
                                 bool refresh) = 0;
    // Runs the new-target wizard over parent; true and the name when a target was created.
    virtual bool newTargetRequest(QWidget* parent, std::string& name) = 0;
    virtual TargetCommRegistry* targetRegistry() = 0;
    // The saved targets' handling; each asks its own questions. Rename leaves the name the
    // target has afterwards in name.
    virtual bool renameTargetRequest(std::string& name) = 0;
    virtual bool copyTargetRequest(const std::string& name, std::string& newName) = 0;
    virtual bool deleteTargetRequest(const std::string& name) = 0;
    // Makes the saved target current after its family check; false when refused.
    virtual bool useTargetRequest(const std::string& name) = 0;
    // Asks for a project file (newProject: a new one); false when the chooser was cancelled.
    virtual bool getProjectFileRequest(std::string& path, bool newProject) = 0;
    // The summary of a saved target in a modal window over parent.
    virtual void showTargetDetails(QWidget* parent, const std::string& name) = 0;
    // Rebuilds the current target for another connection type ("Serial", "USB", ...);
    // false when refused or not rebuilt, and the target keeps its type.
    virtual bool changeTargetCommRequest(const std::string& commType) = 0;
    // The serial numbers of the attached debug cables, asked through the target's driver.
    // The target's own lines from the query stay out of the status window.
    virtual void queryUsbSerialNumbers(TargetComm& target, std::vector<std::string>& numbers) = 0;
};

void setTargetAuthoring(ITargetAuthoring* authoring);
// Null when no controller is registered.
ITargetAuthoring* targetAuthoring();

// The registry's current target; null without one or without a controller.
std::shared_ptr<TargetComm> currentTarget();
