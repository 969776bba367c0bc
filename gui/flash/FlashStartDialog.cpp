/*
 * Builds a start dialog that lists recent projects under New, Open and Cancel buttons, and hands
 * each choice to the FlashGUIManager singleton. Open and double-click only send a request. The
 * manager's projectOpenChanged signal later accepts the dialog. New accepts at once only if the
 * backend then reports an active project. A file-scope flag is set in the constructor and cleared
 * in the destructor.
 */
#include "gui/flash/FlashStartDialog.h"

#include "core/Singleton.h"
#include "gui/flash/FlashGUIManager.h"
#include "gui/flash/ProjectBackend.h"
#include "gui/widgets/Label.h"
#include "gui/widgets/RecentItemsList.h"
#include "gui/widgets/ToolPanes.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include <string>

namespace {
bool g_startDialogPresent = false;
} // namespace

FlashStartDialog::FlashStartDialog(QWidget* parent, const char* name, bool modal, Qt::WindowFlags f)
    : Dialog(parent, name, modal, f) {
    g_startDialogPresent = true;
    setWindowTitle(tr("Flash: Project File Selection"));

    auto* main = new QVBoxLayout(this);
    main->setContentsMargins(0, 0, 0, 0);
    main->setSpacing(3);
    auto* groupLayout = new QVBoxLayout;
    groupLayout->setSpacing(3);
    auto* group = new QGroupBox(tr("Recent Projects"), this);
    auto* listLayout = new QHBoxLayout(group);
    listLayout->setSpacing(3);
    m_projects = new ToolProjectTree(group);
    listLayout->addWidget(m_projects);
    groupLayout->addWidget(group);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(3);
    buttons->addStretch(1);
    m_new = new QPushButton(tr("New"), this);
    m_open = new QPushButton(tr("Open"), this);
    m_cancel = new QPushButton(tr("Cancel"), this);
    buttons->addWidget(m_new);
    buttons->addWidget(m_open);
    buttons->addWidget(m_cancel);
    // Cancel is the default button, so Enter rejects the dialog rather than opening the selection.
    m_cancel->setDefault(true);

    main->addLayout(groupLayout);
    main->addLayout(buttons);

    connect(m_projects, &TreeListView::selectedChanged, this, &FlashStartDialog::onFileSelChanged);
    connect(m_projects, &TreeListView::doubleClicked, this, &FlashStartDialog::onOpenButton);
    connect(m_open, &QPushButton::clicked, this, &FlashStartDialog::onOpenButton);
    connect(m_cancel, &QPushButton::clicked, this, &FlashStartDialog::onCancel);
    connect(m_new, &QPushButton::clicked, this, &FlashStartDialog::onNewProject);
    {
        // projectOpenChanged(true) is what accepts the dialog after an open succeeds;
        // recentProjectsChanged refills the list while the dialog is up.
        ki::SingletonHandle<FlashGUIManager> manager;
        connect(manager.get(), &FlashGUIManager::projectOpenChanged, this,
                &FlashStartDialog::onFileOpen);
        connect(manager.get(), &FlashGUIManager::recentProjectsChanged, this,
                &FlashStartDialog::updateWindow);
    }
    // The list is filled before the selection is checked, so Open starts enabled only if the
    // filled list already has a selected project.
    updateWindow();
    onFileSelChanged();
    // The dialog is made modal here whatever modal argument the constructor received.
    setModal(true);
}

FlashStartDialog::~FlashStartDialog() {
    g_startDialogPresent = false;
}

bool FlashStartDialog::isPresent() {
    return g_startDialogPresent;
}

void FlashStartDialog::prepareWindow() {
    m_projects->clearSelection();
}

bool FlashStartDialog::updateWindow() {
    ki::SingletonHandle<FlashGUIManager> manager;
    if (const RecentItemsList* recent = manager->getRecentProjects()) {
        m_projects->updateWindow(*recent);
    } else {
        m_projects->updateWindow();
    }
    return true;
}

void FlashStartDialog::onFileOpen(bool isOpened) {
    // Only true closes the dialog; false leaves it up so another project can be picked.
    if (isOpened) {
        accept();
    }
}

void FlashStartDialog::onFileSelChanged() {
    std::string path;
    bool isBrowse = false;
    m_open->setEnabled(m_projects->getSelectedProject(path, isBrowse));
}

void FlashStartDialog::onOpenButton() {
    std::string path;
    bool isBrowse = false;
    if (!m_projects->getSelectedProject(path, isBrowse)) {
        return;
    }
    ki::SingletonHandle<FlashGUIManager> manager;
    // The browse entry carries no path, so the request goes out without one. The dialog is not
    // accepted here but by onFileOpen, once the manager reports the project open.
    if (isBrowse) {
        manager->openProjectRequest();
    } else {
        manager->openProjectRequest(path);
    }
}

void FlashStartDialog::onCancel() {
    reject();
}

void FlashStartDialog::onNewProject() {
    {
        // The request gets this dialog as parent. Afterwards the backend tells whether a project
        // became active; if none did, the start dialog stays up.
        ki::SingletonHandle<FlashGUIManager> manager;
        manager->newProjectRequest(this);
    }
    if (projectBackend().hasActiveProject()) {
        accept();
    }
}
