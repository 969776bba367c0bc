/*
 * Drives FlashGUIManager's project commands against a ControllerFixture whose project store,
 * dialogs, message presenter and file chooser are scripted beforehand and record what the manager
 * asked of them. Before each test, init starts a fresh fixture, gives the manager a main window,
 * makes J4M64_Serial the current target and makes the store report J4M64 as a loaded project's
 * CPU; cleanup destroys the fixture. Each test sets answers (dialog results, presenter buttons,
 * chooser paths, failSave), calls one request, then checks the manager's state, its signals,
 * status lines, message boxes and the bytes on disk. A successful save by the fixture's store
 * leaves the project's own path as the file's content, which tells saved files apart from files
 * the test wrote itself.
 */
#include "gui/flash/FlashGUIManager.h"

#include "gui/widgets/RecentItemsList.h"
#include "tests/gui/flash/ControllerFixture.h"

#include <QDir>
#include <QWidget>
#include <QtTest>

#include <memory>

// Lets QSignalSpy hold the std::string argument of projectNameChanged so it can be read back with
// value<std::string>().
Q_DECLARE_METATYPE(std::string)

class FlashGUIManagerProjectTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        qRegisterMetaType<std::string>();
        m_fixture = std::make_unique<ControllerFixture>();
        m_fixture->start();
        m_fixture->manager->setMainWindow(&m_window);
        // A loaded project reports J4M64, which fits this target, so opening raises no
        // target-manager dialog unless a test changes loadedCpu first.
        QVERIFY(m_fixture->manager->useTargetRequest("J4M64_Serial"));
        m_fixture->projects.loadedCpu = "J4M64";
    }
    void cleanup() { m_fixture.reset(); }

    // An existing project file, opened through the controller.
    std::string openProject(const std::string& name) {
        // The placeholder content "project" lets later reads tell whether the manager rewrote the
        // file; an empty return means the open was refused, which callers check with QVERIFY.
        const std::string path = m_fixture->install.scratch() + "" + name;
        ControllerFixture::writeFile(path, "project");
        if (!m_fixture->manager->openProjectRequest(path)) {
            return std::string();
        }
        return path;
    }

    // One projectOpenChanged and one projectNameChanged are expected, and the name signal carries
    // only the file name, without its folder.
    void openingAnnouncesAndTellsTheWindow() {
        ControllerFixture& f = *m_fixture;
        QSignalSpy opened(f.manager, &FlashGUIManager::projectOpenChanged);
        QSignalSpy named(f.manager, &FlashGUIManager::projectNameChanged);
        const std::string path = openProject("demo.kvrproj");
        QVERIFY(!path.empty());
        QCOMPARE(f.manager->projectFile(), path);
        QCOMPARE(opened.count(), 1);
        QCOMPARE(named.count(), 1);
        QCOMPARE(named.at(0).at(0).value<std::string>(), std::string("demo.kvrproj"));
        QVERIFY(f.statusHas("The project file \"" + path + "\" has been opened."));
        QCOMPARE(f.manager->getRecentProjects()->item(0), path);
        // The target fits the project: no question, not modified.
        QVERIFY(f.dialogs.requests.empty());
        QVERIFY(!f.manager->isProjectModified());
    }

    // The loaded CPU J4M16 does not fit the current J4M64 target, so the manager runs the target
    // manager once; its scripted choice J4M16_USB becomes the default target, the project is
    // marked modified, and one message box explains the switch.
    void aProjectWhoseTargetDoesNotFitRunsTheManager() {
        ControllerFixture& f = *m_fixture;
        f.projects.loadedCpu = "J4M16";
        f.dialogs.manager = {"J4M16_USB", "kJ4", "J4M16"};
        QVERIFY(!openProject("other.kvrproj").empty());
        QCOMPARE(f.dialogs.requests, std::vector<std::string>{"manager"});
        QCOMPARE(f.manager->targetRegistry()->defaultTargetName(), std::string("J4M16_USB"));
        QVERIFY(f.manager->isProjectModified());
        QCOMPARE(f.presenter.boxes.size(), std::size_t(1));
        QVERIFY(f.presenter.boxes[0].text.startsWith("The target in the project selected"));
    }

    // A save the store refuses must show exactly one box captioned Error, leave the modified flag
    // set, and leave the file holding the bytes openProject wrote.
    void aFailedSaveIsShownAndKeepsTheProjectModified() {
        ControllerFixture& f = *m_fixture;
        const std::string path = openProject("locked.kvrproj");
        QVERIFY(!path.empty());
        f.projects.failSave = true;
        f.manager->saveProjectRequest();
        QCOMPARE(f.presenter.boxes.size(), std::size_t(1));
        QCOMPARE(f.presenter.boxes[0].caption, QString("Error"));
        QVERIFY(f.manager->isProjectModified());
        QVERIFY(!f.statusHas("has been saved."));
        QCOMPARE(ControllerFixture::readFile(path), QByteArray("project"));
    }

    void aSuccessfulSaveAnnouncesIt() {
        ControllerFixture& f = *m_fixture;
        const std::string path = openProject("fine.kvrproj");
        f.manager->saveProjectRequest();
        QVERIFY(!f.manager->isProjectModified());
        QVERIFY(f.statusHas("The project file \"" + path + "\" has been saved."));
        // The file now holds its own path, which is what the store writes on a successful save, so
        // the save really reached disk.
        QCOMPARE(ControllerFixture::readFile(path), QByteArray(path.c_str()));
    }

    // Only a missing .kvrproj is appended: a dot in a folder name does not count as an extension,
    // and a name already ending in .kvrproj is not given a second one.
    void newProjectNames_data() {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("created");
        QTest::newRow("no extension") << "proj"
                                      << "proj.kvrproj";
        QTest::newRow("dotted folder") << "x.y/proj"
                                       << "x.y/proj.kvrproj";
        QTest::newRow("own extension") << "x.y/proj.kvrproj"
                                       << "x.y/proj.kvrproj";
    }
    void newProjectNames() {
        QFETCH(QString, given);
        QFETCH(QString, created);
        ControllerFixture& f = *m_fixture;
        const std::string folder = f.install.scratch();
        // The x.y folder must already exist for the two rows that create the project inside it.
        QVERIFY(QDir().mkpath(QString::fromStdString(folder + "x.y")));
        // Scripted answer of the new-project dialog: the chosen path, the CPU and the target.
        f.dialogs.project = {folder + given.toStdString(), "J4M64", "J4M64_Serial"};
        QSignalSpy opened(f.manager, &FlashGUIManager::projectOpenChanged);
        f.manager->newProjectRequest();
        const std::string expected = folder + created.toStdString();
        QCOMPARE(f.manager->projectFile(), expected);
        QVERIFY(QFile::exists(QString::fromStdString(expected)));
        QCOMPARE(opened.count(), 1);
        QVERIFY(f.statusHas("The project file \"" + expected + "\" has been created."));
    }

    // Choosing an existing file that is not a project must fail before the store is called at all,
    // without a Replace question, and must leave the file's bytes unchanged.
    void anotherFileIsNeverReplacedByANewProject() {
        ControllerFixture& f = *m_fixture;
        const std::string image = f.install.scratch() + "image.hex";
        ControllerFixture::writeFile(image, ":00000001FF\n");
        f.dialogs.project = {image, "J4M64", "J4M64_Serial"};
        f.manager->newProjectRequest();
        QCOMPARE(ControllerFixture::readFile(image), QByteArray(":00000001FF\n"));
        QVERIFY(f.projects.calls.empty());
        QCOMPARE(f.presenter.boxes.size(), std::size_t(1));
        QVERIFY(f.presenter.boxes[0].text.startsWith("Unable to create project - "));
        QVERIFY(f.presenter.questions.empty());
    }

    void replacingAProjectWritesItOnlyWhenTheSaveSucceeds_data() {
        QTest::addColumn<bool>("saves");
        QTest::newRow("save succeeds") << true;
        QTest::newRow("save fails") << false;
    }
    // Even after Yes to Replace, the old file is overwritten only by a successful save; when the
    // save fails, OLD stays on disk, no project is active and no "created" status is shown.
    void replacingAProjectWritesItOnlyWhenTheSaveSucceeds() {
        QFETCH(bool, saves);
        ControllerFixture& f = *m_fixture;
        const std::string folder = f.install.scratch();
        const std::string path = folder + "old.kvrproj";
        ControllerFixture::writeFile(path, "OLD");
        // A sibling with the same base name must survive, whether or not the replacement succeeds.
        ControllerFixture::writeFile(folder + "old.map", "MAP");
        f.dialogs.project = {path, "J4M64", "J4M64_Serial"};
        f.projects.failSave = !saves;
        f.presenter.answerNext(MessagePresenter::Button::Yes);
        f.manager->newProjectRequest();
        QCOMPARE(f.presenter.questions.size(), std::size_t(1));
        QCOMPARE(f.presenter.questions[0].text,
                 QString::fromStdString("The project \"" + path + "\" already exists.  Replace?"));
        QCOMPARE(ControllerFixture::readFile(path), saves ? QByteArray(path.c_str()) : "OLD");
        QCOMPARE(ControllerFixture::readFile(folder + "old.map"), QByteArray("MAP"));
        QCOMPARE(f.projects.hasActiveProject(), saves);
        QCOMPARE(f.statusHas("has been created."), saves);
        // Nothing is left beside the project.
        QCOMPARE(QDir(QString::fromStdString(folder)).entryList(QDir::Files),
                 (QStringList{"old.kvrproj", "old.map"}));
    }

    // Answering No to Replace reports that the file exists, leaves TAKEN on disk and puts the
    // store back on the project that was open before the request.
    void decliningTheReplacementReopensThePreviousProject() {
        ControllerFixture& f = *m_fixture;
        const std::string previous = openProject("previous.kvrproj");
        const std::string path = f.install.scratch() + "taken.kvrproj";
        ControllerFixture::writeFile(path, "TAKEN");
        f.dialogs.project = {path, "J4M64", "J4M64_Serial"};
        f.presenter.answerNext(MessagePresenter::Button::No);
        f.manager->newProjectRequest();
        QCOMPARE(ControllerFixture::readFile(path), QByteArray("TAKEN"));
        QCOMPARE(
            f.presenter.boxes.back().text,
            QString::fromStdString("Unable to create project - \"" + path + "\" already exists."));
        QCOMPARE(f.projects.file, previous);
    }

    // The manager, the store and the file on disk must all move to the upper-case name, while the
    // original file keeps the bytes openProject wrote.
    void saveAsInAnotherLetterCaseWritesTheNewName() {
        ControllerFixture& f = *m_fixture;
        const std::string path = openProject("Proj.kvrproj");
        const std::string upper = f.install.scratch() + "PROJ.kvrproj";
        f.chooser.chooseNext({QString::fromStdString(upper)});
        f.manager->saveProjectAsRequest();
        QCOMPARE(f.manager->projectFile(), upper);
        QCOMPARE(f.projects.file, upper);
        QCOMPARE(ControllerFixture::readFile(upper), QByteArray(upper.c_str()));
        QCOMPARE(ControllerFixture::readFile(path), QByteArray("project"));
        QVERIFY(f.statusHas("The project file \"" + upper + "\" has been saved."));
    }

    // The title, the recent projects and the registry's active project take the new name
    // only when the project was saved under it.
    void saveAsRenamesOnlyWhatWasSaved_data() {
        QTest::addColumn<bool>("saves");
        QTest::newRow("saved") << true;
        QTest::newRow("failed") << false;
    }
    // On success, renamed.kvrproj goes to the top of the recent list next to the old entry, two in
    // all; on failure, the list still holds only the old path.
    void saveAsRenamesOnlyWhatWasSaved() {
        QFETCH(bool, saves);
        ControllerFixture& f = *m_fixture;
        const std::string old = openProject("old.kvrproj");
        QVERIFY(!old.empty());
        const std::string renamed = f.install.scratch() + "renamed.kvrproj";
        f.projects.failSave = !saves;
        // The chooser returns a name without an extension; the manager appends .kvrproj, which
        // gives the expected renamed path.
        f.chooser.chooseNext({QString::fromStdString(f.install.scratch() + "renamed")});
        QSignalSpy named(f.manager, &FlashGUIManager::projectNameChanged);
        f.manager->saveProjectAsRequest();

        const std::string now = saves ? renamed : old;
        QCOMPARE(f.manager->projectFile(), now);
        QCOMPARE(f.projects.file, now);
        QCOMPARE(f.projects.activePath, now);
        QCOMPARE(f.manager->getRecentProjects()->item(0), now);
        QCOMPARE(f.manager->getRecentProjects()->count(), saves ? 2 : 1);
        QCOMPARE(named.count(), saves ? 1 : 0);
        if (saves) {
            QCOMPARE(named.at(0).at(0).value<std::string>(), std::string("renamed.kvrproj"));
        } else {
            QCOMPARE(f.presenter.boxes.size(), std::size_t(1));
            QCOMPARE(
                f.presenter.boxes[0].text,
                QString::fromStdString("Unable to save the project file \"" + renamed + "\"."));
            QVERIFY(f.manager->isProjectModified());
        }
    }

    // The recent entry for a file that does not exist is removed when the open fails, the start
    // dialog is requested, and no project becomes active.
    void aMissingFileLeavesTheRecentListAndBringsBackTheStartDialog() {
        ControllerFixture& f = *m_fixture;
        const std::string missing = f.install.scratch() + "gone.kvrproj";
        f.manager->getRecentProjects()->addItem(missing);
        QVERIFY(!f.manager->openProjectRequest(missing));
        QCOMPARE(f.manager->getRecentProjects()->count(), 0);
        QCOMPARE(f.dialogs.requests, std::vector<std::string>{"start"});
        QVERIFY(f.presenter.boxes[0].text.startsWith(
            QString::fromStdString("Unable to open the project file \"" + missing + "\".")));
        QVERIFY(!f.projects.hasActiveProject());
    }

    // On exit, unsaved changes are saved without a question, as the file now holding its path
    // shows; aboutToQuit is emitted once, and prepareExit returns true.
    void leavingSavesAModifiedProjectWithoutAsking() {
        ControllerFixture& f = *m_fixture;
        const std::string path = openProject("leaving.kvrproj");
        f.manager->setProjectModified(true);
        QSignalSpy quitting(f.manager, &FlashGUIManager::aboutToQuit);
        QVERIFY(f.manager->prepareExit());
        QVERIFY(f.presenter.questions.empty());
        QCOMPARE(ControllerFixture::readFile(path), QByteArray(path.c_str()));
        QCOMPARE(quitting.count(), 1);
    }

    // Yes saves and continues, No continues without saving, and Cancel stops the new-project
    // request before its dialog is requested.
    void theSaveQuestion_data() {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("goesOn");
        QTest::addColumn<bool>("saved");
        QTest::newRow("yes") << int(MessagePresenter::Button::Yes) << true << true;
        QTest::newRow("no") << int(MessagePresenter::Button::No) << true << false;
        QTest::newRow("cancel") << int(MessagePresenter::Button::Cancel) << false << false;
    }
    void theSaveQuestion() {
        QFETCH(int, answer);
        QFETCH(bool, goesOn);
        QFETCH(bool, saved);
        ControllerFixture& f = *m_fixture;
        const std::string path = openProject("asked.kvrproj");
        f.manager->setProjectModified(true);
        f.presenter.answerNext(static_cast<MessagePresenter::Button>(answer));
        // The new-project dialog is then cancelled, so rows that continue end after exactly one
        // dialog request and create nothing.
        f.dialogs.projectAccepted = false;
        f.manager->newProjectRequest();
        QCOMPARE(f.presenter.questions.size(), std::size_t(1));
        // The question names the project by its base name, without folder or extension.
        QCOMPARE(f.presenter.questions[0].text,
                 QString("Project \"asked\" has been modified.\n\nDo you want to save it?"));
        QCOMPARE(f.presenter.questions[0].escapeButton, MessagePresenter::Button::Cancel);
        QCOMPARE(f.dialogs.requests.size(), goesOn ? std::size_t(1) : std::size_t(0));
        QCOMPARE(ControllerFixture::readFile(path) == QByteArray(path.c_str()), saved);
    }

private:
    std::unique_ptr<ControllerFixture> m_fixture;
    // Parent window handed to the manager in init.
    QWidget m_window;
};

QTEST_MAIN(FlashGUIManagerProjectTest)
#include "FlashGUIManagerProjectTest.moc"
