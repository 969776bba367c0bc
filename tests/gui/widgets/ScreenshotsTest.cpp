// Runs in a real X server: the boxes and the progress dialog are shown on screen and the
// whole screen is saved at each step.
#include "gui/widgets/GUIPromptRouterHandler.h"
#include "gui/widgets/Messages.h"
#include "gui/widgets/ProgressDialog.h"
#include "tests/gui/support/GuiTestSupport.h"
#include "tests/gui/support/ModalDriver.h"

#include <QAbstractButton>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QMessageBox>
#include <QPixmap>
#include <QScreen>
#include <QSet>
#include <QtTest>

// Each case opens a real window, waits until it is exposed and drawn, then saves the screen.
class ScreenshotsTest : public QObject {
    Q_OBJECT
    TestInstallation m_installation;

    // Saves the whole screen as <test>-<step>.png and checks that something is drawn.
    static void shoot(const QString& step) {
        // saveScreenshot fills in the reason on failure, and QVERIFY2 prints it.
        QString problem;
        QVERIFY2(saveScreenshot(QStringLiteral(VEXA_TEST_ARTIFACTS_DIR),
                                QStringLiteral("ScreenshotsTest-") + step, problem),
                 qPrintable(problem));
    }

private slots:
    // Other platforms, such as offscreen, would not produce real screen images, so the suite stops
    // unless it runs on xcb.
    void initTestCase() { QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb")); }

    void messageBoxOnScreen() {
        RecordingMessageLog log;
        ModalDriver driver(10000);
        // The callback runs on the modal box that showMessage opens. Clicking Ok closes the box so
        // showMessage can return.
        driver.act([](QWidget* modal) {
            QVERIFY(QTest::qWaitForWindowExposed(modal));
            // The short wait gives the box time to paint before the shot.
            QTest::qWait(200);
            shoot(QStringLiteral("warning-box"));
            qobject_cast<QMessageBox*>(modal)->button(QMessageBox::Ok)->click();
        });
        showMessage("The image file is larger than the flash memory.", Warning);
        QVERIFY(!driver.timedOut());
        QVERIFY(driver.finished());
        // The message also reaches the log as one line that starts with its severity tag.
        QCOMPARE(log.lines, std::vector<std::string>{
                                "[WARNING] The image file is larger than the flash memory.\n"});
    }

    void progressDialogOnScreen() {
        PromptRouter router;
        GUIPromptRouterHandler handler(router);
        // The same first argument, 1000, goes to begin, set and end, which ties the three calls to
        // one progress operation.
        QVERIFY(router.beginProgress(1000, 0, 100, "Programming", "", true, false));
        QVERIFY(router.setProgress(1000, 60, "Writing block 6 of 10"));
        ProgressDialog* dialog = handler.progressDialog();
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        QTest::qWait(200);
        shoot(QStringLiteral("progress-dialog"));
        // With a range of 0 to 100, the value 60 shows in the title as "60 %" after the caption.
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Programming  [ 60 % ]"));
        QVERIFY(router.endProgress(1000));
    }
};

QTEST_MAIN(ScreenshotsTest)
#include "ScreenshotsTest.moc"
