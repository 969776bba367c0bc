/*
 * Runs a three-page target creation wizard: name, CPU and communications first, then clock, then a
 * summary, each page with the same introduction on its left. The new target's CPU pair lives in
 * ITargetAuthoring. prepareWindow saves it, the create page writes each choice back, reject
 * restores the saved pair, and accept writes the final pair and every page's data. Pages report
 * validity through dataValid, which the wizard applies to the page shown.
 */
#include "gui/target/TargetWizard.h"

#include "gui/target/TargetAuthoring.h"
#include "gui/target/TargetClockBox.h"
#include "gui/target/TargetCommBox.h"
#include "gui/target/TargetSelectBox.h"
#include "gui/widgets/HelpBrowser.h"
#include "gui/widgets/Label.h"
#include "project/ProjectConfigurator.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QTextEdit>
#include <QVBoxLayout>

namespace {

const char* const kIntroText =
    "<font face=\"sans-serif\" size=\"4\">This process will assist you to quickly and "
    "correctly configure your target.  Just follow the steps, clicking the <font "
    "color=\"#0000ff\"><b>Next &gt;&gt;</b></font> button when you are satisfied with your "
    "answers (you can always use the <font color=\"#0000ff\"><b>&lt;&lt; Back</b></font> "
    "button to review or modify your selections). <p>You can use the <font "
    "color=\"#0000ff\"><b>Finish</b></font> button at any time to end the process - any "
    "changes you made will be applied while the defaults will be preserved for the steps you "
    "skipped. <p>The <font color=\"#0000ff\"><b>Cancel</b></font> button will end the process "
    "without creating the target. </font>";

// The returned layout has no widget yet; addIntroText nests it beside the introduction in the
// page's own layout.
QVBoxLayout* pageLayout(TargetWizardPage* page) {
    auto* layout = new QVBoxLayout;
    layout->setSpacing(3);
    layout->setContentsMargins(6, 6, 6, 6);
    page->addIntroText(layout);
    return layout;
}

// Does nothing without authoring; the update paths pass true here, while updateTargetData passes
// false.
void setNewTargetCpu(const std::string& family, const std::string& cpu) {
    if (ITargetAuthoring* authoring = targetAuthoring())
        authoring->setNewTargetCpu(family, cpu, true);
}

} // namespace

TargetWizardPage::TargetWizardPage(QWidget* parent) : QWizardPage(parent), m_title("Settings") {}

void TargetWizardPage::setValid(bool valid) {
    if (m_valid == valid)
        return;
    // Emitting completeChanged only on a real change makes QWizard reread isComplete and enable or
    // disable Next and Finish.
    m_valid = valid;
    emit completeChanged();
}

bool TargetWizardPage::addIntroText(QBoxLayout* layout) {
    // Built with the page as parent, the row becomes the page's layout, so a page calls this once,
    // before any other layout is set.
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(3);
    auto* intro = new QTextEdit(this);
    intro->setReadOnly(true);
    intro->setFixedWidth(185);
    intro->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    intro->setHtml(tr(kIntroText));
    row->addWidget(intro);
    row->addLayout(layout);
    return true;
}

TargetCreatePage::TargetCreatePage(QWidget* parent) : TargetWizardPage(parent) {
    m_title = tr("Target Settings");
    QVBoxLayout* layout = pageLayout(this);
    auto* grid = new QGridLayout;
    grid->setSpacing(3);
    m_name = new QLineEdit(this);
    m_family = new QComboBox(this);
    m_cpu = new QComboBox(this);
    const QString labels[] = {tr("Target Name:"), tr("CPU Family:"), tr("CPU:")};
    QWidget* fields[] = {m_name, m_family, m_cpu};
    // Labels and fields are paired by index into three grid rows, with the labels in a fixed
    // 90-pixel column.
    for (int row = 0; row < 3; ++row) {
        auto* label = new RightLabel(labels[row], this, fields[row]);
        label->setFixedWidth(90);
        grid->addWidget(label, row, 0);
        grid->addWidget(fields[row], row, 1);
    }
    layout->addLayout(grid);
    auto* group = new QGroupBox(tr("Communications Settings"), this);
    auto* groupLayout = new QVBoxLayout(group);
    m_comm = new TargetCommBox(group);
    m_comm->showTitle(false);
    m_comm->setFrameStyle(QFrame::NoFrame);
    groupLayout->addWidget(m_comm);
    layout->addWidget(group);
    layout->addStretch();

    // activated fires only on the user's choice, so refilling the family box in updateWindow does
    // not call this slot again.
    connect(m_name, &QLineEdit::textChanged, this, &TargetCreatePage::onTargetName);
    connect(m_family, &QComboBox::activated, this, &TargetCreatePage::onSelChangeCpuFamily);
    // Signals emitted during this first fill reach nothing, because the wizard connects to the
    // page only after it is built.
    updateWindow();
}

std::string TargetCreatePage::getTargetName() const {
    return m_name->text().toStdString();
}
std::string TargetCreatePage::getCpu() const {
    return m_cpu->currentText().toStdString();
}
std::string TargetCreatePage::getCpuFamily() const {
    return m_family->currentText().toStdString();
}
std::string TargetCreatePage::getCommType() const {
    std::string type;
    m_comm->getCommType(type);
    return type;
}

std::string TargetCreatePage::getConnectionType() const {
    std::string type;
    m_comm->getConnectionType(type);
    return type;
}

bool TargetCreatePage::updateWindow() {
    std::string family;
    std::string cpu;
    if (ITargetAuthoring* authoring = targetAuthoring())
        authoring->getNewTargetCpu(family, cpu);
    bool result = true;
    // The families are refilled only when the box is empty or shows a family other than the stored
    // one; otherwise only the name is revalidated.
    if (m_family->currentText().toStdString() != family || m_family->count() == 0) {
        result = fillCpuFamilies(m_family, family, cpu);
        onSelChangeCpuFamily();
    }
    onTargetName();
    return result;
}

void TargetCreatePage::onSelChangeCpuFamily() {
    // Validity is dropped while the CPU list changes. The wizard's onNewCpuFamily later runs
    // updateWindow on this page, and its onTargetName restores validity from the name.
    emit dataValid(false);
    std::string family;
    std::string cpu;
    if (ITargetAuthoring* authoring = targetAuthoring())
        authoring->getNewTargetCpu(family, cpu);
    // The stored CPU is the preferred selection in the refilled list, and the resulting pair is
    // stored before the communications box reloads.
    fillCpus(m_cpu, getCpuFamily(), cpu);
    setNewTargetCpu(getCpuFamily(), getCpu());
    m_comm->loadWindow();
    emit newCpuFamily();
}

void TargetCreatePage::onTargetName() {
    emit dataValid(!m_name->text().isEmpty());
}

bool TargetCreatePage::updateTargetData() {
    // Stores the pair with false; the result depends only on whether the communications box wrote
    // its data.
    if (ITargetAuthoring* authoring = targetAuthoring())
        authoring->setNewTargetCpu(getCpuFamily(), getCpu(), false);
    return m_comm->updateTargetData();
}

TargetClockPage::TargetClockPage(QWidget* parent) : TargetWizardPage(parent) {
    m_title = tr("Target Clock Settings");
    QVBoxLayout* layout = pageLayout(this);
    m_clock = new TargetMarloClockBox(this);
    m_clock->showTitle(false);
    m_clock->setFrameStyle(QFrame::NoFrame);
    layout->addWidget(m_clock);
    layout->addStretch();
    // The clock box's validity passes straight through to the wizard.
    connect(m_clock, &ToolBox::dataValid, this, &TargetWizardPage::dataValid);
}

bool TargetClockPage::updateWindow() {
    return m_clock->loadWindow();
}

bool TargetClockPage::updateTargetData() {
    // A refused value was replaced by the first option; the wizard goes on.
    m_clock->updateTargetData();
    return true;
}

TargetFinishPage::TargetFinishPage(TargetWizard* wizard, QWidget* parent)
    : TargetWizardPage(parent), m_wizard(wizard) {
    m_title = tr("Summary");
    auto* layout = new QVBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    addIntroText(layout);
    m_text = new QTextEdit(this);
    m_text->setReadOnly(true);
    layout->addWidget(m_text);
}

bool TargetFinishPage::updateWindow() {
    std::string name;
    std::string family;
    std::string cpu;
    std::string type;
    m_wizard->getTargetName(name);
    m_wizard->getCpuFamily(family);
    m_wizard->getCpu(cpu);
    m_wizard->getCommType(type);
    // Values are HTML-escaped, so a target name like "a<b" shows as typed.
    const auto row = [](const QString& label, const std::string& value) {
        return "<tr><td>" + label + "</td><td>" + QString::fromStdString(value).toHtmlEscaped() +
               "</td></tr>\n";
    };
    m_text->clear();
    m_text->setHtml(tr("<b>New Target Settings</b>") + "\n<table>\n" +
                    row(tr("Name of Target:"), name) + row(tr("Cpu Family:"), family) +
                    row(tr("Cpu Name:"), cpu) + row(tr("Communications Type:"), type) + "</table>");
    return true;
}

TargetWizard::TargetWizard(QWidget* parent, const char* name, bool modal, Qt::WindowFlags f)
    : Wizard(parent, name, modal, f) {
    setWindowTitle(tr("VexaFlash: Target Creation"));
    setOptions(QWizard::HaveHelpButton | QWizard::HaveFinishButtonOnEarlyPages |
               QWizard::NoBackButtonOnStartPage);
    m_create = new TargetCreatePage(this);
    m_clock = new TargetClockPage(this);
    m_finish = new TargetFinishPage(this, this);
    // Pages are added in this order, so their ids and the Next sequence run create, clock, finish.
    for (TargetWizardPage* page :
         {static_cast<TargetWizardPage*>(m_create), static_cast<TargetWizardPage*>(m_clock),
          static_cast<TargetWizardPage*>(m_finish)}) {
        page->setTitle(page->getTitle());
        // Finish is offered wherever Next is.
        page->setFinalPage(true);
        addPage(page);
        connect(page, &TargetWizardPage::dataValid, this, &TargetWizard::onDataValidChange);
    }
    // The create page starts incomplete while the name is empty, so Next and Finish stay disabled
    // until a name is typed; the other pages start complete.
    m_create->setValid(!m_create->nameEdit()->text().isEmpty());
    connect(m_create, &TargetCreatePage::newCpuFamily, this, &TargetWizard::onNewCpuFamily);
    connect(this, &QWizard::helpRequested, m_help.get(), &HelpBrowser::showMainAppHelp);
    connect(this, &QWizard::currentIdChanged, this, &TargetWizard::showPage);
    // The connections above are live now, so a family change found by this refresh reaches
    // onNewCpuFamily.
    updateWindow();
    setModal(true);
}

TargetWizard::~TargetWizard() = default;

void TargetWizard::prepareWindow() {
    if (ITargetAuthoring* authoring = targetAuthoring())
        authoring->getNewTargetCpu(m_savedFamily, m_savedCpu);
}

void TargetWizard::getTargetName(std::string& name) const {
    name = m_create->getTargetName();
}
void TargetWizard::getCpuFamily(std::string& family) const {
    family = m_create->getCpuFamily();
}
void TargetWizard::getCpu(std::string& cpu) const {
    cpu = m_create->getCpu();
}
void TargetWizard::getCommType(std::string& type) const {
    type = m_create->getCommType();
}

void TargetWizard::getConnectionType(std::string& type) const {
    type = m_create->getConnectionType();
}

void TargetWizard::showPage(int id) {
    // An id that names no TargetWizardPage, such as -1 when no page is current, leaves m_current
    // null and returns.
    m_current = qobject_cast<TargetWizardPage*>(page(id));
    if (m_current == nullptr)
        return;
    // Entering the summary page writes every page's data, the clock page's included, before the
    // summary is rebuilt.
    if (m_current == m_finish)
        updateTargetData();
    m_current->updateWindow();
}

bool TargetWizard::updateWindow() {
    // Every page is refreshed even when an earlier one fails, because each call comes before the
    // &&; the result is true only when all three succeed.
    bool result = m_create->updateWindow();
    result = m_clock->updateWindow() && result;
    return m_finish->updateWindow() && result;
}

bool TargetWizard::updateTargetData() {
    bool result = m_create->updateTargetData();
    result = m_clock->updateTargetData() && result;
    return m_finish->updateTargetData() && result;
}

void TargetWizard::onDataValidChange(bool valid) {
    // The page shown follows the signal, whichever page sent it; before the first page is
    // shown that is the first page.
    (m_current ? m_current : m_create)->setValid(valid);
}

void TargetWizard::onNewCpuFamily() {
    // The new pair is stored and the clock page reloads for it. The create page's updateWindow
    // then finds its family box matching the stored family and only revalidates the name.
    setNewTargetCpu(m_create->getCpuFamily(), m_create->getCpu());
    m_clock->updateWindow();
    m_create->updateWindow();
    m_finish->updateWindow();
}

void TargetWizard::accept() {
    // The final pair and every page's data are written before Wizard::accept marks the wizard
    // closed and ends it.
    setNewTargetCpu(m_create->getCpuFamily(), m_create->getCpu());
    updateTargetData();
    Wizard::accept();
}

void TargetWizard::reject() {
    // Restores the pair saved by prepareWindow, undoing what the create page stored while the
    // wizard ran.
    setNewTargetCpu(m_savedFamily, m_savedCpu);
    Wizard::reject();
}
