// Runs in a real X server: the controller with the Qt message boxes and its real progress
// dialog, worked the way a user would.
#include "gui/flash/FlashGUIManager.h"

#include "appcore/Core.h"
#include "core/PromptRouter.h"
#include "flash/FlashData.h"
#include "gui/app/MainWindow.h"
#include "gui/flash/FlashFrame.h"
#include "gui/widgets/Action.h"
#include "gui/widgets/GUIPromptRouterHandler.h"
#include "gui/widgets/ProgressDialog.h"
#include "tests/gui/flash/FakeControllerSeams.h"
#include "tests/gui/support/GuiTestSupport.h"
#include "tests/gui/support/ModalDriver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QStackedWidget>
#include <QtTest>

#include <memory>

// Drives the flash controller through real modal boxes and a real progress dialog, saving a
// screenshot at each visible step so the run leaves pictures behind.
class FlashControllerScreenshotsTest : public QObject {
    Q_OBJECT

    static void shoot(const QString& step) {
        // Saves into the artifacts folder given by the build; on failure the problem text becomes
        // the failure message, and only this helper returns early.
        QString problem;
        QVERIFY2(saveScreenshot(QStringLiteral(VEXA_TEST_ARTIFACTS_DIR),
                                QStringLiteral("FlashControllerScreenshotsTest-") + step, problem),
                 qPrintable(problem));
    }

    // Looks for the progress dialog by object name among visible top-level widgets and returns
    // null while it is not up yet, which the caller polls on.
    static QProgressDialog* connectingDialog() {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->objectName() == "Connecting to Target" && widget->isVisible()) {
                return qobject_cast<QProgressDialog*>(widget);
            }
        }
        return nullptr;
    }

private slots:
    // Stops the whole run unless the xcb platform is in use, since every later case relies on real
    // window exposure and screenshots.
    void initTestCase() { QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb")); }

    // Each case gets fresh fakes, the manager instance and a prompt handler made from the core's
    // prompt router; the core handle is held only for that step.
    void init() {
        m_install = std::make_unique<TestInstallation>();
        m_engines = std::make_unique<FakeFlashEngines>();
        m_projects = std::make_unique<FakeProjectBackend>();
        m_manager = FlashGUIManager::instance();
        ki::SingletonHandle<Core> core;
        m_prompts = std::make_unique<GUIPromptRouterHandler>(*core->getPromptRouter());
        // Every status line the manager emits is collected, so a case can check the last one.
        QObject::connect(m_manager, &FlashGUIManager::newStatus,
                         [this](const std::string& line) { m_status.push_back(line); });
        // Every case starts with this target selected; if selecting it fails, the case stops here.
        QVERIFY(m_manager->useTargetRequest("J4M64_Serial"));
    }
    // Undoes init in reverse order: the prompt handler goes before the manager is released, and
    // the pointer is cleared so no case sees a released manager.
    void cleanup() {
        m_prompts.reset();
        FlashGUIManager::release();
        m_manager = nullptr;
        m_projects.reset();
        m_engines.reset();
        m_install.reset();
        m_status.clear();
    }

    void escapeOnTheEraseQuestionCancels() {
        ModalDriver driver(10000);
        QString caption;
        // The handler runs when the erase question appears and presses Escape, which takes the
        // question's escape answer.
        driver.act([&](QWidget* modal) {
            QVERIFY(QTest::qWaitForWindowExposed(modal));
            caption = modal->windowTitle();
            shoot("erase-question");
            QTest::keyClick(modal, Qt::Key_Escape);
        });
        // The request blocks in the question's event loop until the driver's key press ends it.
        m_manager->flashEraseRequest();
        QVERIFY(!driver.timedOut());
        QCOMPARE(caption, QString("Question"));
        // Cancelled before any engine call, so the fake engine has recorded nothing.
        QVERIFY(m_engines->calls.empty());
        QVERIFY(!m_status.empty());
        QCOMPARE(m_status.back(), std::string("\r\n[FLASH] Erase Canceled\r\n"));
    }

    void cancellingTheConnectingDialogStopsTheRun() {
        {
            // The handle lives only in this block; the added file gives the run something to
            // program.
            ki::SingletonHandle<FlashData> data;
            data->getFiles().push_back(m_install->scratch() + "image.hex");
        }
        // Exactly two state changes are expected, checked once the run is over.
        QSignalSpy states(m_manager, &FlashGUIManager::flashStateChanged);
        bool clicked = false;
        // The fake engine calls this hook at each of its steps; only the connect step acts, while
        // the manager is inside the connection.
        m_engines->during = [&](const std::string& call) {
            if (call != "connect") {
                return;
            }
            // The user sees the dialog while the connection is made and presses Cancel.
            QElapsedTimer waited;
            waited.start();
            QProgressDialog* dialog = nullptr;
            // Polls for up to 5000 ms, letting events run so the dialog can be created and shown.
            while ((dialog = connectingDialog()) == nullptr && waited.elapsed() < 5000) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            }
            QVERIFY(dialog != nullptr);
            QVERIFY(QTest::qWaitForWindowExposed(dialog));
            QCOMPARE(dialog->labelText(), QString("Connecting to the Target ..."));
            shoot("connecting");
            // The first push button found in the dialog is taken as its Cancel button.
            QPushButton* cancel = dialog->findChild<QPushButton*>();
            QVERIFY(cancel != nullptr);
            QTest::mouseClick(cancel, Qt::LeftButton);
            clicked = true;
        };
        m_manager->flashBurnVerifyRequest();
        QVERIFY(clicked);
        // Cancelling during connect leaves only the disconnect that follows it, with no program or
        // verify step.
        QCOMPARE(m_engines->calls, (std::vector<std::string>{"connect", "disconnect"}));
        QCOMPARE(states.count(), 2);
        // Once the run is over, neither the flashing flag nor the busy flag may stay set.
        QVERIFY(!m_manager->isFlashing());
        QVERIFY(!m_manager->isBusy());
    }

    void theMainWindowFollowsItsDetails() {
        QPointer<MainWindow> window = new MainWindow;
        // Shown as a window only: the start-up of the first showing is not part of this.
        window->QMainWindow::show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // A status line gives the status window some content for the screenshot.
        m_manager->appendStatus("[FLASH] Programming and Verifying Flash ...");
        QTest::qWait(200);
        shoot("main-window");
        // The plain size is kept so the case can check that hiding the details brings it back
        // exactly.
        const QSize plain = window->size();

        window->action(MainWindow::Details)->trigger();
        QVERIFY(window->flashFrame()->stack()->isVisible());
        // The fixed-size window takes the size of the page with its panes.
        QTRY_VERIFY(window->height() > plain.height());
        QTest::qWait(200);
        shoot("main-window-details");

        window->action(MainWindow::Details)->trigger();
        // QTRY_COMPARE waits, since the resize may arrive after the toggle returns.
        QTRY_COMPARE(window->size(), plain);
        // The window is deleted within the case, before cleanup releases the manager.
        delete window.data();
    }

private:
    // Owned per case: each is made in init and reset in cleanup, while the manager is a singleton
    // that is only pointed to.
    std::unique_ptr<TestInstallation> m_install;
    std::unique_ptr<FakeFlashEngines> m_engines;
    std::unique_ptr<FakeProjectBackend> m_projects;
    std::unique_ptr<GUIPromptRouterHandler> m_prompts;
    FlashGUIManager* m_manager = nullptr;
    std::vector<std::string> m_status;
};

QTEST_MAIN(FlashControllerScreenshotsTest)
#include "FlashControllerScreenshotsTest.moc"
