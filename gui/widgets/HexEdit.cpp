/*
 * Line edits for numbers held as Int96. HexEdit shows hexadecimal digits, cut to a byte width when
 * m_bytes is non-zero; 0 means no width and up to 32 digits. HexDecEdit adds a decimal base,
 * MultiEdit adds MAC and IP address forms, and AddrRangeEdit shows a low-high pair of hex values.
 * Each change of width, base or form reads the current text under the old setting, switches,
 * writes the value back and installs a new regular-expression validator. The order therefore
 * matters: m_bytes, m_decimal or m_format must still hold the old setting while the text is read.
 * setWholeData and keepText let a value that is too wide stay visible uncut, instead of losing its
 * high digits.
 */
#include "gui/widgets/HexEdit.h"

#include "core/Int96.h"
#include "core/shared/Strings.h"
#include "flash/ValueFormat.h"

#include <QApplication>
#include <QRegularExpressionValidator>

namespace {

std::string textOf(const QLineEdit* edit) {
    return edit->text().toStdString();
}

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// The full-width hexadecimal form cut to the last 2 x bytes digits.
std::string hexOfWidth(const Int96& value, unsigned int bytes) {
    std::string text;
    formatHex(value, text, true);
    // For bytes 1, the value 0x1234 gives "34"; the high byte is dropped.
    return rightString(text, 2 * bytes);
}

// 2^(8 x bytes) - 1; all 96 bits from 12 bytes on.
Int96 maximumOf(unsigned int bytes) {
    // A shift by 96 or more would leave nothing, so 12 bytes and more give all ones directly. For
    // 2 bytes the result is (1 << 16) - 1 = 65535.
    if (bytes >= 12) {
        return ~Int96();
    }
    Int96 max(1);
    max <<= static_cast<int>(8 * bytes);
    --max;
    return max;
}

// Number of decimal digits of the unsigned value.
int decimalDigits(Int96 value) {
    int digits = 1;
    const Int96 ten(10);
    // Halve first, so the signed division sees a positive number.
    if (value.isNegative()) {
        value >>= 1;
        value /= Int96(5);
        ++digits;
    }
    // For 65535 the loop divides down through 6553, 655, 65 and 6: four divisions, so five digits.
    while (value >= ten) {
        value /= ten;
        ++digits;
    }
    return digits;
}

// Its owner deletes the validator; without an owner the field does.
QValidator* makeValidator(const QString& pattern, QWidget* owner, QLineEdit* edit) {
    return new QRegularExpressionValidator(QRegularExpression(pattern),
                                           owner != nullptr ? static_cast<QObject*>(owner)
                                                            : static_cast<QObject*>(edit));
}

void replaceValidator(QLineEdit* edit, QValidator* validator) {
    const QValidator* old = edit->validator();
    edit->setValidator(validator);
    // The new validator is set before the old one is deleted, so the field never holds a deleted
    // validator; deleting also detaches the old one from its owner.
    delete old;
}

} // namespace

HexEdit::HexEdit(QWidget* parent, const char* name) : QLineEdit(parent), m_validatorParent(parent) {
    setObjectName(QString::fromLatin1(name));
    // There is no length limit until a width is set.
    installPattern(QStringLiteral("[A-Fa-f0-9]{1,}"));
}

void HexEdit::installPattern(const QString& pattern) {
    replaceValidator(this, makeValidator(pattern, m_validatorParent, this));
}

bool HexEdit::setData(const Int96& value) {
    std::string text;
    // With a width, the text has exactly 2 x m_bytes digits; without one, it is the shortest
    // hexadecimal form.
    if (m_bytes > 0) {
        text = hexOfWidth(value, m_bytes);
    } else {
        formatHex(value, text, false);
    }
    setText(qs(text));
    return true;
}

bool HexEdit::setData(const std::string& value) {
    Int96 number;
    const bool parsed = parseHex(value, number);
    // Unparsable text shows 0 and reports false.
    HexEdit::setData(parsed ? number : Int96());
    return parsed;
}

bool HexEdit::getData(Int96& value) {
    return parseHex(textOf(this), value);
}

void HexEdit::setBytes(unsigned int byteSize, bool adjustWidget) {
    Int96 value;
    // The qualified calls always work in hexadecimal, even when a derived class is in decimal.
    // Text that does not parse becomes 0, and setData cuts a value wider than the new width to its
    // low bytes.
    if (!HexEdit::getData(value)) {
        value = Int96();
    }
    m_bytes = byteSize;
    HexEdit::setData(value);
    HexEdit::updateValidator();
    if (adjustWidget) {
        fitToDigits(byteSize > 0 ? 2 * byteSize : 32);
    }
}

void HexEdit::updateValidator() {
    const unsigned int digits = m_bytes > 0 ? 2 * m_bytes : 32;
    installPattern(QStringLiteral("[A-Fa-f0-9]{1,%1}").arg(digits));
}

void HexEdit::fitToDigits(unsigned int digits) {
    const QFont font = QApplication::font();
    int size = font.pixelSize();
    // pixelSize is -1 for a font set in points, and pointSize is -1 for one set in pixels, so 12
    // is the last fallback. For example, 8 digits at size 9 give a width of 72.
    if (size == -1) {
        size = font.pointSize();
    }
    if (size == -1) {
        size = 12;
    }
    setFixedWidth(static_cast<int>(digits) * size);
    setMaxLength(static_cast<int>(digits));
}

bool HexEdit::fitsWidth(const Int96& value) const {
    return m_bytes == 0 || value <= maximumOf(m_bytes);
}

void HexEdit::keepText() {
    const QString text = this->text();
    // Emptying the field first makes the second setText a real change, so an unchanged text is
    // still set again after the validator was replaced.
    setText(QString());
    setText(text);
}

void HexEdit::setBytesKeepingEntry(unsigned int byteSize) {
    // fitsWidth reads m_bytes, so the new width is set only for the test. The old width is
    // restored before setBytes reads and rewrites the text.
    const unsigned int previous = m_bytes;
    m_bytes = byteSize;
    Int96 value;
    // An empty field counts as not fitting, so it stays empty rather than turning into 0.
    const bool fits = !text().trimmed().isEmpty() && getData(value) && fitsWidth(value);
    m_bytes = previous;
    if (fits) {
        setBytes(byteSize, false);
        return;
    }
    // A value too wide for the new width is kept as typed, for example 1FF under a new width of 1
    // byte; only the validator narrows.
    m_bytes = byteSize;
    updateValidator();
    keepText();
}

bool HexEdit::setWholeData(const Int96& value) {
    if (fitsWidth(value)) {
        return setData(value);
    }
    const unsigned int width = m_bytes;
    // With m_bytes at 0, setData writes every digit: 0x1FF under a 1-byte width shows 1FF, not FF.
    // The width is restored afterwards.
    m_bytes = 0;
    const bool shown = setData(value);
    m_bytes = width;
    updateValidator();
    keepText();
    return shown;
}

HexDecEdit::HexDecEdit(QWidget* parent, const char* name) : HexEdit(parent, name) {
    setDecBase(true);
}

bool HexDecEdit::setDecBase(bool bUseDec) {
    bool parsed = true;
    if (bUseDec != m_decimal) {
        Int96 value;
        // The text is read in the base still in force, before m_decimal changes.
        parsed = m_decimal ? parseDecimal(textOf(this), value) : parseHex(textOf(this), value);
        if (!parsed) {
            value = Int96();
        }
        m_decimal = bUseDec;
        // The same number in the other base, never narrowed to the width: one too wide for
        // it stays refused until the user changes it.
        setWholeData(value);
    }
    updateValidator();
    // True when the base did not change or the old text parsed; unparsable text has become 0.
    return parsed;
}

bool HexDecEdit::setData(const Int96& value) {
    if (!m_decimal) {
        return HexEdit::setData(value);
    }
    std::string text;
    formatDecimal(value, text);
    setText(qs(text));
    // Calling setBytes with the same width clamps the decimal text to that width's largest value,
    // so 300 under 1 byte shows 255.
    setBytes(m_bytes, false);
    return true;
}

bool HexDecEdit::setData(const std::string& value) {
    if (!m_decimal) {
        return HexEdit::setData(value);
    }
    Int96 number;
    const bool parsed = parseDecimal(value, number);
    setData(parsed ? number : Int96());
    return parsed;
}

bool HexDecEdit::getData(Int96& value) {
    return m_decimal ? parseDecimal(textOf(this), value) : parseHex(textOf(this), value);
}

void HexDecEdit::setBytes(unsigned int byteSize, bool adjustWidget) {
    if (!m_decimal) {
        HexEdit::setBytes(byteSize, adjustWidget);
        return;
    }
    // Width 0 leaves the text as it is.
    if (byteSize == 0) {
        m_bytes = 0;
    } else {
        Int96 value;
        if (!parseDecimal(textOf(this), value)) {
            value = Int96();
        }
        const Int96 max = maximumOf(byteSize);
        if (value > max) {
            // In decimal, values above the width are clamped rather than cut to their low bytes as
            // in hexadecimal.
            value = max;
        }
        m_bytes = byteSize;
        std::string text;
        formatDecimal(value, text);
        setText(qs(text));
    }
    updateValidator();
    if (adjustWidget) {
        fitToDigits(byteSize > 0 ? 2 * byteSize : 32);
    }
}

void HexDecEdit::updateValidator() {
    if (!m_decimal) {
        HexEdit::updateValidator();
    } else if (m_bytes > 0) {
        const int digits = decimalDigits(maximumOf(m_bytes));
        // The pattern allows a leading digit plus at most digits - 1 more. For 2 bytes, 65535 has
        // five digits, so up to four may follow the first.
        installPattern(QStringLiteral("[+,-]{0,1}[1-9][0-9]{1,%1}").arg(digits - 1));
    } else {
        installPattern(QStringLiteral("[+,-]{0,1}[1-9][0-9]+"));
    }
}

MultiEdit::MultiEdit(int format, QWidget* parent, const char* name) : HexDecEdit(parent, name) {
    setMaxLength(32);
    // textEdited fires only for user edits, so any typing drops the mark of this field's own wide
    // digits, while setText keeps it.
    connect(this, &QLineEdit::textEdited, this, [this] { m_wideHexShown.clear(); });
    setFormat(format);
}

void MultiEdit::setFormat(int format) {
    Int96 value;
    // The value is read under the old form, because m_format has not changed yet.
    if (!getData(value)) {
        // Text the old form cannot read is 0, unless it is the hexadecimal digits this field
        // showed for an address too wide for its form: an address still being typed is never
        // read in another base.
        const bool shownHere = !m_wideHexShown.isEmpty() && text() == m_wideHexShown;
        if (!shownHere || !parseHex(textOf(this), value)) {
            value = Int96();
        }
    }
    m_wideHexShown.clear();
    m_format = format;
    if (format == Decimal || format == Hexadecimal) {
        // The address forms leave m_decimal as it was.
        m_decimal = format == Decimal;
    }
    // The same number in the new form, whole: a number too wide for the width or for the
    // address keeps a form that is refused rather than losing its high bytes.
    setWholeData(value);
    updateValidator();
    if (!m_wideHexShown.isEmpty()) {
        // Judged again under the address validator, so the user can still edit the digits.
        keepText();
    }
}

bool MultiEdit::getData(Int96& value) {
    switch (m_format) {
    case Decimal:
        return parseDecimal(textOf(this), value);
    case Hexadecimal:
        return parseHex(textOf(this), value);
    case MacAddress:
        return parseMacAddress(textOf(this), value);
    case IpAddress:
        return parseIpAddress(textOf(this), value);
    }
    return false;
}

bool MultiEdit::setData(const std::string& value) {
    switch (m_format) {
    case Decimal:
    case Hexadecimal:
        return HexDecEdit::setData(value);
    case MacAddress:
    case IpAddress: {
        Int96 number;
        const bool parsed =
            m_format == MacAddress ? parseMacAddress(value, number) : parseIpAddress(value, number);
        // Text that parses is shown exactly as the caller wrote it, not reformatted; anything else
        // shows address 0.
        if (parsed) {
            setText(qs(value));
        } else {
            setData(Int96());
        }
        return parsed;
    }
    }
    return false;
}

bool MultiEdit::setData(const Int96& value) {
    std::string text;
    switch (m_format) {
    case Decimal:
    case Hexadecimal:
        return HexDecEdit::setData(value);
    case MacAddress:
        formatMacAddress(value, text);
        setText(qs(text));
        return true;
    case IpAddress:
        formatIpAddress(value, text);
        setText(qs(text));
        return true;
    }
    return false;
}

void MultiEdit::setBytes(unsigned int byteSize, bool adjustWidget) {
    if (m_format == Decimal || m_format == Hexadecimal) {
        // For the address forms the width is only stored, and the widget is sized for the address
        // text when adjustWidget is set.
        HexDecEdit::setBytes(byteSize, adjustWidget);
    } else if (m_format == MacAddress && adjustWidget) {
        fitToDigits(17);
    } else if (m_format == IpAddress && adjustWidget) {
        fitToDigits(15);
    }
    m_bytes = byteSize;
    updateValidator();
}

bool MultiEdit::tooWideForAddress(const Int96& value) const {
    // True only in an address form, and only for a value above the largest value of that form's
    // byte count.
    return (m_format == MacAddress || m_format == IpAddress) &&
           value > maximumOf(m_format == IpAddress ? kIpAddressSize : kMacAddressSize);
}

bool MultiEdit::setWholeData(const Int96& value) {
    // Such a value is shown as its shortest hexadecimal digits and remembered, so a later
    // setFormat can read it back as hexadecimal.
    if (tooWideForAddress(value)) {
        std::string text;
        formatHex(value, text, false);
        setText(qs(text));
        m_wideHexShown = this->text();
        return true;
    }
    return HexEdit::setWholeData(value);
}

void MultiEdit::showStoredText(const QString& text) {
    setText(text);
    // A stored text is marked as wide digits only when it parses as hexadecimal too wide for the
    // current address form.
    m_wideHexShown = wideAddressDigits();
}

QString MultiEdit::wideDigitsShown() const {
    // The mark counts only while the text still equals it; otherwise the result is empty.
    return !m_wideHexShown.isEmpty() && text() == m_wideHexShown ? m_wideHexShown : QString();
}

void MultiEdit::showTextAgain(const QString& text, const QString& wideDigits) {
    setText(text);
    // The pair is restored only when it is consistent, so stale digits are never taken as the
    // field's own.
    m_wideHexShown = wideDigits == text ? wideDigits : QString();
}

QString MultiEdit::wideAddressDigits() const {
    Int96 number;
    return parseHex(textOf(this), number) && tooWideForAddress(number) ? text() : QString();
}

void MultiEdit::updateValidator() {
    if (m_format == Decimal || m_format == Hexadecimal) {
        HexDecEdit::updateValidator();
        return;
    }
    QStringList groups;
    if (m_format == IpAddress) {
        // Each IP group takes 0 to 255 in up to three digits, so 255 passes and 256 does not.
        for (int i = 0; i < kIpAddressSize; ++i) {
            groups << QStringLiteral("(?:[0-1]?[0-9]?[0-9]|2[0-4][0-9]|25[0-5])");
        }
        installPattern(QLatin1Char('^') + groups.join(QStringLiteral("\\.")) + QLatin1Char('$'));
    } else {
        for (int i = 0; i < kMacAddressSize; ++i) {
            // Each MAC group has zero to two hex digits, so a partly typed address passes the
            // validator.
            groups << QStringLiteral("(?:[0-9A-Fa-f]?[0-9A-Fa-f]?)");
        }
        installPattern(QLatin1Char('^') + groups.join(QStringLiteral("\\:")) + QLatin1Char('$'));
    }
}

AddrRangeEdit::AddrRangeEdit(QWidget* parent, const char* name)
    : QLineEdit(parent), m_validatorParent(parent) {
    setObjectName(QString::fromLatin1(name));
    // Starts with 3-byte halves, six digits on each side.
    setBytes(3);
}

void AddrRangeEdit::setBytes(unsigned int byteSize) {
    // Zero, or the width already in force, changes nothing.
    if (byteSize == 0 || byteSize == m_bytes) {
        return;
    }
    const QString half = QStringLiteral("[A-Fa-f0-9]{1,%1}").arg(2 * byteSize);
    replaceValidator(this, makeValidator(half + QLatin1Char('-') + half, m_validatorParent, this));
    Int96 low;
    Int96 high;
    // The range is read before m_bytes changes; text without a valid range becomes 0-0.
    if (!getRange(low, high)) {
        low = Int96();
        high = Int96();
    }
    m_bytes = byteSize;
    setRange(low, high);
}

bool AddrRangeEdit::getRange(Int96& low, Int96& high) {
    const std::string text = textOf(this);
    const std::size_t dash = text.find('-');
    if (dash == std::string::npos) {
        return false;
    }
    Int96 first;
    Int96 second;
    // Both halves must parse and the low value must not exceed the high one; on failure, low and
    // high stay untouched.
    if (!parseHex(text.substr(0, dash), first) || !parseHex(text.substr(dash + 1), second) ||
        first > second) {
        return false;
    }
    low = first;
    high = second;
    return true;
}

bool AddrRangeEdit::setRange(const Int96& low, const Int96& high) {
    // Each half is cut or padded to the width, so width 2 with 0x10 and 0x1FF gives 0010-01FF.
    setText(qs(hexOfWidth(low, m_bytes) + "-" + hexOfWidth(high, m_bytes)));
    return true;
}
