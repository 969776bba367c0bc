#pragma once

#include "gui/widgets/Label.h"
#include "gui/widgets/ToolPanes.h"

#include <string>

class AddrRangeEdit;
class HexEdit;
class QCheckBox;
class QComboBox;

// External memory and I/O chip selects, the internal RAM and flash switches and the memory
// map of the family with external memory. A fixed form: every refresh puts the same presets
// into the fields; it reads nothing from a target and stores nothing into one.
class TargetMemoryBox : public ToolBox {
    Q_OBJECT
public:
    explicit TargetMemoryBox(QWidget* parent = nullptr, const char* name = nullptr,
                             Qt::WindowFlags f = {});

    // The controller's broadcast of a target change; puts the presets again.
    void updateTarget(const std::string& name);
    // Puts the presets; always true.
    bool loadWindow();

    QComboBox* chipSelectBox() const { return m_chipSelect; }
    HexEdit* lowerBoundEdit() const { return m_lowerBound; }
    HexEdit* upperBoundEdit() const { return m_upperBound; }
    HexEdit* controlRegisterEdit() const { return m_controlRegister; }
    HexEdit* busModeEdit() const { return m_busMode; }
    QCheckBox* dataRamBox() const { return m_dataRam; }
    QCheckBox* emacRamBox() const { return m_emacRam; }
    HexEdit* dataRamAddressEdit() const { return m_dataRamAddress; }
    QCheckBox* flashBox() const { return m_flash; }
    Label* flashAddressLabel() const { return m_flashAddressLabel; }
    HexEdit* flashAddressEdit() const { return m_flashAddress; }
    AddrRangeEdit* romRangeEdit() const { return m_rom; }
    AddrRangeEdit* ramRangeEdit() const { return m_ram; }
    AddrRangeEdit* externalIoRangeEdit() const { return m_externalIo; }
    AddrRangeEdit* internalIoRangeEdit() const { return m_internalIo; }
    AddrRangeEdit* flashInfoRangeEdit() const { return m_flashInfo; }

public slots:
    void updateWindow() override { loadWindow(); }
    // Nothing of this form belongs to the target; always true.
    bool updateTargetData();
    void onFlashCheck();

private:
    bool createWidgets();

    QComboBox* m_chipSelect = nullptr;
    HexEdit* m_lowerBound = nullptr;
    HexEdit* m_upperBound = nullptr;
    HexEdit* m_controlRegister = nullptr;
    HexEdit* m_busMode = nullptr;
    QCheckBox* m_dataRam = nullptr;
    QCheckBox* m_emacRam = nullptr;
    HexEdit* m_dataRamAddress = nullptr;
    QCheckBox* m_flash = nullptr;
    Label* m_flashAddressLabel = nullptr;
    HexEdit* m_flashAddress = nullptr;
    AddrRangeEdit* m_rom = nullptr;
    AddrRangeEdit* m_ram = nullptr;
    AddrRangeEdit* m_externalIo = nullptr;
    AddrRangeEdit* m_internalIo = nullptr;
    AddrRangeEdit* m_flashInfo = nullptr;
};
