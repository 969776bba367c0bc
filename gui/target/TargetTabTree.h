#pragma once

#include "gui/target/PaneHost.h"
#include "gui/widgets/Label.h"
#include "gui/widgets/ToolPanes.h"

#include <string>

class QContextMenuEvent;
class QMenu;

// The keys under which the flash window's pane stack holds its panes; the tree items and
// the project tree items carry the same numbers.
enum PageKey : int {
    PageFlashFiles = 1,
    PageFlashSettings = 2,
    PageSerialization = 3,
    PageTargetSummary = 4,
    PageCommunication = 5,
    PageMemory = 6,
    PageFlashMemory = 7,
    PageClock = 8,
};

// The page names shared by the target tree and the captions of the target panes.
namespace TargetPageNames {
extern const char* const Communications;
extern const char* const Memory;
extern const char* const FlashMemory;
extern const char* const Clock;
extern const char* const Settings;
} // namespace TargetPageNames

// The "Target" tab: the current target and below it the target panes of this edition.
// Right-clicking offers the controller's target commands.
class TargetTabTree : public ToolSelectTree, public IFlashGUIRegistryListener {
    Q_OBJECT
public:
    explicit TargetTabTree(QWidget* parent = nullptr, const char* name = nullptr,
                           Qt::WindowFlags f = {});

    void updateTarget(const std::string& name) override;
    QTreeWidgetItem* targetItem() const { return m_targetItem; }
    // The pop-up menu the tree offers, its entries going to the controller (the host); the
    // caller runs and deletes it.
    QMenu* createTargetMenu(IPaneHost* host);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    bool createWidgets();
    KeyedListViewItem* addTargetItem(const std::string& text, int key, bool withChildren);
    KeyedListViewItem* addPageItem(QTreeWidgetItem* parent, const std::string& text, int key,
                                   QTreeWidgetItem* after);

    KeyedListViewItem* m_targetItem = nullptr;
};
