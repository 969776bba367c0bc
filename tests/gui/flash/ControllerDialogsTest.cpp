/*
 * Tests the controller dialogs reached through controllerDialogs(): the target name dialog,
 * answered by a ModalDriver while askTargetName blocks, and the runner hooks through which the
 * start, checksum and target details windows are opened.
 */
#include "gui/flash/ControllerDialogs.h"

#include "tests/gui/support/GuiTestSupport.h"
#include "tests/gui/support/ModalDriver.h"

#include <QLineEdit>
#include <QWidget>
#include <QtTest>

class ControllerDialogsTest : public QObject {
    Q_OBJECT
    TestInstallation m_installation;

private slots:
    void theNameDialogAnswers_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("OK") << "OK" << true;
        QTest::newRow("Cancel") << "Cancel" << false;
    }
    void theNameDialogAnswers() {
        QFETCH(QString, button);
        QFETCH(bool, accepted);
        // Set up before askTargetName opens the modal dialog: act types the name, then the button
        // is pressed on that same dialog.
        ModalDriver driver;
        driver
            .act([](QWidget* dialog) {
                QCOMPARE(dialog->windowTitle(), QString("Name the New Target"));
                QLineEdit* edit = dialog->findChild<QLineEdit*>();
                QVERIFY(edit != nullptr);
                // The dialog starts empty, whatever an earlier run left.
                QVERIFY(edit->text().isEmpty());
                QTest::keyClicks(edit, "Bench board");
            })
            .pressButton(button);
        // Seeded so that Cancel can be seen to leave the name as it was passed in.
        std::string name = "unchanged";
        QCOMPARE(controllerDialogs().askTargetName(name), accepted);
        QVERIFY(!driver.timedOut());
        QCOMPARE(name, std::string(accepted ? "Bench board" : "unchanged"));
    }

    void windowsOfOtherAreasAreReachedThroughTheirRunners() {
        QWidget window;
        std::vector<std::string> runs;
        QVERIFY(!controllerDialogs().isStartDialogPresent());
        // Called before any runner is set; the final comparison shows this call recorded nothing.
        controllerDialogs().runStartDialog(&window);
        setStartDialogRunner(
            [&](QWidget* main) { runs.push_back(main == &window ? "start" : "?"); },
            [] { return true; });
        setChecksumRunner(
            [&](QWidget*, const std::string& file) { runs.push_back("sum " + file); });
        setTargetDetailsRunner(
            [&](QWidget*, const std::string& name) { runs.push_back("details " + name); });
        controllerDialogs().runStartDialog(&window);
        controllerDialogs().showChecksum(&window, "a.hex");
        controllerDialogs().showTargetDetails(&window, "T");
        QVERIFY(controllerDialogs().isStartDialogPresent());
        QCOMPARE(runs, (std::vector<std::string>{"start", "sum a.hex", "details T"}));
        // Empty functions clear the hooks, so later tests do not call lambdas that refer to this
        // slot's dead locals.
        setStartDialogRunner({}, {});
        setChecksumRunner({});
        setTargetDetailsRunner({});
    }
};

QTEST_MAIN(ControllerDialogsTest)
#include "ControllerDialogsTest.moc"
