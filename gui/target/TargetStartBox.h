#pragma once

#include "gui/target/PaneHost.h"
#include "gui/widgets/Label.h"
#include "gui/widgets/ToolPanes.h"

#include <string>

class QTextEdit;
class TargetComm;

// A read-only summary of one target's settings: the current target in the flash window,
// any named target in the details window.
class TargetStartBox : public ToolBox, public IFlashGUIRegistryListener {
    Q_OBJECT
public:
    explicit TargetStartBox(QWidget* parent = nullptr, const char* name = nullptr,
                            Qt::WindowFlags f = {});

    // Shows the named target when the registry knows it.
    void updateTarget(const std::string& name) override;

    QTextEdit* view() const { return m_view; }
    // The summary's rich text for a target.
    static QString summaryText(TargetComm& target);

public slots:
    // The current target; false (view unchanged) without one.
    bool showCurrentTarget();
    void updateWindow() override { showCurrentTarget(); }
    bool updateWindow(TargetComm* target);

private:
    bool createWidgets();

    QTextEdit* m_view = nullptr;
};
