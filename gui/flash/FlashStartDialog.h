#pragma once

#include "gui/widgets/Dialog.h"

class QPushButton;
class QTreeWidgetItem;
class ToolProjectTree;

// Picks the project to work on when none is open. Opens and creates nothing itself: each
// button asks the flash controller, and the dialog is accepted once a project is open.
class FlashStartDialog : public Dialog {
    Q_OBJECT
public:
    explicit FlashStartDialog(QWidget* parent = nullptr, const char* name = nullptr,
                              bool modal = true, Qt::WindowFlags f = {});
    ~FlashStartDialog() override;

    // True while a start dialog exists, so a failed open does not start another one.
    static bool isPresent();

    void prepareWindow() override;

    ToolProjectTree* projectList() const { return m_projects; }
    QPushButton* newButton() const { return m_new; }
    QPushButton* openButton() const { return m_open; }
    QPushButton* cancelButton() const { return m_cancel; }

public slots:
    bool updateWindow() override;
    void onFileOpen(bool isOpened);
    void onFileSelChanged();
    void onOpenButton();
    void onCancel();
    void onNewProject();

private:
    QPushButton* m_new = nullptr;
    QPushButton* m_open = nullptr;
    QPushButton* m_cancel = nullptr;
    ToolProjectTree* m_projects = nullptr;
};
