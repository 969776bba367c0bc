/*
 * Tests VexaApp's command-line parsing, usage message, log option, working folder and power notice
 * handling against a single application that main creates. main records the caller's folder,
 * builds an installation, creates the application with one project argument and checks its result
 * before running the slots; expected relative paths are joined to that caller folder. init gives
 * each slot a fresh scripted presenter and clears the usage flag, so the boxes a slot counts are
 * its own. Power notices arrive either by direct calls or as PrepareForSleep signals on a private
 * dbus-daemon, where the test registers the logind service name itself.
 */
#include "gui/app/VexaApp.h"
#include "gui/flash/FlashGUIManager.h"
#include "tests/gui/support/GuiTestSupport.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QtTest>

#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Passed to posix_spawnp so the daemon inherits this process's environment.
extern char** environ;

namespace {

// The folder the test was started from, before the application moved to the installation.
QString g_callerDir;

// None expects no box, Plain the usage box alone, Warning the usage box with the warning line
// first.
enum class Usage { None, Plain, Warning };

// Runs parseArguments on "VexaFlash" followed by the arguments.
bool parse(VexaApp& app, const QStringList& arguments) {
    ArgumentVector command("VexaFlash", arguments);
    return app.parseArguments(command.argc(), command.argv());
}

// logind's service name, object path and interface; the test owns the name on its private bus, so
// the signals it sends look like logind's.
const char* const kLogindService = "org.freedesktop.login1";
const char* const kLogindPath = "/org/freedesktop/login1";
const char* const kLogindInterface = "org.freedesktop.login1.Manager";

// A message bus of the test's own, so no test depends on the machine's system bus. The
// daemon is spawned without a fork of this (many-threaded) process, which ThreadSanitizer
// cannot follow.
class PrivateBus {
public:
    // SIGTERM and then waitpid, so the daemon neither outlives the test nor stays behind unreaped.
    ~PrivateBus() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_output >= 0) {
            close(m_output);
        }
    }
    // The bus address; empty when the daemon did not start or printed none within 5 s.
    QString start() {
        // O_CLOEXEC keeps the pipe out of the daemon except as its stdout, which the dup2 action
        // sets up in the child.
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            return QString();
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        char program[] = "dbus-daemon";
        char config[] = "--config-file=/usr/share/dbus-1/session.conf";
        char noFork[] = "--nofork";
        char noPidFile[] = "--nopidfile";
        char printAddress[] = "--print-address=1";
        char* argv[] = {program, config, noFork, noPidFile, printAddress, nullptr};
        // posix_spawnp looks up dbus-daemon on PATH; --print-address=1 makes it write the address
        // to fd 1, which is the pipe.
        const int spawned = posix_spawnp(&m_pid, program, &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        // With the parent's write end closed, read returns 0 if the daemon exits without printing,
        // so the loop ends instead of waiting.
        close(fds[1]);
        m_output = fds[0];
        if (spawned != 0) {
            m_pid = -1;
            return QString();
        }
        std::string text;
        // Reads until the first newline; each poll waits up to 5000 ms, and a timeout or end of
        // file gives the empty address.
        while (text.find('\n') == std::string::npos) {
            pollfd ready{m_output, POLLIN, 0};
            char buffer[256];
            if (poll(&ready, 1, 5000) <= 0) {
                return QString();
            }
            const ssize_t n = read(m_output, buffer, sizeof buffer);
            if (n <= 0) {
                return QString();
            }
            text.append(buffer, static_cast<std::size_t>(n));
        }
        // Only the first line is the address; trimming drops any carriage return or spaces.
        return QString::fromStdString(text.substr(0, text.find('\n'))).trimmed();
    }

private:
    pid_t m_pid = -1;
    int m_output = -1;
};

// Sends PrepareForSleep with one bool argument, as logind does: true before a suspend, false after
// the resume.
void sendPrepareForSleep(QDBusConnection& logind, bool suspending) {
    QDBusMessage signal = QDBusMessage::createSignal(kLogindPath, kLogindInterface,
                                                     QStringLiteral("PrepareForSleep"));
    signal << suspending;
    QVERIFY(logind.send(signal));
}

} // namespace

// Counts the notices a connection delivered; connected after the application, it sees
// each notice after the application did.
class NoticeCounter : public QObject {
    Q_OBJECT
public:
    int count = 0;
public slots:
    void onNotice(bool) { ++count; }
};

// Lets Usage serve as a QTest data column.
Q_DECLARE_METATYPE(Usage)

class VexaAppTest : public QObject {
    Q_OBJECT

private slots:
    // The usage flag is process-wide; clearing it here lets every slot see its own first usage
    // box.
    void init() {
        VexaApp::resetUsageShownForTesting();
        m_presenter = std::make_unique<ScriptedMessagePresenter>();
    }
    void cleanup() { m_presenter.reset(); }

    void parsesTheCommandLine_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("projectFile");
        QTest::addColumn<bool>("reopen");
        QTest::addColumn<bool>("result");
        QTest::addColumn<Usage>("usage");

        // Relative project names resolve against the folder the test was started from, not the
        // installation root the application moved to.
        const QString p = g_callerDir + "/p.kvrproj";
        const QString a = g_callerDir + "/a.kvrproj";
        // Only an empty command line asks to reopen the last project; every other row, including
        // -s, turns that off.
        QTest::newRow("nothing") << QStringList{} << "" << true << true << Usage::None;
        QTest::newRow("-s") << QStringList{"-s"} << "" << false << true << Usage::None;
        QTest::newRow("p -s") << QStringList{"p.kvrproj", "-s"} << p << false << true
                              << Usage::None;
        QTest::newRow("a b") << QStringList{"a.kvrproj", "b.kvrproj"} << a << false << true
                             << Usage::None;
        QTest::newRow("absolute") << QStringList{"/data/x.kvrproj"} << "/data/x.kvrproj" << false
                                  << true << Usage::None;
        QTest::newRow("-x") << QStringList{"-x"} << "" << false << false << Usage::Warning;
        QTest::newRow("-help") << QStringList{"-help"} << "" << false << false << Usage::Warning;
        // -h first gives the plain usage box even with a bad argument after it, whereas -help is
        // itself an error and gives the warning.
        QTest::newRow("-h -x") << QStringList{"-h", "-x"} << "" << false << false << Usage::Plain;
        QTest::newRow("-?") << QStringList{"-?"} << "" << false << false << Usage::Plain;
        QTest::newRow("-l") << QStringList{"-l"} << "" << false << true << Usage::None;
        QTest::newRow("-l -s") << QStringList{"-l", "-s"} << "" << false << true << Usage::Warning;
        QTest::newRow("-x p") << QStringList{"-x", "p.kvrproj"} << p << false << false
                              << Usage::Warning;
        // An empty argument names nothing, and a project after it is still taken.
        QTest::newRow("empty") << QStringList{""} << "" << false << true << Usage::None;
        QTest::newRow("empty p") << QStringList{"", "p.kvrproj"} << p << false << true
                                 << Usage::None;
    }

    void parsesTheCommandLine() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, projectFile);
        QFETCH(bool, reopen);
        QFETCH(bool, result);
        QFETCH(Usage, usage);

        VexaApp& app = *VexaApp::instance();
        QCOMPARE(parse(app, arguments), result);
        QCOMPARE(QString::fromStdString(app.getProjectFile()), projectFile);
        // The title shows the name as written.
        QCOMPARE(QString::fromStdString(app.getProjectArgument()),
                 projectFile.isEmpty() ? QString() : arguments.filter(".kvrproj").value(0));
        QCOMPARE(app.reopenLastProject(), reopen);
        if (usage == Usage::None) {
            QVERIFY(m_presenter->boxes.empty());
            return;
        }
        // Shown once, as an information box, whatever number of bad arguments.
        QCOMPARE(m_presenter->boxes.size(), std::size_t(1));
        const auto& box = m_presenter->boxes.front();
        QCOMPARE(box.caption, QString("Information"));
        // The warning line opens the box only for Usage::Warning; Plain boxes start straight with
        // the usage text.
        QCOMPARE(box.text.startsWith("Warning: There is an error in the argument list supplied\n"),
                 usage == Usage::Warning);
        QVERIFY(box.text.contains("   Usage: \n   VexaFlash   [ <project_file> ] | [ -s ] "
                                  "[-l <log_file> ] [-h]\n\n   <project_file> \t used to"));
        QVERIFY(box.text.endsWith("   -h             \t display this message"));
    }

    // Two failing parses in one slot: the flag is cleared only in init, so the second parse adds
    // no box.
    void usageTextIsShownOncePerRun() {
        VexaApp& app = *VexaApp::instance();
        QVERIFY(!parse(app, {"-x"}));
        QVERIFY(!parse(app, {"-h"}));
        QCOMPARE(m_presenter->boxes.size(), std::size_t(1));
    }

    void logOptionNamesTheControllersLog() {
        TestInstallation install;
        // The handle reaches the manager whose log file name parse sets from -l.
        ki::SingletonHandle<FlashGUIManager> manager;
        VexaApp& app = *VexaApp::instance();

        // A bare name is kept as written, while a name with a folder is joined to the caller's
        // folder, as with logs/run1 below.
        QVERIFY(parse(app, {"-l", "mylog"}));
        QCOMPARE(QString::fromStdString(manager->logFileName()), QString("mylog"));
        // A path is the caller's, like the project file.
        QVERIFY(parse(app, {"-l", "logs/run1", "-s"}));
        QCOMPARE(QString::fromStdString(manager->logFileName()), g_callerDir + "/logs/run1");
        QVERIFY(m_presenter->boxes.empty());
    }

    void usageKeepsTheProgramsNameWhole() {
        // Only an extension goes; a name without one keeps every character.
        QVERIFY(QString::fromStdString(VexaApp::instance()->usageText(false))
                    .contains("   VexaFlash   [ <project_file> ]"));
    }

    // Canonical paths with a trailing slash, so symlinks and a missing final slash cannot make
    // equal folders differ.
    void startsInTheInstallationRoot() {
        QCOMPARE(QDir::current().canonicalPath() + "/",
                 QDir(QString::fromStdString(m_installRoot)).canonicalPath() + "/");
    }

    void reportsSuspendOnceUntilResumed() {
        RecordingMessageLog log;
        VexaApp& app = *VexaApp::instance();
        // The second suspend adds nothing: one line until a resume clears the state.
        app.onPowerNotice(VexaApp::kPowerSuspend);
        app.onPowerNotice(VexaApp::kPowerSuspend);
        QCOMPARE(log.lines.size(), std::size_t(1));
        QCOMPARE(QString::fromStdString(log.lines.front()),
                 QString("[INFO] Stopping operations due to system suspend.\n"));
        app.onPowerNotice(VexaApp::kPowerResumeAutomatic);
        QVERIFY(!app.isSuspended());
        // 5 matches no notice the test names: it neither logs nor changes the state, so the next
        // suspend after the resume is still the second line.
        app.onPowerNotice(5);
        QCOMPARE(log.lines.size(), std::size_t(1));
        app.onPowerNotice(VexaApp::kPowerSuspend);
        QCOMPARE(log.lines.size(), std::size_t(2));
        QVERIFY(m_presenter->boxes.empty());
    }

    // logind's PrepareForSleep: true before a suspend, false after the resume.
    void takesPowerNoticesFromLogind() {
        PrivateBus bus;
        const QString address = bus.start();
        QVERIFY2(!address.isEmpty(), "dbus-daemon did not start");
        QDBusConnection logind = QDBusConnection::connectToBus(address, "logind");
        QVERIFY(logind.registerService(kLogindService));
        QDBusConnection watched = QDBusConnection::connectToBus(address, "watched");
        VexaApp& app = *VexaApp::instance();
        // Clears any suspended state left by an earlier slot before the recorder exists, so it
        // records nothing from that.
        app.onPowerNotice(VexaApp::kPowerResumeSuspend);
        RecordingMessageLog log;
        QVERIFY(app.watchPowerNotices(watched));
        // Connected after watchPowerNotices, so a count of 6 means the application has handled all
        // six signals.
        NoticeCounter counter;
        QVERIFY(watched.connect(kLogindService, kLogindPath, kLogindInterface, "PrepareForSleep",
                                &counter, SLOT(onNotice(bool))));

        // true true false true true false: each first true after a resume logs once, giving 2
        // lines, and the final false leaves the application not suspended.
        const bool notices[] = {true, true, false, true, true, false};
        for (bool suspending : notices) {
            sendPrepareForSleep(logind, suspending);
        }
        // Spins the event loop until the signals arrive over the bus, or fails after QTRY's
        // default timeout.
        QTRY_COMPARE(counter.count, 6);
        QCOMPARE(log.lines.size(), std::size_t(2));
        for (const std::string& line : log.lines) {
            QCOMPARE(QString::fromStdString(line),
                     QString("[INFO] Stopping operations due to system suspend.\n"));
        }
        QVERIFY(!app.isSuspended());
        QVERIFY(m_presenter->boxes.empty());
        // Named connections stay registered until disconnected; removing them lets the names be
        // used again.
        QDBusConnection::disconnectFromBus("watched");
        QDBusConnection::disconnectFromBus("logind");
    }

    void withoutABusNothingHappens() {
        RecordingMessageLog log;
        // No bus exists at this path, so the connection fails and watchPowerNotices must return
        // false without logging or showing a box.
        QDBusConnection none =
            QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), "none");
        QVERIFY(!VexaApp::instance()->watchPowerNotices(none));
        QDBusConnection::disconnectFromBus("none");
        QVERIFY(log.lines.empty());
        QVERIFY(m_presenter->boxes.empty());
    }

public:
    // Public so main can hand in the installation root before the slots run.
    std::string m_installRoot;

private:
    std::unique_ptr<ScriptedMessagePresenter> m_presenter;
};

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Taken before VexaApp::create moves the process to the installation root, as
    // startsInTheInstallationRoot checks.
    g_callerDir = QDir::currentPath();
    TestInstallation install;
    // The application as the program makes it: one project file argument.
    QByteArray program = QByteArray::fromStdString(install.bin() + "VexaFlash");
    char projectArg[] = "first.kvrproj";
    char* appArgv[] = {program.data(), projectArg, nullptr};
    int appArgc = 2;
    VexaApp* app = VexaApp::create(appArgc, appArgv, true);
    VexaAppTest test;
    test.m_installRoot = install.root();
    // A failed start ends the test binary with 1 before any slot runs, since every slot relies on
    // this application.
    if (app->mustExit() ||
        app->getProjectFile() != (g_callerDir + "/first.kvrproj").toStdString()) {
        qWarning("the application did not start with its project file");
        return 1;
    }
    const int result = QTest::qExec(&test, argc, argv);
    // Deleted only after every slot, because each slot uses the same instance.
    delete app;
    return result;
}

#include "VexaAppTest.moc"
