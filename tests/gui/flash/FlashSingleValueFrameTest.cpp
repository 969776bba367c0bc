/*
 * Qt Test cases for FlashSingleValueFrame, a window that holds a FlashSingleValueBox (four format
 * radio buttons and a MultiEdit value field) with Close and Program buttons. Several tests also
 * build a FlashSerializeBox over the same fixture FlashData, so a size or address chosen in that
 * pane must show in the frame at once. The tests cover the caption, loading and storing each
 * format, closing, and refusing values too wide for the serial size. They also check format
 * conversions that never truncate. Program runs are observed through the fixture: engines.calls
 * records engine calls, engines.onWrite captures the serial at write time, and presenter.boxes
 * collects message boxes.
 */
#include "gui/flash/FlashSingleValueFrame.h"

#include "core/Int96.h"
#include "gui/flash/FlashSerializeBox.h"
#include "gui/widgets/HexEdit.h"
#include "gui/widgets/Label.h"
#include "tests/gui/flash/PaneFixture.h"

#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QtTest>

#include <algorithm>

class FlashSingleValueFrameTest : public QObject {
    Q_OBJECT

private slots:
    void init() { m_fixture = std::make_unique<PaneFixture>(); }
    void cleanup() { m_fixture.reset(); }

    // The caption shows the serial address in uppercase hexadecimal, padded to at least six
    // digits: 0x1F00 becomes 001F00.
    void theCaptionNamesTheSerialAddress_data() {
        QTest::addColumn<int>("address");
        QTest::addColumn<QString>("caption");
        QTest::newRow("1F00") << 0x1F00 << "Flash: Program Single Value : Address is 001F00";
        // A value that does not fit a positive int still shows all eight hexadecimal digits, not a
        // signed form.
        QTest::newRow("8 digits") << int(0xABCDEF12u)
                                  << "Flash: Program Single Value : Address is ABCDEF12";
    }
    void theCaptionNamesTheSerialAddress() {
        QFETCH(int, address);
        QFETCH(QString, caption);
        m_fixture->data().setSerialAddress(address);
        FlashSingleValueFrame frame;
        QCOMPARE(frame.windowTitle(), caption);
    }

    // singlevalformat → the button shown, and what a store writes back.
    void formatsRoundTrip_data() {
        // Format numbers 0 to 3 select Hexadecimal, Decimal, IP Address and MAC Address in that
        // order.
        QTest::addColumn<int>("format");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("shown"); // hexadecimal fills the 6 bytes of the serial
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("stored");
        // At serial size 6 the hexadecimal field pads "1F" to twelve digits, two per byte.
        QTest::newRow("hexadecimal")
            << 0 << QString("1F") << QString("00000000001F") << QString("Hexadecimal") << 0;
        QTest::newRow("decimal") << 1 << QString("31") << QString("31") << QString("Decimal") << 1;
        QTest::newRow("IP") << 2 << QString("10.0.0.1") << QString("10.0.0.1")
                            << QString("IP Address") << 2;
        QTest::newRow("MAC") << 3 << QString("01:02:03:04:05:06") << QString("01:02:03:04:05:06")
                             << QString("MAC Address") << 3;
        // Format 7 is outside 0..3, so the pane falls back to Hexadecimal, shows "ff" as uppercase
        // padded digits and stores format 0.
        QTest::newRow("out of range")
            << 7 << QString("ff") << QString("0000000000FF") << QString("Hexadecimal") << 0;
    }
    void formatsRoundTrip() {
        QFETCH(int, format);
        QFETCH(QString, value);
        QFETCH(QString, shown);
        QFETCH(QString, button);
        QFETCH(int, stored);
        FlashData& data = m_fixture->data();
        data.setSerialSize(6);
        data.setSingleValueFormat(format);
        data.setSingleValue(value.toStdString());
        FlashSingleValueFrame frame;
        FlashSingleValueBox* pane = frame.valuePane();
        const QList<QRadioButton*> buttons{pane->hexButton(), pane->decButton(), pane->ipButton(),
                                           pane->macButton()};
        for (QRadioButton* radio : buttons) {
            QCOMPARE(radio->isChecked(), radio->text() == button);
        }
        QCOMPARE(pane->valueEdit()->text(), shown);
        // The format and value are wiped before the store, so the checked results can only come
        // from updateData.
        data.setSingleValueFormat(-1);
        data.setSingleValue("");
        QVERIFY(frame.updateData(&data));
        QCOMPARE(data.getSingleValueFormat(), stored);
        QCOMPARE(QString::fromStdString(data.getSingleValue()), shown);
    }

    // The two panes share one FlashData, so the frame must follow the serial pane without any
    // reload.
    void aSizeChosenInTheSerialPaneShowsHereAtOnce() {
        m_fixture->data().setSerialFormat(0);
        m_fixture->data().setSerialSize(2);
        FlashSerializeBox serial;
        FlashSingleValueFrame frame;
        QCOMPARE(frame.valuePane()->valueEdit()->bytes(), 2u);
        serial.sizeBox()->setCurrentIndex(4);
        // setCurrentIndex does not emit activated, so the signal is sent by hand. Index 4 is size
        // 5, since the index is the size minus one.
        emit serial.sizeBox()->activated(4);
        QCOMPARE(frame.valuePane()->valueEdit()->bytes(), 5u);
        serial.addressEdit()->setText("2A00");
        // setText does not emit editingFinished; once it is emitted, address 2A00 appears in the
        // caption as 002A00.
        emit serial.addressEdit()->editingFinished();
        QVERIFY(frame.windowTitle().endsWith("002A00"));
    }

    void aFormatChangeKeepsTheValue() {
        m_fixture->data().setSingleValue("1F");
        FlashSingleValueFrame frame;
        // The decimal button converts the loaded hexadecimal 1F to its decimal value 31, and the
        // store records format 1.
        frame.valuePane()->decButton()->click();
        QCOMPARE(frame.valuePane()->valueEdit()->text(), QString("31"));
        QVERIFY(frame.updateData(&m_fixture->data()));
        QCOMPARE(m_fixture->data().getSingleValueFormat(), 1);
    }

    void closingAtThePressOrByTheFrameIsAnnounced_data() {
        QTest::addColumn<bool>("byFrame");
        QTest::newRow("Close pressed") << false;
        QTest::newRow("window frame") << true;
    }
    void closingAtThePressOrByTheFrameIsAnnounced() {
        QFETCH(bool, byFrame);
        FlashSingleValueFrame frame;
        frame.show();
        QSignalSpy closing(&frame, &FlashSingleValueFrame::closing);
        if (byFrame) {
            frame.close();
        } else {
            // A press alone, with no release, is enough to close through the Close button.
            QTest::mousePress(frame.closeButton(), Qt::LeftButton);
        }
        QCOMPARE(closing.count(), 1);
        // Either way of closing emits closing exactly once with false, hides the frame and leaves
        // result 1.
        QCOMPARE(closing.first().at(0).toBool(), false);
        QVERIFY(!frame.isVisible());
        QCOMPARE(frame.result(), 1);
    }

    // The value typed stays as typed when the serial size shrinks under it, or when it is
    // loaded at a size too small for it; Program Value then refuses it and sends nothing.
    void aValueTooWideForTheSizeIsRefusedNotCut_data() {
        QTest::addColumn<bool>("decimal");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("loaded"); // false: typed at 4 bytes, then the size becomes 2
        QTest::addColumn<int>("burned");  // -1: refused
        // "12345678" in hexadecimal needs four bytes, and "99999" exceeds 65535, the largest
        // two-byte value, so both are refused at size 2.
        QTest::newRow("hexadecimal, size shrinks") << false << "12345678" << false << -1;
        QTest::newRow("decimal, size shrinks") << true << "99999" << false << -1;
        QTest::newRow("hexadecimal, loaded") << false << "12345678" << true << -1;
        QTest::newRow("decimal, loaded") << true << "99999" << true << -1;
        // An emptied field is refused here too, unlike the settings offset, which stores an empty
        // field as 0.
        QTest::newRow("emptied, size shrinks") << false << "" << false << -1;
        QTest::newRow("hexadecimal that fits") << false << "1234" << false << 0x1234;
        // 65535 is exactly the two-byte maximum, so it is burned rather than refused.
        QTest::newRow("decimal that fits") << true << "65535" << false << 65535;
    }
    void aValueTooWideForTheSizeIsRefusedNotCut() {
        QFETCH(bool, decimal);
        QFETCH(QString, typed);
        QFETCH(bool, loaded);
        QFETCH(int, burned);
        FlashData& data = m_fixture->data();
        data.setSerialFormat(0);
        data.setSerialSize(loaded ? 2 : 4);
        data.setSingleValueFormat(decimal ? 1 : 0);
        // For typed rows the loaded "1" is only a placeholder that the keystrokes replace.
        data.setSingleValue(loaded ? typed.toStdString() : "1");
        FlashSerializeBox serial;
        FlashSingleValueFrame frame;
        MultiEdit* value = frame.valuePane()->valueEdit();
        if (!loaded) {
            value->clear();
            QTest::keyClicks(value, typed);
            QCOMPARE(value->text(), typed);
            // Index 1 shrinks the serial to two bytes while the typed text is already in the
            // field.
            serial.sizeBox()->setCurrentIndex(1);
            emit serial.sizeBox()->activated(1);
            QCOMPARE(data.getSerialSize(), 2);
            QCOMPARE(value->bytes(), 2u);
        }
        QCOMPARE(value->text(), typed);

        Int96 written;
        // The hook records the serial FlashData holds at the moment the engine writes, which is
        // the number actually burned.
        m_fixture->engines.onWrite = [&] { written = data.getSerial(); };
        frame.programButton()->click();
        if (burned < 0) {
            QVERIFY(m_fixture->engines.calls.empty());
            // A refusal shows exactly one message box and makes no engine call.
            QCOMPARE(m_fixture->presenter.boxes.size(), std::size_t(1));
            QVERIFY(m_fixture->presenter.boxes[0].text.startsWith(
                "Invalid entry for the value to be burned."));
        } else {
            QVERIFY(m_fixture->presenter.boxes.empty());
            QCOMPARE(written, Int96(burned));
        }
        // Neither a refusal nor a burn rewrites what the user typed.
        QCOMPARE(value->text(), typed);
    }

    // A format button shows the same number in the new form, never cut to the size: a value
    // typed, then the size shrunk under it, then other formats clicked. In either window a
    // number that does not fit stays refused and Program gives the engine nothing. An address
    // the old form cannot read is 0, never the user's digits read in another base; only the
    // hexadecimal digits an address form showed for a number too wide for it, not edited
    // since, are read back as that number.
    void aFormatClickNeverCutsTheValue_data() {
        QTest::addColumn<bool>("single"); // the Single Value window, else the serialization pane
        QTest::addColumn<QString>("startFormat");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("typedAt");
        QTest::addColumn<int>("shrunkTo");
        QTest::addColumn<QStringList>("clicked");
        QTest::addColumn<QString>("edited"); // typed after the first click
        QTest::addColumn<QString>("shown");
        QTest::addColumn<qlonglong>("written"); // -1: refused
        QTest::addColumn<QString>("message");
        const QString runRefused = "Unable to run the operation.  The current data values are "
                                   "invalid.";
        const QString valueRefused = "Invalid entry for the value to be burned.";
        const QString ip = "IP Address";
        const QString hex = "Hexadecimal";
        // The rows are built once for the serialization pane and once for the Single Value window.
        // Their names are prefixed to keep them apart, and the expected refusal message differs by
        // window.
        for (const bool single : {false, true}) {
            const QString refused = single ? valueRefused : runRefused;
            const char* window = single ? "single value: " : "serial: ";
            const auto row = [window](const char* name) -> QTestData& {
                return QTest::newRow(QByteArray(window).append(name).constData());
            };
            // 0x12345678 shown in decimal is 305419896, the whole number rather than its low two
            // bytes, and it is still refused at size 2.
            row("hex to decimal") << single << hex << "12345678" << 4 << 2 << QStringList{"Decimal"}
                                  << QString() << "305419896" << qlonglong(-1) << refused;
            // 70000 is 0x11170: five hexadecimal digits, unpadded and uncut, and too wide for two
            // bytes.
            row("decimal to hex") << single << "Decimal"
                                  << "70000" << 4 << 2 << QStringList{hex} << QString() << "11170"
                                  << qlonglong(-1) << refused;
            // Five bytes cannot be shown as an IP address, so the field keeps the hexadecimal
            // digits and Program refuses them.
            row("hex to IP") << single << hex << "123456789A" << 5 << 5 << QStringList{ip}
                             << QString() << "123456789A" << qlonglong(-1) << refused;
            // 0xFF fits one byte, so the decimal 255 is written.
            row("fits") << single << hex << "FF" << 1 << 1 << QStringList{"Decimal"} << QString()
                        << "255" << qlonglong(255) << QString();
            // An address still being typed is 0 in the new form, not its digits in another base.
            row("IP 100 to decimal") << single << ip << "100" << 4 << 4 << QStringList{"Decimal"}
                                     << QString() << "0" << qlonglong(0) << QString();
            // At four bytes the hexadecimal 0 is padded to eight digits.
            row("IP 10 to hex") << single << ip << "10" << 4 << 4 << QStringList{hex} << QString()
                                << "00000000" << qlonglong(0) << QString();
            row("IP 1.2.3 to hex") << single << ip << "1.2.3" << 4 << 4 << QStringList{hex}
                                   << QString() << "00000000" << qlonglong(0) << QString();
            row("MAC AB to decimal") << single << "MAC Address"
                                     << "AB" << 6 << 6 << QStringList{"Decimal"} << QString() << "0"
                                     << qlonglong(0) << QString();
            // The hex digits IP showed for a number too wide for it are that number again.
            row("too wide for IP, back to hex")
                << single << hex << "123456789A" << 5 << 5 << QStringList{ip, hex} << QString()
                << "123456789A" << qlonglong(0x123456789A) << QString();
            // Once the user edits them (a digit typed and taken back), they are the user's text.
            row("too wide for IP, edited, back to hex")
                << single << hex << "123456789A" << 5 << 5 << QStringList{ip, hex} << "1\b"
                << "0000000000" << qlonglong(0) << QString();
        }
        // Eight bytes do not fit a MAC address; this row is only for the Single Value window.
        QTest::newRow("single value: hex to MAC")
            << true << hex << "1122334455667788" << 8 << 8 << QStringList{"MAC Address"}
            << QString() << "1122334455667788" << qlonglong(-1) << valueRefused;
        QTest::newRow("single value: hex to IP that fits")
            << true << hex << "0A000001" << 4 << 4 << QStringList{ip} << QString() << "10.0.0.1"
            << qlonglong(0x0A000001) << QString();
    }
    void aFormatClickNeverCutsTheValue() {
        QFETCH(bool, single);
        QFETCH(QString, startFormat);
        QFETCH(QString, typed);
        QFETCH(int, typedAt);
        QFETCH(int, shrunkTo);
        QFETCH(QStringList, clicked);
        QFETCH(QString, edited);
        QFETCH(QString, shown);
        QFETCH(qlonglong, written);
        QFETCH(QString, message);
        FlashData& data = m_fixture->data();
        data.setSerialFormat(0);
        // Every row starts from one byte and hexadecimal; chooseSize then sets the size under test
        // through the serial pane.
        data.setSerialSize(1);
        data.setSingleValueFormat(0);
        FlashSerializeBox serial;
        FlashSingleValueFrame frame;
        const auto chooseSize = [&](int size) {
            serial.sizeBox()->setCurrentIndex(size - 1);
            emit serial.sizeBox()->activated(size - 1);
        };
        // The format buttons come from whichever window the row tests, so the same steps drive
        // either one.
        const QList<QRadioButton*> buttons =
            single ? QList<QRadioButton*>{frame.valuePane()->hexButton(),
                                          frame.valuePane()->decButton(),
                                          frame.valuePane()->ipButton(),
                                          frame.valuePane()->macButton()}
                   : QList<QRadioButton*>{serial.hexButton(), serial.decButton(), serial.ipButton(),
                                          serial.macButton()};
        // Buttons are found by their visible text; an unknown label fails the test rather than
        // clicking nothing.
        const auto click = [&](const QString& text) {
            for (QRadioButton* button : buttons) {
                if (button->text() == text) {
                    QTest::mouseClick(button, Qt::LeftButton);
                    return;
                }
            }
            QFAIL("no such format button");
        };
        MultiEdit* value = single ? frame.valuePane()->valueEdit() : serial.valueEdit();
        chooseSize(typedAt);
        click(startFormat);
        value->clear();
        QTest::keyClicks(value, typed);
        QCOMPARE(value->text(), typed);
        // The typed text is committed before the size shrinks, so the shrink acts on a stored
        // value.
        emit value->editingFinished();
        chooseSize(shrunkTo);
        QCOMPARE(value->text(), typed);
        for (qsizetype i = 0; i < clicked.size(); ++i) {
            click(clicked[i]);
            if (i == 0 && !edited.isEmpty()) {
                const QString before = value->text();
                QTest::keyClicks(value, edited);
                // The edit must leave the text as it was; only its having been edited may change
                // the outcome.
                QCOMPARE(value->text(), before);
            }
        }
        QCOMPARE(value->text(), shown);

        Int96 sent;
        m_fixture->engines.onWrite = [&] { sent = data.getSerial(); };
        QTest::mouseClick(single ? frame.programButton() : serial.programButton(), Qt::LeftButton);
        if (written < 0) {
            QVERIFY(m_fixture->engines.calls.empty());
            QCOMPARE(m_fixture->presenter.boxes.size(), std::size_t(1));
            QVERIFY(m_fixture->presenter.boxes[0].text.startsWith(message));
        } else {
            QVERIFY(m_fixture->presenter.boxes.empty());
            // Exactly one writeValue call: the value is programmed once and never retried.
            QVERIFY(std::count(m_fixture->engines.calls.begin(), m_fixture->engines.calls.end(),
                               "writeValue") == 1);
            // Values such as 0x123456789A need more than 32 bits, so the number goes through
            // uint64_t into Int96.
            QCOMPARE(sent, Int96(static_cast<uint64_t>(written)));
        }
        QCOMPARE(value->text(), shown);
    }

    // A value stored as the hexadecimal digits of a number too wide for its address form (as
    // the window shows such a number, and a save keeps it) is that number again after a load,
    // on a format click and when it is programmed; an address being typed still gives 0.
    void aStoredWideValueKeepsItsNumberOnAFormatClick_data() {
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("storedFormat");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("clicked");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<qlonglong>("written");
        QTest::newRow("IP to hexadecimal") << 5 << "IP Address"
                                           << "123456789A"
                                           << "Hexadecimal"
                                           << "123456789A" << qlonglong(0x123456789A);
        // 0x123456789A in decimal is 78187493530, and the same number is programmed.
        QTest::newRow("IP to decimal") << 5 << "IP Address"
                                       << "123456789A"
                                       << "Decimal"
                                       << "78187493530" << qlonglong(0x123456789A);
        QTest::newRow("MAC to hexadecimal") << 8 << "MAC Address"
                                            << "1122334455667788"
                                            << "Hexadecimal"
                                            << "1122334455667788" << qlonglong(0x1122334455667788);
        // "10" is an unfinished IP address, so it converts to 0, padded to eight digits at four
        // bytes.
        QTest::newRow("an IP address being typed") << 4 << "IP Address"
                                                   << "10"
                                                   << "Hexadecimal"
                                                   << "00000000" << qlonglong(0);
    }
    void aStoredWideValueKeepsItsNumberOnAFormatClick() {
        QFETCH(int, size);
        QFETCH(QString, storedFormat);
        QFETCH(QString, stored);
        QFETCH(QString, clicked);
        QFETCH(QString, shown);
        QFETCH(qlonglong, written);
        FlashData& data = m_fixture->data();
        data.setSerialSize(size);
        // Only the two address formats occur in these rows: 2 for IP Address, otherwise 3 for MAC
        // Address.
        data.setSingleValueFormat(storedFormat == "IP Address" ? 2 : 3);
        data.setSingleValue(stored.toStdString());
        FlashSingleValueFrame frame;
        // updateWindow reloads the frame from the data before the loaded text is checked.
        frame.updateWindow();
        MultiEdit* value = frame.valuePane()->valueEdit();
        QCOMPARE(value->text(), stored);
        for (QRadioButton* button :
             {frame.valuePane()->hexButton(), frame.valuePane()->decButton()}) {
            if (button->text() == clicked) {
                QTest::mouseClick(button, Qt::LeftButton);
            }
        }
        QCOMPARE(value->text(), shown);
        Int96 sent;
        m_fixture->engines.onWrite = [&] { sent = data.getSerial(); };
        QTest::mouseClick(frame.programButton(), Qt::LeftButton);
        QVERIFY(m_fixture->presenter.boxes.empty());
        QVERIFY(std::count(m_fixture->engines.calls.begin(), m_fixture->engines.calls.end(),
                           "writeValue") == 1);
        QCOMPARE(sent, Int96(static_cast<uint64_t>(written)));
    }

    // The frame is built before the size is set; updateWindow makes it take the one-byte size.
    // Program then stores the field text as the single value and reaches the engines.
    void theButtonsAskTheController() {
        FlashSingleValueFrame frame;
        m_fixture->data().setSerialSize(1);
        frame.updateWindow();
        frame.valuePane()->valueEdit()->setText("5A");
        frame.programButton()->click();
        QCOMPARE(QString::fromStdString(m_fixture->data().getSingleValue()), QString("5A"));
        QVERIFY(!m_fixture->engines.calls.empty());
    }

private:
    std::unique_ptr<PaneFixture> m_fixture;
};

QTEST_MAIN(FlashSingleValueFrameTest)
#include "FlashSingleValueFrameTest.moc"
