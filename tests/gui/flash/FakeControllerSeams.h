/*
 * In-memory replacements for three of the controller's outside dependencies. Each installs itself
 * through a global setter when constructed and clears that setter when destroyed: FakeFlashEngines
 * feeds the engine factory, FakeProjectBackend the project backend, and ScriptedControllerDialogs
 * the dialog provider. Tests set the public fields before the controller acts, then read the
 * recorded calls or requests afterwards. Registration is global, so a second live instance
 * replaces the first, and destroying either one clears the registration.
 */
#pragma once

#include "engine/IFlashEngine.h"
#include "gui/flash/ControllerDialogs.h"
#include "gui/flash/ProjectBackend.h"

#include <QFile>
#include <QFileInfo>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// Stands in for the flash engine: every engine made while it is installed records its
// calls here and answers from the script. A hook may run inside any call (to cancel a
// progress dialog or to call a slot while the operation runs).
class FakeFlashEngines {
public:
    // Every engine the factory makes holds a reference back to this object, so engines must not
    // outlive it; all of them share one script and one calls list.
    FakeFlashEngines() {
        setFlashEngineFactory([this]() { return std::make_unique<Engine>(*this); });
    }
    // An empty factory is installed on destruction.
    ~FakeFlashEngines() { setFlashEngineFactory({}); }

    bool connectResult = true;
    int familyResult = 0;
    // connectedFamily and chipIdentity are copied into checkCpuFamily's out parameters on every
    // call; familyResult is its return value, passed through unchanged.
    std::string connectedFamily;
    std::string chipIdentity = "1234";
    bool readResult = true;
    // What readValue leaves in the serial slot; run on the flash data.
    std::function<void()> onRead;
    // Runs before writeValue records its call.
    std::function<void()> onWrite;
    // Receives each call name right after it is appended to calls, e.g. "program", so a hook can
    // react to one particular step.
    std::function<void(const std::string& call)> during;
    std::vector<std::string> calls;

private:
    class Engine : public IFlashEngine {
    public:
        explicit Engine(FakeFlashEngines& owner) : m_owner(owner) {}
        // program, verify and erase always succeed; only connect and readValue take a scripted
        // result.
        bool connectAndInspect() override { return call("connect", m_owner.connectResult); }
        bool program() override { return call("program", true); }
        bool verify() override { return call("verify", true); }
        bool erase() override { return call("erase", true); }
        // The bool argument is ignored; onWrite runs first, then the call is recorded and during
        // fires.
        bool writeValue(bool) override {
            if (m_owner.onWrite) {
                m_owner.onWrite();
            }
            return call("writeValue", true);
        }
        // onRead runs before the call is recorded, so a test can plant a value in the flash data
        // for the controller to find after the read; readResult decides whether the read succeeds.
        bool readValue() override {
            if (m_owner.onRead) {
                m_owner.onRead();
            }
            return call("readValue", m_owner.readResult);
        }
        void disconnect() override { call("disconnect", true); }
        // during fires inside call() before the outputs are filled, so a hook there still sees the
        // caller's old family and chip.
        int checkCpuFamily(std::string& family, std::string& chip) override {
            call("checkCpuFamily", true);
            family = m_owner.connectedFamily;
            chip = m_owner.chipIdentity;
            return m_owner.familyResult;
        }

    private:
        // Shared by every override: append the name, run during, then return the scripted result
        // unchanged.
        bool call(const std::string& name, bool result) {
            m_owner.calls.push_back(name);
            if (m_owner.during) {
                m_owner.during(name);
            }
            return result;
        }
        FakeFlashEngines& m_owner;
    };
};

// The project registry in memory; a save writes the project's path as the file's text, so
// tests see which file a save reached. Registers itself for its lifetime.
class FakeProjectBackend : public IProjectBackend {
public:
    FakeProjectBackend() { setProjectBackend(this); }
    ~FakeProjectBackend() override { setProjectBackend(nullptr); }

    // A failed create is still logged but leaves any open project untouched; a successful one
    // opens the path as both file and active path and counts as modified, since nothing has been
    // saved.
    bool createProject(const std::string& path, const std::string& cpu) override {
        calls.push_back("create " + path);
        if (failCreate) {
            return false;
        }
        open = true;
        file = path;
        activePath = path;
        projectCpu = cpu;
        modified = true;
        return true;
    }
    // Loading succeeds only for a path that exists on disk; the CPU comes from loadedCpu, "KJ4M32"
    // unless a test changes it, and the project starts unmodified.
    bool loadProject(const std::string& path) override {
        calls.push_back("load " + path);
        if (!QFileInfo::exists(QString::fromStdString(path))) {
            return false;
        }
        open = true;
        file = path;
        activePath = path;
        projectCpu = loadedCpu;
        modified = false;
        return true;
    }
    // Closes only when the path matches the active path or the file; any other path is logged and
    // ignored. modified and projectCpu are kept, but the getters report nothing while no project
    // is open.
    void closeProject(const std::string& path) override {
        calls.push_back("close " + path);
        if (path == activePath || path == file) {
            open = false;
            file.clear();
            activePath.clear();
        }
    }
    // Fails unless a project is open and the path is its file.
    bool setActiveProject(const std::string& path) override {
        if (!open || path != file) {
            return false;
        }
        activePath = path;
        return true;
    }
    std::string activeProjectPath() const override { return activePath; }
    bool hasActiveProject() const override { return open; }
    // projectFile, cpuName and isModified answer empty or false while no project is open.
    std::string projectFile() const override { return open ? file : std::string(); }
    // Like setCpu and setModified, this is ignored while no project is open.
    void setProjectFile(const std::string& path) override {
        if (open) {
            file = path;
        }
    }
    // Read from file even while no project is open; closing clears file, so the name is then
    // empty. completeBaseName keeps inner dots, e.g. /p/a.b.kvrproj gives a.b.
    std::string projectName() const override {
        return QFileInfo(QString::fromStdString(file)).completeBaseName().toStdString();
    }
    std::string cpuName() const override { return open ? projectCpu : std::string(); }
    void setCpu(const std::string& cpu) override {
        if (open) {
            projectCpu = cpu;
        }
    }
    bool isModified() const override { return open && modified; }
    void setModified(bool value) override {
        if (open) {
            modified = value;
        }
    }
    bool save() override {
        if (!open) {
            return false;
        }
        calls.push_back("save " + file);
        QFile out(QString::fromStdString(file));
        if (failSave || !out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            return false;
        }
        out.write(file.c_str());
        modified = false;
        return true;
    }

    bool open = false;
    std::string file;
    std::string activePath;
    std::string projectCpu;
    std::string loadedCpu = "KJ4M32";
    bool modified = false;
    bool failSave = false;
    bool failCreate = false;
    std::vector<std::string> calls;
};

// Answers the controller's dialogs from a script and records each request.
class ScriptedControllerDialogs : public IControllerDialogs {
public:
    ScriptedControllerDialogs() { setControllerDialogs(this); }
    ~ScriptedControllerDialogs() override { setControllerDialogs(nullptr); }

    // The scripted choice is copied out even when projectAccepted is false.
    bool createProject(QWidget*, ProjectChoice& choice) override {
        requests.push_back("project");
        choice = project;
        return projectAccepted;
    }
    // Each accepted run consumes the front answer, so queued answers serve successive runs in
    // order; an empty queue reads as the user cancelling and leaves choice untouched.
    bool createTarget(QWidget*, NewTargetChoice& choice) override {
        requests.push_back("wizard");
        if (wizardAnswers.empty()) {
            return false;
        }
        choice = wizardAnswers.front();
        wizardAnswers.erase(wizardAnswers.begin());
        return true;
    }
    // duringManager runs before the choice is copied out, so its work happens while the manager
    // counts as open.
    bool manageTargets(QWidget*, ManagerChoice& choice) override {
        requests.push_back("manager");
        if (duringManager) {
            duringManager();
        }
        choice = manager;
        return managerAccepted;
    }
    // An empty targetName counts as cancel, but it is still written to name.
    bool askTargetName(std::string& name) override {
        requests.push_back("name");
        name = targetName;
        return !targetName.empty();
    }
    void showChecksum(QWidget*, const std::string& file) override {
        requests.push_back("checksum " + file);
    }
    void showTargetDetails(QWidget*, const std::string& name) override {
        requests.push_back("details " + name);
    }
    // The presence flag is a plain field and runStartDialog only records; neither changes the
    // other.
    bool isStartDialogPresent() override { return startDialogPresent; }
    void runStartDialog(QWidget*) override { requests.push_back("start"); }

    ProjectChoice project;
    bool projectAccepted = true;
    std::vector<NewTargetChoice> wizardAnswers;
    ManagerChoice manager;
    bool managerAccepted = true;
    // Runs while the manager is open, as the user's work in it would.
    std::function<void()> duringManager;
    std::string targetName;
    bool startDialogPresent = false;
    // Request names in order, e.g. "project", "wizard", "checksum /a.hex".
    std::vector<std::string> requests;
};
