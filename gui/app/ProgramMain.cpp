/*
 * Runs the whole program. runProgram takes handles on the core, the target description, the flash
 * controller and the help front end, and installs the project services. It then makes the
 * application object, shows the splash image, then the main window, and runs the event loop.
 * vexaMain keeps the application object outside the try block, so it is deleted only after every
 * local of runProgram is gone, even when one throws. A NyNullObjectException becomes exit code 1
 * and any other exception becomes 2.
 */
#include "gui/app/ProgramMain.h"

#include "appcore/Core.h"
#include "core/Singleton.h"
#include "core/shared/NyException.h"
#include "gui/app/MainWindow.h"
#include "gui/app/VexaApp.h"
#include "gui/flash/FlashDialogs.h"
#include "gui/flash/FlashGUIManager.h"
#include "gui/widgets/EditionSwitch.h"
#include "gui/widgets/HelpBrowser.h"
#include "gui/widgets/Messages.h"
#include "gui/widgets/Resources.h"
#include "gui/widgets/ToolPanes.h"
#include "project/model/ProjectServices.h"
#include "target/TargetDescription.h"

#include <QPixmap>
#include <QPointer>
#include <QSplashScreen>
#include <QThread>

#include <iostream>
#include <memory>
#include <string>

namespace {

constexpr int kSplashMs = 1500;

// A function-local static, so the hook is ready on first use from any caller; while it is empty,
// runProgram sleeps instead.
std::function<void(int)>& splashWait() {
    static std::function<void(int)> wait;
    return wait;
}

const char kMemoryMessage[] = "Could not create the data objects needed to run this program.\r\n"
                              "The most likely cause of this is a shortage of system memory.\r\n"
                              "Please free up some system memory and try again.";

// Installs the core's services for the project model for as long as it lives.
class ServicesScope {
public:
    explicit ServicesScope(Core& core) {
        setProjectServices(ProjectServices{core.getOutputBroker(), core.getPromptRouter(),
                                           core.getTargetCommRegistry(),
                                           core.getProjectRegistry()});
    }
    // Locals are destroyed in reverse order, so the services are cleared before the core handle
    // declared above is released, and the project model never keeps the core's objects past that
    // point.
    ~ServicesScope() { setProjectServices(ProjectServices{}); }
    ServicesScope(const ServicesScope&) = delete;
    ServicesScope& operator=(const ServicesScope&) = delete;
};

// The application object goes after everything that was made while it existed.
struct AppDeleter {
    void operator()(VexaApp* app) const { delete app; }
};

int runProgram(int argc, char** argv, std::unique_ptr<VexaApp, AppDeleter>& app) {
    ki::SingletonHandle<Core> core;
    ki::SingletonHandle<TargetDescription> description;
    ServicesScope services(*core);
    ki::SingletonHandle<FlashGUIManager> manager;
    ki::SingletonHandle<HelpBrowser> help;

    // QApplication keeps a reference to argc, and the application object outlives this function,
    // so the count lives in a static rather than on this stack frame.
    static int appArgc = 0;
    appArgc = argc;
    app.reset(VexaApp::create(appArgc, argv, true));
    // Set after a usage message, a bad argument or a failed target description load; the program
    // ends with 1 before any window exists.
    if (app->mustExit()) {
        return 1;
    }
    manager->connectApplication();
    manager->openLogFile(true);
    installFlashDialogs();
    FlashGUIManager* controller = manager.get();
    // The lambda holds a raw pointer to the controller, so sourceReset clears the source on every
    // way out, before the manager handle declared earlier is released.
    ToolProjectTree::setRecentProjectsSource(
        [controller]() -> const RecentItemsList* { return controller->getRecentProjects(); });
    struct SourceReset {
        ~SourceReset() { ToolProjectTree::setRecentProjectsSource(nullptr); }
    } sourceReset;

    if (!startupMessage().empty()) {
        const std::string text = startupMessage();
        showMessage(text, Error);
    }

    initGuiResources();
    const QPixmap image(isMarloEdition() ? ":/J4Marlo!_splash.bmp" : ":/kJ40Brevo!_splash.bmp");
    auto splash = std::make_unique<QSplashScreen>(image, Qt::WindowStaysOnTopHint);
    splash->show();
    // Lets the splash paint before the blocking wait below.
    QCoreApplication::processEvents();

    // The window deletes itself when closed, and the QPointer then reads null, so the later
    // deletes do nothing in that case.
    QPointer<MainWindow> window = new MainWindow(nullptr, nullptr);
    // A failure from here on leaves no window behind holding the services.
    struct WindowReset {
        QPointer<MainWindow>& window;
        ~WindowReset() { delete window.data(); }
    } windowReset{window};
    // A test hook replaces the 1500 ms sleep.
    if (splashWait()) {
        splashWait()(kSplashMs);
    } else {
        QThread::msleep(kSplashMs);
    }
    splash->finish(window);
    window->show();

    int result = 0;
    // Leaving the start dialog for good closes the window before the loop runs; the loop
    // would then wait for a window that never comes.
    if (window != nullptr && window->isVisible()) {
        result = app->run();
    }
    // Deleted here, so WindowReset later finds null and does not delete it a second time.
    delete window.data();
    splash.reset();
    return result;
}

} // namespace

void setSplashWait(std::function<void(int ms)> wait) {
    splashWait() = std::move(wait);
}

int vexaMain(int argc, char** argv) {
    std::unique_ptr<VexaApp, AppDeleter> app;
    try {
        return runProgram(argc, argv, app);
    } catch (const NyNullObjectException&) {
        // The message box needs an application object; without one, the text goes to standard
        // error.
        if (QCoreApplication::instance() != nullptr) {
            showMessage(kMemoryMessage, Error);
        } else {
            std::cerr << kMemoryMessage << std::endl;
        }
        return 1;
    } catch (...) {
        return 2;
    }
}
