#pragma once

#include "gui/flash/FlashGUIRegistry.h"
#include "gui/flash/FlashPaneFields.h"
#include "gui/widgets/ToolPanes.h"

class HexEdit;
class QCheckBox;

// The settings of a programming run: the file offset and the two erase options. Shows and
// stores the project's options; the user's application settings follow the last choice.
class FlashSettingsBox : public ToolBox, public IFlashGUIRegistryListener {
    Q_OBJECT
public:
    explicit FlashSettingsBox(QWidget* parent = nullptr, const char* name = nullptr,
                              Qt::WindowFlags f = {});
    ~FlashSettingsBox() override;

    HexEdit* offsetEdit() const { return m_offset; }
    QCheckBox* eraseBox() const { return m_erase; }
    QCheckBox* keepInfoPageBox() const { return m_keepInfoPage; }

public slots:
    void updateWindow() override;
    bool updateWindow(FlashData* data) override;
    // False, and the offset kept, when the offset field holds no offset up to FFFFFF.
    bool updateData(FlashData* data) override;
    void onFlashStateChanged(bool isFlashing);
    // A user's change: the controller collects it, or refuses it while an operation runs;
    // refused during a run, the pane shows the flash data again.
    void onSettingsChanged();

private:
    bool createWidgets();

    bool m_loading = false;
    // The entries as the last collection took them.
    CollectedEntries m_collected;
    HexEdit* m_offset = nullptr;
    QCheckBox* m_erase = nullptr;
    QCheckBox* m_keepInfoPage = nullptr;
};
