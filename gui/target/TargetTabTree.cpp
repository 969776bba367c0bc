/*
 * Builds the tree for the "Target" tab: one top item keyed PageTargetSummary with one child per
 * target page, each keyed by its PageKey, and hands selection changes to
 * ToolSelectTree::onSelChanged. updateTarget renames the top item to the target's name. A
 * right-click builds a menu whose entries call the pane host's target requests, and the menu is
 * deleted once it closes.
 */
#include "gui/target/TargetTabTree.h"

#include "gui/target/PaneHost.h"
#include "gui/widgets/EditionSwitch.h"
#include "gui/widgets/Label.h"

#include <QContextMenuEvent>
#include <QCursor>
#include <QMenu>
#include <QWidgetAction>

#include <memory>

namespace TargetPageNames {
// These go through tr() when the tree adds its items, so they are both the text shown and the
// translation source.
const char* const Communications = "Communications";
const char* const Memory = "Memory";
const char* const FlashMemory = "Flash Memory";
const char* const Clock = "Clock";
const char* const Settings = "Settings";
} // namespace TargetPageNames

TargetTabTree::TargetTabTree(QWidget* parent, const char* name, Qt::WindowFlags f)
    : ToolSelectTree(parent, name, f) {
    setRootIsDecorated(false);
    createWidgets();
}

bool TargetTabTree::createWidgets() {
    // Emptying first keeps a repeat call from adding a second Target item.
    clear();
    addColumn(QString(), -1);
    // Kept so updateTarget can rename it.
    m_targetItem = addTargetItem(tr("Target").toStdString(), PageTargetSummary, true);
    m_targetItem->setExpanded(true);
    connect(this, &TreeListView::selectedChanged, this, &ToolSelectTree::onSelChanged);
    return true;
}

KeyedListViewItem* TargetTabTree::addTargetItem(const std::string& text, int key,
                                                bool withChildren) {
    KeyedListViewItem* top = addItem(text, key);
    if (withChildren) {
        // Each child is placed after the one before; the first goes in with no predecessor.
        QTreeWidgetItem* after = addPageItem(top, tr(TargetPageNames::Communications).toStdString(),
                                             PageCommunication, nullptr);
        // Without a test override isMarloEdition answers true, so this build lists only
        // Communications and Clock.
        if (!isMarloEdition()) {
            after = addPageItem(top, tr(TargetPageNames::Memory).toStdString(), PageMemory, after);
            after = addPageItem(top, tr(TargetPageNames::FlashMemory).toStdString(),
                                PageFlashMemory, after);
        }
        addPageItem(top, tr(TargetPageNames::Clock).toStdString(), PageClock, after);
    }
    return top;
}

KeyedListViewItem* TargetTabTree::addPageItem(QTreeWidgetItem* parent, const std::string& text,
                                              int key, QTreeWidgetItem* after) {
    KeyedListViewItem* item = addChildItem(parent, text, after);
    item->setKey(key, true);
    return item;
}

void TargetTabTree::updateTarget(const std::string& name) {
    if (m_targetItem != nullptr) {
        m_targetItem->setText(0, QString::fromStdString(name));
    }
}

QMenu* TargetTabTree::createTargetMenu(IPaneHost* host) {
    // The tree owns the menu; its entries do nothing when no host is given.
    auto* menu = new QMenu(this);
    auto* title = new QWidgetAction(menu);
    auto* label = new Label("<u><b>" + tr("Target Options") + "</b></u>", menu);
    label->setAlignment(Qt::AlignCenter);
    title->setDefaultWidget(label);
    menu->addAction(title);
    QAction* newTarget = menu->addAction(tr("&New Target"));
    QAction* saveTarget = menu->addAction(tr("&Save Target"));
    QAction* manageTargets = menu->addAction(tr("&Manage Targets..."));
    if (host != nullptr) {
        // The menu is the connection context, so these lambdas, which hold the raw host pointer,
        // are disconnected when the menu is deleted.
        connect(newTarget, &QAction::triggered, menu, [host] { host->newTargetRequest(); });
        connect(saveTarget, &QAction::triggered, menu, [host] { host->saveTargetRequest(); });
        connect(manageTargets, &QAction::triggered, menu, [host] { host->manageTargetsRequest(); });
    }
    return menu;
}

void TargetTabTree::contextMenuEvent(QContextMenuEvent* event) {
    // The menu is the same wherever the click was, on an item or below them.
    event->accept();
    // exec blocks until an entry is chosen or the menu is dismissed, so the chosen request runs
    // before the unique_ptr deletes the menu.
    std::unique_ptr<QMenu> menu(createTargetMenu(paneHost()));
    menu->exec(QCursor::pos());
}
