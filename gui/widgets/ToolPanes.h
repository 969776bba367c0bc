#pragma once

#include "gui/widgets/Label.h"
#include "gui/widgets/ListViews.h"

#include <QComboBox>
#include <QFrame>
#include <QPointer>
#include <QStackedWidget>

#include <functional>
#include <string>
#include <vector>

class QBoxLayout;
class QTabWidget;
class RecentItemsList;

// The base of every setting pane: a sunken frame with an optional bold caption.
class ToolBox : public QFrame {
    Q_OBJECT
public:
    explicit ToolBox(QWidget* parent = nullptr, const char* name = nullptr, Qt::WindowFlags f = {});

    // The caption label (rich text such as "<b>Name</b>"); the pane lays it out.
    Label* setTitle(const std::string& title);
    Label* titleLabel() const { return m_titleLabel; }
    void showTitle(bool show);

public slots:
    // Refreshes the controls from the data the pane shows.
    virtual void updateWindow() = 0;

signals:
    void dataValid(bool bValid);

private:
    Label* m_titleLabel = nullptr;
};

// The base of the page selectors: its items carry page keys, and choosing an item (or
// showing the selector) announces the key through viewChange.
class ToolSelectTree : public TreeListView {
    Q_OBJECT
public:
    explicit ToolSelectTree(QWidget* parent = nullptr, const char* name = nullptr,
                            Qt::WindowFlags f = {});

    virtual void addToTabWidget(QTabWidget* tabs, const QString& label);
    virtual KeyedListViewItem* addItem(const std::string& text, int key);
    virtual CheckBoxKeyedListItem* addCheckItem(const std::string& text, int key);
    virtual KeyedListViewItem* addChildItem(QTreeWidgetItem* parent, const std::string& text,
                                            QTreeWidgetItem* after);

signals:
    void viewChange(int pageKey);

public slots:
    virtual void onSelChanged(QTreeWidgetItem* pItem);

protected:
    void showEvent(QShowEvent* pEvent) override;
};

// The recent projects, newest first, above the row that browses for another project.
class ToolProjectTree : public TreeListView {
    Q_OBJECT
public:
    explicit ToolProjectTree(QWidget* parent = nullptr, const char* name = nullptr,
                             Qt::WindowFlags f = {});

    // The program's recent-projects list, which updateWindow() shows; the flash controller
    // names it. Null shows the browse row alone.
    static void setRecentProjectsSource(std::function<const RecentItemsList*()> source);

    // False when no row is selected; isBrowse tells the browse row.
    bool getSelectedProject(std::string& path, bool& isBrowse) const;
    QTreeWidgetItem* browseItem() const { return m_browseItem; }

public slots:
    void updateWindow();
    void updateWindow(const RecentItemsList& recentProjs);

private:
    QTreeWidgetItem* addRow(const QString& first, const QString& second);

    QTreeWidgetItem* m_browseItem = nullptr;
};

// A caption, a drop-down list and a widget stack in a pane's layout, switching between
// alternative pages.
class ToolWidgetStack : public QObject {
    Q_OBJECT
public:
    ToolWidgetStack();
    ~ToolWidgetStack() override;

    // True also when parent or host layout is null (then nothing is built); false only
    // when the stack cannot be made.
    virtual bool init(const std::string& caption, QWidget* parent, QBoxLayout* hostLayout);
    virtual bool addPage(const std::string& name, int key, QWidget* page);
    virtual void currentName(std::string& name) const;
    // -1 without a list or outside the pages.
    virtual int currentKey() const;
    // Shows every page of the key; returns the number of pages.
    virtual int showPage(int key);

    QComboBox* combo() const { return m_combo; }
    QStackedWidget* stack() const { return m_stack; }
    Label* caption() const { return m_caption; }

public slots:
    virtual void selectionChanged(int selected);

signals:
    void newSelection(int key);

private:
    struct PageEntry {
        int key = 0;
        std::string name;
        QPointer<QWidget> page;
    };

    std::vector<PageEntry*> m_pages;
    QPointer<QComboBox> m_combo;
    QBoxLayout* m_hostLayout = nullptr;
    QPointer<QStackedWidget> m_stack;
    QPointer<Label> m_caption;
    QWidget* m_parent = nullptr;
};
