// Runs in a real X server: the new-target wizard's pages are shown on screen and the whole
// screen is saved at each page.
#include "gui/target/TargetFlashMemoryBox.h"
#include "gui/target/TargetMemoryBox.h"
#include "gui/target/TargetWizard.h"
#include "tests/gui/support/GuiTestSupport.h"
#include "tests/gui/target/FakeTargetAuthoring.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QPixmap>
#include <QScreen>
#include <QSet>
#include <QtTest>

// Screenshots of the wizard and memory panes. m_installation is created with the test object, so
// the temporary installation stays in place for every slot.
class TargetScreenshotsTest : public QObject {
    Q_OBJECT
    TestInstallation m_installation;

    // Saves the whole screen as <test>-<step>.png and checks that something is drawn.
    static void shoot(const QString& step) {
        QString problem;
        // QVERIFY2 returns only from shoot. The failure is recorded, but the calling slot goes on
        // to its next step.
        QVERIFY2(saveScreenshot(QStringLiteral(VEXA_TEST_ARTIFACTS_DIR),
                                QStringLiteral("TargetScreenshotsTest-") + step, problem),
                 qPrintable(problem));
    }

private slots:
    // Stops the whole run unless the platform plugin is xcb, so no shots come from another
    // platform.
    void initTestCase() { QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb")); }

    void wizardPagesOnScreen() {
        ScriptedMessagePresenter presenter;
        FakeTargetAuthoring authoring;
        QVERIFY(authoring.registry.setDefaultTarget("J4M64_Serial"));
        // With this default target and pair, the wizard opens on kJ4/J4M64.
        authoring.beginNewTarget("kJ4", "J4M64");
        TargetWizard wizard;
        wizard.prepareWindow();
        wizard.show();
        QVERIFY(QTest::qWaitForWindowExposed(&wizard));
        // Typing a name enables Next, without which the loop could not leave the first page.
        QTest::keyClicks(wizard.createPage()->nameEdit(), "Board");
        const char* steps[] = {"target-settings", "clock-settings", "summary"};
        // Each step takes a shot and then advances: settings, then clock, then summary. The last
        // next stays on the final page, so the finish page is current afterwards.
        for (const char* step : steps) {
            // The wait lets pending paint events run before the screen is grabbed.
            QTest::qWait(200);
            shoot(QString::fromLatin1(step));
            wizard.next();
        }
        QCOMPARE(wizard.currentPage(), wizard.finishPage());
    }

    void memoryPanesOnScreen() {
        ScriptedMessagePresenter presenter;
        TargetMemoryBox memory;
        memory.resize(640, 420);
        memory.show();
        QVERIFY(QTest::qWaitForWindowExposed(&memory));
        QTest::qWait(200);
        shoot(QStringLiteral("memory-pane"));
        // The memory pane is closed first, so the second shot shows only the flash pane.
        memory.close();

        TargetFlashMemoryBox flash;
        flash.resize(640, 420);
        // Expanding before show puts every part row into the shot.
        flash.partList()->expandAll();
        flash.show();
        QVERIFY(QTest::qWaitForWindowExposed(&flash));
        QTest::qWait(200);
        shoot(QStringLiteral("flash-memory-pane"));
    }
};

QTEST_MAIN(TargetScreenshotsTest)
#include "TargetScreenshotsTest.moc"
