#pragma once

#include "flash/ValueFormat.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <initializer_list>
#include <utility>
#include <vector>

class MultiEdit;
class QLineEdit;
class QBoxLayout;
class QRadioButton;
class QWidget;

// Shows whether a field of a flash pane holds a value the pane can store: an invalid field
// is tinted and carries the property "invalid".
void markFieldValid(QWidget* field, bool valid);

// The texts of a pane's entry fields as they were last collected into the flash data. A
// change the controller refuses during a run is undone by showing the flash data again, field
// by field: a field whose text is still the collected one keeps it, with its mark (the run may
// have refused it; the user corrects it once the run is over), and only what changed since
// the collection shows the data again.
class CollectedEntries {
public:
    void take(std::initializer_list<QLineEdit*> fields);
    // Runs `showData`, then gives back their text and mark to the fields that still held
    // their collected text; a value field's text keeps its standing as the field's own wide
    // address digits, so that it reads back as the same number on a format click.
    void showDataKeepingCollected(const std::function<void()>& showData) const;

private:
    std::vector<std::pair<QPointer<QLineEdit>, QString>> m_texts;
};

// The value field of a serial number or single value and its four format buttons, in one
// exclusive group: "Hexadecimal" and "IP Address" above "Decimal" and "MAC Address".
struct ValueFormatFields {
    MultiEdit* value = nullptr;
    QRadioButton* hex = nullptr;
    QRadioButton* ip = nullptr;
    QRadioButton* dec = nullptr;
    QRadioButton* mac = nullptr;
};

// Adds the row of the value field and its format buttons to column, inside group.
ValueFormatFields addValueFormatRow(QWidget* group, QBoxLayout* column);

// A stored format code (any unknown one shows as hexadecimal) shown on the buttons: its button
// checked and its slots run, also when it was checked already. Returns the format shown.
ValueFormat showStoredFormat(const ValueFormatFields& fields, int code);

// The format whose button is checked; hexadecimal when none is.
ValueFormat checkedFormat(const ValueFormatFields& fields);

// The value field's code for a format. MultiEdit has the same four formats, one to one, under
// numbers of its own; this is the one place that maps them.
int multiEditFormat(ValueFormat format);
