#pragma once

#include "gui/widgets/Dialog.h"

#include <string>

class QLineEdit;
class QPushButton;
class TargetSelectBox;

// Names a new flash project file and picks the target it uses; the controller creates the
// project from the answers after the dialog was accepted.
class ProjectWizard : public Dialog {
    Q_OBJECT
public:
    explicit ProjectWizard(QWidget* parent = nullptr, const char* name = nullptr,
                           bool modal = false, Qt::WindowFlags f = {});

    void prepareWindow() override;
    std::string getProjectFileName();
    std::string getCpu() const;
    std::string getSelectedTarget() const;

    QLineEdit* fileNameEdit() const { return m_fileName; }
    QPushButton* okButton() const { return m_ok; }
    TargetSelectBox* selectBox() const { return m_select; }

public slots:
    bool updateWindow() override;
    void onFileSelButton();
    void onFileName();
    void onDataValid(bool bValid);
    void onOK();

private:
    QPushButton* m_ok = nullptr;
    QLineEdit* m_fileName = nullptr;
    QPushButton* m_browse = nullptr;
    TargetSelectBox* m_select = nullptr;
    bool m_selectionValid = false;
};
