/*
 * Routes the flash controller's dialog requests either to an object set through
 * setControllerDialogs or to a built-in Qt implementation. The built-in one runs each wizard
 * modally itself, reopening a fresh dialog whenever exec returns while the dialog says it was not
 * closed, and reads the choice from the last dialog only. The checksum, target-details and start
 * dialogs go through std::function runners held in file-level globals. These stay empty, and the
 * calls then do nothing, until the matching setter installs them.
 */
#include "gui/flash/ControllerDialogs.h"

#include "gui/target/ProjectWizard.h"
#include "gui/target/TargetManager.h"
#include "gui/target/TargetWizard.h"

#include <memory>

namespace {

// Empty until installed; every use below checks the function first, so an uninstalled runner turns
// its dialog request into a no-op.
StartDialogRunner g_startRunner;
StartDialogPresence g_startPresence;
DialogRunner g_checksumRunner;
DialogRunner g_detailsRunner;

class QtControllerDialogs : public IControllerDialogs {
public:
    bool createProject(QWidget* parent, ProjectChoice& choice) override {
        auto dialog = std::make_unique<ProjectWizard>(parent, "Flash Project Wizard", true);
        dialog->prepareWindow();
        int result = dialog->exec();
        // A dialog that left exec without being closed is replaced by a new one and run again, and
        // only the last result counts; prepareWindow runs only for the first dialog.
        while (!dialog->isClosed()) {
            dialog = std::make_unique<ProjectWizard>(parent, "Flash Project Wizard", true);
            result = dialog->exec();
        }
        // Only result 1 fills choice; any other result leaves it untouched.
        if (result != 1) {
            return false;
        }
        choice.file = dialog->getProjectFileName();
        choice.cpu = dialog->getCpu();
        choice.target = dialog->getSelectedTarget();
        return true;
    }

    bool createTarget(QWidget* parent, NewTargetChoice& choice) override {
        std::unique_ptr<TargetWizard> dialog =
            std::make_unique<TargetWizard>(parent, "Flash Project Wizard", true);
        dialog->prepareWindow();
        int result = dialog->exec();
        while (!dialog->isClosed()) {
            dialog = std::make_unique<TargetWizard>(parent, "Flash Project Wizard", true);
            result = dialog->exec();
        }
        if (result != 1) {
            return false;
        }
        dialog->getTargetName(choice.name);
        dialog->getCpu(choice.cpu);
        dialog->getCpuFamily(choice.family);
        dialog->getConnectionType(choice.commType);
        return true;
    }

    // Unlike the other dialogs, the choice is read whatever the result, so a cancelled manager
    // still overwrites choice with its current selection.
    bool manageTargets(QWidget* parent, ManagerChoice& choice) override {
        auto dialog = std::make_unique<TargetManager>(parent, nullptr, true);
        int result = dialog->exec();
        while (!dialog->isClosed()) {
            dialog = std::make_unique<TargetManager>(parent, nullptr, true);
            result = dialog->exec();
        }
        dialog->getSelectedTarget(choice.name);
        choice.cpu = dialog->getCpu();
        choice.family = dialog->getCpuFamily();
        return result == 1;
    }

    bool askTargetName(std::string& name) override {
        // A null parent makes this dialog its own top-level window.
        auto dialog = std::make_unique<TargetNameDialog>(nullptr, nullptr, false);
        dialog->prepareWindow();
        int result = dialog->exec();
        while (!dialog->isClosed()) {
            dialog = std::make_unique<TargetNameDialog>(nullptr, nullptr, false);
            result = dialog->exec();
        }
        if (result != 1) {
            return false;
        }
        dialog->getTargetName(name);
        return true;
    }

    void showChecksum(QWidget* parent, const std::string& file) override {
        if (g_checksumRunner) {
            g_checksumRunner(parent, file);
        }
    }
    void showTargetDetails(QWidget* parent, const std::string& name) override {
        if (g_detailsRunner) {
            g_detailsRunner(parent, name);
        }
    }
    // False when no presence check is installed.
    bool isStartDialogPresent() override { return g_startPresence && g_startPresence(); }
    void runStartDialog(QWidget* mainWindow) override {
        if (g_startRunner) {
            g_startRunner(mainWindow);
        }
    }
};

// Not owned here: whoever sets it keeps the object alive until it is reset to null.
IControllerDialogs* g_dialogs = nullptr;

} // namespace

IControllerDialogs& controllerDialogs() {
    // The Qt implementation is built on the first call and lives until exit, but a non-null
    // g_dialogs takes precedence over it.
    static QtControllerDialogs qtDialogs;
    return g_dialogs ? *g_dialogs : qtDialogs;
}

void setControllerDialogs(IControllerDialogs* dialogs) {
    g_dialogs = dialogs;
}

// A single call replaces both the runner and its presence check.
void setStartDialogRunner(StartDialogRunner runner, StartDialogPresence presence) {
    g_startRunner = std::move(runner);
    g_startPresence = std::move(presence);
}

// Passing an empty function turns the checksum request back into a no-op.
void setChecksumRunner(DialogRunner runner) {
    g_checksumRunner = std::move(runner);
}

void setTargetDetailsRunner(DialogRunner runner) {
    g_detailsRunner = std::move(runner);
}
