/*
 * Helpers for the value fields of the flash panes: marking a field invalid, keeping typed text
 * across a redisplay, and a value edit paired with four radio buttons for hex, decimal, IP and MAC
 * display. addValueFormatRow builds that row, showStoredFormat checks the button for a stored
 * code, and checkedFormat reads the choice back. multiEditFormat maps a choice to the MultiEdit
 * mode. CollectedEntries::take records texts before showDataKeepingCollected runs a redisplay and
 * puts back those fields still holding the recorded text.
 */
#include "gui/flash/FlashPaneFields.h"

#include "gui/widgets/HexEdit.h"

#include <QBoxLayout>
#include <QButtonGroup>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QObject>
#include <QRadioButton>
#include <QWidget>

void markFieldValid(QWidget* field, bool valid) {
    // The property lets showDataKeepingCollected read the state back; the style sheet alone only
    // changes the look.
    field->setProperty("invalid", !valid);
    field->setStyleSheet(valid ? QString() : QStringLiteral("background-color: #ffc8c8;"));
}

void CollectedEntries::take(std::initializer_list<QLineEdit*> fields) {
    // Each call replaces the texts taken before.
    m_texts.clear();
    for (QLineEdit* field : fields) {
        m_texts.emplace_back(field, field->text());
    }
}

void CollectedEntries::showDataKeepingCollected(const std::function<void()>& showData) const {
    struct Kept {
        QLineEdit* field;
        QString text;
        bool invalid;
        QString wideDigits;
    };
    std::vector<Kept> kept;
    for (const auto& [field, text] : m_texts) {
        // Only fields that still exist and still hold the taken text are kept; a field edited
        // since take gets the redisplayed value.
        if (field && field->text() == text) {
            const auto* value = qobject_cast<MultiEdit*>(field.data());
            kept.push_back({field, text, field->property("invalid").toBool(),
                            value ? value->wideDigitsShown() : QString()});
        }
    }
    showData();
    for (const Kept& entry : kept) {
        if (auto* value = qobject_cast<MultiEdit*>(entry.field)) {
            // A MultiEdit gets its text back through showTextAgain together with its wide-digit
            // display.
            value->showTextAgain(entry.text, entry.wideDigits);
        } else {
            entry.field->setText(entry.text);
        }
        // The redisplay may have reset the marking, so the state held before it is applied again.
        markFieldValid(entry.field, !entry.invalid);
    }
}

// The widgets are children of group and the row becomes part of column. The edit starts in hex
// mode with no button checked.
ValueFormatFields addValueFormatRow(QWidget* group, QBoxLayout* column) {
    ValueFormatFields fields;
    auto* row = new QHBoxLayout;
    row->setSpacing(3);
    column->addLayout(row);
    fields.value = new MultiEdit(multiEditFormat(ValueFormat::Hex), group);
    row->addWidget(fields.value);
    row->addSpacing(15);
    auto* grid = new QGridLayout;
    grid->setSpacing(3);
    fields.hex = new QRadioButton(QObject::tr("Hexadecimal"), group);
    fields.ip = new QRadioButton(QObject::tr("IP Address"), group);
    fields.dec = new QRadioButton(QObject::tr("Decimal"), group);
    fields.mac = new QRadioButton(QObject::tr("MAC Address"), group);
    grid->addWidget(fields.hex, 0, 0);
    grid->addWidget(fields.ip, 0, 1);
    grid->addWidget(fields.dec, 1, 0);
    grid->addWidget(fields.mac, 1, 1);
    row->addLayout(grid);
    // Buttons in a QButtonGroup are exclusive by default, so only one format can be checked.
    auto* buttons = new QButtonGroup(group);
    for (QRadioButton* button : {fields.hex, fields.ip, fields.dec, fields.mac}) {
        buttons->addButton(button);
    }
    return fields;
}

ValueFormat showStoredFormat(const ValueFormatFields& fields, int code) {
    const ValueFormat format = valueFormatOf(code);
    // Hex is the fallback button for any format not listed.
    QRadioButton* button = fields.hex;
    switch (format) {
    case ValueFormat::Dec:
        button = fields.dec;
        break;
    case ValueFormat::Ip:
        button = fields.ip;
        break;
    case ValueFormat::Mac:
        button = fields.mac;
        break;
    case ValueFormat::Hex:
        break;
    }
    if (button->isChecked()) {
        // setChecked on a button that is already checked emits nothing, so toggled is sent by hand
        // and its receivers still run.
        emit button->toggled(true);
    } else {
        button->setChecked(true);
    }
    return format;
}

// Hex when its button is checked or when none is.
ValueFormat checkedFormat(const ValueFormatFields& fields) {
    if (fields.dec->isChecked()) {
        return ValueFormat::Dec;
    }
    if (fields.ip->isChecked()) {
        return ValueFormat::Ip;
    }
    if (fields.mac->isChecked()) {
        return ValueFormat::Mac;
    }
    return ValueFormat::Hex;
}

int multiEditFormat(ValueFormat format) {
    switch (format) {
    case ValueFormat::Dec:
        return MultiEdit::Decimal;
    case ValueFormat::Ip:
        return MultiEdit::IpAddress;
    case ValueFormat::Mac:
        return MultiEdit::MacAddress;
    case ValueFormat::Hex:
        break;
    }
    // Hex ends up here after the switch.
    return MultiEdit::Hexadecimal;
}
