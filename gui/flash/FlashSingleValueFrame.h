#pragma once

#include "gui/flash/FlashGUIRegistry.h"
#include "gui/flash/FlashSingleValueBox.h"
#include "gui/widgets/Dialog.h"

class QPushButton;

// The modeless window that programs one value into the chip or reads it back; its caption
// names the serial number's address.
class FlashSingleValueFrame : public Dialog, public IFlashGUIRegistryListener {
    Q_OBJECT
public:
    explicit FlashSingleValueFrame(QWidget* parent = nullptr, const char* name = nullptr,
                                   bool modal = false);

    void prepareWindow() override {}

    QPushButton* readButton() const { return m_read; }
    QPushButton* programButton() const { return m_program; }
    QPushButton* closeButton() const { return m_close; }
    FlashSingleValueBox* valuePane() const { return m_pane; }

public slots:
    bool updateWindow() override;
    bool updateWindow(FlashData* data) override;
    bool updateData(FlashData* data) override;
    void updateSerialChanges(FlashData* data) override;
    void onClose();
    // Escape closes the window as Close does.
    void reject() override;

signals:
    void closing(bool open);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QPushButton* m_read = nullptr;
    QPushButton* m_program = nullptr;
    QPushButton* m_close = nullptr;
    FlashSingleValueBox* m_pane = nullptr;
    bool m_closing = false;
};
