/*
 * Builds the project-creation dialog: a file-name row with a chooser button, a target selection
 * box, and OK/Cancel. OK is enabled only while the box last reported a valid selection and the
 * name field is non-empty. Pressing OK asks the target-authoring controller to use the chosen
 * target, and the dialog is accepted only if that succeeds. The typed name is mirrored into a
 * file-scope string, so a dialog built again starts with the previous text until prepareWindow
 * clears it.
 */
#include "gui/target/ProjectWizard.h"

#include "gui/target/TargetAuthoring.h"
#include "gui/target/TargetSelectBox.h"
#include "gui/widgets/Label.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// The name typed so far, kept for a dialog made again after an unfinished run.
std::string g_projectFileName;
} // namespace

ProjectWizard::ProjectWizard(QWidget* parent, const char* name, bool modal, Qt::WindowFlags f)
    : Dialog(parent, name, modal, f) {
    setWindowTitle(tr("VexaFlash: Project Creation"));
    auto* fileRow = new QHBoxLayout;
    fileRow->setSpacing(3);
    // Prefilled from the file-scope copy, so an unfinished entry survives into a new dialog.
    m_fileName = new QLineEdit(QString::fromStdString(g_projectFileName), this);
    auto* label = new RightLabel(tr("Project File Name:"), this, m_fileName);
    label->setFixedWidth(90);
    m_browse = new QPushButton(tr("..."), this);
    m_browse->setFixedWidth(35);
    fileRow->addWidget(label);
    fileRow->addWidget(m_fileName);
    fileRow->addWidget(m_browse);

    m_select = new TargetSelectBox(this);
    m_select->showTitle(false);
    m_select->setFrameStyle(QFrame::NoFrame);

    auto* buttonRow = new QHBoxLayout;
    buttonRow->setSpacing(3);
    buttonRow->addStretch(1);
    m_ok = new QPushButton(tr("OK"), this);
    m_ok->setEnabled(false);
    auto* cancel = new QPushButton(tr("Cancel"), this);
    buttonRow->addWidget(m_ok);
    buttonRow->addWidget(cancel);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(3);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addLayout(fileRow);
    layout->addWidget(m_select);
    layout->addLayout(buttonRow);

    connect(m_browse, &QPushButton::clicked, this, &ProjectWizard::onFileSelButton);
    connect(m_fileName, &QLineEdit::textChanged, this, &ProjectWizard::onFileName);
    connect(m_fileName, &QLineEdit::returnPressed, this, &ProjectWizard::onFileName);
    connect(m_select, &TargetSelectBox::selectionValid, this, &ProjectWizard::onDataValid);
    connect(m_ok, &QPushButton::clicked, this, &ProjectWizard::onOK);
    connect(cancel, &QPushButton::clicked, this, &ProjectWizard::reject);
    // OK starts disabled, and only a selectionValid(true) from the target box can enable it;
    // updateWindow then loads the box.
    onDataValid(false);
    updateWindow();
}

void ProjectWizard::prepareWindow() {
    g_projectFileName.clear();
    m_fileName->clear();
}

bool ProjectWizard::updateWindow() {
    onDataValid(m_selectionValid);
    return m_select->loadWindow();
}

void ProjectWizard::onFileSelButton() {
    ITargetAuthoring* authoring = targetAuthoring();
    std::string path;
    // true asks for a new project file. A cancelled chooser, or no controller, leaves the field
    // unchanged. setText also re-runs the OK check through textChanged.
    if (authoring != nullptr && authoring->getProjectFileRequest(path, true)) {
        m_fileName->setText(QString::fromStdString(path));
        g_projectFileName = path;
    }
}

void ProjectWizard::onFileName() {
    onDataValid(m_selectionValid);
}

void ProjectWizard::onDataValid(bool bValid) {
    m_selectionValid = bValid;
    // Every validity change also saves the current text, so the global copy follows the field.
    g_projectFileName = m_fileName->text().toStdString();
    m_ok->setEnabled(bValid && !m_fileName->text().isEmpty());
}

void ProjectWizard::onOK() {
    const std::string target = m_select->getSelectedTarget();
    // An empty selected target disables OK even though the box had reported valid, and nothing is
    // sent to the controller.
    if (target.empty()) {
        onDataValid(false);
        return;
    }
    ITargetAuthoring* authoring = targetAuthoring();
    // Without a controller, or when it refuses the target, the dialog stays open.
    if (authoring != nullptr && authoring->useTargetRequest(target))
        accept();
}

std::string ProjectWizard::getProjectFileName() {
    // The file-scope copy is refreshed before returning, so the last text is kept for the next
    // dialog.
    g_projectFileName = m_fileName->text().toStdString();
    return g_projectFileName;
}

std::string ProjectWizard::getCpu() const {
    return m_select->getCpu();
}

std::string ProjectWizard::getSelectedTarget() const {
    return m_select->getSelectedTarget();
}
