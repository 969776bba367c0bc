/*
 * A dialog around the single-value pane, with Read, Program and Close buttons. Read and Program go
 * straight to the FlashGUIManager's requests. The window title carries the serial address from the
 * flash data, and the title is refreshed before the pane each time the window is updated. Close,
 * Escape and the window's close box all end in onClose, which finishes the dialog with result 1
 * and emits closing(false).
 */
#include "gui/flash/FlashSingleValueFrame.h"

#include "flash/FlashData.h"
#include "gui/flash/FlashGUIManager.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

FlashSingleValueFrame::FlashSingleValueFrame(QWidget* parent, const char* name, bool modal)
    : Dialog(parent, name, modal) {
    // This title is replaced through updateWindow once the data is known.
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

// With null data, the title has no address and the pane answers false.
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
    // The flag keeps a close that arrives while one is already running from running a second time.
    if (m_closing) {
        return;
    }
    m_closing = true;
    // The result is 1 for every way of closing, Escape included.
    done(1);
    emit closing(false);
    m_closing = false;
}

void FlashSingleValueFrame::reject() {
    // Escape does not take the default reject; it closes the same way as the Close button.
    onClose();
}

void FlashSingleValueFrame::closeEvent(QCloseEvent* event) {
    // onClose runs before the base handler takes the event.
    onClose();
    Dialog::closeEvent(event);
}
