#pragma once

class Int96;

#include <QLineEdit>

#include <string>

class QValidator;

// A hexadecimal entry whose value is an Int96 of up to `bytes` bytes (0: up to 96 bits).
// The field holds only its text and converts on demand. The validator checks only what
// the user types; text set by the program is shown as it is.
class HexEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit HexEdit(QWidget* parent = nullptr, const char* name = nullptr);

    virtual bool setData(const Int96& value);
    virtual bool setData(const std::string& value);
    virtual void setBytes(unsigned int byteSize, bool adjustWidget);
    virtual bool getData(Int96& value);
    virtual void updateValidator();

    unsigned int bytes() const { return m_bytes; }
    // Fixes the width to `digits` characters of the default font.
    void fitToDigits(unsigned int digits);

    // For a value the user entered: a new width, as setBytes, for a value that fits it. A
    // value too wide for it, or a text that is no number, keeps its text, so that whoever
    // takes the value can refuse it instead of taking a cut one.
    void setBytesKeepingEntry(unsigned int byteSize);
    // Shows value as setData does; a value too wide for the width is shown whole.
    bool setWholeData(const Int96& value);
    // Whether value fits into the width (always, without one).
    bool fitsWidth(const Int96& value) const;

protected:
    void installPattern(const QString& pattern);
    // The text kept, its validity judged again under the current validator, so the user can
    // still shorten a text that is too long for it.
    void keepText();

    QWidget* m_validatorParent = nullptr;
    unsigned int m_bytes = 0;
};

// The same value shown in decimal or hexadecimal; switching keeps the number.
class HexDecEdit : public HexEdit {
    Q_OBJECT
public:
    explicit HexDecEdit(QWidget* parent = nullptr, const char* name = nullptr);

    bool isDecimal() const { return m_decimal; }

public slots:
    bool setDecBase() { return setDecBase(true); }
    bool setDecBase(bool bUseDec);
    void setBytes(unsigned int byteSize) { setBytes(byteSize, false); }
    void setBytes(unsigned int byteSize, bool adjustWidget) override;
    bool getData(Int96& value) override;
    bool setData(const Int96& value) override;
    bool setData(const std::string& value) override;

public:
    void updateValidator() override;

protected:
    bool m_decimal = true;
};

// One value shown as decimal, hexadecimal, MAC address or IP address.
class MultiEdit : public HexDecEdit {
    Q_OBJECT
public:
    enum MultiEditFormat { Decimal = 0, Hexadecimal = 1, MacAddress = 2, IpAddress = 3 };

    explicit MultiEdit(int format, QWidget* parent = nullptr, const char* name = nullptr);

    void setFormat(int format);
    int format() const { return m_format; }

    bool getData(Int96& value) override;
    bool setData(const Int96& value) override;
    bool setData(const std::string& value) override;
    void setBytes(unsigned int byteSize, bool adjustWidget) override;
    void updateValidator() override;
    // As HexEdit's; an address too wide for its format shows as its hexadecimal digits,
    // which no address field accepts.
    bool setWholeData(const Int96& value);
    // Shows a stored text as it stands. In an address form, the hexadecimal digits of a
    // number too wide for it are what setWholeData shows for that number, and read back so.
    void showStoredText(const QString& text);
    // The hexadecimal digits this field shows now for an address too wide for its form;
    // empty when its text is not such digits (or the user edited them).
    QString wideDigitsShown() const;
    // Shows a text again as it stood: `wideDigits`, as wideDigitsShown() gave it when the
    // text was taken, keeps its standing as this field's own wide form.
    void showTextAgain(const QString& text, const QString& wideDigits);

private:
    // True in an address form for a number above the largest address.
    bool tooWideForAddress(const Int96& value) const;
    // The text, when it is the hexadecimal digits of a number too wide for the address form;
    // empty otherwise.
    QString wideAddressDigits() const;

    int m_format = Decimal;
    // The hexadecimal digits this field showed for an address too wide for its form, until
    // the user's next edit: only this text is read back as hexadecimal by setFormat.
    QString m_wideHexShown;
};

// A range of two hexadecimal addresses, "low-high", each `bytes` bytes wide.
class AddrRangeEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit AddrRangeEdit(QWidget* parent = nullptr, const char* name = nullptr);

    void setBytes(unsigned int byteSize);
    unsigned int bytes() const { return m_bytes; }
    // False without a "-", when a half is no hexadecimal number, or when low > high.
    bool getRange(Int96& low, Int96& high);
    bool setRange(const Int96& low, const Int96& high);

private:
    QWidget* m_validatorParent = nullptr;
    unsigned int m_bytes = 0;
};
