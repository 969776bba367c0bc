/*
 * Qt Test cases for FileChecksumDialog, run against a temporary installation with scripted message
 * boxes, a recording log and a stubbed file chooser. init writes a hex file whose checksum is
 * 0x12345678, and each case checks what the result field shows after a file name is set, typed or
 * browsed to. The cases cover masking the sum to the current target's AddressSize, clearing the
 * result and showing one critical box when a calculation fails, enabling Calculate only for
 * non-blank trimmed text, and calculating at once after a browse. cleanup destroys the fixtures in
 * reverse order of creation.
 */
#include "gui/flash/FileChecksumDialog.h"

#include "tests/gui/support/GuiTestSupport.h"
#include "tests/gui/support/TargetFiles.h"
#include "tests/gui/target/FakeTargetAuthoring.h"

#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <fstream>
#include <memory>

class FileChecksumDialogTest : public QObject {
    Q_OBJECT

private slots:
    // Fixtures are made fresh for each case, so presenter boxes and chooser requests start empty.
    void init() {
        m_install = std::make_unique<TestInstallation>();
        m_presenter = std::make_unique<ScriptedMessagePresenter>();
        m_log = std::make_unique<RecordingMessageLog>();
        m_chooser = std::make_unique<FileChooserStub>();
        m_hex = m_install->scratch() + "sum.hex";
        writeHexWithSum(m_hex, 0x12345678);
    }
    void cleanup() {
        m_chooser.reset();
        m_log.reset();
        m_presenter.reset();
        m_install.reset();
    }

    // With the sum 0x12345678, FFFF keeps the low 16 bits (0x5678), fffff is read as hexadecimal
    // and keeps 20 bits (0x45678), and no target keeps 24 bits (0x345678); a target without the
    // setting gives the same result as FFFF.
    void theSumIsMaskedToTheTargetsAddressSize_data() {
        QTest::addColumn<QString>("addressSize"); // null: no current target
        QTest::addColumn<QString>("result");
        QTest::newRow("no target") << QString() << "0x345678";
        QTest::newRow("FFFF") << "FFFF"
                              << "0x5678";
        QTest::newRow("no AddressSize setting") << ""
                                                << "0x5678";
        QTest::newRow("read as hexadecimal") << "fffff"
                                             << "0x45678";
        QTest::newRow("whole word") << "FFFFFFFF"
                                    << "0x12345678";
    }
    // An empty default target is set first, so the null row runs with no current target; any other
    // row writes a Serial target named Sum, adds AddressSize only when the value is not empty, and
    // makes Sum current.
    void theSumIsMaskedToTheTargetsAddressSize() {
        QFETCH(QString, addressSize);
        QFETCH(QString, result);
        FakeTargetAuthoring authoring;
        QVERIFY(authoring.registry.setDefaultTarget(""));
        if (!addressSize.isNull()) {
            std::vector<std::pair<std::string, std::string>> top{{"TargetName", "Sum"}};
            if (!addressSize.isEmpty())
                top.emplace_back("AddressSize", addressSize.toStdString());
            writeTargetFile(m_install->root(), "Sum", top, {{"CommType", "Serial"}});
            QVERIFY(authoring.useInstalledTarget("Sum") != nullptr);
        }
        FileChecksumDialog dialog;
        QCOMPARE(dialog.windowTitle(), QString("File Checksum Calculator"));
        // setFileName calculates at once, and no message box may appear.
        dialog.setFileName(m_hex);
        QCOMPARE(dialog.resultField()->text(), result);
        QVERIFY(m_presenter->boxes.empty());
    }

    // After a good result, a file that fails to parse must clear the old result and show exactly
    // one critical box naming the file; a file that does not exist does the same.
    void aFailedCalculationClearsTheResult() {
        const std::string bad = m_install->scratch() + "bad.hex";
        // A good first record, then one with characters that are not hexadecimal digits.
        std::ofstream(bad) << ":0100000001FE\n:02000100ZZ00FD\n:00000001FF\n";
        FileChecksumDialog dialog;
        dialog.setFileName(m_hex);
        QCOMPARE(dialog.resultField()->text(), QString("0x345678"));

        // The failing file is entered through the field and the Calculate button, as a user would
        // do it.
        dialog.fileNameField()->setText(QString::fromStdString(bad));
        dialog.calculateButton()->click();
        QCOMPARE(m_presenter->boxes.size(), size_t(1));
        QCOMPARE(m_presenter->boxes[0].icon, MessagePresenter::Icon::Critical);
        QCOMPARE(m_presenter->boxes[0].text,
                 QString::fromStdString("Could not calculate the checksum for the file \"" + bad +
                                        "\""));
        QVERIFY(dialog.resultField()->text().isEmpty());

        // Boxes are cleared so the count below covers only the missing-file failure.
        m_presenter->boxes.clear();
        dialog.setFileName(m_install->scratch() + "missing.hex");
        QCOMPARE(m_presenter->boxes.size(), size_t(1));
        QVERIFY(dialog.resultField()->text().isEmpty());
    }

    // The button follows the trimmed text: blanks leave it disabled, and a path padded with spaces
    // enables it and still yields the sum.
    void calculateFollowsTheTrimmedFieldText() {
        FileChecksumDialog dialog;
        QVERIFY(!dialog.calculateButton()->isEnabled());
        dialog.fileNameField()->setText("   ");
        QVERIFY(!dialog.calculateButton()->isEnabled());
        dialog.fileNameField()->setText(QString::fromStdString("  " + m_hex + "  "));
        QVERIFY(dialog.calculateButton()->isEnabled());
        QVERIFY(dialog.resultField()->text().isEmpty());
        dialog.calculateButton()->click();
        QCOMPARE(dialog.resultField()->text(), QString("0x345678"));
        QVERIFY(m_presenter->boxes.empty());
    }

    // One chooser answer fills the field and shows the sum with no Calculate click; the request
    // carries the caption and object name checked below.
    void browsingCalculatesAtOnce() {
        FileChecksumDialog dialog;
        m_chooser->chooseNext({QString::fromStdString(m_hex)});
        dialog.browseButton()->click();
        QCOMPARE(dialog.fileNameField()->text(), QString::fromStdString(m_hex));
        QCOMPARE(dialog.resultField()->text(), QString("0x345678"));
        QCOMPARE(m_chooser->requests.size(), size_t(1));
        QCOMPARE(m_chooser->requests[0].caption,
                 QString("Select a file for the Checksum Calculation"));
        QCOMPARE(m_chooser->requests[0].objectName, QString("File for Checksum Calculation"));

        // An empty choice, as on cancel, leaves the field and the result as they were.
        m_chooser->chooseNext({});
        dialog.browseButton()->click();
        QCOMPARE(dialog.fileNameField()->text(), QString::fromStdString(m_hex));
        QCOMPARE(dialog.resultField()->text(), QString("0x345678"));
    }

private:
    std::unique_ptr<TestInstallation> m_install;
    std::unique_ptr<ScriptedMessagePresenter> m_presenter;
    std::unique_ptr<RecordingMessageLog> m_log;
    std::unique_ptr<FileChooserStub> m_chooser;
    std::string m_hex;
};

QTEST_MAIN(FileChecksumDialogTest)
#include "FileChecksumDialogTest.moc"
