#pragma once

#include "project/model/Configuration.h"

#include <string>

class IProjectPersister;
class Project;

// Fills a project from the installation's configuration folder: the configurations and
// their tool options of a new project (configs.ini and the option files), the cpu's
// memory defaults, defines and silicon revision, and the defaults of target.ini; brings a
// loaded project up to date. Made for one call and keeps nothing.
class ProjectConfigurator {
public:
    static constexpr const char* kCreatedBy = "{{build_number}}";

    ProjectConfigurator() = default;
    virtual ~ProjectConfigurator() = default;

    // Refuses a path where a file exists already. True only when the new project was
    // saved.
    virtual bool initializeNewProject(Project& project, const std::string& path,
                                      const std::string& family, const std::string& type,
                                      std::string cpu);
    virtual bool adjustLoadedProject(Project& project, const std::string& path,
                                     IProjectPersister* persister);
    // Creates the configurations of [Configurations] in key order and activates the
    // [Default Configuration] (else the first one).
    virtual bool loadToolOptionDefaults(Project& project, const std::string& cpu,
                                        const std::string& type);
    // ("Compiler", "revaa") becomes whether the cpu's [revAA] default is not 0.
    virtual bool applySiliconRevision(Configuration& configuration, const std::string& cpu,
                                      OptionPairs& changed);
    // The change action of every option follows the default option file's make action.
    virtual bool resetDefaultChangeActions(Project& project);

    bool loadDefaultOptions(Project& project, const std::string& description);
    void updateCpuDefines(Configuration& configuration, const std::string& cpu);
    bool adjustConfigurationValues(Project& project);
    // A target that is not registered is dropped; a registered one becomes the registry's
    // current target.
    void syncTargetWithRegistry(Project& project);
};

// The config folder's default option file named in configs.ini, or empty.
std::string getDefaultOptionsFile();
bool readDefaultCpu(std::string& cpu);
bool readDefaultTarget(std::string& target);
// The file a new project at the path is written to: absolute (against the current
// directory), "\" read as "/", and with the default extension when it has none.
std::string newProjectFilePath(const std::string& path);
// Makes sure item is in the comma list: equal items (ignoring case) take its spelling,
// otherwise it is appended.
void ensureListItem(std::string& list, const std::string& item);
