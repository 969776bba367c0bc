#pragma once

#include "gui/widgets/Label.h"
#include "gui/widgets/ToolPanes.h"

#include <QPointer>

#include <string>

class CheckBoxListView;
class HexEdit;
class QCheckBox;
class QComboBox;
class TreeListView;

// Internal or external flash, the external flash part, its base address and number of
// units, over a fixed flash memory map. A fixed form: every refresh rebuilds the lists and
// puts the same presets into the fields; it reads nothing from a target and stores nothing.
class TargetFlashMemoryBox : public ToolBox {
    Q_OBJECT
public:
    explicit TargetFlashMemoryBox(QWidget* parent = nullptr, const char* name = nullptr,
                                  Qt::WindowFlags f = {});

    // The controller's broadcast of a target change; rebuilds the form.
    void updateTarget(const std::string& name);
    // Rebuilds the lists and puts the presets; false when a list is missing.
    bool loadWindow();
    // Rebuild one list each; false when its widget does not exist.
    bool fillPartList();
    bool fillMemoryMap();

    QCheckBox* internalFlashBox() const { return m_internalFlash; }
    CheckBoxListView* partList() const { return m_partList; }
    TreeListView* memoryMap() const { return m_memoryMap; }
    HexEdit* baseAddressEdit() const { return m_baseAddress; }
    QComboBox* unitsBox() const { return m_units; }

public slots:
    void updateWindow() override { loadWindow(); }
    // Nothing of this form belongs to the target; always true.
    bool updateTargetData();

private:
    bool createWidgets();

    QCheckBox* m_internalFlash = nullptr;
    // Guarded: a list deleted from outside makes the refresh fail instead of crash.
    QPointer<CheckBoxListView> m_partList;
    QPointer<TreeListView> m_memoryMap;
    HexEdit* m_baseAddress = nullptr;
    QComboBox* m_units = nullptr;
};
