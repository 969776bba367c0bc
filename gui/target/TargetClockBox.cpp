/*
 * Provides clock panes for two target kinds. The Marlo pane reads frequency, clock source and the
 * internal and external option lists. They come from the new-target description under the family's
 * section, or otherwise from the current target. It shows Hz values as MHz radio buttons, with an
 * Other field for unlisted values. updateTargetData turns the selection back into whole Hz and
 * writes it where it was read. The Brevo pane shows a system-clock field and an Oscillator/PLL
 * choice.
 */
#include "gui/target/TargetClockBox.h"

#include "driverif/TargetComm.h"
#include "driverif/TargetTemplate.h"
#include "gui/target/TargetAuthoring.h"
#include "gui/widgets/HexEdit.h"
#include "gui/widgets/Label.h"
#include "gui/widgets/Messages.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include <cmath>
#include <cstdlib>

namespace {

// Section under which every clock key is read and written, in both the target and the new-target
// description.
const char* const kSection = "TargetClock";

// Hz text to the MHz text the pane shows; a missing value is zero.
QString toMhz(const std::string& hz) {
    // Example: "12000000" becomes "12.00000". Option lists go through the same formatting, so
    // equal frequencies compare as equal strings in onInternalExternalChange.
    return QString::asprintf("%2.5f", std::strtod(hz.c_str(), nullptr) / 1000000);
}

// MHz text to the stored Hz text. Kept 64-bit: a stored frequency above 2147 MHz must not
// wrap into a negative one.
std::string toHz(const QString& mhz) {
    if (mhz.isEmpty())
        return "0";
    // Fractions of a Hz are dropped: "12.5" gives 12500000, and "0.0000015" gives 1.
    const double hz = std::trunc(std::strtod(mhz.toLatin1().constData(), nullptr) * 1000000.0);
    return std::to_string(static_cast<long long>(hz));
}

} // namespace

TargetClockBox::TargetClockBox(QWidget* parent, const char* name, Qt::WindowFlags f)
    : ToolBox(parent, name, f) {}

void TargetClockBox::updateTarget(const std::string&) {
    updateWindow();
}

TargetMarloClockBox::TargetMarloClockBox(QWidget* parent, const char* name, Qt::WindowFlags f)
    : TargetClockBox(parent, name, f) {
    // If widget creation reports failure, the user is warned and the pane is left without loading
    // values.
    if (!createWidgets()) {
        showLowMemoryMessage();
        return;
    }
    updateWindow();
}

bool TargetMarloClockBox::createWidgets() {
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(3);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addWidget(setTitle("<b>" + tr("Clock").toStdString() + "</b>"));

    m_sourceGroup = new QGroupBox(tr("Clock Source"), this);
    m_sourceButtons = new QButtonGroup(m_sourceGroup);
    auto* sourceRow = new QHBoxLayout(m_sourceGroup);
    sourceRow->setSpacing(3);
    m_internal = new QRadioButton(tr("Internal"), m_sourceGroup);
    m_external = new QRadioButton(tr("External"), m_sourceGroup);
    m_sourceButtons->addButton(m_internal);
    m_sourceButtons->addButton(m_external);
    sourceRow->addWidget(m_internal);
    sourceRow->addSpacing(30);
    sourceRow->addWidget(m_external);
    sourceRow->addStretch();
    layout->addWidget(m_sourceGroup);

    auto* frequencyGroup = new QGroupBox(tr("Clock Frequency (MHz)"), this);
    auto* frequencyButtons = new QButtonGroup(frequencyGroup);
    auto* frequencyColumn = new QVBoxLayout(frequencyGroup);
    frequencyColumn->setSpacing(3);
    // The fixed set of option buttons gets its texts per source in onInternalExternalChange;
    // unused ones are hidden there.
    for (QRadioButton*& option : m_options) {
        option = new QRadioButton(frequencyGroup);
        frequencyButtons->addButton(option);
        frequencyColumn->addWidget(option);
    }
    auto* otherRow = new QHBoxLayout;
    otherRow->setSpacing(3);
    m_other = new QRadioButton(tr("Other"), frequencyGroup);
    frequencyButtons->addButton(m_other);
    m_otherEdit = new QLineEdit(frequencyGroup);
    // Input follows up to three digits, a point, and up to six digits; range checks happen in
    // validateFrequency.
    m_otherEdit->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[0-9]{0,3}[.][0-9]{0,6}")), m_otherEdit));
    otherRow->addWidget(m_other);
    otherRow->addWidget(m_otherEdit);
    frequencyColumn->addLayout(otherRow);
    layout->addWidget(frequencyGroup);
    layout->addStretch();

    // toggled passes whether External is now checked, which is the external flag
    // onInternalExternalChange expects.
    connect(m_external, &QRadioButton::toggled, this,
            &TargetMarloClockBox::onInternalExternalChange);
    connect(m_other, &QRadioButton::toggled, this, &TargetMarloClockBox::onOtherButton);
    // Only Return validates the typed frequency and reports it through dataValid; typing alone
    // does not.
    connect(m_otherEdit, &QLineEdit::returnPressed, this, &TargetMarloClockBox::onOtherEdit);
    return true;
}

bool TargetMarloClockBox::loadWindow() {
    ITargetAuthoring* authoring = targetAuthoring();
    std::string family;
    std::string cpu;
    if (authoring)
        authoring->getNewTargetCpu(family, cpu);

    std::string frequency;
    std::string source;
    std::vector<std::string> internalList;
    std::vector<std::string> externalList;
    // A description is used only while a new target is in progress; otherwise values come from the
    // current target.
    TargetTemplate* description = authoring && authoring->isNewTargetInProgress()
                                      ? authoring->getNewTargetDescription()
                                      : nullptr;
    std::shared_ptr<TargetComm> target;
    if (description) {
        description->getString(frequency, "frequency", family.c_str(), kSection);
        description->getString(source, "clockSource", family.c_str(), kSection);
        description->getList(internalList, "FrequencyOption", family.c_str(), kSection, "internal");
        description->getList(externalList, "FrequencyOption", family.c_str(), kSection, "external");
    } else {
        // Also when a new target is in progress without its description: nothing to show.
        if (authoring && authoring->isNewTargetInProgress())
            return false;
        target = currentTarget();
        if (!target)
            return false;
        target->getString(frequency, "frequency", kSection);
        target->getString(source, "clockSource", kSection);
        target->getList(internalList, "FrequencyOption", kSection, "internal");
        target->getList(externalList, "FrequencyOption", kSection, "external");
    }
    // With no internal options, the source choice is hidden and the external list is used.
    m_hasInternalOptions = !internalList.empty();
    // The stored MHz text is kept so the matching option can be checked, or otherwise placed into
    // Other.
    m_currentValue = toMhz(frequency);

    m_internalOptions.clear();
    m_externalOptions.clear();
    for (const std::string& hz : internalList)
        m_internalOptions << toMhz(hz);
    for (const std::string& hz : externalList)
        m_externalOptions << toMhz(hz);

    showClockSource(m_hasInternalOptions);
    bool external = true;
    // The stored source counts only when internal options exist. Case is ignored, and any text
    // other than "external" means internal.
    if (m_hasInternalOptions)
        external = QString::fromStdString(source).compare(QLatin1String("external"),
                                                          Qt::CaseInsensitive) == 0;
    (external ? m_external : m_internal)->setChecked(true);
    // Called explicitly because setChecked emits toggled only on a change; an already-checked
    // button would otherwise leave stale option texts.
    onInternalExternalChange(external);
    return true;
}

void TargetMarloClockBox::showClockSource(bool hasInternal) {
    m_hasInternalOptions = hasInternal;
    m_sourceGroup->setVisible(hasInternal);
    m_internal->setVisible(hasInternal);
    m_external->setVisible(hasInternal);
    if (hasInternal) {
        onInternalExternalChange(m_external->isChecked());
    } else {
        // Without internal options the external list is shown and External is checked, even though
        // its button is hidden.
        onInternalExternalChange(true);
        m_external->setChecked(true);
    }
}

void TargetMarloClockBox::onInternalExternalChange(bool external) {
    const QStringList& options = external ? m_externalOptions : m_internalOptions;
    for (QRadioButton* option : m_options)
        option->setText(QString());
    // Example: with options "8.00000","12.00000", a current "12.00000" checks the second button.
    // "10.00000" matches none, so Other is checked and given the value. Options beyond
    // kOptionButtons are not shown.
    int match = -1;
    const int shown = std::min<int>(options.size(), kOptionButtons);
    for (int i = 0; i < shown; ++i) {
        m_options[i]->show();
        m_options[i]->setText(options[i]);
        if (options[i] == m_currentValue)
            match = i;
    }
    if (match < 0) {
        // Checking Other also fires onOtherButton through toggled. The edit is enabled here as
        // well for when Other was already checked.
        m_other->setChecked(true);
        m_otherEdit->setText(m_currentValue);
        m_otherEdit->setEnabled(true);
        m_otherEdit->setFocus();
    } else {
        m_options[match]->setChecked(true);
        m_otherEdit->setEnabled(false);
    }
    for (int i = shown; i < kOptionButtons; ++i)
        m_options[i]->hide();
}

void TargetMarloClockBox::onOtherButton(bool on) {
    m_otherEdit->setEnabled(on);
    if (on)
        m_otherEdit->setFocus();
}

void TargetMarloClockBox::onOtherEdit() {
    if (m_other->isChecked())
        emit dataValid(validateFrequency(m_otherEdit->text()));
}

bool TargetMarloClockBox::validateFrequency(const QString& text) {
    if (text.isEmpty()) {
        showMessage(tr("Please enter a target clock frequency.").toStdString(), Error);
        return false;
    }
    // A text without a number (a lone point) reads as zero and so falls below the bound.
    const double mhz = std::strtod(text.toLatin1().constData(), nullptr);
    // Bounds in MHz: 0.01 is the 10 kHz floor named in the message, and 5000 is the ceiling. Each
    // refusal also shows an error.
    if (mhz < 0.01) {
        showMessage(
            tr("The target clock frequencies slower than 10 kHz are not supported.").toStdString(),
            Error);
        return false;
    }
    if (mhz > 5000) {
        showMessage(tr("The target clock frequency selected is not supported.").toStdString(),
                    Error);
        return false;
    }
    return true;
}

bool TargetMarloClockBox::updateTargetData() {
    ITargetAuthoring* authoring = targetAuthoring();
    TargetTemplate* description = authoring && authoring->isNewTargetInProgress()
                                      ? authoring->getNewTargetDescription()
                                      : nullptr;
    std::shared_ptr<TargetComm> target;
    // The current target is consulted only outside target creation, matching loadWindow's choice
    // of source.
    if (!authoring || !authoring->isNewTargetInProgress()) {
        target = currentTarget();
    }
    // Nothing to store into: no target, so nothing to refuse either.
    if (description == nullptr && !target) {
        return true;
    }
    QString value;
    if (m_other->isChecked()) {
        value = m_otherEdit->text();
        // A refused frequency stores nothing: the target keeps its clock until the user
        // enters one it can run at.
        if (!validateFrequency(value)) {
            return false;
        }
    } else {
        // The button group is exclusive, so at most one option is checked. With none checked the
        // value stays empty and toHz stores "0".
        for (QRadioButton* option : m_options)
            if (option->isChecked())
                value = option->text();
    }
    // Remembered so a later redraw checks the same option again.
    m_currentValue = value;
    const std::string hz = toHz(value);
    const std::string source = m_external->isChecked() ? "external" : "internal";

    if (description != nullptr) {
        std::string family;
        std::string cpu;
        // Only the family is needed, to pick the same description section loadWindow read.
        authoring->getNewTargetCpu(family, cpu);
        description->setString(hz, "frequency", family.c_str(), kSection);
        description->setString(source, "clockSource", family.c_str(), kSection);
        return true;
    }
    target->setString(hz, "frequency", kSection);
    target->setString(source, "clockSource", kSection);
    return true;
}

TargetBrevoClockBox::TargetBrevoClockBox(QWidget* parent, const char* name, Qt::WindowFlags f)
    : TargetClockBox(parent, name, f) {
    if (!createWidgets()) {
        showLowMemoryMessage();
        return;
    }
    updateWindow();
}

bool TargetBrevoClockBox::createWidgets() {
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(3);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addWidget(setTitle("<b>" + tr("Clock").toStdString() + "</b>"));

    auto* group = new QGroupBox(tr("Clock"), this);
    auto* buttons = new QButtonGroup(group);
    auto* grid = new QGridLayout(group);
    grid->setSpacing(3);
    m_oscillator = new QRadioButton(tr("Oscillator"), group);
    m_pll = new QRadioButton(tr("Phase-locked Loop"), group);
    buttons->addButton(m_oscillator);
    buttons->addButton(m_pll);
    m_systemClock = new HexDecEdit(group);
    grid->addWidget(m_oscillator, 0, 0);
    grid->addWidget(new RightLabel(tr("System Clock Frequency (Hz):"), group, m_systemClock), 0, 1);
    grid->addWidget(m_systemClock, 0, 2);
    grid->addWidget(m_pll, 1, 0);
    grid->addWidget(new RightLabel(tr("(Oscillator Frequency = System Clock Frequency)"), group), 1,
                    1, 1, 2);
    layout->addWidget(group);
    layout->addStretch();
    return true;
}

void TargetBrevoClockBox::updateWindow() {
    // Every redraw resets the field to kSystemClock and selects Oscillator; nothing is read from a
    // target here.
    m_systemClock->setData(std::string(kSystemClock));
    m_oscillator->setChecked(true);
}
