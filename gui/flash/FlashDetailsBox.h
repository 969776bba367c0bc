#pragma once

#include "gui/flash/FlashGUIRegistry.h"

#include <QWidget>

#include <string>

class FlashData;
class Label;
class QPushButton;

// The strip at the top of the flash page: what a programming run would use, and the
// toggle that shows or hides the rest of the page. Only reads the flash data.
class FlashDetailsBox : public QWidget, public IFlashGUIRegistryListener {
    Q_OBJECT
public:
    explicit FlashDetailsBox(QWidget* parent = nullptr, const char* name = nullptr,
                             Qt::WindowFlags f = {});

    Label* filesLabel() const { return m_files; }
    Label* targetLabel() const { return m_target; }
    Label* offsetLabel() const { return m_offset; }
    Label* eraseLabel() const { return m_erase; }
    Label* optionLabel() const { return m_option; }
    QPushButton* detailsButton() const { return m_details; }
    bool isShowingDetails() const { return m_showDetails; }

public slots:
    bool updateWindow();
    bool updateWindow(FlashData* data) override;
    void updateSettingsChanges(FlashData* data) override;
    void updateSerialChanges(FlashData* data) override;
    void updateFileChanges(FlashData* data) override;
    void updateTarget(const std::string& name) override;
    bool updateData(FlashData*) override { return true; }
    void setShowDetails() { setShowDetails(true); }
    void setShowDetails(bool show);

signals:
    void showDetails(bool bShow);

private:
    void createWidgets();

    Label* m_files = nullptr;
    Label* m_target = nullptr;
    Label* m_offset = nullptr;
    Label* m_erase = nullptr;
    Label* m_option = nullptr;
    QPushButton* m_details = nullptr;
    bool m_showDetails = true;
};
