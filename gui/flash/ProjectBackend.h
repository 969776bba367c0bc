#pragma once

#include <string>

// The controller's view of the active project: the project registry and the project behind
// it in the program, an in-memory stand-in in tests. Paths are full file names.
class IProjectBackend {
public:
    virtual ~IProjectBackend() = default;

    // Creates the project, makes it active; false (reported) when it cannot be made.
    virtual bool createProject(const std::string& path, const std::string& cpu) = 0;
    // Loads the project and makes it active; false when the file does not load.
    virtual bool loadProject(const std::string& path) = 0;
    virtual void closeProject(const std::string& path) = 0;
    virtual bool setActiveProject(const std::string& path) = 0;
    virtual std::string activeProjectPath() const = 0;

    // The active project; the rest answer nothing or false without one.
    virtual bool hasActiveProject() const = 0;
    virtual std::string projectFile() const = 0;
    virtual void setProjectFile(const std::string& path) = 0;
    // The file name without folder and extension.
    virtual std::string projectName() const = 0;
    virtual std::string cpuName() const = 0;
    virtual void setCpu(const std::string& cpu) = 0;
    virtual bool isModified() const = 0;
    virtual void setModified(bool modified) = 0;
    // Writes the project to its file (aside first, then over the old file); false keeps
    // the old file and the modified flag.
    virtual bool save() = 0;
};

// The backend in use: the one set for testing, else the project registry's.
IProjectBackend& projectBackend();
// Null goes back to the project registry's.
void setProjectBackend(IProjectBackend* backend);
