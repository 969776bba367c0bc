#pragma once

#include <QApplication>

#include <string>

class QDBusConnection;

// The program's application object: reads the command line, moves the process into the
// installation root, refuses to start without the CPU/target description and wraps the event
// loop. Lives on the GUI thread from main's start to its end.
class VexaApp : public QApplication {
    Q_OBJECT
public:
    // The power notices the application looks at (the wParam values of the broadcast).
    enum PowerEvent {
        kPowerSuspend = 4,
        kPowerResumeCritical = 6,
        kPowerResumeSuspend = 7,
        kPowerResumeAutomatic = 18,
    };

    // Deletes an application object that exists and makes a new one. argc is kept by
    // reference by the toolkit, so it must outlive the object.
    static VexaApp* create(int& argc, char** argv, bool gui);
    // The application object, or null before create (and after it was deleted).
    static VexaApp* instance();

    VexaApp(int& argc, char** argv, bool gui);
    ~VexaApp() override;

    // The command line without the program name; true when start-up may go on.
    bool parseArguments(int argc, char** argv);
    // The usage text, at most once per process; error adds the warning line.
    void showUsage(bool error);
    // The usage text as shown (tests read it).
    std::string usageText(bool error) const;

    bool mustExit() const { return m_mustExit; }
    const std::string& getProjectFile() const { return m_projectFile; }
    // The project file argument exactly as written on the command line.
    const std::string& getProjectArgument() const { return m_projectArgument; }
    bool reopenLastProject() const { return m_reopenLastProject; }
    bool isSuspended() const { return m_suspended; }

    // A power notice of the operating system, one of the PowerEvent values.
    void onPowerNotice(int event);
    // Takes the power notices from logind's PrepareForSleep signal on the bus (true before a
    // suspend, false after the resume). Without a bus nothing happens and nothing is
    // reported; false then. The program watches the system bus.
    bool watchPowerNotices(const QDBusConnection& bus);

    // Runs the event loop between execStarted and execEnded; the loop's result.
    int run();

    // Forgets that the usage text was shown (tests only).
    static void resetUsageShownForTesting();

signals:
    void execStarted();
    void execEnded();

private slots:
    void onPrepareForSleep(bool suspending);

private:
    void init(int argc, char** argv);

    std::string m_projectFile;
    std::string m_projectArgument;
    bool m_reopenLastProject = false;
    bool m_mustExit = false;
    bool m_suspended = false;
    std::string m_programPath;
    // The working directory of the caller, against which relative arguments are made absolute.
    std::string m_callerDir;
};
