/*
 * Tests the FlashSerializeBox pane against the flash data held by a PaneFixture. A pane built from
 * the data shows the stored serial options without marking the project. Changing a control writes
 * to FlashData at once and marks the project. updateData checks each entry field, refuses one that
 * does not fit its format or size, marks that field "invalid", keeps the old value and answers
 * false. A refused entry stops programming and saving, and prepareExit collects an entry still
 * being typed before it saves.
 */
#include "gui/flash/FlashSerializeBox.h"

#include "core/Int96.h"
#include "gui/widgets/HexEdit.h"
#include "gui/widgets/Label.h"
#include "tests/gui/flash/PaneFixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

#include <functional>

class FlashSerializeBoxTest : public QObject {
    Q_OBJECT

private slots:
    void init() { m_fixture = std::make_unique<PaneFixture>(); }
    void cleanup() { m_fixture.reset(); }

    // A fixed format locks the size; hexadecimal or decimal afterwards restores the size
    // chosen before.
    void fixedFormatsLockTheSizeAndGiveItBack_data() {
        // Each row gives the format button to click, the format code it stores, the size it locks
        // to, and which of the hex or decimal buttons is clicked afterwards.
        QTest::addColumn<QString>("format");
        QTest::addColumn<int>("snformat");
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("back");
        QTest::newRow("IP, back to hex") << "IP" << 2 << 4 << "hex";
        QTest::newRow("MAC, back to decimal") << "MAC" << 3 << 6 << "dec";
    }
    void fixedFormatsLockTheSizeAndGiveItBack() {
        QFETCH(QString, format);
        QFETCH(int, snformat);
        QFETCH(int, size);
        QFETCH(QString, back);
        FlashData& data = m_fixture->data();
        // Hexadecimal (code 0) at size 2 is set before the pane is built, so the pane loads them
        // and 2 is the size to be restored later.
        data.setSerialFormat(0);
        data.setSerialSize(2);
        FlashSerializeBox pane;
        QCOMPARE(pane.titleLabel()->text(), QString("<b>Serialization</b>"));
        QCOMPARE(pane.sizeBox()->currentText(), QString("2"));

        (format == "IP" ? pane.ipButton() : pane.macButton())->click();
        // IP locks the size box at 4 and MAC at 6, both disabled and written to the data.
        QCOMPARE(pane.sizeBox()->currentText(), QString::number(size));
        QVERIFY(!pane.sizeBox()->isEnabled());
        QCOMPARE(data.getSerialFormat(), snformat);
        QCOMPARE(data.getSerialSize(), size);

        (back == "hex" ? pane.hexButton() : pane.decButton())->click();
        QVERIFY(pane.sizeBox()->isEnabled());
        // Returning to hex (0) or decimal (1) re-enables the box and restores size 2 in both the
        // box and the data.
        QCOMPARE(pane.sizeBox()->currentText(), QString("2"));
        QCOMPARE(data.getSerialSize(), 2);
        QCOMPARE(data.getSerialFormat(), back == "hex" ? 0 : 1);
    }

    void aChosenSizeIsStoredAtOnce() {
        FlashData& data = m_fixture->data();
        data.setSerialFormat(1);
        FlashSerializeBox pane;
        // setCurrentIndex does not emit activated, so the test emits it to act like a user choice;
        // index 2 stores size 3 here, as index 1 stores 2 in a later test.
        pane.sizeBox()->setCurrentIndex(2);
        emit pane.sizeBox()->activated(2);
        QCOMPARE(data.getSerialSize(), 3);
        QCOMPARE(data.getSerialFormat(), 1);
        // The value field's byte width follows the new size, and the format stays decimal.
        QCOMPARE(pane.valueEdit()->bytes(), 3u);
        QVERIFY(m_fixture->projects.modified);
    }

    // What a field holds → whether the store takes it. A refused entry keeps
    // the old value, marks the field and makes the store answer false.
    void entriesAreTakenOrRefused_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("format");
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("entered");
        QTest::addColumn<bool>("taken");
        QTest::newRow("address of 8 digits") << "address"
                                             << "hex" << 2 << "1F00ABCD" << true;
        QTest::newRow("empty address") << "address"
                                       << "hex" << 2 << "" << false;
        QTest::newRow("99999 in 2 bytes") << "value"
                                          << "dec" << 2 << "99999" << false;
        QTest::newRow("65535 in 2 bytes") << "value"
                                          << "dec" << 2 << "65535" << true;
        QTest::newRow("hex wider than 1 byte") << "value"
                                               << "hex" << 1 << "1FF" << false;
        QTest::newRow("empty value") << "value"
                                     << "hex" << 2 << "" << false;
        QTest::newRow("negative decimal step") << "step"
                                               << "dec" << 2 << "-5" << true;
        QTest::newRow("step beyond 32 bits") << "step"
                                             << "hex" << 2 << "123456789" << false;
    }
    void entriesAreTakenOrRefused() {
        QFETCH(QString, field);
        QFETCH(QString, format);
        QFETCH(int, size);
        QFETCH(QString, entered);
        QFETCH(bool, taken);
        FlashData& data = m_fixture->data();
        // Decimal is code 1 and hexadecimal code 0, applied to both the value and the step format.
        const int numberFormat = format == "dec" ? 1 : 0;
        data.setSerialFormat(numberFormat);
        data.setSerialStepFormat(numberFormat);
        data.setSerialSize(size);
        // Known prior values: the address 0x100, the serial 7 and the step 1 must survive any
        // refused entry.
        data.setSerialAddress(0x100);
        data.setSerial(Int96(7));
        data.setSerialStep(1);
        FlashSerializeBox pane;
        const std::map<QString, QLineEdit*> fields{{"address", pane.addressEdit()},
                                                   {"value", pane.valueEdit()},
                                                   {"step", pane.stepEdit()}};
        QLineEdit* edit = fields.at(field);
        // As pasted or left from another format: past what typing would let in.
        edit->setText(entered);

        // updateData answers with the row's verdict, and the field is marked "invalid" exactly
        // when the entry is refused.
        QCOMPARE(pane.updateData(&data), taken);
        QCOMPARE(edit->property("invalid").toBool(), !taken);
        if (field == "address") {
            // Worked rows: 65535 fits 2 bytes but 99999 does not; hex 1FF needs 9 bits, too many
            // for 1 byte; step 123456789 hex has 9 digits, 36 bits, past 32; a decimal step of -5
            // is taken.
            QCOMPARE(data.getSerialAddress(), taken ? int(0x1F00ABCDu) : 0x100);
        } else if (field == "value") {
            QCOMPARE(data.getSerial(), taken ? Int96(65535) : Int96(7));
        } else {
            QCOMPARE(data.getSerialStep(), taken ? -5 : 1);
        }
    }

    // A ninth digit cannot be typed, so no address other than the one shown is stored.
    void theAddressTakesEightDigitsAtMost() {
        FlashSerializeBox pane;
        pane.addressEdit()->clear();
        // Nine digits are typed, but the field keeps only the first eight.
        QTest::keyClicks(pane.addressEdit(), "123456789");
        QCOMPARE(pane.addressEdit()->text(), QString("12345678"));
        // Return commits the entry, storing the shown address and marking the project.
        QTest::keyClick(pane.addressEdit(), Qt::Key_Return);
        QCOMPARE(m_fixture->data().getSerialAddress(), 0x12345678);
        QVERIFY(m_fixture->projects.modified);
    }

    void aRefusedValueStopsTheRunAndTheSave() {
        FlashData& data = m_fixture->data();
        data.setSerialFormat(1);
        data.setSerialSize(2);
        FlashSerializeBox pane;
        // In decimal at size 2, 99999 exceeds the largest value 65535.
        pane.valueEdit()->setText("99999");
        m_fixture->manager->flashBurnVerifyRequest();
        // The burn collects first, shows the invalid-data message and never reaches the engine.
        QVERIFY(m_fixture->invalidDataShown());
        QVERIFY(m_fixture->engines.calls.empty());

        // Boxes are cleared and the project is marked modified, so the checks below concern only
        // the save, and the flag staying true shows nothing was saved.
        m_fixture->presenter.boxes.clear();
        m_fixture->projects.modified = true;
        m_fixture->manager->saveProjectRequest();
        QVERIFY(m_fixture->invalidDataShown());
        QVERIFY(m_fixture->projects.modified);
    }

    // The serial stays as typed or stored when it does not fit the size: after a smaller size
    // is chosen, or loaded at a size too small for it. Program Serial then refuses it and
    // sends nothing; a serial that fits goes out as it is.
    void aSerialTooWideForTheSizeIsRefusedNotCut_data() {
        QTest::addColumn<bool>("decimal");
        QTest::addColumn<QString>("serial");
        QTest::addColumn<bool>("loaded"); // false: typed at 4 bytes, then the size becomes 2
        QTest::addColumn<int>("burned");  // -1: refused
        // Each too-wide serial needs more than 2 bytes: 12345678 hex is 4 bytes, 1FFFF hex is 17
        // bits, and 99999 and 70000 are both above 65535; 1234 hex and 65535 fit.
        QTest::newRow("hexadecimal, size shrinks") << false << "12345678" << false << -1;
        QTest::newRow("decimal, size shrinks") << true << "99999" << false << -1;
        QTest::newRow("hexadecimal, loaded past its size") << false << "1FFFF" << true << -1;
        QTest::newRow("decimal, loaded past its size") << true << "70000" << true << -1;
        QTest::newRow("hexadecimal that fits") << false << "1234" << false << 0x1234;
        QTest::newRow("decimal that fits") << true << "65535" << false << 65535;
    }
    void aSerialTooWideForTheSizeIsRefusedNotCut() {
        QFETCH(bool, decimal);
        QFETCH(QString, serial);
        QFETCH(bool, loaded);
        QFETCH(int, burned);
        FlashData& data = m_fixture->data();
        data.setSerialFormat(decimal ? 1 : 0);
        // Typed rows start at size 4 with a stored serial of 1; loaded rows store the parsed
        // number directly at size 2.
        data.setSerialSize(loaded ? 2 : 4);
        Int96 number;
        QVERIFY(decimal ? parseDecimal(serial.toStdString(), number)
                        : parseHex(serial.toStdString(), number));
        data.setSerial(loaded ? number : Int96(1));
        FlashSerializeBox pane;
        MultiEdit* value = pane.valueEdit();
        if (!loaded) {
            value->clear();
            QTest::keyClicks(value, serial);
            QCOMPARE(value->text(), serial);
            // Index 1 sets size 2; activated is emitted because setCurrentIndex alone does not
            // emit it.
            pane.sizeBox()->setCurrentIndex(1);
            emit pane.sizeBox()->activated(1);
            QCOMPARE(data.getSerialSize(), 2);
        }
        // The serial text is not cut down when the size shrinks or the value is loaded past its
        // size.
        QCOMPARE(value->text(), serial);

        Int96 written;
        // The serial is captured at the moment the engine writes it, which is the value actually
        // programmed.
        m_fixture->engines.onWrite = [&] { written = data.getSerial(); };
        pane.programButton()->click();
        if (burned < 0) {
            // A refused serial sends no engine call, shows the invalid-data message and marks the
            // value field.
            QVERIFY(m_fixture->engines.calls.empty());
            QVERIFY(m_fixture->invalidDataShown());
            QVERIFY(value->property("invalid").toBool());
        } else {
            QVERIFY(m_fixture->presenter.boxes.empty());
            QCOMPARE(written, Int96(burned));
        }
        // Whether refused or sent, the field still shows the serial exactly as it was.
        QCOMPARE(value->text(), serial);
    }

    // Each control changed alone marks the project modified and reaches the flash data.
    void everyControlMarksTheProject_data() {
        QTest::addColumn<QString>("control");
        QTest::newRow("NVDS box") << "nvds";
        QTest::newRow("value decimal") << "dec";
        QTest::newRow("step decimal") << "step dec";
        QTest::newRow("value field") << "value";
        QTest::newRow("step field") << "step";
        QTest::newRow("include box") << "include";
    }
    void everyControlMarksTheProject() {
        QFETCH(QString, control);
        FlashData& data = m_fixture->data();
        data.setSerialFormat(0);
        data.setSerialSize(2);
        data.setSerialStepFormat(0);
        FlashSerializeBox pane;
        // A freshly built pane has not marked the project, so any mark below comes from the one
        // control changed.
        QVERIFY(!m_fixture->projects.modified);
        // Each entry changes a single control and returns whether FlashData received the change;
        // the edits emit editingFinished themselves because setText does not.
        const std::map<QString, std::function<bool()>> changes{
            {"nvds",
             [&] {
                 pane.nvdsBox()->setChecked(true);
                 return data.getUseNvds();
             }},
            {"dec",
             [&] {
                 pane.decButton()->click();
                 return data.getSerialFormat() == 1;
             }},
            {"step dec",
             [&] {
                 pane.stepDecButton()->click();
                 return data.getSerialStepFormat() == 1;
             }},
            {"value",
             [&] {
                 pane.valueEdit()->setText("1234");
                 emit pane.valueEdit()->editingFinished();
                 // In hex format, "1234" reads as 0x1234, and the step "10" below reads as 0x10.
                 return data.getSerial() == Int96(0x1234);
             }},
            {"step",
             [&] {
                 pane.stepEdit()->setText("10");
                 emit pane.stepEdit()->editingFinished();
                 return data.getSerialStep() == 0x10;
             }},
            {"include",
             [&] {
                 pane.includeBox()->click();
                 return data.getSerialEnable();
             }},
        };
        QVERIFY(changes.at(control)());
        QVERIFY(m_fixture->projects.modified);
    }

    void anNvdsToggleAloneIsSavedAtExit() {
        FlashSerializeBox pane;
        // The toggle is the only change; no other field is collected before exit.
        pane.nvdsBox()->setChecked(true);
        // prepareExit saves the project (its last store call is a save of the project file) and
        // clears the modified flag.
        QVERIFY(m_fixture->manager->prepareExit());
        QVERIFY(!m_fixture->projects.modified);
        QCOMPARE(m_fixture->projects.calls.back(), "save " + m_fixture->projects.file);
        QVERIFY(m_fixture->data().getUseNvds());
    }

    // A value still being typed when the program ends reaches the flash data before the
    // modified test.
    void exitCollectsAnEntryStillInItsField() {
        m_fixture->data().setSerialFormat(0);
        m_fixture->data().setSerialSize(2);
        FlashSerializeBox pane;
        // setText emits no editingFinished, so only the collection done by prepareExit can store
        // this value; in hex it reads as 0xBEEF.
        pane.valueEdit()->setText("BEEF");
        QVERIFY(m_fixture->manager->prepareExit());
        QCOMPARE(m_fixture->data().getSerial(), Int96(0xBEEF));
    }

    void loadingShowsTheOptionsWithoutMarkingTheProject() {
        FlashData& data = m_fixture->data();
        data.setSerialEnable(true);
        // Format code 2 is IP, as the rows above show, so the pane checks the IP button and
        // disables the size box.
        data.setSerialFormat(2);
        data.setSerialSize(4);
        data.setSerialAddress(0x1F00);
        data.setSerialStepFormat(1);
        data.setSerialStep(-3);
        FlashSerializeBox pane;
        QVERIFY(pane.includeBox()->isChecked());
        QVERIFY(pane.ipButton()->isChecked());
        QVERIFY(!pane.sizeBox()->isEnabled());
        // The address is shown as eight zero-padded hex digits.
        QCOMPARE(pane.addressEdit()->text(), QString("00001F00"));
        QVERIFY(pane.stepDecButton()->isChecked());
        QCOMPARE(pane.stepEdit()->text(), QString("-3"));
        QVERIFY(!m_fixture->projects.modified);
        // Collecting right after the load is accepted and keeps the loaded step and format.
        QVERIFY(pane.updateData(&data));
        QCOMPARE(data.getSerialStep(), -3);
        QCOMPARE(data.getSerialFormat(), 2);
    }

private:
    // Created in init and reset in cleanup, giving each test fresh flash data and project state.
    std::unique_ptr<PaneFixture> m_fixture;
};

QTEST_MAIN(FlashSerializeBoxTest)
#include "FlashSerializeBoxTest.moc"
