#pragma once

#include "gui/flash/FlashGUIRegistry.h"
#include "gui/flash/FlashPaneFields.h"
#include "gui/widgets/ToolPanes.h"

class HexDecEdit;
class HexEdit;
class MultiEdit;
class QCheckBox;
class QComboBox;
class QPushButton;
class QRadioButton;
enum class ValueFormat : int;

// The serial number a programming run writes into every chip: where it goes, its size and
// format, its value and its step. Every control marks the project modified when the user
// changes it; a field that holds no storable value makes the store answer false.
class FlashSerializeBox : public ToolBox, public IFlashGUIRegistryListener {
    Q_OBJECT
public:
    explicit FlashSerializeBox(QWidget* parent = nullptr, const char* name = nullptr,
                               Qt::WindowFlags f = {});
    ~FlashSerializeBox() override;

    QCheckBox* includeBox() const { return m_include; }
    QCheckBox* infoPageBox() const { return m_infoPage; }
    QCheckBox* nvdsBox() const { return m_nvds; }
    HexEdit* addressEdit() const { return m_address; }
    QComboBox* sizeBox() const { return m_size; }
    MultiEdit* valueEdit() const { return m_value; }
    HexDecEdit* stepEdit() const { return m_step; }
    QRadioButton* hexButton() const { return m_hex; }
    QRadioButton* decButton() const { return m_dec; }
    QRadioButton* ipButton() const { return m_ip; }
    QRadioButton* macButton() const { return m_mac; }
    QRadioButton* stepHexButton() const { return m_stepHex; }
    QRadioButton* stepDecButton() const { return m_stepDec; }
    QPushButton* programButton() const { return m_program; }
    QPushButton* readButton() const { return m_read; }

public slots:
    void updateWindow() override;
    bool updateWindow(FlashData* data) override;
    bool updateData(FlashData* data) override;
    void onSizeChange(int index);
    void onAddressChanged();
    void onDecButton(bool on);
    void onHexButton(bool on);
    void onIPButton(bool on);
    void onMacButton(bool on);
    void onIncHexButton(bool on);
    // A user's change of any control: unless the pane is loading, the controller collects.
    // A change the controller refuses during a run is undone on the pane.
    void onSerialChanged();

private:
    bool createWidgets();
    // A number format: the size box is the user's again.
    void freeSize(ValueFormat format);
    // An address format: the size box shows the address's own size, locked.
    void lockSize(ValueFormat format);

    bool m_loading = false;
    // The entries as the last collection took them.
    CollectedEntries m_collected;
    QPushButton* m_read = nullptr;
    QPushButton* m_program = nullptr;
    QCheckBox* m_include = nullptr;
    QCheckBox* m_infoPage = nullptr;
    QCheckBox* m_nvds = nullptr;
    HexEdit* m_address = nullptr;
    QComboBox* m_size = nullptr;
    QRadioButton* m_hex = nullptr;
    QRadioButton* m_dec = nullptr;
    QRadioButton* m_mac = nullptr;
    QRadioButton* m_ip = nullptr;
    MultiEdit* m_value = nullptr;
    QRadioButton* m_stepHex = nullptr;
    QRadioButton* m_stepDec = nullptr;
    HexDecEdit* m_step = nullptr;
    int m_rememberedSize = -1;
    bool m_sizeFree = true;
};
