/*
 * Tests the target manager dialog and the target name dialog against FakeTargetAuthoring, with
 * J4M64_Serial set as the default target before each test builds a manager. The tests check that
 * the buttons needing a selection follow it while New Target stays enabled, and that each button
 * goes through the controller, whose calls log records them in order. ModalDriver queues actions
 * and button presses that run once exec enters its modal loop. The name dialog tests check which
 * characters can be typed, which names enable OK, and that typed text survives into new dialogs
 * until prepareWindow clears it.
 */
#include "gui/target/TargetManager.h"

#include "gui/target/TargetSelectBox.h"
#include "tests/gui/support/GuiTestSupport.h"
#include "tests/gui/support/ModalDriver.h"
#include "tests/gui/target/FakeTargetAuthoring.h"

#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <memory>

namespace {

// The buttons that need a selected target.
const QStringList kSelectionButtons{"Delete", "Show Details", "Copy", "Rename", "OK"};

// True only when every selection button matches enabled and New Target is enabled, because New
// Target must be available either way.
bool selectionButtonsEnabled(const TargetManager& manager, bool enabled) {
    for (const QString& text : kSelectionButtons)
        if (manager.button(text)->isEnabled() != enabled)
            return false;
    return manager.button("New Target")->isEnabled();
}

} // namespace

class TargetManagerTest : public QObject {
    Q_OBJECT

private slots:
    // The default target is set before any manager is built, since the manager opens on the
    // current target.
    void init() {
        m_install = std::make_unique<TestInstallation>();
        m_presenter = std::make_unique<ScriptedMessagePresenter>();
        m_authoring = std::make_unique<FakeTargetAuthoring>();
        QVERIFY(m_authoring->registry.setDefaultTarget("J4M64_Serial"));
    }
    void cleanup() {
        m_authoring.reset();
        m_presenter.reset();
        m_install.reset();
    }

    void opensOnTheCurrentTarget() {
        TargetManager manager;
        QCOMPARE(manager.windowTitle(), QString("Korvane Flash Programmer : Target Manager"));
        QVERIFY(!(manager.windowFlags() & Qt::WindowContextHelpButtonHint));
        std::string name;
        QVERIFY(manager.getSelectedTarget(name));
        QCOMPARE(name, std::string("J4M64_Serial"));
        QVERIFY(selectionButtonsEnabled(manager, true));
        QCOMPARE(manager.getCpuFamily(), std::string("kJ4"));
        QCOMPARE(manager.getCpu(), std::string("J4M16"));

        // Selecting the new-target item disables every selection button.
        manager.selectBox()->targetList()->setCurrentItem(manager.selectBox()->newTargetItem());
        QVERIFY(selectionButtonsEnabled(manager, false));
    }

    void withoutTheCurrentTargetOnlyNewTargetIsOffered() {
        // The current target is of the other family.
        m_authoring->newFamily = "kJ40";
        // With these values the current J4M64_Serial is not offered, so the manager opens with
        // nothing selected.
        m_authoring->newCpu = "J40B32";
        TargetManager manager;
        std::string name;
        QVERIFY(!manager.getSelectedTarget(name));
        QVERIFY(selectionButtonsEnabled(manager, false));

        // OK without a selection keeps the manager open.
        ModalDriver driver;
        // onOK without a selection must leave the dialog open. The second step selects
        // J40B32_TCPIP, and the queued OK press then accepts it; timedOut stays false only if
        // every queued step ran.
        driver.act([](QWidget* w) { static_cast<TargetManager*>(w)->onOK(); })
            .act([](QWidget* w) {
                auto* m = static_cast<TargetManager*>(w);
                QVERIFY(m->isVisible());
                m->selectTarget("J40B32_TCPIP");
            })
            .pressButton("OK");
        QCOMPARE(manager.exec(), int(QDialog::Accepted));
        QVERIFY(!driver.timedOut());
        QVERIFY(manager.getSelectedTarget(name));
        QCOMPARE(name, std::string("J40B32_TCPIP"));
    }

    void handlingGoesThroughTheController() {
        TargetManager manager;
        // A cancelled rename keeps the old name selected.
        QTest::mouseClick(manager.button("Rename"), Qt::LeftButton);
        std::string name;
        QVERIFY(manager.getSelectedTarget(name));
        QCOMPARE(name, std::string("J4M64_Serial"));

        m_authoring->nextName = "J4M16_USB";
        QTest::mouseClick(manager.button("Copy"), Qt::LeftButton);
        QVERIFY(manager.getSelectedTarget(name));
        QCOMPARE(name, std::string("J4M16_USB"));

        QTest::mouseClick(manager.button("Show Details"), Qt::LeftButton);
        QTest::mouseClick(manager.button("Delete"), Qt::LeftButton);
        // Details and Delete act on the copy J4M16_USB, which the Copy click left selected.
        QCOMPARE(m_authoring->calls,
                 std::vector<std::string>({"rename J4M64_Serial", "copy J4M64_Serial",
                                           "details J4M16_USB", "delete J4M16_USB"}));

        // The name the fake gives the next new target, which the manager then selects.
        m_authoring->nextNewTarget = "Fresh";
        QTest::mouseClick(manager.button("New Target"), Qt::LeftButton);
        QVERIFY(manager.getSelectedTarget(name));
        QCOMPARE(name, std::string("Fresh"));
    }

    void nameDialogAcceptsOnlyUsableNames_data() {
        // typed is what the keys enter, shown is what the edit keeps, and ok is whether OK becomes
        // enabled. Characters outside the allowed set are dropped as they are typed, and empty
        // names, blank-only names and ".." leave OK disabled.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("ok");

        QTest::newRow("letters, digits, blank, point, underscore") << "My Target_2.x"
                                                                   << "My Target_2.x" << true;
        QTest::newRow("other characters cannot be typed") << "a/b\\c:d*"
                                                          << "abcd" << true;
        QTest::newRow("empty") << ""
                               << "" << false;
        QTest::newRow("blanks only") << "   "
                                     << "   " << false;
        QTest::newRow("parent folder") << ".."
                                       << ".." << false;
    }
    void nameDialogAcceptsOnlyUsableNames() {
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        QFETCH(bool, ok);
        TargetNameDialog dialog;
        dialog.prepareWindow();
        QCOMPARE(dialog.windowTitle(), QString("Name the New Target"));
        // OK starts disabled, before anything is typed.
        QVERIFY(!dialog.okButton()->isEnabled());
        QTest::keyClicks(dialog.nameEdit(), typed);
        QCOMPARE(dialog.nameEdit()->text(), shown);
        QCOMPARE(dialog.okButton()->isEnabled(), ok);
    }

    void nameDialogKeepsTheTypedNameUntilPrepared() {
        {
            TargetNameDialog dialog;
            dialog.prepareWindow();
            QTest::keyClicks(dialog.nameEdit(), "Board A");
        }
        TargetNameDialog again;
        QCOMPARE(again.nameEdit()->text(), QString("Board A"));
        QVERIFY(again.okButton()->isEnabled());
        ModalDriver driver;
        // The press is queued before exec, which runs it inside the modal loop.
        driver.pressButton("OK");
        QCOMPARE(again.exec(), int(QDialog::Accepted));
        std::string name;
        again.getTargetName(name);
        QCOMPARE(name, std::string("Board A"));

        // prepareWindow clears the typed name, for this dialog and for any dialog created after
        // it.
        again.prepareWindow();
        QCOMPARE(again.nameEdit()->text(), QString());
        TargetNameDialog third;
        QCOMPARE(third.nameEdit()->text(), QString());
    }

private:
    std::unique_ptr<TestInstallation> m_install;
    std::unique_ptr<ScriptedMessagePresenter> m_presenter;
    std::unique_ptr<FakeTargetAuthoring> m_authoring;
};

// QTEST_MAIN supplies main, and the moc include that follows is needed for the Q_OBJECT class
// declared here.
QTEST_MAIN(TargetManagerTest)
#include "TargetManagerTest.moc"
