/*
 * Builds the flash memory pane: an internal-flash check box, a tree of external flash parts
 * grouped by maker, a memory map list and a row for base address and unit count. Its contents come
 * from fixed tables in this file, not from the target. loadWindow refills the part tree and the
 * map from these tables and resets the other widgets to fixed defaults. updateTargetData stores
 * nothing and reports success.
 */
#include "gui/target/TargetFlashMemoryBox.h"

#include "gui/widgets/HexEdit.h"
#include "gui/widgets/Label.h"
#include "gui/widgets/ListViews.h"
#include "gui/widgets/Messages.h"
#include "gui/widgets/Resources.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QIcon>
#include <QVBoxLayout>

#include <vector>

namespace {

// A maker of the part list with its parts, in the order the list shows them.
struct Maker {
    const char* name;
    std::vector<const char*> parts;
};

// The makers in list order; a maker's key is its index.
const std::vector<Maker>& makers() {
    // Built once on first call. The list order sets both the display order and each maker's key,
    // so inserting a maker shifts the keys of every maker after it.
    static const std::vector<Maker> list = {
        {"Halvikor", {"HK41F008 3xx-xxT", "HK41F008 3xx-xxB"}},
        {"Ostrelle", {"OE52LV160T", "OE52LV160B"}},
        {"Quentaro", {"QR63W008T", "QR63W008B"}},
        {"Briskavel", {"BV74V162T", "BV74V162"}},
        {"Custom", {"HK41F0008 w/Jmp Vectors"}},
    };
    return list;
}

// A row of the memory map: address range and region.
struct MapRow {
    const char* range;
    const char* region;
};

// The map rows in order; a row's key is its index.
const MapRow kMapRows[] = {
    {"000000-03FFFF", "INT"},     {"040000-043FFF", "EXT CS0"}, {"044000-045FFF", "EXT CS0"},
    {"046000-047FFF", "EXT CS0"}, {"048000-05FFFF", "EXT CS0"}, {"060000-07FFFF", "EXT CS0"},
    {"080000-09FFFF", "EXT CS0"}, {"0A0000-0BFFFF", "EXT CS0"}, {"0C0000-0DFFFF", "EXT CS0"},
    {"0E0000-0FFFFF", "EXT CS0"}, {"100000-11FFFF", "EXT CS0"}, {"120000-13FFFF", "EXT CS0"},
};

// A check-box item under the maker, after the previous part.
QTreeWidgetItem* addPart(QTreeWidgetItem* maker, QTreeWidgetItem* after, const char* name) {
    auto* item = new QTreeWidgetItem;
    item->setText(0, QString::fromLatin1(name));
    // The user-checkable flag together with an explicit Unchecked state is what shows a check box
    // beside the part.
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(0, Qt::Unchecked);
    // Placed after the previous sibling so the parts keep table order; after is null for the first
    // part.
    TreeListView::place(maker->treeWidget(), maker, after, item);
    return item;
}

// A group holding one widget.
QGroupBox* groupAround(const QString& title, QWidget* parent) {
    auto* group = new QGroupBox(title, parent);
    auto* layout = new QVBoxLayout(group);
    // Returned with an empty layout; callers add their one widget through group->layout().
    layout->setSpacing(3);
    return group;
}

} // namespace

TargetFlashMemoryBox::TargetFlashMemoryBox(QWidget* parent, const char* name, Qt::WindowFlags f)
    : ToolBox(parent, name, f) {
    initGuiResources();
    if (!createWidgets()) {
        showLowMemoryMessage();
        return;
    }
    updateWindow();
}

bool TargetFlashMemoryBox::createWidgets() {
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(3);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addWidget(setTitle("<b>" + tr("Flash Memory").toStdString() + "</b>"));

    auto* grid = new QGridLayout;
    grid->setSpacing(3);
    layout->addLayout(grid);

    QGroupBox* internal = groupAround(tr("Internal Microcontroller Flash"), this);
    internal->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_internalFlash = new QCheckBox(tr("Use Internal Flash"), internal);
    internal->layout()->addWidget(m_internalFlash);
    grid->addWidget(internal, 0, 0);

    QGroupBox* external = groupAround(tr("External Flash Memory"), this);
    external->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_partList = new CheckBoxListView(external);
    external->layout()->addWidget(m_partList);
    grid->addWidget(external, 1, 0);

    QGroupBox* map = groupAround(tr("Flash Memory Map"), this);
    map->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_memoryMap = new TreeListView(map);
    map->layout()->addWidget(m_memoryMap);
    // The map spans both rows of column 1, beside the internal and external groups stacked in
    // column 0.
    grid->addWidget(map, 0, 1, 2, 1);

    auto* placement = new QGroupBox(this);
    auto* row = new QGridLayout(placement);
    row->setSpacing(3);
    m_baseAddress = new HexEdit(placement);
    auto* baseLabel = new Label(tr("External Flash Base Address (Hex):"), placement, m_baseAddress);
    // The captions are longer than the fixed width; they wrap instead of being cut off.
    baseLabel->setStandardWidth();
    baseLabel->setWordWrap(true);
    m_units = new QComboBox(placement);
    m_units->setEditable(false);
    auto* unitsLabel = new Label(tr("Number of Units:"), placement, m_units);
    unitsLabel->setStandardWidth();
    unitsLabel->setWordWrap(true);
    row->addWidget(baseLabel, 0, 0);
    row->addWidget(m_baseAddress, 0, 1);
    row->addWidget(unitsLabel, 0, 2);
    row->addWidget(m_units, 0, 3);
    layout->addWidget(placement);
    return true;
}

void TargetFlashMemoryBox::updateTarget(const std::string&) {
    updateWindow();
}

bool TargetFlashMemoryBox::fillPartList() {
    if (!m_partList)
        return false;
    // Cleared first, so each load rebuilds the tree instead of appending the makers again.
    m_partList->clear();
    m_partList->setColumnCount(1);
    // A single empty header label; the column sizes itself to its longest part name.
    m_partList->setHeaderLabels({QString()});
    m_partList->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    m_partList->setSortingEnabled(false);
    m_partList->setRootIsDecorated(true);
    m_partList->setSelectionMode(QAbstractItemView::SingleSelection);

    const QIcon gears(QStringLiteral(":/gears.bmp"));
    QTreeWidgetItem* previousMaker = nullptr;
    int key = 0;
    for (const Maker& entry : makers()) {
        auto* item = new KeyedListViewItem(m_partList, previousMaker,
                                           QStringList{QString::fromLatin1(entry.name)});
        // Maker keys follow table order from 0, so "Custom" gets 4.
        item->setKey(key++, true);
        item->setIcon(0, gears);
        QTreeWidgetItem* previousPart = nullptr;
        for (const char* part : entry.parts)
            previousPart = addPart(item, previousPart, part);
        previousMaker = item;
    }
    return true;
}

bool TargetFlashMemoryBox::fillMemoryMap() {
    if (!m_memoryMap)
        return false;
    m_memoryMap->clear();
    // The keys' texts would sort "10" before "2"; the rows keep their address order.
    m_memoryMap->setSortingEnabled(false);
    // The column count is reset to 0 before the two addColumn calls, so the range and region
    // columns are added to an empty list each time.
    m_memoryMap->setColumnCount(0);
    m_memoryMap->addColumn(QString());
    m_memoryMap->addColumn(QString());
    m_memoryMap->hideHeader();
    m_memoryMap->setSelectionMode(QAbstractItemView::MultiSelection);

    QTreeWidgetItem* previous = nullptr;
    int key = 0;
    for (const MapRow& row : kMapRows) {
        auto* item = new KeyedListViewItem(
            m_memoryMap, previous,
            QStringList{QString::fromLatin1(row.range), QString::fromLatin1(row.region)});
        // Row keys are table indices: "000000-03FFFF" is 0 and "120000-13FFFF" is 11.
        item->setKey(key++, true);
        previous = item;
    }
    return true;
}

bool TargetFlashMemoryBox::loadWindow() {
    const bool partsFilled = fillPartList();
    const bool mapFilled = fillMemoryMap();
    // Both fills run before the check, so one list is still rebuilt when the other's widget is
    // missing; the defaults are then left unchanged.
    if (!partsFilled || !mapFilled)
        return false;
    m_internalFlash->setChecked(true);
    // Defaults: internal flash on, a base of 040000, which is where the first "EXT CS0" map row
    // starts, and the single unit choice "1".
    m_baseAddress->setData(std::string("040000"));
    m_units->clear();
    m_units->addItem(QStringLiteral("1"));
    return true;
}

// Nothing in this pane is written to a target, so saving it always reports success.
bool TargetFlashMemoryBox::updateTargetData() {
    return true;
}
