/*
 * Shows a read-only summary of the flash settings in rich-text labels, beside a checkable button
 * that toggles the rest of the page. Every registry notification leads into
 * updateWindow(FlashData*), which rewrites all five labels from the data and from the manager's
 * target CPU. The parameterless form fetches the data from the FlashGUIManager singleton first.
 * The button's toggled signal and setShowDetails call each other, the equality check ends that
 * loop, and showDetails is emitted only on a real change.
 */
#include "gui/flash/FlashDetailsBox.h"

#include "core/Singleton.h"
#include "flash/FlashData.h"
#include "gui/flash/FlashGUIManager.h"
#include "gui/widgets/Label.h"

#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// File names and CPU names are the user's text: escaped, so "a<b>.hex" shows as named.
QString escaped(const std::string& text) {
    return QString::fromStdString(text).toHtmlEscaped();
}

QString onOff(bool on) {
    return on ? QStringLiteral("On") : QStringLiteral("Off");
}

} // namespace

FlashDetailsBox::FlashDetailsBox(QWidget* parent, const char* name, Qt::WindowFlags f)
    : QWidget(parent, f) {
    // A null name leaves the object name unset.
    if (name != nullptr) {
        setObjectName(QString::fromLatin1(name));
    }
    createWidgets();
    // Fills the labels at once, so the strip is not blank before the first notification.
    updateWindow();
}

void FlashDetailsBox::createWidgets() {
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* group = new QGroupBox(this);
    group->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    outer->addWidget(group);
    auto* groupLayout = new QVBoxLayout(group);
    auto* grid = new QGridLayout;
    groupLayout->addLayout(grid);

    m_files = new Label(QString(), group);
    m_target = new Label(QString(), group);
    m_offset = new Label(QString(), group);
    m_erase = new Label(QString(), group);
    m_option = new Label(QString(), group);
    // Rich text lets the bold captions render, which is why user text such as file and CPU names
    // is escaped before it is set.
    for (Label* label : {m_files, m_target, m_offset, m_erase, m_option}) {
        label->setTextFormat(Qt::RichText);
    }
    m_details = new QPushButton(tr("Advanced Configuration..."), group);
    // The button starts unchecked while m_showDetails starts true, so the first click that checks
    // it reaches setShowDetails(true), finds no change and emits nothing.
    m_details->setCheckable(true);
    m_details->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    for (Label* label : {m_target, m_offset, m_erase, m_option}) {
        label->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    }
    grid->addWidget(m_target, 0, 0);
    grid->addWidget(m_files, 0, 1, 1, 2);
    // The button spans both rows of the last column.
    grid->addWidget(m_details, 0, 3, 2, 1);
    grid->addWidget(m_offset, 1, 0);
    grid->addWidget(m_erase, 1, 1);
    grid->addWidget(m_option, 1, 2);
    grid->setSpacing(8);
    grid->setContentsMargins(0, 0, 0, 0);

    // qOverload selects the bool slot, since setShowDetails has a parameterless overload too.
    connect(m_details, &QPushButton::toggled, this,
            qOverload<bool>(&FlashDetailsBox::setShowDetails));
}

bool FlashDetailsBox::updateWindow() {
    ki::SingletonHandle<FlashGUIManager> manager;
    return updateWindow(manager->flashData());
}

bool FlashDetailsBox::updateWindow(FlashData* data) {
    // Null data leaves every label unchanged and reports false.
    if (data == nullptr) {
        return false;
    }
    std::string family;
    std::string cpu;
    {
        ki::SingletonHandle<FlashGUIManager> manager;
        // The target label shows the CPU the manager reports, not a value from data; family is
        // fetched but not displayed.
        manager->getNewTargetCpu(family, cpu);
    }
    m_target->setText("<b>" + tr("Target:") + "</b>   " + escaped(cpu));

    QStringList names;
    for (const std::string& file : data->getFiles()) {
        // Only the file part of each path is shown, escaped and joined with commas in list order.
        names << QFileInfo(QString::fromStdString(file)).fileName().toHtmlEscaped();
    }
    m_files->setText("<b>" + tr("Files:") + "</b>   " + names.join(", "));

    // The file offset is three bytes wide: the last six of 24 digits.
    const QString digits = QString("%1")
                               .arg(static_cast<unsigned>(data->getOffset()), 24, 16, QChar('0'))
                               .toUpper()
                               .right(6);
    // For example, an offset of 0x1234 pads to 24 digits and shows as 001234, while 0x1234567
    // keeps only its last six digits and shows as 234567.
    m_offset->setText("<b>" + tr("File Offset:") + "</b>   " + digits);
    m_erase->setText("<b>" + tr("Erase Before Program:") + "</b> " +
                     onOff(data->getEraseBeforeBurn()));
    // Data with an info page shows the erase option; other data shows the serial-number option in
    // the same label.
    if (data->hasInfoPage()) {
        // The option says the page is kept, so the page is erased when it is off.
        m_option->setText("<b>" + tr("Erase Info Page:") + "</b> " +
                          onOff(!data->getEraseInfoPage()));
    } else {
        m_option->setText("<b>" + tr("Include Serial Number:") + "</b> " +
                          onOff(data->getSerialEnable()));
    }
    return true;
}

// Each registry notification redraws the whole strip, whatever part of the data changed.
void FlashDetailsBox::updateSettingsChanges(FlashData* data) {
    updateWindow(data);
}

void FlashDetailsBox::updateSerialChanges(FlashData* data) {
    updateWindow(data);
}

void FlashDetailsBox::updateFileChanges(FlashData* data) {
    updateWindow(data);
}

// The name is ignored; the data is fetched again from the manager.
void FlashDetailsBox::updateTarget(const std::string&) {
    updateWindow();
}

void FlashDetailsBox::setShowDetails(bool show) {
    // Ends the loop: setChecked below emits toggled, which re-enters this slot with the same value
    // and stops here.
    if (show == m_showDetails) {
        return;
    }
    m_showDetails = show;
    // Keeps the button in step when the call comes from code rather than from a click.
    m_details->setChecked(show);
    emit showDetails(show);
}
