/*
 * Runs the target manager dialog and the dialog that asks for a new target's name. The manager
 * wraps a TargetSelectBox, turns its selectionValid signal into the enabled state of its buttons,
 * and passes rename, copy, delete and details requests to the ITargetAuthoring controller. After
 * each change it reloads the select box. Two file-level strings keep state across dialog
 * instances: the manager's last selected target, which a new manager selects again, and the text
 * typed into the name dialog, which stays until prepareWindow clears it.
 */
#include "gui/target/TargetManager.h"

#include "driverif/TargetComm.h"
#include "gui/target/TargetAuthoring.h"
#include "gui/target/TargetSelectBox.h"
#include "gui/widgets/Label.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace {
// Kept across the dialogs of a session, GUI thread only.
std::string g_managerTarget;
// Written on every edit of the name field, so a cancelled dialog still offers the text the next
// time it opens.
std::string g_newTargetName;
} // namespace

// CustomizeWindowHint makes Qt show only the hints listed here: a title, system menu, close and
// maximize buttons. The context help button is masked off after the caller's flags are merged in.
TargetManager::TargetManager(QWidget* parent, const char* name, bool modal, Qt::WindowFlags f)
    : Dialog(parent, name, modal,
             (f | Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
              Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint | Qt::WindowMaximizeButtonHint) &
                 ~Qt::WindowContextHelpButtonHint) {
    setWindowTitle(tr("Korvane Flash Programmer : Target Manager"));
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(3);
    layout->setContentsMargins(6, 6, 6, 6);

    auto* upper = new QHBoxLayout;
    upper->setSpacing(3);
    m_select = new TargetSelectBox(this);
    m_select->showTitle(false);
    m_select->setFrameStyle(QFrame::NoFrame);
    upper->addWidget(m_select);
    auto* column = new QVBoxLayout;
    column->setSpacing(3);
    m_new = new QPushButton(tr("New Target"), this);
    m_rename = new QPushButton(tr("Rename"), this);
    m_copy = new QPushButton(tr("Copy"), this);
    m_delete = new QPushButton(tr("Delete"), this);
    m_details = new QPushButton(tr("Show Details"), this);
    column->addWidget(m_new);
    column->addWidget(m_rename);
    column->addWidget(m_copy);
    column->addWidget(m_delete);
    column->addStretch();
    column->addWidget(m_details);
    upper->addLayout(column);
    layout->addLayout(upper);

    auto* lower = new QHBoxLayout;
    lower->setSpacing(3);
    lower->addStretch();
    m_ok = new QPushButton(tr("OK"), this);
    lower->addWidget(m_ok);
    layout->addLayout(lower);

    connect(m_new, &QPushButton::clicked, this, &TargetManager::onAdd);
    connect(m_delete, &QPushButton::clicked, this, &TargetManager::onDelete);
    connect(m_copy, &QPushButton::clicked, this, &TargetManager::onCopy);
    connect(m_rename, &QPushButton::clicked, this, &TargetManager::onRename);
    connect(m_details, &QPushButton::clicked, this, &TargetManager::onDetails);
    connect(m_ok, &QPushButton::clicked, this, &TargetManager::onOK);
    connect(m_select, &TargetSelectBox::selectionValid, this, &TargetManager::onTargetSel);

    updateWindow();
    selectTarget(g_managerTarget);
}

// Looks up a button by its exact translated caption, checking the buttons in this order and
// returning the first match, or nullptr when no caption matches.
QPushButton* TargetManager::button(const QString& text) const {
    for (QPushButton* b : {m_new, m_delete, m_details, m_copy, m_rename, m_ok})
        if (b->text() == text)
            return b;
    return nullptr;
}

// The reload's own selection signals reach onTargetSel and can change g_managerTarget before it is
// selected again. The closing onTargetSel call then sets the buttons and the remembered name from
// whatever ends up selected, and it disables them when the name is empty.
bool TargetManager::updateWindow() {
    const bool result = m_select->loadWindow();
    if (result)
        m_select->selectTarget(g_managerTarget);
    onTargetSel(!g_managerTarget.empty());
    return result;
}

// An empty name, from no selection or from the new-target row, is recorded too.
bool TargetManager::getSelectedTarget(std::string& name) {
    name = m_select->getSelectedTarget();
    g_managerTarget = name;
    return !name.empty();
}

std::string TargetManager::getCpu() const {
    return m_select->getCpu();
}

std::string TargetManager::getCpuFamily() const {
    return m_select->getCpuFamily();
}

void TargetManager::selectTarget(const std::string& name) {
    g_managerTarget = name;
    m_select->selectTarget(name);
}

// Slot for the select box's selectionValid signal. New Target stays enabled in every case, and the
// other five buttons follow valid. The remembered name becomes the list's selection, or is
// cleared.
void TargetManager::onTargetSel(bool valid) {
    g_managerTarget = valid ? m_select->getSelectedTarget() : std::string();
    for (QPushButton* b : {m_delete, m_details, m_copy, m_rename, m_ok})
        b->setEnabled(valid);
}

// Accepts only when a real target is selected. Otherwise it disables the buttons and clears the
// remembered name, and the dialog stays open.
void TargetManager::onOK() {
    std::string name;
    if (getSelectedTarget(name))
        accept();
    else
        onTargetSel(false);
}

void TargetManager::onAdd() {
    m_select->createNewTarget();
}

// Does nothing without a selected target or a controller. The name is remembered before the reload
// so that updateWindow selects it, and selectTarget afterwards selects it again in case the
// reload's signals replaced the remembered name.
void TargetManager::onRename() {
    std::string name = m_select->getSelectedTarget();
    ITargetAuthoring* authoring = targetAuthoring();
    if (name.empty() || authoring == nullptr)
        return;
    authoring->renameTargetRequest(name);
    g_managerTarget = name;
    updateWindow();
    selectTarget(name);
}

void TargetManager::onCopy() {
    const std::string name = m_select->getSelectedTarget();
    ITargetAuthoring* authoring = targetAuthoring();
    if (name.empty() || authoring == nullptr)
        return;
    std::string newName;
    // The copy becomes the remembered and selected target only when the controller reports
    // success; on failure the list is not reloaded.
    if (authoring->copyTargetRequest(name, newName)) {
        g_managerTarget = newName;
        updateWindow();
        selectTarget(newName);
    }
}

void TargetManager::onDelete() {
    const std::string name = m_select->getSelectedTarget();
    ITargetAuthoring* authoring = targetAuthoring();
    if (name.empty() || authoring == nullptr)
        return;
    // The outcome of the request is not checked, and the list is reloaded either way.
    authoring->deleteTargetRequest(name);
    updateWindow();
}

void TargetManager::onDetails() {
    const std::string name = m_select->getSelectedTarget();
    ITargetAuthoring* authoring = targetAuthoring();
    if (!name.empty() && authoring != nullptr)
        authoring->showTargetDetails(this, name);
}

// The validator accepts only letters, digits, blanks, dots and underscores. onTargetName runs once
// at the end so that the OK button matches the restored text.
TargetNameDialog::TargetNameDialog(QWidget* parent, const char* name, bool modal, Qt::WindowFlags f)
    : Dialog(parent, name, modal, f) {
    setWindowTitle(tr("Name the New Target"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(3);
    auto* upper = new QHBoxLayout;
    upper->setSpacing(3);
    m_name = new QLineEdit(this);
    m_name->setMinimumWidth(200);
    m_name->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[a-zA-Z0-9 ._]+")), m_name));
    m_name->setText(QString::fromStdString(g_newTargetName));
    upper->addWidget(new Label(tr("Enter the name of the new target:"), this, m_name));
    upper->addWidget(m_name);
    layout->addLayout(upper);
    auto* lower = new QHBoxLayout;
    lower->setSpacing(3);
    lower->addStretch();
    m_ok = new QPushButton(tr("OK"), this);
    auto* cancel = new QPushButton(tr("Cancel"), this);
    lower->addWidget(m_ok);
    lower->addWidget(cancel);
    layout->addLayout(lower);

    connect(m_name, &QLineEdit::textChanged, this, &TargetNameDialog::onTargetName);
    connect(m_ok, &QPushButton::clicked, this, &TargetNameDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &TargetNameDialog::reject);
    onTargetName();
}

// Clearing the field also fires textChanged, so onTargetName sets OK from isValidName of the empty
// text.
void TargetNameDialog::prepareWindow() {
    g_newTargetName.clear();
    m_name->clear();
}

void TargetNameDialog::onTargetName() {
    // The validator still lets through names that cannot become file names (blanks, "..").
    m_ok->setEnabled(TargetComm::isValidName(m_name->text().toStdString()));
    g_newTargetName = m_name->text().toStdString();
}

void TargetNameDialog::getTargetName(std::string& name) {
    name = m_name->text().toStdString();
    g_newTargetName = name;
}
