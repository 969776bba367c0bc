/*
 * Tests the numeric entry widgets: HexEdit's width-bound hex text and validator, HexDecEdit's
 * clamping and base switching, MultiEdit's decimal, hexadecimal, MAC and IP formats, and
 * AddrRangeEdit's low-high pair. Each slot builds a fresh widget, sets a width in bytes, then
 * feeds it through setData, setText or the validator and reads back text, getData or the validator
 * state. The data-driven slots pass MultiEdit formats as plain ints (0 decimal, 1 hexadecimal, 2
 * MAC, 3 IP, as the row names show). The TestInstallation member lives as long as the test object,
 * so it is in place before any slot runs.
 */
#include "gui/widgets/HexEdit.h"

#include "core/Int96.h"
#include "tests/gui/support/GuiTestSupport.h"

#include <QValidator>
#include <QtTest>

namespace {

// The parse result is ignored, so every row that uses this helper relies on its literal being
// valid hex.
Int96 hex(const char* text) {
    Int96 value;
    parseHex(text, value);
    return value;
}

// The text is copied because QValidator::validate takes it by reference and may change it; the
// cursor goes at the end, as if the whole string had just been typed.
QValidator::State validate(QLineEdit& edit, const QString& text) {
    QString input = text;
    int position = static_cast<int>(input.size());
    return edit.validator()->validate(input, position);
}

} // namespace

// Needed so Int96 can be a QTest data column and be read back with QFETCH.
Q_DECLARE_METATYPE(Int96)

class HexEditTest : public QObject {
    Q_OBJECT
    TestInstallation m_installation;

private slots:
    void hexTextFollowsTheWidth_data();
    void hexTextFollowsTheWidth();
    void narrowingKeepsTheLowDigits();
    void hexParsingIgnoresBlanksAndRefusesTooManyDigits();
    void hexValidatorLimitsTheDigits();
    void widthAdjustmentFitsTheDigits();
    void decimalWidthLimitsTheValue_data();
    void decimalWidthLimitsTheValue();
    void decimalValidator_data();
    void decimalValidator();
    void switchingTheBaseKeepsTheNumber();
    void multiEditFormats_data();
    void multiEditFormats();
    void multiEditSwitchesFormatKeepingTheValue();
    void multiEditAddressValidators_data();
    void multiEditAddressValidators();
    void addressRange();
    void anEntryTooWideForANewWidthStaysAsEntered_data();
    void anEntryTooWideForANewWidthStaysAsEntered();
    void aKeptEntryCanStillBeShortened();
    void aValueTooWideForTheWidthShowsWhole_data();
    void aValueTooWideForTheWidthShowsWhole();
};

// A width of 2 bytes means 4 hex digits. "12345" keeps its low four digits as "2345", and "A" is
// zero-padded to "000A". With width 0 there is no padding, so zero shows as "0" and all 24 digits
// of a 96-bit value appear.
void HexEditTest::hexTextFollowsTheWidth_data() {
    QTest::addColumn<unsigned>("bytes");
    QTest::addColumn<Int96>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("width 2 cuts") << 2u << hex("12345") << "2345";
    QTest::newRow("width 2 pads") << 2u << hex("A") << "000A";
    QTest::newRow("no width") << 0u << hex("12345") << "12345";
    QTest::newRow("no width zero") << 0u << Int96() << "0";
    QTest::newRow("no width 96 bits")
        << 0u << hex("123456789ABCDEF012345678") << "123456789ABCDEF012345678";
}

void HexEditTest::hexTextFollowsTheWidth() {
    QFETCH(unsigned, bytes);
    QFETCH(Int96, value);
    QFETCH(QString, text);
    HexEdit edit;
    // The second argument is the pixel-width adjustment flag that widthAdjustmentFitsTheDigits
    // checks; here only the digit count matters.
    edit.setBytes(bytes, false);
    QVERIFY(edit.setData(value));
    QCOMPARE(edit.text(), text);
    Int96 back;
    QVERIFY(edit.getData(back));
    Int96 expected;
    // The expected value comes from the shown text and not from the value that was set, so for
    // "width 2 cuts" getData must return 0x2345, not 0x12345.
    parseHex(text.toStdString(), expected);
    QCOMPARE(back, expected);
}

// Narrowing from 4 bytes to 1 keeps the low two digits, "78". A failed setData returns false and
// still rewrites the field as zero, padded to the current width.
void HexEditTest::narrowingKeepsTheLowDigits() {
    HexEdit edit;
    edit.setBytes(4, false);
    QVERIFY(edit.setData(std::string("12345678")));
    edit.setBytes(1, false);
    QCOMPARE(edit.text(), QStringLiteral("78"));
    QVERIFY(!edit.setData(std::string("xyz")));
    QCOMPARE(edit.text(), QStringLiteral("00"));
}

// Blanks inside the text are skipped, so "1 2" reads as 0x12. Twenty-five digits exceed the 24
// that 96 bits hold, so getData fails and leaves the previous value in place. The width-0
// validator is looser than the parser and allows up to 32 digits.
void HexEditTest::hexParsingIgnoresBlanksAndRefusesTooManyDigits() {
    HexEdit edit;
    edit.setText(QStringLiteral("1 2"));
    Int96 value(5);
    QVERIFY(edit.getData(value));
    QCOMPARE(value, Int96(0x12));
    edit.setText(QString(25, QLatin1Char('1')));
    QVERIFY(!edit.getData(value));
    QCOMPARE(value, Int96(0x12));
    // The field without width accepts up to 32 digits while typing.
    edit.setBytes(0, false);
    QCOMPARE(validate(edit, QString(32, QLatin1Char('F'))), QValidator::Acceptable);
    QCOMPARE(validate(edit, QString(33, QLatin1Char('F'))), QValidator::Invalid);
}

// Four bytes allow exactly 8 digits. A ninth digit or a non-hex letter is Invalid, and an empty
// field is only Intermediate.
void HexEditTest::hexValidatorLimitsTheDigits() {
    HexEdit edit;
    edit.setBytes(4, false);
    QCOMPARE(validate(edit, QStringLiteral("DEADBEEF")), QValidator::Acceptable);
    QCOMPARE(validate(edit, QStringLiteral("DEADBEEF0")), QValidator::Invalid);
    QCOMPARE(validate(edit, QStringLiteral("G")), QValidator::Invalid);
    QCOMPARE(validate(edit, QString()), QValidator::Intermediate);
}

// With adjustment on, the pixel width grows linearly with the digit count. For example, if 4
// digits take 36 pixels (9 per digit), width 0 with its 32 digits must take 288.
void HexEditTest::widthAdjustmentFitsTheDigits() {
    HexEdit edit;
    edit.setBytes(2, true);
    QCOMPARE(edit.maxLength(), 4);
    const int perDigit = edit.width() / 4;
    QVERIFY(perDigit > 0);
    edit.setBytes(0, true);
    QCOMPARE(edit.maxLength(), 32);
    QCOMPARE(edit.width(), perDigit * 32);
}

// Typed text is set first and setBytes then reformats it, clamping to 2^(8*bytes)-1: 300 in one
// byte becomes 255 and 5000000000 in four bytes becomes 4294967295. "-1" also becomes the maximum,
// and "+5" does not parse, so the field shows "0".
void HexEditTest::decimalWidthLimitsTheValue_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<unsigned>("bytes");
    QTest::addColumn<QString>("shown");
    QTest::newRow("300 in one byte") << "300" << 1u << "255";
    QTest::newRow("99999 in two bytes") << "99999" << 2u << "65535";
    QTest::newRow("fits") << "200" << 1u << "200";
    QTest::newRow("negative becomes the maximum") << "-1" << 2u << "65535";
    QTest::newRow("four bytes") << "5000000000" << 4u << "4294967295";
    QTest::newRow("no number") << "+5" << 1u << "0";
}

void HexEditTest::decimalWidthLimitsTheValue() {
    QFETCH(QString, typed);
    QFETCH(unsigned, bytes);
    QFETCH(QString, shown);
    HexDecEdit edit;
    // A new HexDecEdit starts in decimal.
    QVERIFY(edit.isDecimal());
    edit.setText(typed);
    edit.setBytes(bytes);
    QCOMPARE(edit.text(), shown);
    QCOMPARE(edit.bytes(), bytes);
}

// The decimal validator limits the digit count, not the value. Two bytes allow 5 digits because
// 65535 has 5, so 99999 is Acceptable while 100000 is Invalid, and one byte allows 3 digits. A
// lone digit is Intermediate and a leading zero is Invalid, while a leading minus, plus or comma
// passes.
void HexEditTest::decimalValidator_data() {
    QTest::addColumn<unsigned>("bytes");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("state");
    const int ok = QValidator::Acceptable;
    const int partial = QValidator::Intermediate;
    const int invalid = QValidator::Invalid;
    QTest::newRow("2 bytes 65535") << 2u << "65535" << ok;
    QTest::newRow("2 bytes 99999 passes") << 2u << "99999" << ok;
    QTest::newRow("2 bytes six digits") << 2u << "100000" << invalid;
    QTest::newRow("1 byte three digits") << 1u << "255" << ok;
    QTest::newRow("1 byte four digits") << 1u << "1000" << invalid;
    QTest::newRow("4 bytes ten digits") << 4u << "4294967295" << ok;
    QTest::newRow("single digit is intermediate") << 1u << "7" << partial;
    QTest::newRow("leading zero") << 1u << "05" << invalid;
    QTest::newRow("leading minus") << 2u << "-12" << ok;
    QTest::newRow("leading plus passes") << 2u << "+12" << ok;
    QTest::newRow("leading comma passes") << 2u << ",12" << ok;
    QTest::newRow("no width long") << 0u << "123456789012345678901234567890" << ok;
    QTest::newRow("letters") << 0u << "12a" << invalid;
}

void HexEditTest::decimalValidator() {
    QFETCH(unsigned, bytes);
    QFETCH(QString, text);
    QFETCH(int, state);
    HexDecEdit edit;
    edit.setBytes(bytes);
    QCOMPARE(static_cast<int>(validate(edit, text)), state);
}

// The number survives each change of base: 0xFF shows as 255 in decimal and FF again in hex.
// Asking for the base already in use still returns true.
void HexEditTest::switchingTheBaseKeepsTheNumber() {
    HexDecEdit edit;
    edit.setBytes(1);
    QVERIFY(edit.setDecBase(false));
    QVERIFY(edit.setData(std::string("FF")));
    QVERIFY(edit.setDecBase(true));
    QCOMPARE(edit.text(), QStringLiteral("255"));
    QVERIFY(edit.setDecBase(false));
    QCOMPARE(edit.text(), QStringLiteral("FF"));
    QVERIFY(edit.setDecBase(false)); // no change of base

    // Unparsable text makes the switch fail and leaves the field at "0" in the new base.
    edit.setText(QStringLiteral("zz"));
    QVERIFY(!edit.setDecBase(true));
    QCOMPARE(edit.text(), QStringLiteral("0"));

    // "+" does not parse as decimal although the validator lets it through.
    edit.setText(QStringLiteral("+12"));
    // getData on "-1" succeeds and gives a negative Int96, unlike the decimal clamp applied by
    // setBytes.
    Int96 value;
    QVERIFY(!edit.getData(value));
    edit.setText(QStringLiteral("-1"));
    QVERIFY(edit.getData(value));
    QVERIFY(value.isNegative());
    // A 0 set by the program is shown as it is.
    QVERIFY(edit.setData(Int96()));
    QCOMPARE(edit.text(), QStringLiteral("0"));
}

// A failed IP or MAC parse writes a zero address in that format. The unknown format 9 refuses the
// value and leaves the earlier text untouched.
void HexEditTest::multiEditFormats_data() {
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("parsed");
    QTest::addColumn<QString>("shown");
    QTest::newRow("ip") << 3 << "192.168.1.40" << true << "192.168.1.40";
    QTest::newRow("ip part above 255") << 3 << "192.300.1.40" << false << "0.0.0.0";
    QTest::newRow("mac") << 2 << "00:1A:2b:3C:4d:5E" << true << "00:1A:2b:3C:4d:5E";
    QTest::newRow("mac bad part") << 2 << "00:1G:00:00:00:00" << false << "00:00:00:00:00:00";
    QTest::newRow("decimal") << 0 << "1234" << true << "1234";
    QTest::newRow("hexadecimal") << 1 << "BEEF" << true << "BEEF";
    QTest::newRow("unknown format") << 9 << "1" << false << "unchanged";
}

void HexEditTest::multiEditFormats() {
    QFETCH(int, format);
    QFETCH(QString, input);
    QFETCH(bool, parsed);
    QFETCH(QString, shown);
    MultiEdit edit(format);
    // This marker text lets the unknown-format row prove that a failed setData changed nothing.
    edit.setText(QStringLiteral("unchanged"));
    QCOMPARE(edit.setData(input.toStdString()), parsed);
    QCOMPARE(edit.text(), shown);
}

void HexEditTest::multiEditSwitchesFormatKeepingTheValue() {
    MultiEdit edit(MultiEdit::Hexadecimal);
    QCOMPARE(edit.maxLength(), 32);
    QVERIFY(edit.setData(std::string("FF")));
    edit.setFormat(MultiEdit::Decimal);
    QCOMPARE(edit.text(), QStringLiteral("255"));
    QVERIFY(edit.setData(std::string("3232235816"))); // 0xC0A80128
    edit.setFormat(MultiEdit::IpAddress);
    QCOMPARE(edit.text(), QStringLiteral("192.168.1.40"));
    edit.setFormat(MultiEdit::MacAddress);
    QCOMPARE(edit.text(), QStringLiteral("00:00:C0:A8:01:28"));
    Int96 value;
    QVERIFY(edit.getData(value));
    QCOMPARE(value, Int96(0xC0A80128u));
    // Six bytes in MAC form take 17 characters: 6 pairs of digits plus 5 colons.
    edit.setBytes(6, true);
    QCOMPARE(edit.maxLength(), 17);
}

// An IP part above 255 is Invalid, and a partial "10.0." is Intermediate. MAC parts may be empty
// but not longer than two digits.
void HexEditTest::multiEditAddressValidators_data() {
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("state");
    QTest::newRow("ip") << 3 << "10.0.0.255" << int(QValidator::Acceptable);
    QTest::newRow("ip 256") << 3 << "10.0.0.256" << int(QValidator::Invalid);
    QTest::newRow("ip typing") << 3 << "10.0." << int(QValidator::Intermediate);
    QTest::newRow("mac") << 2 << "01:23:45:67:89:ab" << int(QValidator::Acceptable);
    QTest::newRow("mac empty parts") << 2 << "1:::::" << int(QValidator::Acceptable);
    QTest::newRow("mac three digits") << 2 << "012:00:00:00:00:00" << int(QValidator::Invalid);
}

void HexEditTest::multiEditAddressValidators() {
    QFETCH(int, format);
    QFETCH(QString, text);
    QFETCH(int, state);
    MultiEdit edit(format);
    QCOMPARE(static_cast<int>(validate(edit, text)), state);
}

void HexEditTest::addressRange() {
    AddrRangeEdit edit;
    // The default text has six digits on each side, so the default width is 3 bytes. A seven-digit
    // side is therefore Invalid.
    QCOMPARE(edit.text(), QStringLiteral("000000-000000"));
    QCOMPARE(validate(edit, QStringLiteral("ABCDEF-123456")), QValidator::Acceptable);
    QCOMPARE(validate(edit, QStringLiteral("ABCDEF0-1")), QValidator::Invalid);

    // Both ends are padded to the width, so 0x100 shows as "000100".
    QVERIFY(edit.setRange(hex("100"), hex("1FFFF")));
    QCOMPARE(edit.text(), QStringLiteral("000100-01FFFF"));
    Int96 low;
    Int96 high;
    QVERIFY(edit.getRange(low, high));
    QCOMPARE(low, hex("100"));
    QCOMPARE(high, hex("1FFFF"));

    // At 2 bytes the text is rebuilt with 4 digits per side, so 0x1FFFF shows as "FFFF". A width
    // of 0 is then ignored and the width stays 2.
    edit.setBytes(2);
    QCOMPARE(edit.text(), QStringLiteral("0100-FFFF"));
    edit.setBytes(0);
    QCOMPARE(edit.bytes(), 2u);

    const Int96 unchanged = low;
    // Each bad form (low above high, a single value, a non-hex digit) makes getRange fail without
    // touching its output arguments.
    for (const char* bad : {"200-100", "100", "1G-2"}) {
        edit.setText(QString::fromLatin1(bad));
        QVERIFY2(!edit.getRange(low, high), bad);
        QCOMPARE(low, unchanged);
    }
}

// Entered at 4 bytes, then the width becomes 2: what fits is shown in the new width, the
// rest stays as it was entered.
void HexEditTest::anEntryTooWideForANewWidthStaysAsEntered_data() {
    // Fitting hex is reformatted to the new width, as "1F" becomes "001F". Decimal 65535 is still
    // the 2-byte maximum, so it is kept as typed. Negative, empty and IP entries are kept as
    // entered.
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("entered");
    QTest::addColumn<QString>("shown");
    QTest::newRow("hexadecimal too wide") << 1 << "12345678"
                                          << "12345678";
    QTest::newRow("hexadecimal that fits") << 1 << "1F"
                                           << "001F";
    QTest::newRow("decimal above the maximum") << 0 << "99999"
                                               << "99999";
    QTest::newRow("decimal at the maximum") << 0 << "65535"
                                            << "65535";
    QTest::newRow("negative decimal") << 0 << "-5"
                                      << "-5";
    QTest::newRow("no number") << 1 << ""
                               << "";
    QTest::newRow("IP address") << 3 << "10.0.0.1"
                                << "10.0.0.1";
}

void HexEditTest::anEntryTooWideForANewWidthStaysAsEntered() {
    QFETCH(int, format);
    QFETCH(QString, entered);
    QFETCH(QString, shown);
    MultiEdit edit(format);
    edit.setBytes(4, false);
    edit.setText(entered);
    // Unlike setBytes, this width change does not cut or clamp text that is too wide.
    edit.setBytesKeepingEntry(2);
    QCOMPARE(edit.text(), shown);
    QCOMPARE(edit.bytes(), 2u);
    // The validator follows the new width all the same.
    if (format == 1) {
        QCOMPARE(validate(edit, QStringLiteral("12345")), QValidator::Invalid);
    }
}

// The kept text is eight digits, longer than the new 4-digit limit. Backspace must still be able
// to remove a digit, leaving seven.
void HexEditTest::aKeptEntryCanStillBeShortened() {
    MultiEdit edit(MultiEdit::Hexadecimal);
    edit.setBytes(4, false);
    edit.setText(QStringLiteral("12345678"));
    edit.setBytesKeepingEntry(2);
    edit.setCursorPosition(static_cast<int>(edit.text().size()));
    QTest::keyClick(&edit, Qt::Key_Backspace);
    QCOMPARE(edit.text(), QStringLiteral("1234567"));
}

// A value loaded at a width too small for it is shown whole, never cut or limited.
void HexEditTest::aValueTooWideForTheWidthShowsWhole_data() {
    // setWholeData shows the value without cutting or clamping: 0x1FF at 1 byte stays "1FF", and
    // decimal 70000 at 2 bytes stays "70000". An IP value past 32 bits is shown as bare hex
    // digits, not in address form. The fits column is what fitsWidth reports for the same value.
    QTest::addColumn<int>("format");
    QTest::addColumn<unsigned int>("bytes");
    QTest::addColumn<Int96>("value");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("fits");
    QTest::newRow("hexadecimal too wide") << 1 << 1u << hex("1FF") << "1FF" << false;
    // A value that fits is still padded to the width, so 0xF at 2 bytes shows "000F".
    QTest::newRow("hexadecimal that fits") << 1 << 2u << hex("F") << "000F" << true;
    QTest::newRow("decimal too wide") << 0 << 2u << Int96(70000) << "70000" << false;
    QTest::newRow("decimal that fits") << 0 << 2u << Int96(300) << "300" << true;
    QTest::newRow("IP past 32 bits") << 3 << 4u << hex("100000000") << "100000000" << false;
    QTest::newRow("IP that fits") << 3 << 4u << hex("0A000001") << "10.0.0.1" << true;
}

void HexEditTest::aValueTooWideForTheWidthShowsWhole() {
    QFETCH(int, format);
    QFETCH(unsigned int, bytes);
    QFETCH(Int96, value);
    QFETCH(QString, shown);
    QFETCH(bool, fits);
    MultiEdit edit(format);
    edit.setBytes(bytes, false);
    QVERIFY(edit.setWholeData(value));
    QCOMPARE(edit.text(), shown);
    QCOMPARE(edit.bytes(), bytes);
    QCOMPARE(edit.fitsWidth(value), fits);
    Int96 read;
    // Reading the value back must succeed and match for every row except the too-wide IP row,
    // whose shown text is not an IP address.
    QCOMPARE(edit.getData(read) && read == value, format != 3 || fits);
}

// QTEST_MAIN supplies main(). The .moc include is needed because the Q_OBJECT class is defined in
// this .cpp file.
QTEST_MAIN(HexEditTest)
#include "HexEditTest.moc"
