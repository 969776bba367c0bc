#pragma once

#include <functional>
#include <string>

class QWidget;

// The dialogs the flash controller opens, as it opens them: the Qt dialogs in the program,
// scripted answers in tests. Each answers whether the dialog was accepted.
class IControllerDialogs {
public:
    struct ProjectChoice {
        std::string file;
        std::string cpu;
        std::string target;
    };
    struct NewTargetChoice {
        std::string name;
        std::string family;
        std::string cpu;
        std::string commType;
    };
    struct ManagerChoice {
        std::string name;
        std::string family;
        std::string cpu;
    };

    virtual ~IControllerDialogs() = default;

    // The project creation dialog over parent.
    virtual bool createProject(QWidget* parent, ProjectChoice& choice) = 0;
    // The new-target wizard over parent.
    virtual bool createTarget(QWidget* parent, NewTargetChoice& choice) = 0;
    // The target manager over parent; the choice is filled however it was left.
    virtual bool manageTargets(QWidget* parent, ManagerChoice& choice) = 0;
    // The target name dialog.
    virtual bool askTargetName(std::string& name) = 0;
    // The file checksum dialog over parent, for the file when one is named.
    virtual void showChecksum(QWidget* parent, const std::string& file) = 0;
    // The summary of a saved target over parent.
    virtual void showTargetDetails(QWidget* parent, const std::string& name) = 0;
    virtual bool isStartDialogPresent() = 0;
    // The main window's start dialog loop.
    virtual void runStartDialog(QWidget* mainWindow) = 0;
};

// The dialogs in use: the ones set for testing, else the Qt ones.
IControllerDialogs& controllerDialogs();
// Null goes back to the Qt dialogs.
void setControllerDialogs(IControllerDialogs* dialogs);

// The windows that own the start dialog and the checksum dialog install how to run them.
using StartDialogRunner = std::function<void(QWidget* mainWindow)>;
using StartDialogPresence = std::function<bool()>;
using DialogRunner = std::function<void(QWidget* parent, const std::string& file)>;
void setStartDialogRunner(StartDialogRunner runner, StartDialogPresence presence);
void setChecksumRunner(DialogRunner runner);
void setTargetDetailsRunner(DialogRunner runner);
