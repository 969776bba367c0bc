#include "gui/flash/FlashSingleValueFrame.h"
#include "gui/flash/FlashPaneFields.h"

#include "flash/FlashData.h"
#include "gui/app/HexEdit.h"
#include "gui/app/Label.h"
#include "gui/app/Messages.h"
#include "gui/flash/FlashGUIManager.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

constexpr unsigned int kLargestValueBytes = 12;

} // namespace

// ---- FlashSingleValueBox --------------------------------------------------------------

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
    showStoredFormat({m_value, m_hex, m_ip, m_dec, m_mac}, data->getSingleValueFormat());
    m_value->setText(QString::fromStdString(data->getSingleValue()));
    // The value stays as entered, also when it no longer fits the serial size: the
    // controller refuses it then, rather than programming a cut one.
    const int size = data->getSerialSize();
    if (size > 0) {
        m_value->setBytesKeepingEntry(static_cast<unsigned int>(size));
    }
    return true;
}

bool FlashSingleValueBox::updateData(FlashData* data) {
    if (data == nullptr) {
        return false;
    }
    data->setSingleValue(m_value->text().toStdString());
    data->setSingleValueFormat(formatCode(checkedFormat({m_value, m_hex, m_ip, m_dec, m_mac})));
    return true;
}

void FlashSingleValueBox::updateSerialChanges(FlashData* data) {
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

// ---- FlashSingleValueFrame ------------------------------------------------------------

FlashSingleValueFrame::FlashSingleValueFrame(QWidget* parent, const char* name, bool modal)
    : Dialog(parent, name, modal) {
    setWindowTitle(tr("Flash: Program Single Value"));
    auto* buttonRow = new QHBoxLayout;
    buttonRow->setSpacing(3);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(3);

    m_pane = new FlashSingleValueBox(this);
    m_read = new QPushButton(tr("Read Value"), this);
    m_program = new QPushButton(tr("Program Value"), this);
    m_close = new QPushButton(tr("Close"), this);
    buttonRow->addWidget(m_read);
    buttonRow->addWidget(m_program);
    buttonRow->addStretch(1);
    buttonRow->addWidget(m_close);
    layout->addWidget(m_pane);
    layout->addLayout(buttonRow);

    ki::SingletonHandle<FlashGUIManager> manager;
    // Closes at the press of the mouse button.
    connect(m_close, &QPushButton::pressed, this, &FlashSingleValueFrame::onClose);
    connect(m_read, &QPushButton::clicked, manager.get(), &FlashGUIManager::flashSingleReadRequest);
    connect(m_program, &QPushButton::clicked, manager.get(),
            &FlashGUIManager::flashSingleWriteRequest);
    updateWindow();
}

bool FlashSingleValueFrame::updateWindow() {
    ki::SingletonHandle<FlashData> data;
    return updateWindow(data.get());
}

bool FlashSingleValueFrame::updateWindow(FlashData* data) {
    updateSerialChanges(data);
    return m_pane->updateWindow(data);
}

bool FlashSingleValueFrame::updateData(FlashData* data) {
    return m_pane->updateData(data);
}

void FlashSingleValueFrame::updateSerialChanges(FlashData* data) {
    QString caption = tr("Flash: Program Single Value");
    if (data != nullptr) {
        const QString address =
            QStringLiteral("%1")
                .arg(static_cast<uint32_t>(data->getSerialAddress()), 6, 16, QLatin1Char('0'))
                .toUpper();
        caption = QStringLiteral("%1 : Address is %2").arg(caption, address);
    }
    setWindowTitle(caption);
}

void FlashSingleValueFrame::onClose() {
    if (m_closing) {
        return;
    }
    m_closing = true;
    done(1);
    emit closing(false);
    m_closing = false;
}

void FlashSingleValueFrame::reject() {
    onClose();
}

void FlashSingleValueFrame::closeEvent(QCloseEvent* event) {
    onClose();
    Dialog::closeEvent(event);
}
