/*
 * Declares the single-value pane: a value field with four format buttons, sized to the serial
 * number. It is driven only through updateWindow, updateData and updateSerialChanges.
 */
#pragma once

#include "gui/flash/FlashGUIRegistry.h"
#include "gui/widgets/ToolPanes.h"

class MultiEdit;
class QRadioButton;

// The value of the single-value window and its format; as many bytes as the serial number.
class FlashSingleValueBox : public ToolBox, public IFlashGUIRegistryListener {
    Q_OBJECT
public:
    explicit FlashSingleValueBox(QWidget* parent = nullptr, const char* name = nullptr,
                                 Qt::WindowFlags f = {});

    // These pointers stay null if createWidgets fails.
    MultiEdit* valueEdit() const { return m_value; }
    QRadioButton* hexButton() const { return m_hex; }
    QRadioButton* decButton() const { return m_dec; }
    QRadioButton* macButton() const { return m_mac; }
    QRadioButton* ipButton() const { return m_ip; }

public slots:
    void updateWindow() override;
    bool updateWindow(FlashData* data) override;
    bool updateData(FlashData* data) override;
    // Called when the serial data changes; it shows the whole pane again.
    void updateSerialChanges(FlashData* data) override;
    void onDecButton(bool on);
    void onHexButton(bool on);
    void onIPButton(bool on);
    void onMacButton(bool on);

private:
    bool createWidgets();

    // Taken from addValueFormatRow in createWidgets.
    QRadioButton* m_hex = nullptr;
    QRadioButton* m_dec = nullptr;
    QRadioButton* m_mac = nullptr;
    QRadioButton* m_ip = nullptr;
    MultiEdit* m_value = nullptr;
};
