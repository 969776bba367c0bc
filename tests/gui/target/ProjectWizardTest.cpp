/*
 * Tests the project wizard dialog against a test installation, a scripted message presenter and a
 * fake target authoring. init() builds all three fresh for every test, with J4M64_Serial as the
 * current target. The cases cover when OK is enabled, how exec() ends depending on whether the
 * controller takes the chosen target, and how long a typed file name survives.
 */
#include "gui/target/ProjectWizard.h"

#include "gui/target/TargetSelectBox.h"
#include "tests/gui/support/GuiTestSupport.h"
#include "tests/gui/support/ModalDriver.h"
#include "tests/gui/target/FakeTargetAuthoring.h"

#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <memory>

class ProjectWizardTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        m_install = std::make_unique<TestInstallation>();
        m_presenter = std::make_unique<ScriptedMessagePresenter>();
        m_authoring = std::make_unique<FakeTargetAuthoring>();
        QVERIFY(m_authoring->registry.setDefaultTarget("J4M64_Serial"));
    }
    // Teardown runs in reverse order of creation, so the fake authoring unregisters before the
    // installation it reads goes away.
    void cleanup() {
        m_authoring.reset();
        m_presenter.reset();
        m_install.reset();
    }

    void okNeedsAFileNameAndATarget_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("newTargetRow");
        QTest::addColumn<bool>("ok");

        QTest::newRow("name and target") << "board.kfp" << false << true;
        // A name of three spaces still enables OK. The row that starts a new target keeps OK off
        // even with a name typed.
        QTest::newRow("blanks count as a name") << "   " << false << true;
        QTest::newRow("no name") << "" << false << false;
        QTest::newRow("new-target row") << "board.kfp" << true << false;
    }
    void okNeedsAFileNameAndATarget() {
        QFETCH(QString, typed);
        QFETCH(bool, newTargetRow);
        QFETCH(bool, ok);
        ProjectWizard dialog;
        dialog.prepareWindow();
        QCOMPARE(dialog.windowTitle(), QString("VexaFlash: Project Creation"));
        QVERIFY(!dialog.okButton()->isEnabled());
        QCOMPARE(dialog.getSelectedTarget(), std::string("J4M64_Serial"));
        if (newTargetRow)
            dialog.selectBox()->targetList()->setCurrentItem(dialog.selectBox()->newTargetItem());
        QTest::keyClicks(dialog.fileNameEdit(), typed);
        QCOMPARE(dialog.okButton()->isEnabled(), ok);
    }

    void acceptsATargetTheControllerTakes() {
        ProjectWizard dialog;
        dialog.prepareWindow();
        m_authoring->nextProjectFile = "/tmp/new.kfp";
        // The "..." button asks the fake for a project file, which is recorded as "new project
        // file", and takes the scripted path.
        for (QPushButton* button : dialog.findChildren<QPushButton*>())
            if (button->text() == "...")
                QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(dialog.fileNameEdit()->text(), QString("/tmp/new.kfp"));
        QVERIFY(dialog.okButton()->isEnabled());
        QVERIFY(dialog.selectBox()->selectTarget("J4M16_USB"));

        m_authoring->acceptTarget = false;
        // With the target refused, OK leaves the wizard open, so the second step can press Cancel
        // on the same window. Each exec() asks the fake to use J4M16_USB once, which gives the two
        // entries checked below.
        ModalDriver refused;
        refused.pressButton("OK").pressButton("Cancel");
        QCOMPARE(dialog.exec(), int(QDialog::Rejected));
        QVERIFY(!refused.timedOut());

        m_authoring->acceptTarget = true;
        ModalDriver driver;
        driver.pressButton("OK");
        QCOMPARE(dialog.exec(), int(QDialog::Accepted));
        QVERIFY(!driver.timedOut());
        QCOMPARE(dialog.getProjectFileName(), std::string("/tmp/new.kfp"));
        QCOMPARE(dialog.getCpu(), std::string("J4M16"));
        QCOMPARE(dialog.getSelectedTarget(), std::string("J4M16_USB"));
        QCOMPARE(m_authoring->calls,
                 std::vector<std::string>({"new project file", "use J4M16_USB", "use J4M16_USB"}));
        QCOMPARE(m_authoring->registry.defaultTargetName(), std::string("J4M16_USB"));
    }

    void theTypedNameOutlivesTheDialogUntilPrepared() {
        {
            ProjectWizard first;
            first.prepareWindow();
            QTest::keyClicks(first.fileNameEdit(), "half.kfp");
        }
        ProjectWizard again;
        QCOMPARE(again.fileNameEdit()->text(), QString("half.kfp"));
        // A cancelled chooser leaves the name.
        again.onFileSelButton();
        QCOMPARE(again.fileNameEdit()->text(), QString("half.kfp"));
        again.prepareWindow();
        QCOMPARE(again.fileNameEdit()->text(), QString());
    }

private:
    std::unique_ptr<TestInstallation> m_install;
    std::unique_ptr<ScriptedMessagePresenter> m_presenter;
    std::unique_ptr<FakeTargetAuthoring> m_authoring;
};

QTEST_MAIN(ProjectWizardTest)
#include "ProjectWizardTest.moc"
