#pragma once

#include "project/model/Configuration.h"

#include <memory>
#include <string>
#include <vector>

class BreakpointList;
class FileList;
class WatchElementList;
struct IncludeFolders;

inline constexpr char kProjectTypeExecutable[] = "Executable";
inline constexpr char kProjectTypeStaticLibrary[] = "Static Library";
// Characters a project name may not hold.
inline constexpr char kInvalidProjectNameChars[] = "()$&+[],";

// Told of a project's changes; every call carries the project's file path first.
class IProjectListener {
public:
    virtual ~IProjectListener() = default;
    virtual void activeConfigurationChanged(const std::string& /*projectFile*/,
                                            const std::string& /*oldName*/,
                                            const std::string& /*newName*/) {}
    virtual void configurationAdded(const std::string& /*projectFile*/,
                                    const std::string& /*name*/) {}
    virtual void configurationRemoved(const std::string& /*projectFile*/,
                                      const std::string& /*name*/) {}
    virtual void projectSaving(const std::string& /*projectFile*/) {}
    virtual void projectSaved(const std::string& /*projectFile*/) {}
};

// One open project: its document's path, type, cpu and target, the option defaults and
// the named configurations, the files, the watch elements and its share of the process's
// breakpoint list. Used on the GUI thread only.
class Project {
public:
    Project();
    // Stores the path as given, without deriving a name.
    explicit Project(const std::string& projectFile);
    Project(const Project&) = delete;
    Project& operator=(const Project&) = delete;
    virtual ~Project();

    // Both throw NyNullObjectException when the member is missing.
    Configuration& getOptionDefaults();
    const Configuration& getOptionDefaults() const;
    WatchElementList& getWatchElementList();
    const WatchElementList& getWatchElementList() const;

    ConfigurationList* getConfigurationList() const { return m_pConfigurationList.get(); }
    FileList* getFileList() const { return m_pFileList.get(); }
    BreakpointList* getBreakpointList() const { return m_pBreakpointList; }

    bool addListener(IProjectListener* listener);
    bool removeListener(IProjectListener* listener);

    // Also points the file list's relative paths at the project's folder. The modified
    // state stays as it was.
    void setProjectFile(const std::string& path);
    // There is no separate short form of a path here: both forms are the stored path.
    std::string getProjectFile(bool longForm = true) const;
    const std::string& getProjectName() const { return m_projectName; }
    // The folder of the project file, ending with "/".
    std::string getProjectFolder(bool longForm = true) const;

    const std::string& getProjectType() const { return m_projectType; }
    void setProjectType(const std::string& type) { m_projectType = type; }
    const std::string& getCreatedBy() const { return m_createdBy; }
    void setCreatedBy(const std::string& text) { m_createdBy = text; }

    const std::string& getCpuName() const { return m_cpu; }
    // Marks the project modified when the name changes; selects the cpu in the target
    // description in every case.
    void setCpu(const std::string& cpu);
    // Empty: the project's own cpu.
    bool isKnownCpu(const std::string& cpu = std::string()) const;
    const std::string& getTarget() const { return m_target; }
    void setTarget(const std::string& target);
    // Takes the target registry's current target without marking the project modified.
    void updateTargetFromRegistry();

    // Empty name: the active configuration.
    Configuration* getConfiguration(const std::string& name = std::string()) const;
    Configuration* getActiveConfiguration() const;
    const std::string& getActiveConfigurationName() const { return m_activeConfiguration; }
    bool applyOptionDefaults(Configuration& configuration) const;
    Configuration* addConfiguration(const std::string& name);
    bool setActiveConfiguration(const std::string& name);
    bool removeConfiguration(const std::string& name);
    // "Debug |Release |"
    std::string getConfigurationNames() const;
    void copyOptionsBetweenConfigurations(const std::string& source, const std::string& target,
                                          const OptionPairs& pairs);
    void copyOptionsToOtherConfigurations(const std::string& source, const OptionPairs& pairs);

    // Folders the tools search, separated by ";": the configured ones, the installation's
    // and those of the libraries the active configuration uses, each once.
    std::string getSystemIncludePath() const;
    std::string getAssemblerIncludePath() const;
    std::string getUserIncludePath() const;
    // What the include dependency scan searches: the three paths above, relative folders
    // counting from the project's folder.
    IncludeFolders getIncludeFolders() const;
    // Rescans the include dependencies of the file list along those folders (unchanged
    // files only when forced).
    void updateDependencies(bool force);
    // Source folders of the current cpu's runtime library, each ending with "/".
    static std::size_t getRtlSourcePaths(std::vector<std::string>& paths);
    // Source folders of the library modules the active configuration uses.
    std::size_t collectLibrarySourcePaths(std::vector<std::string>& paths) const;

    bool isModified() const;
    // Clearing also clears the file list's and the breakpoint list's flags.
    void setModified(bool modified);
    // Writes the document when the project is modified. A failed write leaves the project
    // modified and the old document in place.
    bool save();

private:
    void createMembers();
    void applyActiveConfiguration(const std::string& oldName, const std::string& newName);
    // Copies the configuration's library sources in when it uses the C runtime or the
    // peripheral library, else takes them out of the file list (ProjectLibrarySources.cpp;
    // the search paths are in ProjectSearchPaths.cpp).
    void applyLibrarySources(const Configuration& configuration);
    std::string getStandardIncludePath(const char* tool, const char* option) const;
    std::vector<IProjectListener*> listeners() const { return m_listeners; }

    std::unique_ptr<Configuration> m_pOptionDefaults;
    std::unique_ptr<ConfigurationList> m_pConfigurationList;
    std::string m_projectFile;
    std::string m_projectName;
    std::string m_projectType;
    std::string m_activeConfiguration;
    std::string m_cpu;
    std::string m_target = "Simulator";
    BreakpointList* m_pBreakpointList = nullptr;
    std::unique_ptr<FileList> m_pFileList;
    std::unique_ptr<WatchElementList> m_pWatchElementList;
    bool m_modified = false;
    std::vector<IProjectListener*> m_listeners;
    std::string m_createdBy;
};

// False when the name (the part after its last folder separator) is empty or blank, or
// holds one of the characters "()$&+[],".
bool isValidProjectName(const std::string& name);
// Paths have no separate short form on this platform: the path itself.
std::string getShortPathName(const std::string& path);
