/*
 * Provides the building blocks of the settings panes: a framed pane base with a caption, a tree of
 * page selectors that reports page keys, a tree of recent projects above a browse row, and a page
 * stack driven by a combo box. The selector and the stack both turn a user's choice into an
 * integer key, through viewChange and newSelection, and leave the switch itself to their listeners
 * or to showPage. The project tree reads its list through one function shared by every instance,
 * which the owner installs with setRecentProjectsSource.
 */
#include "gui/widgets/ToolPanes.h"

#include "core/FileName.h"
#include "gui/widgets/Label.h"
#include "gui/widgets/Layouts.h"
#include "gui/widgets/RecentItemsList.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QHeaderView>
#include <QStackedWidget>
#include <QTabWidget>
#include <QtGlobal>

ToolBox::ToolBox(QWidget* parent, const char* name, Qt::WindowFlags f) : QFrame(parent, f) {
    setObjectName(QString::fromLatin1(name));
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setLineWidth(2);
    setMidLineWidth(2);
}

Label* ToolBox::setTitle(const std::string& title) {
    // Each call makes a new label as a child of the frame; showTitle reaches only the newest one.
    m_titleLabel = new Label(QString::fromStdString(title), this);
    return m_titleLabel;
}

void ToolBox::showTitle(bool show) {
    if (m_titleLabel != nullptr) {
        m_titleLabel->setVisible(show);
    }
}

ToolSelectTree::ToolSelectTree(QWidget* parent, const char* name, Qt::WindowFlags f)
    : TreeListView(parent, name, f) {
    setSelectionMode(QAbstractItemView::SingleSelection);
}

void ToolSelectTree::addToTabWidget(QTabWidget* tabs, const QString& label) {
    // The tree goes into a zero-margin container with its own layout, so it fills the whole tab
    // page.
    auto* box = new QWidget(tabs);
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    setParent(box);
    move(0, 0);
    layout->addWidget(this);
    tabs->addTab(box, label);
}

KeyedListViewItem* ToolSelectTree::addItem(const std::string& text, int key) {
    auto* item = new KeyedListViewItem(this, QStringList{QString::fromStdString(text)});
    item->setKey(key, true);
    return item;
}

CheckBoxKeyedListItem* ToolSelectTree::addCheckItem(const std::string& text, int key) {
    auto* item = new CheckBoxKeyedListItem(this, QString::fromStdString(text));
    item->setKey(key, false);
    return item;
}

KeyedListViewItem* ToolSelectTree::addChildItem(QTreeWidgetItem* parent, const std::string& text,
                                                QTreeWidgetItem* after) {
    return new KeyedListViewItem(parent, after, QStringList{QString::fromStdString(text)});
}

void ToolSelectTree::onSelChanged(QTreeWidgetItem* pItem) {
    if (pItem == nullptr) {
        return;
    }
    const ItemKey* key = itemKeyOf(pItem);
    // An item made without a key only raises a warning; no page change is announced.
    if (key == nullptr) {
        qWarning("ASSERT: \"pCheckKey\" in file %s, line %d", __FILE__, __LINE__);
        return;
    }
    emit viewChange(key->getKey());
}

void ToolSelectTree::showEvent(QShowEvent* pEvent) {
    TreeListView::showEvent(pEvent);
    const QList<QTreeWidgetItem*> selected = selectedItems();
    QTreeWidgetItem* item = selected.isEmpty() ? nullptr : selected.first();
    // With nothing selected, the first top-level item becomes current, so a freshly shown selector
    // still announces a page; an empty tree announces none.
    if (item == nullptr) {
        item = topLevelItem(0);
        if (item == nullptr) {
            return;
        }
        setCurrentItem(item);
    }
    if (const ItemKey* key = itemKeyOf(item)) {
        emit viewChange(key->getKey());
    }
}

namespace {

std::function<const RecentItemsList*()>& recentSource() {
    // One function serves every project tree; an empty one makes updateWindow show the browse row
    // alone.
    static std::function<const RecentItemsList*()> source;
    return source;
}

} // namespace

ToolProjectTree::ToolProjectTree(QWidget* parent, const char* name, Qt::WindowFlags f)
    : TreeListView(parent, name, f) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    setAllColumnsShowFocus(true);
    setRootIsDecorated(false);
    setSortingEnabled(false);
    header()->setSortIndicatorShown(false);
    setItemsExpandable(false);
    addColumn(tr("Project File"), 150);
    addColumn(tr("Directory"), 450);
    m_browseItem = addRow(tr("< Browse ...>"), tr("Browse for a Project File"));
    updateWindow();
}

void ToolProjectTree::setRecentProjectsSource(std::function<const RecentItemsList*()> source) {
    recentSource() = std::move(source);
}

QTreeWidgetItem* ToolProjectTree::addRow(const QString& first, const QString& second) {
    auto* item = new QTreeWidgetItem;
    item->setText(0, first);
    item->setText(1, second);
    item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
    // Every row goes in at the top, so the browse row, which is added first, stays at the bottom.
    insertTopLevelItem(0, item);
    scrollToItem(item);
    return item;
}

void ToolProjectTree::updateWindow() {
    const RecentItemsList* list = recentSource() ? recentSource()() : nullptr;
    if (list != nullptr) {
        updateWindow(*list);
        return;
    }
    clear();
    m_browseItem = addRow(tr("< Browse ...>"), tr("Browse for a Project File"));
}

void ToolProjectTree::updateWindow(const RecentItemsList& recentProjs) {
    clear();
    m_browseItem = addRow(tr("< Browse ...>"), tr("Browse for a Project File"));
    std::string previous;
    // Walks from oldest to newest because addRow puts each row on top: for the list A, B, C with A
    // newest, it inserts C, B, A and shows A, B, C, then the browse row. Only an entry equal to
    // the one just shown is skipped as a duplicate.
    for (int i = recentProjs.count() - 1; i >= 0; --i) {
        const std::string entry = recentProjs.item(i);
        if (entry.empty() || entry == previous) {
            continue;
        }
        const FileName name(entry);
        addRow(QString::fromStdString(name.getFilename(false)),
               QString::fromStdString(name.getPath(false)));
        previous = entry;
    }
}

bool ToolProjectTree::getSelectedProject(std::string& path, bool& isBrowse) const {
    const QList<QTreeWidgetItem*> selected = selectedItems();
    if (selected.isEmpty()) {
        return false;
    }
    QTreeWidgetItem* item = selected.first();
    // Joins the directory column with the file column. For the browse row these are its two
    // labels, so callers test isBrowse before they use the path.
    path = FileName(item->text(1).toStdString(), item->text(0).toStdString())
               .getFullName(false, false);
    isBrowse = item == m_browseItem;
    return true;
}

ToolWidgetStack::ToolWidgetStack() : QObject(nullptr) {}

ToolWidgetStack::~ToolWidgetStack() {
    if (m_combo != nullptr) {
        m_combo->clear();
    }
    // Pages are taken out of the stack but not deleted here; only the bookkeeping entries are
    // deleted. The QPointer members read null for widgets that were already destroyed.
    for (PageEntry* entry : m_pages) {
        if (m_stack != nullptr && entry->page != nullptr) {
            m_stack->removeWidget(entry->page);
        }
        delete entry;
    }
}

bool ToolWidgetStack::init(const std::string& caption, QWidget* parent, QBoxLayout* hostLayout) {
    m_parent = parent;
    m_hostLayout = hostLayout;
    // Without a parent or a layout nothing is built, so every later addPage fails for want of a
    // combo.
    if (parent == nullptr || hostLayout == nullptr) {
        return true;
    }
    auto* row = new HBoxLayout(3);
    m_caption = new Label(QString::fromStdString(caption), parent);
    m_combo = new QComboBox(parent);
    m_combo->setEditable(false);
    m_caption->setBuddy(m_combo);
    m_stack = new QStackedWidget(parent);
    row->addWidget(m_caption);
    row->addWidget(m_combo);
    row->addStretch(1);
    hostLayout->addLayout(row);
    hostLayout->addWidget(m_stack);
    connect(m_combo.data(), &QComboBox::activated, this, &ToolWidgetStack::selectionChanged);
    return true;
}

bool ToolWidgetStack::addPage(const std::string& name, int key, QWidget* page) {
    if (page == nullptr || m_combo == nullptr || m_stack == nullptr) {
        return false;
    }
    // The page count is the next position, which keeps the stack index, the combo index and the
    // m_pages index equal; currentKey and selectionChanged rely on this.
    const int position = static_cast<int>(m_pages.size());
    m_pages.push_back(new PageEntry{key, name, page});
    m_stack->insertWidget(position, page);
    m_combo->insertItem(position, QString::fromStdString(name));
    return true;
}

void ToolWidgetStack::currentName(std::string& name) const {
    if (m_combo != nullptr) {
        name = m_combo->currentText().toStdString();
    }
}

int ToolWidgetStack::currentKey() const {
    if (m_combo == nullptr) {
        return -1;
    }
    const int position = m_combo->currentIndex();
    if (position < 0 || position >= static_cast<int>(m_pages.size())) {
        return -1;
    }
    return m_pages[static_cast<std::size_t>(position)]->key;
}

int ToolWidgetStack::showPage(int key) {
    for (std::size_t i = 0; i < m_pages.size(); ++i) {
        PageEntry* entry = m_pages[i];
        // Every entry with the key is shown in turn, so with duplicate keys the last one stays
        // current. ToolBox pages also refresh their controls.
        if (entry->key != key || m_stack == nullptr || entry->page == nullptr) {
            continue;
        }
        m_stack->setCurrentWidget(entry->page);
        if (m_hostLayout != nullptr) {
            m_hostLayout->invalidate();
        }
        m_combo->setCurrentIndex(static_cast<int>(i));
        if (auto* box = qobject_cast<ToolBox*>(entry->page.data())) {
            box->updateWindow();
        }
    }
    // The count of all pages, not of the matches; 0 means that no page exists.
    return static_cast<int>(m_pages.size());
}

void ToolWidgetStack::selectionChanged(int selected) {
    if (m_stack == nullptr || m_combo == nullptr) {
        return;
    }
    m_stack->setCurrentIndex(selected);
    if (m_hostLayout != nullptr) {
        m_hostLayout->invalidate();
    }
    // The key is found by the combo's text, so each page that shares a name emits newSelection.
    const QString name = m_combo->currentText();
    m_combo->setCurrentIndex(selected);
    // Told last: a listener that refuses the page shows another one.
    for (PageEntry* entry : m_pages) {
        if (QString::fromStdString(entry->name) == name) {
            emit newSelection(entry->key);
        }
    }
}
