#pragma once

#include "gui/widgets/Dialog.h"

#include <string>

class QLineEdit;
class QPushButton;
class TargetSelectBox;

// Lists the saved targets of a family and offers their handling; the changes themselves
// are the controller's.
class TargetManager : public Dialog {
    Q_OBJECT
public:
    explicit TargetManager(QWidget* parent = nullptr, const char* name = nullptr,
                           bool modal = false, Qt::WindowFlags f = {});

    // The selected target, also remembered for the next manager; false when none.
    bool getSelectedTarget(std::string& name);
    std::string getCpu() const;
    std::string getCpuFamily() const;
    void selectTarget(const std::string& name);

    TargetSelectBox* selectBox() const { return m_select; }
    QPushButton* button(const QString& text) const;

public slots:
    bool updateWindow() override;
    void onTargetSel(bool valid);
    void onAdd();
    void onDelete();
    void onCopy();
    void onRename();
    void onDetails();
    void onOK();

private:
    TargetSelectBox* m_select = nullptr;
    QPushButton* m_new = nullptr;
    QPushButton* m_delete = nullptr;
    QPushButton* m_details = nullptr;
    QPushButton* m_copy = nullptr;
    QPushButton* m_rename = nullptr;
    QPushButton* m_ok = nullptr;
};

// Asks for the name of a new target.
class TargetNameDialog : public Dialog {
    Q_OBJECT
public:
    explicit TargetNameDialog(QWidget* parent = nullptr, const char* name = nullptr,
                              bool modal = false, Qt::WindowFlags f = {});

    void prepareWindow() override;
    void getTargetName(std::string& name);

    QLineEdit* nameEdit() const { return m_name; }
    QPushButton* okButton() const { return m_ok; }

public slots:
    void onTargetName();

private:
    QLineEdit* m_name = nullptr;
    QPushButton* m_ok = nullptr;
};
