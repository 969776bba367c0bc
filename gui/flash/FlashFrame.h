#pragma once

#include "gui/flash/PaneFactory.h"
#include "gui/widgets/Label.h"
#include "gui/widgets/ToolPanes.h"

#include <QFrame>
#include <QPlainTextEdit>

#include <map>
#include <string>

class FlashDetailsBox;
class FlashGUIManager;
class QContextMenuEvent;
class QMenu;
class QStackedWidget;
class QTabWidget;
class QVBoxLayout;
class TargetTabTree;

// The names of the flash panes, shared by the project tree and the panes' captions.
namespace FlashPageNames {
extern const char* const Files;
extern const char* const Settings;
extern const char* const Serialization;
} // namespace FlashPageNames

// The status window: every status line of the controller, as plain text.
class FlashStatusTextEdit : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit FlashStatusTextEdit(QWidget* parent = nullptr, const char* name = nullptr);

    // The menu the status window offers, or null while it is empty; the caller runs and
    // deletes it.
    QMenu* createStatusMenu();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
};

// The "Project" tab: the open project and below it the flash panes.
class FlashSelectTree : public ToolSelectTree {
    Q_OBJECT
public:
    explicit FlashSelectTree(QWidget* parent = nullptr, const char* name = nullptr,
                             Qt::WindowFlags f = {});

    QTreeWidgetItem* projectItem() const { return topLevelItem(0); }
    // The project commands of the controller, under a caption; the caller runs and deletes
    // the menu.
    QMenu* createProjectMenu(FlashGUIManager* manager);

public slots:
    void onNewProjectName(const std::string& name);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void fillTree();
};

// The main window's page: the details strip, the page selector beside the pane stack, and
// the status window.
class FlashFrame : public QFrame {
    Q_OBJECT
public:
    explicit FlashFrame(QWidget* parent = nullptr, const char* name = nullptr,
                        Qt::WindowFlags f = {});

    // The eight panes of the stack by page key.
    static PaneFactory standardPanes();

    FlashDetailsBox* detailsBox() const { return m_details; }
    QTabWidget* tabs() const { return m_tabs; }
    QStackedWidget* stack() const { return m_stack; }
    FlashSelectTree* projectTree() const { return m_projectTree; }
    TargetTabTree* targetTree() const { return m_targetTree; }
    Label* statusLabel() const { return m_statusLabel; }
    FlashStatusTextEdit* statusText() const { return m_status; }
    // The pane under the key; null for an unknown key.
    ToolBox* pane(int key) const;
    // The key of the pane on top; 0 when there is none.
    int currentKey() const;

public slots:
    void showDetails() { showDetails(true); }
    void showDetails(bool show);
    void addStatus(const std::string& text);
    void clearStatus() { clearStatus(true); }
    void clearStatus(bool clear);
    void onCancel() {}
    void showPage(int key);
    bool updateWindow();

signals:
    void displayDetails(bool show);

private:
    bool buildPage();
    bool addPane(const PaneFactory& panes, int key);

    QWidget* m_parentWindow = nullptr;
    QVBoxLayout* m_layout = nullptr;
    FlashDetailsBox* m_details = nullptr;
    QTabWidget* m_tabs = nullptr;
    FlashSelectTree* m_projectTree = nullptr;
    TargetTabTree* m_targetTree = nullptr;
    QStackedWidget* m_stack = nullptr;
    std::map<int, ToolBox*> m_panes;
    Label* m_statusLabel = nullptr;
    FlashStatusTextEdit* m_status = nullptr;
};
