#include "gui/flash/FlashSettingsBox.h"

#include "appcore/AppOptions.h"
#include "appcore/Core.h"
#include "flash/FlashData.h"
#include "gui/flash/FlashGUIManager.h"
#include "gui/flash/FlashPaneFields.h"
#include "gui/widgets/HexEdit.h"
#include "gui/widgets/Label.h"
#include "gui/widgets/Messages.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QVBoxLayout>

namespace {

constexpr uint32_t kLargestOffset = 0xFFFFFF;

} // namespace

FlashSettingsBox::FlashSettingsBox(QWidget* parent, const char* name, Qt::WindowFlags f)
    : ToolBox(parent, name, f) {
    if (!createWidgets()) {
        showLowMemoryMessage();
        return;
    }
    updateWindow();
}

FlashSettingsBox::~FlashSettingsBox() = default;

bool FlashSettingsBox::createWidgets() {
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(3);
    layout->addWidget(setTitle("<b>" + tr("Settings").toStdString() + "</b>"));

    auto* group = new QGroupBox(this);
    group->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* column = new QVBoxLayout(group);
    auto* grid = new QGridLayout;
    grid->setSpacing(3);
    column->addLayout(grid);

    m_offset = new HexEdit(group);
    grid->addWidget(new RightLabel(tr("File Offset (Hex):"), group, m_offset), 0, 0);
    grid->addWidget(m_offset, 0, 1);
    m_offset->setBytes(3, true);

    m_erase = new QCheckBox(tr("Erase Before Programming"), group);
    grid->addWidget(m_erase, 1, 0, 1, 2);
    m_keepInfoPage = new QCheckBox(tr("Do NOT Erase Info Page"), group);
    grid->addWidget(m_keepInfoPage, 2, 0, 1, 2);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(2, 1);
    grid->setColumnStretch(1, 40);
    grid->setColumnStretch(3, 40);

    layout->addWidget(group);
    layout->addStretch(1);
    layout->setContentsMargins(6, 6, 6, 6);

    ki::SingletonHandle<FlashGUIManager> handle;
    FlashGUIManager* manager = handle.get();
    connect(m_erase, &QCheckBox::toggled, this, &FlashSettingsBox::onSettingsChanged);
    connect(m_keepInfoPage, &QCheckBox::toggled, this, &FlashSettingsBox::onSettingsChanged);
    connect(manager, &FlashGUIManager::flashStateChanged, this,
            &FlashSettingsBox::onFlashStateChanged);
    // Sent on Enter as well as when the field loses the focus.
    connect(m_offset, &QLineEdit::editingFinished, this, &FlashSettingsBox::onSettingsChanged);
    return true;
}

void FlashSettingsBox::updateWindow() {
    ki::SingletonHandle<FlashData> data;
    updateWindow(data.get());
}

bool FlashSettingsBox::updateWindow(FlashData* data) {
    if (data == nullptr) {
        return false;
    }
    m_loading = true;
    // The project's own options: a project saved "don't erase" is shown so.
    m_erase->setChecked(data->getEraseBeforeBurn());
    m_keepInfoPage->setVisible(data->hasInfoPage());
    m_keepInfoPage->setChecked(data->getEraseInfoPage());

    // An offset too wide for the field is shown whole and refused at the next store,
    // never cut to its last six digits.
    const auto offset = static_cast<uint32_t>(data->getOffset());
    m_offset->setMaxLength(offset > kLargestOffset ? 8 : 6);
    m_offset->setText(QStringLiteral("%1").arg(offset, 6, 16, QLatin1Char('0')).toUpper());
    markFieldValid(m_offset, offset <= kLargestOffset);
    emit dataValid(offset <= kLargestOffset);
    m_loading = false;
    return true;
}

bool FlashSettingsBox::updateData(FlashData* data) {
    if (data == nullptr) {
        return false;
    }
    const QString text = m_offset->text().trimmed();
    bool valid = true;
    uint32_t offset = 0;
    if (!text.isEmpty()) {
        const qulonglong parsed = text.toULongLong(&valid, 16);
        valid = valid && text.size() <= 6 && parsed <= kLargestOffset;
        offset = static_cast<uint32_t>(parsed);
    }
    if (valid) {
        data->setOffset(static_cast<int>(offset));
        m_offset->setMaxLength(6);
    }
    markFieldValid(m_offset, valid);
    m_collected.take({m_offset});
    emit dataValid(valid);

    data->setEraseBeforeBurn(m_erase->isChecked());
    data->setEraseInfoPage(m_keepInfoPage->isChecked());
    // The user's last choice; it seeds the options of projects made from now on.
    ki::SingletonHandle<Core> core;
    AppOptions* options = core.get()->getAppOptions();
    options->FLASH_EraseBeforeBurn = m_erase->isChecked();
    options->FLASH_EraseInfoPage = m_keepInfoPage->isChecked();
    return valid;
}

void FlashSettingsBox::onFlashStateChanged(bool /*isFlashing*/) {}

void FlashSettingsBox::onSettingsChanged() {
    if (m_loading) {
        return;
    }
    ki::SingletonHandle<FlashGUIManager> manager;
    if (!manager->onSettingsChanged() && manager->isFlashing()) {
        // Refused during a run, which took every entry when it began: the flash data holds
        // what the pane showed then, or kept its old value for an entry the run refused.
        ki::SingletonHandle<FlashData> data;
        m_collected.showDataKeepingCollected([&] { updateWindow(data.get()); });
    }
}
