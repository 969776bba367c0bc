/*
 * Builds the main page and keeps it in step with the controller. FlashStatusTextEdit is the
 * read-only status view with a Copy, Select All and Clear menu. FlashSelectTree lists the project
 * with the three flash pages under it. FlashFrame lays out the details box, a tab widget holding
 * the project and target trees beside a stack of panes made by a PaneFactory, and the status view
 * below them. A page picked in either tree reaches showPage through viewChange, which has the
 * controller collect the panes' entries before switching and then refreshes the pane brought to
 * the top. Status lines arrive through the controller's newStatus and clearStatus signals, and the
 * controller is always reached through a singleton handle.
 */
#include "gui/flash/FlashFrame.h"

#include "core/Singleton.h"
#include "gui/flash/FlashDetailsBox.h"
#include "gui/flash/FlashFileBox.h"
#include "gui/flash/FlashGUIManager.h"
#include "gui/flash/FlashSerializeBox.h"
#include "gui/flash/FlashSettingsBox.h"
#include "gui/target/TargetClockBox.h"
#include "gui/target/TargetCommBox.h"
#include "gui/target/TargetFlashMemoryBox.h"
#include "gui/target/TargetMemoryBox.h"
#include "gui/target/TargetStartBox.h"
#include "gui/target/TargetTabTree.h"
#include "gui/widgets/EditionSwitch.h"
#include "gui/widgets/Label.h"
#include "gui/widgets/Layouts.h"
#include "gui/widgets/Messages.h"

#include <QContextMenuEvent>
#include <QCursor>
#include <QKeySequence>
#include <QMenu>
#include <QStackedWidget>
#include <QTabWidget>
#include <QWidgetAction>

#include <memory>

namespace FlashPageNames {
// fillTree passes these through tr() at run time, so a translation must use exactly these strings
// as its source texts.
const char* const Files = "Flash Files";
const char* const Settings = "Settings";
const char* const Serialization = "Serialization";
} // namespace FlashPageNames

namespace {

// The order in which the stack receives its panes.
constexpr int kPaneOrder[] = {PageFlashFiles,    PageSerialization, PageFlashSettings,
                              PageTargetSummary, PageCommunication, PageClock,
                              PageMemory,        PageFlashMemory};

} // namespace

FlashStatusTextEdit::FlashStatusTextEdit(QWidget* parent, const char* name)
    : QPlainTextEdit(parent) {
    setObjectName(QString::fromLatin1(name));
}

// A null result for an empty document means contextMenuEvent shows nothing at all. Copy is enabled
// only while text is selected.
QMenu* FlashStatusTextEdit::createStatusMenu() {
    if (document()->isEmpty()) {
        return nullptr;
    }
    auto* menu = new QMenu(this);
    QAction* copyEntry = menu->addAction(tr("&Copy"), this, &QPlainTextEdit::copy);
    copyEntry->setEnabled(textCursor().hasSelection());
    menu->addAction(tr("Select &All"), this, &QPlainTextEdit::selectAll);
    menu->addAction(tr("Clea&r"), this, &QPlainTextEdit::clear);
    return menu;
}

// The event is accepted even when no menu is shown, so it is not passed on to the parent. The
// unique_ptr deletes the menu once exec returns, which also removes it from this widget's
// children.
void FlashStatusTextEdit::contextMenuEvent(QContextMenuEvent* event) {
    event->accept();
    std::unique_ptr<QMenu> menu(createStatusMenu());
    if (menu) {
        menu->exec(QCursor::pos());
    }
}

FlashSelectTree::FlashSelectTree(QWidget* parent, const char* name, Qt::WindowFlags f)
    : ToolSelectTree(parent, name, f) {
    setRootIsDecorated(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // The rows are built before the selection connection below, so filling the tree emits nothing
    // to onSelChanged.
    fillTree();
    connect(this, &TreeListView::selectedChanged, this, &ToolSelectTree::onSelChanged);
    // A renamed project only changes the text of the top row, through onNewProjectName; the page
    // rows stay as they are.
    ki::SingletonHandle<FlashGUIManager> manager;
    connect(manager.get(), &FlashGUIManager::projectNameChanged, this,
            &FlashSelectTree::onNewProjectName);
}

// Rebuilds the tree from nothing: one column, the project row, then one keyed child row per flash
// page.
void FlashSelectTree::fillTree() {
    clear();
    addColumn(QString(), -1);
    std::string folder;
    std::string fileName;
    {
        // The handle lives only for this query, before any row is made.
        ki::SingletonHandle<FlashGUIManager> manager;
        manager->getProjectPath(folder, fileName);
    }
    KeyedListViewItem* project = addItem(fileName, PageFlashFiles);
    // The project row carries the Files key but cannot be selected, so only the three page rows
    // ever produce a selection.
    project->setFlags(project->flags() & ~Qt::ItemIsSelectable);
    const std::pair<const char*, int> pages[] = {
        {FlashPageNames::Files, PageFlashFiles},
        {FlashPageNames::Serialization, PageSerialization},
        {FlashPageNames::Settings, PageFlashSettings},
    };
    // Each child is inserted after the previous one, so the rows keep the array's order: Files,
    // Serialization, Settings.
    QTreeWidgetItem* after = nullptr;
    for (const auto& [text, key] : pages) {
        KeyedListViewItem* item = addChildItem(project, tr(text).toStdString(), after);
        item->setKey(key, true);
        after = item;
    }
    project->setExpanded(true);
}

// projectItem is top-level row 0, which fillTree makes the project row. When the tree is empty,
// the name is dropped.
void FlashSelectTree::onNewProjectName(const std::string& name) {
    if (QTreeWidgetItem* project = projectItem()) {
        project->setText(0, QString::fromStdString(name));
    }
}

// The caption is a Label inside a QWidgetAction, so it shows as text rather than as a command.
// qOverload picks the no-argument slots, because newProjectRequest and openProjectRequest are
// overloaded.
QMenu* FlashSelectTree::createProjectMenu(FlashGUIManager* manager) {
    auto* menu = new QMenu(this);
    auto* title = new QWidgetAction(menu);
    auto* label = new Label("<u><b>" + tr("Project Options") + "</b></u>", menu);
    label->setAlignment(Qt::AlignCenter);
    title->setDefaultWidget(label);
    menu->addAction(title);
    QAction* entry = menu->addAction(tr("&New Project"), manager,
                                     qOverload<>(&FlashGUIManager::newProjectRequest));
    entry->setShortcut(QKeySequence(tr("Ctrl+N")));
    entry = menu->addAction(tr("&Open Project..."), manager,
                            qOverload<>(&FlashGUIManager::openProjectRequest));
    entry->setShortcut(QKeySequence(tr("Ctrl+O")));
    entry = menu->addAction(tr("&Save Project"), manager, &FlashGUIManager::saveProjectRequest);
    entry->setShortcut(QKeySequence(tr("Ctrl+S")));
    entry =
        menu->addAction(tr("Save Project &As"), manager, &FlashGUIManager::saveProjectAsRequest);
    entry->setShortcut(QKeySequence(tr("Ctrl+A")));
    return menu;
}

// Unlike the status menu, this menu is never null, so it is always shown.
void FlashSelectTree::contextMenuEvent(QContextMenuEvent* event) {
    event->accept();
    ki::SingletonHandle<FlashGUIManager> manager;
    std::unique_ptr<QMenu> menu(createProjectMenu(manager.get()));
    menu->exec(QCursor::pos());
}

// Registers one builder per page key; nothing is made until addPane asks for it. The PageClock key
// gets one of two clock types, depending on the edition.
PaneFactory FlashFrame::standardPanes() {
    PaneFactory panes;
    panes.add<FlashFileBox>(PageFlashFiles);
    panes.add<FlashSettingsBox>(PageFlashSettings);
    panes.add<FlashSerializeBox>(PageSerialization);
    panes.add<TargetStartBox>(PageTargetSummary);
    panes.add<TargetCommBox>(PageCommunication);
    panes.add<TargetMemoryBox>(PageMemory);
    panes.add<TargetFlashMemoryBox>(PageFlashMemory);
    // The clock pane of this edition's family.
    if (isMarloEdition())
        panes.add<TargetMarloClockBox>(PageClock);
    else
        panes.add<TargetBrevoClockBox>(PageClock);
    return panes;
}

// When buildPage fails, only the message is shown; updateWindow is skipped and the frame stays
// partly built.
FlashFrame::FlashFrame(QWidget* parent, const char* name, Qt::WindowFlags f)
    : QFrame(parent, f), m_parentWindow(parent) {
    setObjectName(QString::fromLatin1(name));
    if (!buildPage()) {
        showLowMemoryMessage();
        return;
    }
    updateWindow();
}

bool FlashFrame::buildPage() {
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setLineWidth(2);
    setMidLineWidth(2);

    // The row layout has no parent until it is added to m_layout, which is why the failure path
    // below deletes it by hand.
    auto* row = new HBoxLayout(3);
    m_layout = new VBoxLayout(this, 0, 3);
    // With a fixed-size constraint, the frame follows its contents' size hints, so hiding the
    // stack and tabs in showDetails shrinks it.
    m_layout->setSizeConstraint(QLayout::SetFixedSize);

    m_details = new FlashDetailsBox(this);
    m_layout->addWidget(m_details);
    // The details box asks for details through showDetails; the frame sends the outcome back
    // through displayDetails, so the box's state follows what the frame shows.
    connect(m_details, &FlashDetailsBox::showDetails, this,
            qOverload<bool>(&FlashFrame::showDetails));
    connect(this, &FlashFrame::displayDetails, m_details,
            qOverload<bool>(&FlashDetailsBox::setShowDetails));

    m_projectTree = new FlashSelectTree(this);
    m_tabs = new QTabWidget(this);
    m_tabs->setTabPosition(QTabWidget::South);
    m_projectTree->addToTabWidget(m_tabs, tr("Project"));
    m_targetTree = new TargetTabTree(this);
    m_targetTree->addToTabWidget(m_tabs, tr("Target"));

    m_stack = new QStackedWidget(this);
    // Panes are made in kPaneOrder, so the Files pane is widget 0, which the stack shows first.
    const PaneFactory panes = standardPanes();
    for (int key : kPaneOrder) {
        // A single pane that cannot be made aborts the whole page.
        if (!addPane(panes, key)) {
            delete row;
            return false;
        }
    }
    {
        ki::SingletonHandle<FlashGUIManager> manager;
        connect(manager.get(), &FlashGUIManager::newStatus, this, &FlashFrame::addStatus);
        connect(manager.get(), &FlashGUIManager::clearStatus, this,
                qOverload<>(&FlashFrame::clearStatus));
    }

    m_status = new FlashStatusTextEdit(this);
    m_statusLabel = new Label(tr("Status:"), this, m_status);
    m_status->setMinimumHeight(120);
    m_status->setMinimumWidth(630);
    m_status->setReadOnly(true);

    row->addWidget(m_tabs, 1);
    row->addWidget(m_stack, 3);
    m_stack->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    m_layout->addLayout(row);
    m_layout->addWidget(m_statusLabel);
    m_layout->addWidget(m_status);
    m_layout->setContentsMargins(6, 6, 6, 6);
    m_layout->setSpacing(3);

    // A fixed stack size keeps the window from resizing when panes of different sizes are
    // switched.
    m_stack->setFixedSize(495, 315);

    // Both trees report a page key, so one showPage handles the project and target pages alike.
    connect(m_projectTree, &ToolSelectTree::viewChange, this, &FlashFrame::showPage);
    connect(m_targetTree, &ToolSelectTree::viewChange, this, &FlashFrame::showPage);
    return true;
}

// The pane is made with the stack as its parent and is recorded under its key, so pane() and
// currentKey() can map between keys and widgets.
bool FlashFrame::addPane(const PaneFactory& panes, int key) {
    ToolBox* pane = panes.make(key, m_stack);
    if (pane == nullptr) {
        return false;
    }
    m_stack->addWidget(pane);
    m_panes[key] = pane;
    return true;
}

ToolBox* FlashFrame::pane(int key) const {
    auto found = m_panes.find(key);
    return found == m_panes.end() ? nullptr : found->second;
}

// A linear search of m_panes for the widget on top. The result is 0 when there is no stack or the
// widget is not a recorded pane.
int FlashFrame::currentKey() const {
    QWidget* current = m_stack != nullptr ? m_stack->currentWidget() : nullptr;
    for (const auto& [key, pane] : m_panes) {
        if (pane == current) {
            return key;
        }
    }
    return 0;
}

// Fixing the parent's layout size lets the main window shrink or grow with the frame; invalidate
// makes the frame's layout recompute at once.
void FlashFrame::showDetails(bool show) {
    if (m_parentWindow != nullptr && m_parentWindow->layout() != nullptr) {
        m_parentWindow->layout()->setSizeConstraint(QLayout::SetFixedSize);
    }
    if (m_stack != nullptr) {
        m_stack->setVisible(show);
    }
    if (m_tabs != nullptr) {
        m_tabs->setVisible(show);
    }
    if (m_layout != nullptr) {
        m_layout->invalidate();
    }
    emit displayDetails(show);
}

// Example: "a\r\nb\rc\r\n" becomes "a\nb\nc\n", then "a\nb\nc" after the chop, and is appended as
// three lines. Only one final line end is removed, so "x\n\n" still leaves an empty line.
void FlashFrame::addStatus(const std::string& text) {
    if (m_status == nullptr) {
        return;
    }
    // A status line carries its own line end; the new paragraph already ends the line. A lone
    // CR inside (the driver's reports use it between their lines) starts a line of its own.
    QString paragraph = QString::fromStdString(text);
    paragraph.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    paragraph.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    if (paragraph.endsWith(QLatin1Char('\n'))) {
        paragraph.chop(1);
    }
    m_status->appendPlainText(paragraph);
}

// A false argument leaves the status untouched; the no-argument slot passes true.
void FlashFrame::clearStatus(bool clear) {
    if (clear && m_status != nullptr) {
        m_status->clear();
    }
}

void FlashFrame::showPage(int key) {
    ki::SingletonHandle<FlashGUIManager> manager;
    // The pane being left keeps what was typed into it.
    manager->newFlashDataRequest();
    manager->newTargetDataRequest();
    // An unknown key leaves the current pane on top, yet it is still collected and refreshed
    // below.
    if (ToolBox* next = pane(key)) {
        m_stack->setCurrentWidget(next);
    }
    if (auto* shown = qobject_cast<ToolBox*>(m_stack->currentWidget())) {
        // On the target summary, target data is collected once more just before the pane
        // refreshes.
        if (currentKey() == PageTargetSummary) {
            manager->newTargetDataRequest();
        }
        shown->updateWindow();
    }
}

// Only the details box is refreshed here; a pane refreshes when showPage brings it to the top.
bool FlashFrame::updateWindow() {
    if (m_details != nullptr) {
        m_details->updateWindow();
    }
    return true;
}
