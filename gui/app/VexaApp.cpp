/*
 * The application object. create keeps one instance in s_instance and replaces any earlier one.
 * The constructor records the caller's folder, moves the process to the installation root and
 * parses the command line into a project file, a log file name and the reopen flag. It also checks
 * that the target description loaded, and sets m_mustExit when start-up should stop. Where a
 * system bus exists, it listens for login1 PrepareForSleep notices and cancels target
 * communication on suspend. run wraps the event loop in start and end signals.
 */
#include "gui/app/VexaApp.h"

#include "core/InstallDir.h"
#include "gui/flash/FlashGUIManager.h"
#include "gui/widgets/Messages.h"
#include "target/TargetDescription.h"

#include <QDBusConnection>
#include <QDir>
#include <QFileInfo>

namespace {

VexaApp* s_instance = nullptr;
bool s_usageShown = false;

// Names given on the command line are read against the caller's folder, not the
// installation root the process moves to.
std::string absoluteAgainst(const std::string& folder, const std::string& name) {
    const QString path = QString::fromStdString(name);
    if (QFileInfo(path).isAbsolute() || folder.empty()) {
        return name;
    }
    return QDir::cleanPath(QDir(QString::fromStdString(folder)).absoluteFilePath(path))
        .toStdString();
}

// The program's name as the user typed it, without folder and without an extension.
std::string programName(const std::string& programPath) {
    const QFileInfo info(QString::fromStdString(programPath));
    QString name = info.fileName();
    const qsizetype dot = name.lastIndexOf('.');
    // Requiring dot > 0 keeps a name that begins with its only dot whole; flash.bin gives flash,
    // and a.b.c gives a.b.
    if (dot > 0) {
        name.truncate(dot);
    }
    return name.toStdString();
}

// Qt starts its bus thread at the first look at a bus; a machine without a system bus (a
// container, a test run) has no power notices to watch.
bool systemBusPresent() {
    return !qEnvironmentVariableIsEmpty("DBUS_SYSTEM_BUS_ADDRESS") ||
           QFileInfo::exists(QStringLiteral("/run/dbus/system_bus_socket")) ||
           QFileInfo::exists(QStringLiteral("/var/run/dbus/system_bus_socket"));
}

} // namespace

VexaApp* VexaApp::create(int& argc, char** argv, bool gui) {
    // The old instance is deleted first; its destructor clears s_instance, and the new constructor
    // sets it again.
    delete s_instance;
    s_instance = new VexaApp(argc, argv, gui);
    return s_instance;
}

VexaApp* VexaApp::instance() {
    return s_instance;
}

VexaApp::VexaApp(int& argc, char** argv, bool gui) : QApplication(argc, argv) {
    Q_UNUSED(gui);
    // Taken before setCurrent moves the process, because parseArguments resolves relative names
    // against it.
    m_callerDir = QDir::currentPath().toStdString();
    QDir::setCurrent(QString::fromStdString(getInstallDir(Root)));
    s_instance = this;
    m_programPath = argc > 0 && argv[0] != nullptr ? argv[0] : "";
    init(argc, argv);
    if (systemBusPresent()) {
        watchPowerNotices(QDBusConnection::systemBus());
    }
}

VexaApp::~VexaApp() {
    if (s_instance == this) {
        s_instance = nullptr;
    }
}

void VexaApp::init(int argc, char** argv) {
    // A failed parse returns before the quit connection and the target description check.
    if (!parseArguments(argc, argv)) {
        m_mustExit = true;
        return;
    }
    connect(this, &QGuiApplication::lastWindowClosed, this, &QCoreApplication::quit);
    if (!TargetDescription::isLoaded()) {
        showMessage(TargetDescription::loadFailureMessage(), Error);
        m_mustExit = true;
    }
}

bool VexaApp::parseArguments(int argc, char** argv) {
    m_projectFile.clear();
    m_projectArgument.clear();
    m_reopenLastProject = false;
    // Reopening the last project is chosen only when nothing follows the program name.
    if (argc <= 1) {
        m_reopenLastProject = true;
        return true;
    }
    bool result = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i] != nullptr ? argv[i] : "";
        // An empty argument names nothing: it is no project and keeps no later one out.
        if (arg.empty()) {
            continue;
        }
        if (arg[0] != '-') {
            // Only the first non-option argument counts; later ones are skipped. m_projectArgument
            // keeps the text as typed.
            if (m_projectFile.empty()) {
                m_projectFile = absoluteAgainst(m_callerDir, arg);
                m_projectArgument = arg;
            }
            continue;
        }
        // Options are exactly a dash and one letter, so -help is an error; parsing still goes on
        // to the remaining arguments.
        if (arg.size() != 2) {
            showUsage(true);
            result = false;
            continue;
        }
        switch (arg[1]) {
        case '?':
        case 'h':
        case 'H':
            showUsage(false);
            result = false;
            break;
        case 'l':
        case 'L':
            // A trailing -l with no name is ignored. A name starting with a dash shows the usage
            // error and is consumed, but leaves the result true. Example: from /home/u, -l
            // logs/run.txt becomes /home/u/logs/run.txt, while -l run.txt stays run.txt.
            if (i + 1 < argc) {
                const std::string name = argv[++i] != nullptr ? argv[i] : "";
                if (!name.empty() && name[0] == '-') {
                    showUsage(true);
                } else if (FlashGUIManager::exists()) {
                    // A bare name stays a name inside the installation's log folder; a
                    // path is the caller's.
                    const bool isPath = name.find('/') != std::string::npos;
                    ki::SingletonHandle<FlashGUIManager> manager;
                    manager->setLogFileName(isPath ? absoluteAgainst(m_callerDir, name) : name);
                }
            }
            break;
        case 's':
        case 'S':
            m_reopenLastProject = false;
            break;
        default:
            showUsage(true);
            result = false;
            break;
        }
    }
    return result;
}

std::string VexaApp::usageText(bool error) const {
    std::string text;
    if (error) {
        text += tr("Warning: There is an error in the argument list supplied\n").toStdString();
    }
    text += tr("   Usage: \n   ").toStdString();
    text += programName(m_programPath);
    text += tr("   [ <project_file> ] | [ -s ] [-l <log_file> ] [-h]\n"
               "\n"
               "   <project_file> \t used to specify a project file name\n"
               "   -s             \t used to allow project file selection on startup\n"
               "   -l <log_file>  \t used to change the log file name\n"
               "   -h             \t display this message")
                .toStdString();
    return text;
}

void VexaApp::showUsage(bool error) {
    // Shown at most once per process, so the first call decides whether the warning line appears;
    // with -x -h, the error form is shown.
    if (s_usageShown) {
        return;
    }
    s_usageShown = true;
    showMessage(usageText(error), Info);
}

void VexaApp::resetUsageShownForTesting() {
    s_usageShown = false;
}

void VexaApp::onPowerNotice(int event) {
    switch (event) {
    case kPowerSuspend:
        // Repeated suspend notices log and reset the request only once, until a resume notice
        // clears the flag.
        if (!m_suspended) {
            m_suspended = true;
            logMessage(tr("Stopping operations due to system suspend.").toStdString(), Info);
            if (FlashGUIManager::exists()) {
                ki::SingletonHandle<FlashGUIManager> manager;
                manager->resetTargetCommRequest();
            }
        }
        break;
    case kPowerResumeCritical:
    case kPowerResumeSuspend:
    case kPowerResumeAutomatic:
        m_suspended = false;
        break;
    default:
        break;
    }
}

bool VexaApp::watchPowerNotices(const QDBusConnection& bus) {
    if (!bus.isConnected()) {
        return false;
    }
    // QDBusConnection::connect is not const, so it is called on a copy of the given connection.
    QDBusConnection connection(bus);
    return connection.connect(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
        SLOT(onPrepareForSleep(bool)));
}

void VexaApp::onPrepareForSleep(bool suspending) {
    // login1 sends true before sleeping and false after waking; false is treated as a resume from
    // suspend.
    onPowerNotice(suspending ? kPowerSuspend : kPowerResumeSuspend);
}

int VexaApp::run() {
    // Listeners learn exactly when the event loop starts and after it returns.
    emit execStarted();
    const int result = exec();
    emit execEnded();
    return result;
}
