/*
 * Builds a form for external memory, internal memory and the memory map, and fills it with the
 * same fixed presets on every refresh. createWidgets lays out the groups through small helpers.
 * loadWindow writes the presets, and updateTarget only repeats loadWindow. The flash checkbox
 * drives the one live behaviour by enabling or disabling the flash address field and its caption.
 */
#include "gui/target/TargetMemoryBox.h"

#include "gui/widgets/HexEdit.h"
#include "gui/widgets/Label.h"
#include "gui/widgets/Messages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace {

// A one-byte hexadecimal field: two digits at most, as wide as two digits.
HexEdit* byteEdit(QWidget* parent) {
    auto* edit = new HexEdit(parent);
    edit->setBytes(1, true);
    return edit;
}

// A row of a group's grid: a right-aligned caption in front of its field.
void addFieldRow(QGridLayout* grid, int row, const QString& caption, QWidget* field) {
    // The caption goes in column 0 and the field in column 1 of the given row.
    grid->addWidget(new RightLabel(caption, grid->parentWidget(), field), row, 0);
    grid->addWidget(field, row, 1);
}

// A caption above a range field in the memory map grid.
AddrRangeEdit* addRangeCell(QGridLayout* grid, int row, int column, const QString& caption) {
    // Each range cell takes two grid rows, with the caption above and the field below, which is
    // why the second row of cells starts at grid row 2.
    auto* edit = new AddrRangeEdit(grid->parentWidget());
    edit->setBytes(3);
    grid->addWidget(new Label(caption, grid->parentWidget(), edit), row, column);
    grid->addWidget(edit, row + 1, column);
    return edit;
}

// A group whose grid is followed by a stretch.
QGridLayout* stretchedGroupGrid(QGroupBox* group) {
    // The stretch keeps the rows at the top when a group is taller than its contents, for example
    // when the two groups side by side differ in height.
    auto* column = new QVBoxLayout(group);
    auto* grid = new QGridLayout;
    grid->setSpacing(3);
    column->addLayout(grid);
    column->addStretch();
    return grid;
}

} // namespace

TargetMemoryBox::TargetMemoryBox(QWidget* parent, const char* name, Qt::WindowFlags f)
    : ToolBox(parent, name, f) {
    // On failure the presets are not loaded.
    if (!createWidgets()) {
        showLowMemoryMessage();
        return;
    }
    updateWindow();
}

bool TargetMemoryBox::createWidgets() {
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(3);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addWidget(setTitle("<b>" + tr("Memory").toStdString() + "</b>"));

    auto* topRow = new QHBoxLayout;
    topRow->setSpacing(3);
    layout->addLayout(topRow);

    auto* external = new QGroupBox(tr("External Memory / IO"), this);
    QGridLayout* externalGrid = stretchedGroupGrid(external);
    m_chipSelect = new QComboBox(external);
    m_chipSelect->setEditable(false);
    addFieldRow(externalGrid, 0, tr("Chip Select Register:"), m_chipSelect);

    // A separate zero-spacing grid holds the bounds. The Lower and Upper captions each span a byte
    // field and the fixed digits to its right.
    auto* bounds = new QGridLayout;
    bounds->setSpacing(0);
    m_lowerBound = byteEdit(external);
    m_upperBound = byteEdit(external);
    // A fixed size keeps the byte fields at their two-digit width instead of letting them stretch
    // in the grid.
    m_lowerBound->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_upperBound->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    bounds->addWidget(new Label(tr("Lower"), external), 0, 0, 1, 2);
    bounds->addWidget(new Label(tr("Upper"), external), 0, 3, 1, 2);
    bounds->addWidget(m_lowerBound, 1, 0);
    bounds->addWidget(new Label(QStringLiteral("0000"), external), 1, 1);
    bounds->addWidget(new Label(QStringLiteral("   --   "), external), 1, 2);
    bounds->addWidget(m_upperBound, 1, 3);
    bounds->addWidget(new Label(QStringLiteral("FFFF"), external), 1, 4);
    // The bounds grid spans rows 1 and 2 of column 1, so this caption in row 2 lines up with the
    // row of fields. Row 1 of column 0 stays empty beside the Lower and Upper captions.
    externalGrid->addWidget(new RightLabel(tr("Bound (hex): "), external, m_lowerBound), 2, 0);
    externalGrid->addLayout(bounds, 1, 1, 2, 1);

    m_controlRegister = byteEdit(external);
    addFieldRow(externalGrid, 3, tr("Control Register (hex):"), m_controlRegister);
    m_busMode = byteEdit(external);
    addFieldRow(externalGrid, 4, tr("Bus Mode (hex):"), m_busMode);
    topRow->addWidget(external);

    auto* internal = new QGroupBox(tr("Internal Memory"), this);
    QGridLayout* internalGrid = stretchedGroupGrid(internal);
    m_dataRam = new QCheckBox(tr("Enable Data RAM"), internal);
    internalGrid->addWidget(m_dataRam, 0, 0, 1, 2);
    m_emacRam = new QCheckBox(tr("Enable EMAC RAM"), internal);
    internalGrid->addWidget(m_emacRam, 1, 0, 1, 2);
    m_dataRamAddress = byteEdit(internal);
    addFieldRow(internalGrid, 2, tr("Address Upper Byte(hex):"), m_dataRamAddress);
    m_flash = new QCheckBox(tr("Enable Flash"), internal);
    internalGrid->addWidget(m_flash, 3, 0, 1, 2);
    m_flashAddress = byteEdit(internal);
    // The caption is kept as a member so that onFlashCheck can enable and disable it together with
    // its field.
    m_flashAddressLabel = new RightLabel(tr("Address Upper Byte (hex):"), internal, m_flashAddress);
    internalGrid->addWidget(m_flashAddressLabel, 4, 0);
    internalGrid->addWidget(m_flashAddress, 4, 1);
    topRow->addWidget(internal);

    auto* map = new QGroupBox(tr("Memory"), this);
    auto* mapGrid = new QGridLayout(map);
    mapGrid->setSpacing(3);
    m_rom = addRangeCell(mapGrid, 0, 0, tr("Rom"));
    m_ram = addRangeCell(mapGrid, 0, 1, tr("Ram"));
    m_flashInfo = addRangeCell(mapGrid, 0, 2, tr("Flash Info"));
    m_internalIo = addRangeCell(mapGrid, 2, 0, tr("Internal IO"));
    m_externalIo = addRangeCell(mapGrid, 2, 1, tr("External IO"));
    layout->addWidget(map);
    layout->addStretch();

    connect(m_flash, &QCheckBox::stateChanged, this, &TargetMemoryBox::onFlashCheck);
    return true;
}

void TargetMemoryBox::updateTarget(const std::string&) {
    updateWindow();
}

bool TargetMemoryBox::loadWindow() {
    // loadWindow never sets the flash or EMAC checkboxes, so they keep their state across
    // refreshes. This call only brings the flash address field in line with the checkbox, which on
    // the first load is unchecked and disables the field.
    onFlashCheck();
    // Data RAM is checked again on each refresh, which undoes any change the user made.
    m_dataRam->setChecked(true);
    // Clearing first stops repeated refreshes from adding the chip selects twice. The first entry
    // becomes current.
    m_chipSelect->clear();
    m_chipSelect->addItems({QStringLiteral("CS0"), QStringLiteral("CS1"), QStringLiteral("CS2"),
                            QStringLiteral("CS3")});
    m_lowerBound->setData(std::string("04"));
    m_upperBound->setData(std::string("13"));
    m_controlRegister->setData(std::string("E8"));
    m_busMode->setData(std::string("02"));
    m_dataRamAddress->setData(std::string("FF"));
    m_flashAddress->setData(std::string("00"));
    m_rom->setText(QStringLiteral("C00000-C3FFFF"));
    m_ram->setText(QStringLiteral("C40000-C7FFFF"));
    m_flashInfo->setText(QStringLiteral("00-FF"));
    m_externalIo->setText(QStringLiteral("0000-FFFF"));
    m_internalIo->setText(QStringLiteral("00-FF"));
    return true;
}

bool TargetMemoryBox::updateTargetData() {
    return true;
}

// Reads the checkbox instead of the signal's argument, so it works both as a slot and as a direct
// call.
void TargetMemoryBox::onFlashCheck() {
    const bool on = m_flash->isChecked();
    m_flashAddressLabel->setEnabled(on);
    m_flashAddress->setEnabled(on);
}
