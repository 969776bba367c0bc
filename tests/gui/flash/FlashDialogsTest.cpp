/*
 * Qt Test cases checking that, once installFlashDialogs has run, the controller's checksum,
 * target-details and start-dialog requests open the program's real modal dialogs. Each case
 * scripts a ModalDriver that inspects the dialog when it appears and then presses a button, so the
 * blocking call returns; timedOut() reports a dialog that never came. A plain widget serves as the
 * main window and parent.
 */
#include "gui/flash/FlashDialogs.h"

#include "gui/flash/ControllerDialogs.h"
#include "gui/flash/FileChecksumDialog.h"
#include "gui/flash/FlashStartDialog.h"
#include "gui/target/TargetDetailsDialog.h"
#include "gui/target/TargetStartBox.h"
#include "tests/gui/support/ModalDriver.h"
#include "tests/gui/support/TargetFiles.h"

// Included after the dialogs' headers: with the fixture first, moc stops in a standard header.
#include "tests/gui/flash/ControllerFixture.h"

#include <QLineEdit>
#include <QTextEdit>
#include <QtTest>

#include <memory>

// The controller's requests open the program's own dialogs once they are installed.
class FlashDialogsTest : public QObject {
    Q_OBJECT

private slots:
    // setControllerDialogs(nullptr) drops the fixture's scripted dialogs so that
    // installFlashDialogs supplies the provider; the fixture's destructor later clears the
    // provider again.
    void init() {
        m_f = std::make_unique<ControllerFixture>();
        m_f->start();
        setControllerDialogs(nullptr);
        installFlashDialogs();
        m_f->manager->setMainWindow(&m_window);
    }
    // The main window is unset before the fixture goes, and the runners are emptied afterwards, so
    // the next case starts without these dialogs.
    void cleanup() {
        m_f->manager->setMainWindow(nullptr);
        m_f.reset();
        setStartDialogRunner({}, {});
        setChecksumRunner({});
        setTargetDetailsRunner({});
    }

    void theChecksumRequestShowsTheSumAtOnce() {
        // With no default target the sum is masked to 24 bits, so 0x12345678 shows as 0x345678.
        QVERIFY(m_f->manager->targetRegistry()->setDefaultTarget(""));
        const std::string hex = m_f->install.scratch() + "sum.hex";
        writeHexWithSum(hex, 0x12345678);
        QString result;
        QWidget* parent = nullptr;
        ModalDriver driver;
        driver
            .act([&](QWidget* dialog) {
                QCOMPARE(dialog->windowTitle(), QString("File Checksum Calculator"));
                parent = dialog->parentWidget();
                result = static_cast<FileChecksumDialog*>(dialog)->resultField()->text();
            })
            .pressButton("Close");
        // Blocks until the driver presses Close; the dialog's parent must be the main window set
        // in init.
        m_f->manager->checksumRequest(hex);
        QVERIFY(!driver.timedOut());
        QCOMPARE(parent, &m_window);
        QCOMPARE(result, QString("0x345678"));
    }

    void theDetailsRequestShowsTheNamedTarget() {
        QString title;
        QString text;
        ModalDriver driver;
        driver
            .act([&](QWidget* dialog) {
                title = dialog->windowTitle();
                text = static_cast<TargetDetailsDialog*>(dialog)->summary()->view()->toPlainText();
            })
            .pressButton("OK");
        m_f->manager->showTargetDetails(&m_window, "J4M16_USB");
        QVERIFY(!driver.timedOut());
        QCOMPARE(title, QString("Details for Target J4M16_USB"));
        QVERIFY(text.contains("J4M16_USB"));
    }

    void theStartDialogRunsAndIsSeenPresent() {
        bool present = false;
        QString title;
        ModalDriver driver;
        driver
            .act([&](QWidget* dialog) {
                title = dialog->windowTitle();
                present = controllerDialogs().isStartDialogPresent();
            })
            .pressButton("Cancel");
        // present is read while the dialog is open, so the case shows the flag is true only during
        // runStartDialog.
        QVERIFY(!controllerDialogs().isStartDialogPresent());
        controllerDialogs().runStartDialog(&m_window);
        QVERIFY(!driver.timedOut());
        QCOMPARE(title, QString("Flash: Project File Selection"));
        QVERIFY(present);
        QVERIFY(!controllerDialogs().isStartDialogPresent());
    }

private:
    std::unique_ptr<ControllerFixture> m_f;
    QWidget m_window;
};

QTEST_MAIN(FlashDialogsTest)
#include "FlashDialogsTest.moc"
