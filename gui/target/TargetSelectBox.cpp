/*
 * Chooses a CPU family, a CPU of that family and a saved target of the family, reading the choices
 * from the target description and the target registry. loadWindow asks the controller for the
 * family and CPU of the next new target and fills the family box from them. It then calls
 * onSelChangeCpuFamily, which fills the CPU box, writes the pair back to the controller and
 * refills the target list. Every selection change ends in selectionValid, which is true only when
 * a real target, not the new-target row, is selected.
 */
#include "gui/target/TargetSelectBox.h"

#include "driverif/TargetComm.h"
#include "driverif/TargetCommRegistry.h"
#include "gui/target/TargetAuthoring.h"
#include "gui/widgets/Messages.h"
#include "project/ProjectConfigurator.h"
#include "target/TargetDescriptionQueries.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QVBoxLayout>

#include <vector>

TargetSelectBox::TargetSelectBox(QWidget* parent, const char* name, Qt::WindowFlags f)
    : ToolBox(parent, name, f) {
    if (!createWidgets()) {
        showLowMemoryMessage();
        return;
    }
    updateWindow();
}

bool TargetSelectBox::createWidgets() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(3);
    layout->addWidget(setTitle("<b>" + tr("Settings").toStdString() + "</b>"));

    auto* grid = new QGridLayout;
    grid->setSpacing(3);
    m_family = new QComboBox(this);
    m_family->setEditable(false);
    m_cpu = new QComboBox(this);
    m_cpu->setEditable(false);
    auto* familyLabel = new RightLabel(tr("CPU Family:"), this, m_family);
    familyLabel->setFixedWidth(90);
    auto* cpuLabel = new RightLabel(tr("CPU:"), this, m_cpu);
    cpuLabel->setFixedWidth(90);
    grid->addWidget(familyLabel, 0, 0);
    grid->addWidget(m_family, 0, 1);
    grid->addWidget(cpuLabel, 1, 0);
    grid->addWidget(m_cpu, 1, 1);
    layout->addLayout(grid);

    auto* group = new QGroupBox(tr("Target Selection"), this);
    group->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* groupLayout = new QVBoxLayout(group);
    groupLayout->setSpacing(3);
    m_list = new TreeListView(group);
    m_list->setRootIsDecorated(false);
    m_list->addColumn(tr("Targets"), 150);
    m_list->addColumn(tr("Description"), 300);
    groupLayout->addWidget(m_list);
    layout->addWidget(group);

    // activated fires only on a user's choice, not on setCurrentIndex, so loadWindow calls
    // onSelChangeCpuFamily itself.
    connect(m_family, &QComboBox::activated, this, &TargetSelectBox::onSelChangeCpuFamily);
    connect(m_list, &TreeListView::doubleClicked, this, &TargetSelectBox::onListDoubleClick);
    connect(m_list, &QTreeWidget::itemSelectionChanged, this,
            &TargetSelectBox::onSelChangeTargetLists);
    return true;
}

void TargetSelectBox::updateTarget(const std::string&) {
    updateWindow();
}

// family is taken by value so that an empty one can be replaced by the fallback. Example: with an
// empty family and cpu X of family F, the fallback is F, and F is selected if it is listed. An
// unlisted family also falls back to F, and to row 0 when F is missing too.
bool fillCpuFamilies(QComboBox* combo, std::string family, const std::string& cpu) {
    combo->clear();
    std::vector<std::string> families;
    // A missing description reads as no families at all: nothing can be chosen.
    const bool result = readCpuFamilies(families) && !families.empty();
    if (result)
        for (const std::string& name : families)
            combo->addItem(QString::fromStdString(name));

    std::string defaultCpu;
    readDefaultCpu(defaultCpu);
    std::string fallback;
    if (!cpu.empty())
        familyOfCpu(cpu, fallback);
    if (fallback.empty())
        familyOfCpu(defaultCpu, fallback);
    if (family.empty())
        family = fallback;

    int row = combo->findText(QString::fromStdString(family), Qt::MatchExactly);
    if (row < 0 && !fallback.empty())
        row = combo->findText(QString::fromStdString(fallback), Qt::MatchExactly);
    combo->setCurrentIndex(row < 0 ? 0 : row);
    return result;
}

void fillCpus(QComboBox* combo, const std::string& family, const std::string& cpu) {
    combo->clear();
    std::vector<std::string> cpus;
    if (readFamilyCpus(cpus, family))
        for (const std::string& name : cpus)
            combo->addItem(QString::fromStdString(name));

    std::string defaultCpu;
    readDefaultCpu(defaultCpu);
    // An empty CPU skips straight to the default instead of searching for an empty entry.
    int row = cpu.empty() ? -1 : combo->findText(QString::fromStdString(cpu), Qt::MatchExactly);
    if (row < 0)
        row = combo->findText(QString::fromStdString(defaultCpu), Qt::MatchExactly);
    combo->setCurrentIndex(row < 0 ? 0 : row);
}

bool TargetSelectBox::loadWindow() {
    std::string family;
    std::string cpu;
    // Without a controller both strings stay empty, and the description's defaults decide the
    // selection.
    if (ITargetAuthoring* authoring = targetAuthoring())
        authoring->getNewTargetCpu(family, cpu);

    const bool result = fillCpuFamilies(m_family, family, cpu);

    onSelChangeCpuFamily();
    // dataValid reports only whether families were read. The state of the target list goes out
    // separately through selectionValid.
    emit dataValid(result);
    return result;
}

void TargetSelectBox::onSelChangeCpuFamily() {
    ITargetAuthoring* authoring = targetAuthoring();
    std::string pairFamily;
    std::string cpu;
    // The controller's CPU stays selected when the chosen family also lists it. Otherwise fillCpus
    // falls back to the default CPU or the first one.
    if (authoring)
        authoring->getNewTargetCpu(pairFamily, cpu);

    const std::string family = getCpuFamily();
    fillCpus(m_cpu, family, cpu);

    // Writing the shown pair back makes the controller's next target follow every family change.
    if (authoring)
        authoring->setNewTargetCpu(family, getCpu(), true);
    refillTargets();
}

void TargetSelectBox::refillTargets() {
    // If either box is empty, the list is left as it was and no selectionValid is sent.
    if (m_family->currentText().isEmpty() || m_cpu->currentText().isEmpty())
        return;
    const QString family = m_family->currentText();
    {
        // One selection signal for the whole refill, sent below.
        const QSignalBlocker quiet(m_list);
        // clear deletes the old items, including the previous new-target row, so m_newTargetItem
        // is set again right away.
        m_list->clear();
        m_newTargetItem = m_list->newItem(nullptr, nullptr, tr(kNewTargetRow),
                                          tr("Double click this selection to create a new target"));
    }
    ITargetAuthoring* authoring = targetAuthoring();
    TargetCommRegistry* registry = authoring ? authoring->targetRegistry() : nullptr;
    // Without a registry only the new-target row is listed, and no target counts as selected.
    if (registry == nullptr) {
        emit selectionValid(false);
        return;
    }
    std::vector<std::string> names;
    registry->targetNames(names);
    QTreeWidgetItem* last = m_newTargetItem;
    QTreeWidgetItem* current = nullptr;
    const QString currentName = QString::fromStdString(registry->defaultTargetName());
    // This blocker silences only the list, until the function returns. selectionValid below is
    // this object's own signal and still goes out.
    const QSignalBlocker quiet(m_list);
    for (const std::string& name : names) {
        if (name.empty())
            continue;
        // Listed as loaded: reading the files again would drop the unsaved settings of the
        // target in use and replace the object its listeners are bound to.
        std::shared_ptr<TargetComm> target = registry->getTarget(name);
        if (!target)
            continue;
        std::string targetFamily;
        target->getString(targetFamily, "cpuFamily");
        const QString text = QString::fromStdString(name);
        // Skips targets without a family, targets of another family (compared ignoring case), and
        // any target named Simulator in any case. Example: with family F and targets A of family
        // f, B of family G and Simulator of family F, only A is listed.
        if (targetFamily.empty() ||
            family.compare(QString::fromStdString(targetFamily), Qt::CaseInsensitive) != 0 ||
            text.compare(QLatin1String("Simulator"), Qt::CaseInsensitive) == 0)
            continue;
        last = m_list->newItem(nullptr, last, text);
        // The registry's default target is matched ignoring case, and only the first match is
        // selected.
        if (current == nullptr && text.compare(currentName, Qt::CaseInsensitive) == 0)
            current = last;
    }
    if (current != nullptr) {
        m_list->setCurrentItem(current);
        current->setSelected(true);
        m_list->scrollToItem(current);
    }
    // Sent once for the whole refill; true only when the default target was listed.
    emit selectionValid(current != nullptr);
}

bool TargetSelectBox::hasValidSelection() const {
    const QList<QTreeWidgetItem*> selected = m_list->selectedItems();
    return !selected.isEmpty() && selected.first() != m_newTargetItem;
}

std::string TargetSelectBox::getSelectedTarget() const {
    if (!hasValidSelection())
        return std::string();
    return m_list->selectedItems().first()->text(0).toStdString();
}

std::string TargetSelectBox::getCpu() const {
    return m_cpu->currentText().toStdString();
}

std::string TargetSelectBox::getCpuFamily() const {
    return m_family->currentText().toStdString();
}

// Matches top-level rows exactly and with case, unlike the case-insensitive match in
// refillTargets. There is no blocker here, so the change reaches onSelChangeTargetLists.
bool TargetSelectBox::selectTarget(const std::string& name) {
    const QString text = QString::fromStdString(name);
    for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = m_list->topLevelItem(i);
        if (item->text(0) == text) {
            m_list->setCurrentItem(item);
            item->setSelected(true);
            m_list->scrollToItem(item);
            return true;
        }
    }
    m_list->clearSelection();
    return false;
}

void TargetSelectBox::onSelChangeTargetLists() {
    emit selectionValid(hasValidSelection());
}

// A double click on the new-target row starts the wizard. On any other row it only reports the
// selection again.
void TargetSelectBox::onListDoubleClick() {
    const QList<QTreeWidgetItem*> selected = m_list->selectedItems();
    if (!selected.isEmpty() && selected.first() == m_newTargetItem)
        createNewTarget();
    else
        onSelChangeTargetLists();
}

void TargetSelectBox::createNewTarget() {
    ITargetAuthoring* authoring = targetAuthoring();
    if (authoring != nullptr) {
        // The shown family and CPU go to the controller first so that the wizard starts from them.
        authoring->setNewTargetCpu(getCpuFamily(), getCpu(), true);
        std::string name;
        if (authoring->newTargetRequest(this, name)) {
            // The new target is listed whether or not the controller's broadcast reached
            // this pane.
            refillTargets();
            selectTarget(name);
        }
    }
    // Runs whatever the outcome, so listeners see the final selection even after a cancelled
    // wizard or when there is no controller.
    onSelChangeTargetLists();
}
