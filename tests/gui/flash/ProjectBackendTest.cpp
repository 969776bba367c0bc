/*
 * Takes one project through the backend's whole life: create, rename by setProjectFile, save under
 * the new name, switch the registry's active path, close and load again, all inside a temporary
 * installation with Core held for the test.
 */
#include "gui/flash/ProjectBackend.h"

#include "appcore/Core.h"
#include "tests/gui/support/GuiTestSupport.h"

#include <QFile>
#include <QtTest>

class ProjectBackendTest : public QObject {
    Q_OBJECT

private slots:
    void aRenamedProjectIsSavedUnderItsNewName() {
        TestInstallation installation;
        // The handle keeps Core alive until the test returns.
        ki::SingletonHandle<Core> core;
        IProjectBackend& backend = projectBackend();
        const std::string first = installation.scratch() + "first.kvrproj";
        const std::string second = installation.scratch() + "second.kvrproj";

        QVERIFY(!backend.hasActiveProject());
        QVERIFY(backend.createProject(first, "J4M64"));
        QVERIFY(backend.hasActiveProject());
        QCOMPARE(backend.projectFile(), first);
        QCOMPARE(backend.projectName(), std::string("first"));
        QCOMPARE(backend.cpuName(), std::string("J4M64"));

        // Between the new name and the registry's switch the project stays reachable.
        backend.setProjectFile(second);
        QVERIFY(backend.hasActiveProject());
        QCOMPARE(backend.projectFile(), second);
        backend.setModified(true);
        QVERIFY(backend.save());
        QVERIFY(!backend.isModified());
        QVERIFY(QFile::exists(QString::fromStdString(second)));
        // The registry's active path moves to the new name only here, after the save wrote the
        // file.
        QVERIFY(backend.setActiveProject(second));
        QCOMPARE(backend.activeProjectPath(), second);

        backend.closeProject(second);
        QVERIFY(!backend.hasActiveProject());
        QVERIFY(backend.projectFile().empty());
        // Loading the saved file back must bring back the CPU name given at creation.
        QVERIFY(backend.loadProject(second));
        QCOMPARE(backend.cpuName(), std::string("J4M64"));
        backend.closeProject(second);
    }
};

QTEST_MAIN(ProjectBackendTest)
#include "ProjectBackendTest.moc"
