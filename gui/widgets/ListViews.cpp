/*
 * Provides the program's list and tree views and their items. ListView shows tool tips only for
 * cut-off texts, and TreeListView adds sorting, placement of new items first or right after a
 * given item, and click handling. Keyed items sort by a key text instead of their column text:
 * operator< goes through lessByKey and sortText, which find the key with itemKeyOf. A setKey call
 * re-sorts the item's tree, because a changed key is not data the tree watches.
 */
#include "gui/widgets/ListViews.h"

#include <QHeaderView>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QToolTip>

namespace {

// A keyed item gives its key text whatever the column; any other item gives its column text. The
// texts compare as strings, so key "10" sorts before key "9".
QString sortText(const QTreeWidgetItem& item, int column) {
    if (const ItemKey* key = itemKeyOf(&item)) {
        return key->keyText();
    }
    return item.text(column);
}

// The column comes from the tree's sort column, or 0 for an item that is in no tree.
bool lessByKey(const QTreeWidgetItem& a, const QTreeWidgetItem& b) {
    const QTreeWidget* tree = a.treeWidget();
    const int column = tree != nullptr ? tree->sortColumn() : 0;
    return sortText(a, column) < sortText(b, column);
}

// Keys change after the item is placed; the list is sorted again.
void resort(QTreeWidgetItem* item) {
    // sortColumn() is -1 while no column is sorted, and qMax turns that into column 0. The
    // header's indicator order keeps the current direction. Nothing happens for an item outside a
    // tree or in a tree without sorting.
    QTreeWidget* tree = item->treeWidget();
    if (tree != nullptr && tree->isSortingEnabled()) {
        tree->sortItems(qMax(tree->sortColumn(), 0), tree->header()->sortIndicatorOrder());
    }
}

// Empty texts are skipped, so their columns stay unset.
void setTexts(QTreeWidgetItem* item, const QStringList& texts) {
    for (int i = 0; i < texts.size(); ++i) {
        if (!texts[i].isEmpty()) {
            item->setText(i, texts[i]);
        }
    }
}

} // namespace

// Each keyed class passes its own Type to QTreeWidgetItem, so the type id tells which class the
// item is. The cast goes through that class so the ItemKey base pointer is adjusted correctly.
const ItemKey* itemKeyOf(const QTreeWidgetItem* item) {
    if (item == nullptr) {
        return nullptr;
    }
    if (item->type() == KeyedListViewItem::Type) {
        return static_cast<const KeyedListViewItem*>(item);
    }
    if (item->type() == CheckBoxKeyedListItem::Type) {
        return static_cast<const CheckBoxKeyedListItem*>(item);
    }
    return nullptr;
}

// The list starts with no columns; addColumn or CheckBoxListView::addItem adds them. Window flags
// are set only when some are given.
ListView::ListView(QWidget* parent, const char* name, Qt::WindowFlags f) : QTreeWidget(parent) {
    setObjectName(QString::fromLatin1(name));
    if (f != Qt::WindowFlags()) {
        setWindowFlags(f);
    }
    setColumnCount(0);
}

void ListView::hideHeader() {
    header()->hide();
}

void ListView::showHeader() {
    header()->show();
}

// A tool tip is shown only when the cell's display text is wider, in the view's font, than the
// cell. The cell rectangle keeps the tip up while the mouse stays in that cell. In every other
// case any tip is hidden and true is returned, so the base class never shows the items' own
// tool-tip data.
bool ListView::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QModelIndex index = indexAt(help->pos());
        if (index.isValid()) {
            const QString text = index.data().toString();
            const QRect cell = visualRect(index);
            if (fontMetrics().horizontalAdvance(text) > cell.width()) {
                QToolTip::showText(help->globalPos(), text, viewport(), cell);
                return true;
            }
        }
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    return QTreeWidget::viewportEvent(event);
}

CheckBoxListView::CheckBoxListView(QWidget* parent, const char* name, Qt::WindowFlags f)
    : ListView(parent, name, f) {
    hideHeader();
}

// The list has no sorting enabled, and every item goes in first under its parent. Adding A, B and
// C in that order therefore shows C, B, A.
QTreeWidgetItem* CheckBoxListView::addItem(QTreeWidgetItem* parent, const std::string& text) {
    if (columnCount() == 0) {
        setColumnCount(1);
        setHeaderLabels({QString()});
    }
    auto* item = new QTreeWidgetItem;
    item->setText(0, QString::fromStdString(text));
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(0, Qt::Unchecked);
    TreeListView::place(this, parent, nullptr, item);
    return item;
}

// The flags are not passed on to ListView; a non-empty value only turns on root decoration. The
// selection signals are merged into selectedChanged, so one click that changes both the current
// item and the selection can emit it twice.
TreeListView::TreeListView(QWidget* parent, const char* name, Qt::WindowFlags f)
    : ListView(parent, name) {
    setRootIsDecorated(f != Qt::WindowFlags());
    setIndentation(25);
    setAllColumnsShowFocus(true);
    hideHeader();
    setSortingEnabled(true);
    sortByColumn(0, Qt::AscendingOrder);
    connect(this, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current) { emit selectedChanged(current); });
    connect(this, &QTreeWidget::itemSelectionChanged, this, [this] {
        const QList<QTreeWidgetItem*> selected = selectedItems();
        emit selectedChanged(selected.isEmpty() ? nullptr : selected.first());
    });
}

// A negative width makes the column follow its contents.
int TreeListView::addColumn(const QString& label, int width) {
    const int index = columnCount();
    setColumnCount(index + 1);
    headerItem()->setText(index, label);
    if (width >= 0) {
        setColumnWidth(index, width);
    } else {
        header()->setSectionResizeMode(index, QHeaderView::ResizeToContents);
    }
    // The constructor asked to sort by column 0 before any column existed, so the request is
    // repeated once that column is there.
    if (index == 0 && isSortingEnabled()) {
        sortByColumn(0, Qt::AscendingOrder);
    }
    if (label.isEmpty() && index == 0) {
        hideHeader();
    } else {
        showHeader();
    }
    return index;
}

// A null `after`, or one that is not a child of `parent`, gives index -1 + 1 = 0, so the item goes
// first. With a parent, `tree` is not used.
void TreeListView::place(QTreeWidget* tree, QTreeWidgetItem* parent, QTreeWidgetItem* after,
                         QTreeWidgetItem* item) {
    if (parent != nullptr) {
        const int at = after != nullptr ? parent->indexOfChild(after) + 1 : 0;
        parent->insertChild(at, item);
    } else {
        const int at = after != nullptr ? tree->indexOfTopLevelItem(after) + 1 : 0;
        tree->insertTopLevelItem(at, item);
    }
}

QTreeWidgetItem* TreeListView::newItem(QTreeWidgetItem* parent, QTreeWidgetItem* after,
                                       const QString& t1, const QString& t2, const QString& t3,
                                       const QString& t4, const QString& t5, const QString& t6,
                                       const QString& t7, const QString& t8) {
    auto* item = new QTreeWidgetItem;
    setTexts(item, {t1, t2, t3, t4, t5, t6, t7, t8});
    place(this, parent, after, item);
    return item;
}

// Only a left click on empty space is acted on. The explicit signal reports the deselection even
// when nothing was selected before.
void TreeListView::onClicked(int button, QTreeWidgetItem* pItem) {
    if (pItem == nullptr && button == Qt::LeftButton) {
        clearSelection();
        emit selectedChanged(nullptr);
    }
}

// A press on empty space never reaches QTreeWidget, so it neither changes the current item nor
// starts a drag.
void TreeListView::mousePressEvent(QMouseEvent* event) {
    QTreeWidgetItem* item = itemAt(event->position().toPoint());
    if (item == nullptr) {
        onClicked(static_cast<int>(event->button()), nullptr);
        return;
    }
    QTreeWidget::mousePressEvent(event);
}

// Items are neither opened, closed nor edited by a double click; the receivers run while
// the tree is disabled.
void TreeListView::mouseDoubleClickEvent(QMouseEvent*) {
    // The earlier enabled state is restored, not true, so a tree that was disabled before the
    // double click stays disabled. The point and column sent are always zero.
    const bool wasEnabled = isEnabled();
    setEnabled(false);
    emit doubleClicked(currentItem(), QPoint(0, 0), 0);
    setEnabled(wasEnabled);
}

// Passing Type lets itemKeyOf recognise the item; it goes first at top level.
KeyedListViewItem::KeyedListViewItem(QTreeWidget* parent, const QStringList& texts)
    : QTreeWidgetItem(Type) {
    setTexts(this, texts);
    TreeListView::place(parent, nullptr, nullptr, this);
}

KeyedListViewItem::KeyedListViewItem(QTreeWidgetItem* parent, QTreeWidgetItem* after,
                                     const QStringList& texts)
    : QTreeWidgetItem(Type) {
    setTexts(this, texts);
    // `parent` must not be null, since it is used directly; the tree it reports is ignored by
    // place in that case.
    TreeListView::place(parent->treeWidget(), parent, after, this);
}

KeyedListViewItem::KeyedListViewItem(QTreeWidget* parent, QTreeWidgetItem* after,
                                     const QStringList& texts)
    : QTreeWidgetItem(Type) {
    setTexts(this, texts);
    TreeListView::place(parent, nullptr, after, this);
}

// Column and direction are ignored: every column gives the same key text.
QString KeyedListViewItem::key(int, bool) const {
    return keyText();
}

void KeyedListViewItem::setKey(const std::string& text) {
    ItemKey::setKey(text);
    resort(this);
}

// With setText false the key text, and so the order, stays the same, but the tree is still sorted
// again.
void KeyedListViewItem::setKey(int key, bool setText) {
    ItemKey::setKey(key, setText);
    resort(this);
}

// Against a plain item, the other side compares by its column text.
bool KeyedListViewItem::operator<(const QTreeWidgetItem& other) const {
    return lessByKey(*this, other);
}

// Like addItem's items it starts unchecked and goes first at top level, but its type lets it sort
// by key.
CheckBoxKeyedListItem::CheckBoxKeyedListItem(QTreeWidget* parent, const QString& text)
    : QTreeWidgetItem(Type) {
    setText(0, text);
    setFlags(flags() | Qt::ItemIsUserCheckable);
    setCheckState(0, Qt::Unchecked);
    TreeListView::place(parent, nullptr, nullptr, this);
}

QString CheckBoxKeyedListItem::key(int, bool) const {
    return keyText();
}

void CheckBoxKeyedListItem::setKey(const std::string& text) {
    ItemKey::setKey(text);
    resort(this);
}

void CheckBoxKeyedListItem::setKey(int key, bool setText) {
    ItemKey::setKey(key, setText);
    resort(this);
}

bool CheckBoxKeyedListItem::operator<(const QTreeWidgetItem& other) const {
    return lessByKey(*this, other);
}
