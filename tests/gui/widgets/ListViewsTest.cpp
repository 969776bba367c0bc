/*
 * Tests the TreeListView family: how clicks on empty space and double clicks are reported, when
 * the header appears, how keyed items sort and keep their key text, where newItem inserts, and how
 * CheckBoxListView gains its column. The ShownTree fixture builds an unsorted two-row tree shown
 * on screen, for the tests that need real mouse events. The other tests use trees that are never
 * shown.
 */
#include "gui/widgets/ListViews.h"

#include "tests/gui/support/GuiTestSupport.h"

#include <QHeaderView>
#include <QSignalSpy>
#include <QtTest>

class ListViewsTest : public QObject {
    Q_OBJECT
    TestInstallation m_installation;

    // Sorting is off so rows stay in insertion order. The child sits under a collapsed first item,
    // so only one row is visible in the 300 by 300 view.
    struct ShownTree {
        TreeListView tree;
        QTreeWidgetItem* first = nullptr;
        QTreeWidgetItem* child = nullptr;
        ShownTree() {
            tree.addColumn(QString());
            tree.setSortingEnabled(false);
            first = tree.newItem(nullptr, nullptr, QStringLiteral("first"));
            child = tree.newItem(first, nullptr, QStringLiteral("child"));
            tree.resize(300, 300);
            tree.show();
        }
        // This point lies well below the single visible row, so a click here hits no item.
        QPoint emptySpace() const { return QPoint(150, 250); }
    };

private slots:
    void leftClickOnEmptySpaceDeselects_data();
    void leftClickOnEmptySpaceDeselects();
    void doubleClickOnlyReportsTheCurrentItem();
    void headerFollowsTheColumns_data();
    void headerFollowsTheColumns();
    void keyedItemsSortByTheirKeyText();
    void numberKeyWithoutTextKeepsTheKeyText();
    void newItemsGoFirstOrAfterTheGivenItem();
    void checkBoxListGetsOneColumnWithItsFirstItem();
};

// A left click on empty space clears the selection and emits selectedChanged with a null item. A
// right click changes nothing and emits nothing.
void ListViewsTest::leftClickOnEmptySpaceDeselects_data() {
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("deselects");
    QTest::newRow("left") << int(Qt::LeftButton) << true;
    QTest::newRow("right") << int(Qt::RightButton) << false;
}

void ListViewsTest::leftClickOnEmptySpaceDeselects() {
    QFETCH(int, button);
    QFETCH(bool, deselects);
    ShownTree shown;
    // Mouse events are only delivered correctly once the window is really exposed.
    QVERIFY(QTest::qWaitForWindowExposed(&shown.tree));
    shown.tree.setCurrentItem(shown.first);
    QVERIFY(shown.first->isSelected());
    QSignalSpy changed(&shown.tree, &TreeListView::selectedChanged);
    QTest::mouseClick(shown.tree.viewport(), static_cast<Qt::MouseButton>(button), {},
                      shown.emptySpace());
    QCOMPARE(shown.first->isSelected(), !deselects);
    if (deselects) {
        QVERIFY(!changed.isEmpty());
        QCOMPARE(changed.last().at(0).value<QTreeWidgetItem*>(), nullptr);
    } else {
        QCOMPARE(changed.count(), 0);
    }
}

// A double click must produce exactly one doubleClicked, carrying the current item, the point (0,
// 0) and column 0. The tree must be disabled while handlers of that signal run and re-enabled
// afterwards. The item must not expand, unlike a plain tree's default double-click behaviour.
void ListViewsTest::doubleClickOnlyReportsTheCurrentItem() {
    ShownTree shown;
    QVERIFY(QTest::qWaitForWindowExposed(&shown.tree));
    shown.tree.setCurrentItem(shown.first);
    QVERIFY(!shown.first->isExpanded());
    bool enabledDuring = true;
    QSignalSpy clicked(&shown.tree, &TreeListView::doubleClicked);
    // The lambda captures by reference and records isEnabled at the moment the signal fires.
    connect(&shown.tree, &TreeListView::doubleClicked, this,
            [&] { enabledDuring = shown.tree.isEnabled(); });
    QTest::mouseDClick(shown.tree.viewport(), Qt::LeftButton, {},
                       shown.tree.visualItemRect(shown.first).center());
    QCOMPARE(clicked.count(), 1);
    QCOMPARE(clicked.at(0).at(0).value<QTreeWidgetItem*>(), shown.first);
    QCOMPARE(clicked.at(0).at(1).toPoint(), QPoint(0, 0));
    QCOMPARE(clicked.at(0).at(2).toInt(), 0);
    QVERIFY(!enabledDuring);
    QVERIFY(shown.tree.isEnabled());
    QVERIFY(!shown.first->isExpanded());
}

// The header stays hidden for a single unnamed column. It appears once any column has a label or a
// second column is added. addColumn returns the new column's index.
void ListViewsTest::headerFollowsTheColumns_data() {
    QTest::addColumn<QStringList>("labels");
    QTest::addColumn<bool>("headerShown");
    QTest::newRow("one unnamed column") << QStringList{QString()} << false;
    QTest::newRow("one named column") << QStringList{QStringLiteral("Name")} << true;
    QTest::newRow("second unnamed column") << QStringList{QString(), QString()} << true;
    QTest::newRow("named then unnamed") << QStringList{QStringLiteral("A"), QString()} << true;
}

void ListViewsTest::headerFollowsTheColumns() {
    QFETCH(QStringList, labels);
    QFETCH(bool, headerShown);
    TreeListView tree;
    QVERIFY(tree.header()->isHidden());
    for (int i = 0; i < labels.size(); ++i) {
        QCOMPARE(tree.addColumn(labels[i], 80), i);
    }
    QCOMPARE(!tree.header()->isHidden(), headerShown);
    QCOMPARE(tree.columnCount(), labels.size());
}

// Keys set with the text flag sort as strings, so "10" < "2" < "9" gives ten, two, nine rather
// than numeric order. key() returns the same text whatever column and direction are asked for.
void ListViewsTest::keyedItemsSortByTheirKeyText() {
    TreeListView tree;
    tree.addColumn(QString());
    for (const auto& [text, key] : {std::pair{"nine", 9}, {"ten", 10}, {"two", 2}}) {
        auto* item = new KeyedListViewItem(&tree, QStringList{QString::fromLatin1(text)});
        item->setKey(key, true);
    }
    QStringList order;
    for (int i = 0; i < tree.topLevelItemCount(); ++i) {
        order << tree.topLevelItem(i)->text(0);
    }
    QCOMPARE(order, (QStringList{"ten", "two", "nine"}));
    auto* item = static_cast<KeyedListViewItem*>(tree.topLevelItem(0));
    QCOMPARE(item->key(3, false), QStringLiteral("10"));
    QCOMPARE(item->getKey(), 10);
}

// setKey with the flag false stores only the number, so the key text stays empty, or stays "abc"
// if that was set before. With the flag true the number replaces the text, as "-7".
void ListViewsTest::numberKeyWithoutTextKeepsTheKeyText() {
    TreeListView tree;
    auto* item = new KeyedListViewItem(&tree, QStringList{QStringLiteral("x")});
    item->setKey(5, false);
    QCOMPARE(item->getKey(), 5);
    QCOMPARE(item->key(0, true), QString());
    item->setKey(std::string("abc"));
    item->setKey(-7, false);
    QCOMPARE(item->key(0, true), QStringLiteral("abc"));
    item->setKey(-7, true);
    QCOMPARE(item->key(0, true), QStringLiteral("-7"));

    // The checkbox item is user-checkable and shares the keyed behaviour. itemKeyOf finds that
    // interface on it and returns null for a plain newItem row.
    auto* check = new CheckBoxKeyedListItem(&tree, QStringLiteral("c"));
    QVERIFY(check->flags() & Qt::ItemIsUserCheckable);
    check->setKey(3, true);
    QCOMPARE(check->key(0, true), QStringLiteral("3"));
    QCOMPARE(itemKeyOf(check)->getKey(), 3);
    QCOMPARE(itemKeyOf(tree.newItem(nullptr, nullptr, QStringLiteral("plain"))), nullptr);
}

// A null "after" argument inserts at the front, so a then b gives the order b, a, and c placed
// after b lands at index 1. A fourth argument fills column 1, and a non-null parent makes a child.
void ListViewsTest::newItemsGoFirstOrAfterTheGivenItem() {
    TreeListView tree;
    tree.setSortingEnabled(false);
    QTreeWidgetItem* a = tree.newItem(nullptr, nullptr, QStringLiteral("a"), QStringLiteral("a2"));
    QTreeWidgetItem* b = tree.newItem(nullptr, nullptr, QStringLiteral("b"));
    QTreeWidgetItem* c = tree.newItem(nullptr, b, QStringLiteral("c"));
    QCOMPARE(tree.indexOfTopLevelItem(b), 0);
    QCOMPARE(tree.indexOfTopLevelItem(c), 1);
    QCOMPARE(tree.indexOfTopLevelItem(a), 2);
    QCOMPARE(a->text(1), QStringLiteral("a2"));
    QTreeWidgetItem* child = tree.newItem(a, nullptr, QStringLiteral("child"));
    QCOMPARE(child->parent(), a);
}

// The list starts with no columns and a hidden header. The first addItem creates the single
// column, later items add none, and every item starts unchecked and checkable.
void ListViewsTest::checkBoxListGetsOneColumnWithItsFirstItem() {
    CheckBoxListView list;
    QCOMPARE(list.columnCount(), 0);
    QVERIFY(list.header()->isHidden());
    QTreeWidgetItem* first = list.addItem(nullptr, "Erase first");
    QCOMPARE(list.columnCount(), 1);
    QTreeWidgetItem* second = list.addItem(first, "Under the first");
    QCOMPARE(list.columnCount(), 1);
    QCOMPARE(second->parent(), first);
    QCOMPARE(first->checkState(0), Qt::Unchecked);
    QVERIFY(first->flags() & Qt::ItemIsUserCheckable);
}

QTEST_MAIN(ListViewsTest)
#include "ListViewsTest.moc"
