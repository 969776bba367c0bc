/*
 * Qt Test cases for the flash start dialog, each run against a fresh ControllerFixture that init
 * starts and cleanup destroys. The fixture's fakes record what the dialog does: the projects fake
 * keeps its load calls and the active project, the chooser answers file requests from a script,
 * and the dialogs fake answers the new-project request. The cases check the project list (recent
 * projects above a browse row), which buttons are enabled and default, and the result each way out
 * of the dialog leaves.
 */
#include "gui/flash/FlashStartDialog.h"

#include "gui/flash/ControllerDialogs.h"
#include "gui/widgets/Label.h"
#include "gui/widgets/RecentItemsList.h"
#include "gui/widgets/ToolPanes.h"
#include "tests/gui/flash/ControllerFixture.h"

#include <QPushButton>
#include <QTest>
#include <QtTest>

#include <memory>

class FlashStartDialogTest : public QObject {
    Q_OBJECT

private slots:
    // Runs before every test function, so each case gets a started fixture and a real project file
    // in scratch for the recent-project and load cases.
    void init() {
        m_f = std::make_unique<ControllerFixture>();
        m_f->start();
        m_project = m_f->install.scratch() + "demo.kvrproj";
        ControllerFixture::writeFile(m_project, "project");
    }
    void cleanup() {
        // The main window is cleared before the fixture goes, since
        // aFailedOpenLeavesTheDialogAlone sets one that lives only on its own stack.
        m_f->manager->setMainWindow(nullptr);
        m_f.reset();
    }

    void anEmptyListOffersTheBrowseRowAlone() {
        FlashStartDialog dialog;
        dialog.prepareWindow();
        QCOMPARE(dialog.windowTitle(), QString("Flash: Project File Selection"));
        ToolProjectTree* list = dialog.projectList();
        QCOMPARE(list->topLevelItemCount(), 1);
        QCOMPARE(list->topLevelItem(0), list->browseItem());
        QVERIFY(!dialog.openButton()->isEnabled());
        QVERIFY(dialog.cancelButton()->isDefault());
        QVERIFY(!dialog.openButton()->isDefault());

        // Selecting the browse row enables Open, and a second prepareWindow disables it again.
        list->setCurrentItem(list->browseItem());
        QVERIFY(dialog.openButton()->isEnabled());
        dialog.prepareWindow();
        QVERIFY(!dialog.openButton()->isEnabled());
    }

    void theListFollowsTheRecentProjects() {
        FlashStartDialog dialog;
        // The recent item is added after the dialog was built, so the list must follow later
        // changes to the recent projects.
        m_f->manager->getRecentProjects()->addItem(m_project);
        ToolProjectTree* list = dialog.projectList();
        QCOMPARE(list->topLevelItemCount(), 2);
        QCOMPARE(list->topLevelItem(0)->text(0), QString("demo.kvrproj"));
        // The browse row stays at the bottom.
        QCOMPARE(list->topLevelItem(1), list->browseItem());
    }

    void openingAProjectRowClosesTheDialog() {
        m_f->manager->getRecentProjects()->addItem(m_project);
        FlashStartDialog dialog;
        QTreeWidgetItem* row = dialog.projectList()->topLevelItem(0);
        dialog.projectList()->setCurrentItem(row);
        dialog.openButton()->click();
        // The fake records each call as a string; the last one must be the load of the selected
        // row's path.
        QCOMPARE(m_f->projects.calls.back(), "load " + m_project);
        QVERIFY(dialog.isClosed());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }

    void doubleClickingTheBrowseRowChoosesAFile() {
        FlashStartDialog dialog;
        dialog.projectList()->setCurrentItem(dialog.projectList()->browseItem());
        m_f->chooser.chooseNext({QString::fromStdString(m_project)});
        // The double click is emitted as the signal itself, and it must make exactly one chooser
        // request whose scripted answer becomes the active project.
        emit dialog.projectList()->doubleClicked(dialog.projectList()->browseItem(), QPoint(), 0);
        QCOMPARE(m_f->chooser.requests.size(), size_t(1));
        QVERIFY(m_f->projects.hasActiveProject());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }

    void aFailedOpenLeavesTheDialogAlone() {
        QWidget window;
        m_f->manager->setMainWindow(&window);
        int started = 0;
        setControllerDialogs(nullptr);
        // The runner only counts starts instead of showing a dialog, and isPresent tells it
        // whether a start dialog already exists.
        setStartDialogRunner([&started](QWidget*) { ++started; }, &FlashStartDialog::isPresent);

        const std::string missing = m_f->install.scratch() + "gone.kvrproj";
        {
            FlashStartDialog dialog;
            QVERIFY(FlashStartDialog::isPresent());
            // The missing file makes the open fail, yet with a start dialog present neither the
            // failure nor projectOpenChanged(false) closes it or starts another.
            QVERIFY(!m_f->manager->openProjectRequest(missing));
            emit m_f->manager->projectOpenChanged(false);
            QVERIFY(!dialog.isClosed());
            QCOMPARE(started, 0);
        }
        // Leaving the block destroyed the dialog, so none is present any more.
        QVERIFY(!FlashStartDialog::isPresent());
        // Without a start dialog the same failure starts one.
        QVERIFY(!m_f->manager->openProjectRequest(missing));
        QCOMPARE(started, 1);
        // Empty functions replace the runner, whose lambda holds a reference to this function's
        // local counter.
        setStartDialogRunner({}, {});
    }

    // Two rows: the dialogs fake either cancels or accepts a project description for a path in
    // scratch.
    void newClosesOnlyWhenAProjectWasCreated_data() {
        QTest::addColumn<bool>("created");
        QTest::newRow("cancelled") << false;
        QTest::newRow("created") << true;
    }
    void newClosesOnlyWhenAProjectWasCreated() {
        QFETCH(bool, created);
        m_f->dialogs.projectAccepted = created;
        m_f->dialogs.project = {m_f->install.scratch() + "new.kvrproj", "J4M16", ""};
        FlashStartDialog dialog;
        dialog.newButton()->click();
        // The first request made to the dialogs fake must be the project dialog.
        QCOMPARE(m_f->dialogs.requests.front(), std::string("project"));
        QCOMPARE(dialog.isClosed(), created);
        if (created)
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }

    void cancelRejects() {
        FlashStartDialog dialog;
        dialog.cancelButton()->click();
        QVERIFY(dialog.isClosed());
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        // Cancel must reject without a single call to the projects fake.
        QVERIFY(m_f->projects.calls.empty());
    }

private:
    std::unique_ptr<ControllerFixture> m_f;
    std::string m_project;
};

QTEST_MAIN(FlashStartDialogTest)
#include "FlashStartDialogTest.moc"
