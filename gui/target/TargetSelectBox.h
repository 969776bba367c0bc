#pragma once

#include "gui/widgets/Label.h"
#include "gui/widgets/ToolPanes.h"

#include <string>

class QComboBox;
class QTreeWidgetItem;

// Fills the list with the description's CPU families and selects the family: the given
// one, else that of the CPU, else that of the default CPU, else the first. False when the
// description names no family.
bool fillCpuFamilies(QComboBox* combo, std::string family, const std::string& cpu);
// Fills the list with the CPUs of the family and selects the CPU: the given one, else the
// default CPU, else the first.
void fillCpus(QComboBox* combo, const std::string& family, const std::string& cpu);

// Picks a CPU family, a CPU of it and one of the saved targets of that family. Writes no
// target; the family and CPU go to the controller as those of the next target.
class TargetSelectBox : public ToolBox {
    Q_OBJECT
public:
    static constexpr const char* kNewTargetRow = "<New Target>";

    explicit TargetSelectBox(QWidget* parent = nullptr, const char* name = nullptr,
                             Qt::WindowFlags f = {});

    // Empty when nothing or the new-target row is selected.
    std::string getSelectedTarget() const;
    std::string getCpu() const;
    std::string getCpuFamily() const;
    // Selects the row of exactly this name; without one the selection is cleared.
    bool selectTarget(const std::string& name);
    // Runs the new-target wizard for the chosen family and CPU and selects its target.
    void createNewTarget();
    // The controller's broadcast of a target change; reloads whatever the name.
    void updateTarget(const std::string& name);
    // Reloads the boxes and the list; false when the families could not be read.
    bool loadWindow();

    QComboBox* familyBox() const { return m_family; }
    QComboBox* cpuBox() const { return m_cpu; }
    TreeListView* targetList() const { return m_list; }
    QTreeWidgetItem* newTargetItem() const { return m_newTargetItem; }

public slots:
    void updateWindow() override { loadWindow(); }
    void onSelChangeCpuFamily();
    void onListDoubleClick();
    void onSelChangeTargetLists();

signals:
    void selectionValid(bool valid);

private:
    bool createWidgets();
    void refillTargets();
    bool hasValidSelection() const;

    QComboBox* m_family = nullptr;
    QComboBox* m_cpu = nullptr;
    TreeListView* m_list = nullptr;
    QTreeWidgetItem* m_newTargetItem = nullptr;
};
