/*
 * Shows and stores the value of the single-value window together with its format. The value text
 * goes to and from the FlashData singleton exactly as written, and the field's width follows the
 * serial size. The format buttons only switch the field's format, so nothing here reports a change
 * to the controller. The controller reaches the pane through updateWindow and updateSerialChanges.
 */
#include "gui/flash/FlashSingleValueBox.h"

#include "flash/FlashData.h"
#include "gui/flash/FlashPaneFields.h"
#include "gui/widgets/HexEdit.h"
#include "gui/widgets/Messages.h"

#include <QGroupBox>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

// The field's width at creation, used until a serial size from the data narrows it.
constexpr unsigned int kLargestValueBytes = 12;

} // namespace

FlashSingleValueBox::FlashSingleValueBox(QWidget* parent, const char* name, Qt::WindowFlags f)
    : ToolBox(parent, name, f) {
    if (!createWidgets()) {
        showLowMemoryMessage();
        return;
    }
    updateWindow();
}

bool FlashSingleValueBox::createWidgets() {
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(3);

    auto* group = new QGroupBox(tr("Value"), this);
    auto* column = new QVBoxLayout(group);
    const ValueFormatFields fields = addValueFormatRow(group, column);
    m_value = fields.value;
    m_value->setBytes(kLargestValueBytes, true);
    m_hex = fields.hex;
    m_ip = fields.ip;
    m_dec = fields.dec;
    m_mac = fields.mac;

    connect(m_dec, &QRadioButton::toggled, this, &FlashSingleValueBox::onDecButton);
    connect(m_hex, &QRadioButton::toggled, this, &FlashSingleValueBox::onHexButton);
    connect(m_ip, &QRadioButton::toggled, this, &FlashSingleValueBox::onIPButton);
    connect(m_mac, &QRadioButton::toggled, this, &FlashSingleValueBox::onMacButton);

    layout->addWidget(group);
    layout->setContentsMargins(6, 6, 6, 6);
    // Checking hexadecimal runs onHexButton, so the field starts in hexadecimal format.
    m_hex->setChecked(true);
    m_value->setDecBase(false);
    return true;
}

void FlashSingleValueBox::updateWindow() {
    ki::SingletonHandle<FlashData> data;
    updateWindow(data.get());
}

bool FlashSingleValueBox::updateWindow(FlashData* data) {
    if (data == nullptr) {
        return false;
    }
    // The stored format is applied before the text is shown; an unknown format code shows as
    // hexadecimal.
    showStoredFormat({m_value, m_hex, m_ip, m_dec, m_mac}, data->getSingleValueFormat());
    m_value->showStoredText(QString::fromStdString(data->getSingleValue()));
    // The value stays as entered, also when it no longer fits the serial size: the
    // controller refuses it then, rather than programming a cut one.
    const int size = data->getSerialSize();
    // A size of zero or less keeps the field's current width.
    if (size > 0) {
        m_value->setBytesKeepingEntry(static_cast<unsigned int>(size));
    }
    return true;
}

bool FlashSingleValueBox::updateData(FlashData* data) {
    if (data == nullptr) {
        return false;
    }
    // The text is stored without parsing, and this method always answers true. Whether the value
    // fits is decided by the controller.
    data->setSingleValue(m_value->text().toStdString());
    // With no button checked, hexadecimal is stored.
    data->setSingleValueFormat(formatCode(checkedFormat({m_value, m_hex, m_ip, m_dec, m_mac})));
    return true;
}

void FlashSingleValueBox::updateSerialChanges(FlashData* data) {
    // A change to the serial data shows the whole pane again, so the field's width follows the new
    // serial size.
    updateWindow(data);
}

void FlashSingleValueBox::onDecButton(bool on) {
    if (on) {
        m_value->setFormat(multiEditFormat(ValueFormat::Dec));
    }
}

void FlashSingleValueBox::onHexButton(bool on) {
    if (on) {
        m_value->setFormat(multiEditFormat(ValueFormat::Hex));
    }
}

void FlashSingleValueBox::onIPButton(bool on) {
    if (on) {
        m_value->setFormat(multiEditFormat(ValueFormat::Ip));
    }
}

void FlashSingleValueBox::onMacButton(bool on) {
    if (on) {
        m_value->setFormat(multiEditFormat(ValueFormat::Mac));
    }
}
