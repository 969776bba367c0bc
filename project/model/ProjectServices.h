#pragma once

#include <cstdint>
#include <string>

class Configuration;
class OutputBroker;
class ProjectRegistry;
class PromptRouter;
class TargetCommRegistry;

// What the project needs to know of the flash data that follows it. The flash library
// builds on the project library, so the flash data registers itself here instead of the
// project reaching for it.
class Project;

class IProjectFlashState {
public:
    virtual ~IProjectFlashState() = default;
    // The flash data follows one project (the active one); each question names the project
    // that asks, and the flash data answers for the project it follows only, so saving or
    // testing another project never touches the unsaved flash settings.
    // The flash data's settings differ from the "FlashProgrammer" options of the
    // project's configuration.
    virtual bool differsFrom(const Project& project, const Configuration& configuration) const = 0;
    virtual bool isModified(const Project& project) const = 0;
    virtual void setModified(const Project& project, bool modified) = 0;
};

// The process's shared services that the project model reports to and reads from. The
// program installs them once at start-up; a service left null is simply not used (no
// messages posted, no prompts shown, no registered targets).
struct ProjectServices {
    OutputBroker* output = nullptr;
    PromptRouter* prompts = nullptr;
    TargetCommRegistry* targets = nullptr;
    ProjectRegistry* projects = nullptr;
};

void setProjectServices(const ProjectServices& services);
ProjectServices projectServices();

// Null unregisters.
void setProjectFlashState(IProjectFlashState* state);
IProjectFlashState* projectFlashState();

// Posts the text to the output channel "Messages" when an output broker is installed.
void postProjectMessage(const std::string& text, int32_t level);
