/*
 * Tests the tool pane widgets: a framed box with an optional title, a keyed tree that reports the
 * key of the chosen item, a tree of recent project files followed by a browse row, and a
 * combo-driven stack of pages. The selector cases drive selection through PageTree, which routes
 * selection changes to onSelChanged, and watch the viewChange signal for keys. The project tree
 * cases fill a RecentItemsList, either from registry values written by storeRecentEntries or by
 * adding items, and compare the rows built from it. The stack cases check that pages are switched,
 * refreshed and announced by key.
 */
#include "gui/widgets/ToolPanes.h"

#include "core/RegistryKey.h"
#include "gui/widgets/Label.h"
#include "gui/widgets/RecentItemsList.h"
#include "target/TargetDescription.h"
#include "tests/gui/support/GuiTestSupport.h"

#include <QComboBox>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QtTest>

namespace {

class CountingPane : public ToolBox {
public:
    using ToolBox::ToolBox;
    // Counts refreshes so a case can check that showing a page calls updateWindow.
    void updateWindow() override { ++updates; }
    int updates = 0;
};

// A selector as the windows make one: selection changes go to onSelChanged.
class PageTree : public ToolSelectTree {
public:
    PageTree() {
        // One unnamed column gives the items a text column to display.
        addColumn(QString());
        connect(this, &TreeListView::selectedChanged, this, &ToolSelectTree::onSelChanged);
    }
};

// Stores the entries as the registry values RP_0, RP_1, ... of a fresh key.
void storeRecentEntries(const std::string& key, const QStringList& entries) {
    RegistryKey parent(RegistryKey::LocalMachine, TargetDescription::registryRoot() + "WXQ", true);
    // Deleting the key first keeps values from an earlier, longer list from showing up.
    parent.deleteSubkey(key);
    RegistryKey values(RegistryKey::LocalMachine, TargetDescription::registryRoot() + "WXQ\\" + key,
                       true);
    for (int i = 0; i < entries.size(); ++i) {
        // Entry i is written as RP_i, and empty entries are written too, so load sees them and has
        // to skip them.
        values.setItemValue("RP_" + std::to_string(i), entries[i].toStdString());
    }
}

QList<QStringList> rows(const ToolProjectTree& tree) {
    QList<QStringList> all;
    for (int i = 0; i < tree.topLevelItemCount(); ++i) {
        // Each row is reduced to its first two columns: file name and folder.
        all << QStringList{tree.topLevelItem(i)->text(0), tree.topLevelItem(i)->text(1)};
    }
    return all;
}

} // namespace

class ToolPanesTest : public QObject {
    Q_OBJECT
    TestInstallation m_installation;

private slots:
    void titleIsShownAndHidden();
    void choosingAnItemAnnouncesItsKey();
    void showingASelectorAnnouncesTheFirstItem();
    void selectorGoesIntoATab();
    void projectTreeListsRecentProjectsAboveTheBrowseRow_data();
    void projectTreeListsRecentProjectsAboveTheBrowseRow();
    void projectTreeReadsTheProgramsList();
    void selectedProjectRow();
    void widgetStackWithoutParentBuildsNothing();
    void widgetStackSwitchesPages();
};

void ToolPanesTest::titleIsShownAndHidden() {
    CountingPane pane;
    // A new pane is framed as a sunken styled panel, two pixels wide.
    QCOMPARE(pane.frameStyle(), int(QFrame::StyledPanel | QFrame::Sunken));
    QCOMPARE(pane.lineWidth(), 2);
    pane.showTitle(false); // no caption yet: nothing happens
    QCOMPARE(pane.titleLabel(), nullptr);
    // setTitle creates the label as a child of the pane and returns it.
    Label* title = pane.setTitle("<b>Serialization</b>");
    QCOMPARE(title->parentWidget(), &pane);
    QCOMPARE(title->text(), QStringLiteral("<b>Serialization</b>"));
    pane.show();
    QVERIFY(title->isVisible());
    pane.showTitle(false);
    QVERIFY(!title->isVisible());
    pane.showTitle(true);
    QVERIFY(title->isVisible());
}

void ToolPanesTest::choosingAnItemAnnouncesItsKey() {
    PageTree tree;
    KeyedListViewItem* files = tree.addItem("Flash Files", 1);
    KeyedListViewItem* settings = tree.addItem("Settings", 2);
    KeyedListViewItem* serial = tree.addChildItem(settings, "Serialization", nullptr);
    // A child added with no key gets one afterwards through setKey.
    serial->setKey(3, true);
    CheckBoxKeyedListItem* check = tree.addCheckItem("Checked", 4);
    // A check item returns an empty text key.
    QCOMPARE(check->key(0, true), QString());
    // An item made by newItem has no key, which onSelChanged reports below.
    QTreeWidgetItem* plain = tree.newItem(nullptr, nullptr, QStringLiteral("plain"));

    QSignalSpy views(&tree, &ToolSelectTree::viewChange);
    for (const auto& [item, key] :
         {std::pair<QTreeWidgetItem*, int>{settings, 2}, {serial, 3}, {files, 1}, {check, 4}}) {
        tree.setCurrentItem(item);
        QVERIFY(!views.isEmpty());
        // Each change of the current item emits viewChange with that item's key, children and
        // check items included.
        QCOMPARE(views.last().at(0).toInt(), key);
    }
    views.clear();
    // ignoreMessage also makes the case fail if the warning is not printed.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("pCheckKey"));
    tree.onSelChanged(plain);
    tree.onSelChanged(nullptr);
    // Neither the keyless item nor a null item emits viewChange.
    QCOMPARE(views.count(), 0);
}

void ToolPanesTest::showingASelectorAnnouncesTheFirstItem() {
    PageTree empty;
    QSignalSpy none(&empty, &ToolSelectTree::viewChange);
    empty.show();
    // Showing a selector with no items emits nothing.
    QCOMPARE(none.count(), 0);

    PageTree tree;
    tree.addItem("Summary", 4);
    tree.addItem("Clock", 8);
    QSignalSpy views(&tree, &ToolSelectTree::viewChange);
    tree.show();
    QVERIFY(!views.isEmpty());
    // Showing the tree selects the item with the lowest key, 4 before 8, and makes it current.
    QCOMPARE(views.last().at(0).toInt(), 4); // the first item in key order
    QCOMPARE(tree.currentItem()->text(0), QStringLiteral("Summary"));
}

void ToolPanesTest::selectorGoesIntoATab() {
    QTabWidget tabs;
    tabs.addTab(new QWidget, QStringLiteral("First"));
    auto* tree = new PageTree;
    tree->addToTabWidget(&tabs, QStringLiteral("Target"));
    QCOMPARE(tabs.count(), 2);
    QCOMPARE(tabs.tabText(1), QStringLiteral("Target"));
    // The tree need not be the tab page itself, only somewhere inside it.
    QVERIFY(tabs.widget(1)->isAncestorOf(tree));
}

void ToolPanesTest::projectTreeListsRecentProjectsAboveTheBrowseRow_data() {
    QTest::addColumn<QStringList>("entries"); // newest first
    QTest::addColumn<QList<QStringList>>("expected");
    const QStringList browse{QStringLiteral("< Browse ...>"),
                             QStringLiteral("Browse for a Project File")};
    QTest::newRow("empty") << QStringList{} << QList<QStringList>{browse};
    // Repeats and empty values are dropped, and each path is split into the file name and the
    // folder, which keeps its trailing slash.
    QTest::newRow("repeat and empty entries")
        << QStringList{"/p/a/A.kvrproj", "/p/a/A.kvrproj", "", "/p/b/B.kvrproj"}
        << QList<QStringList>{{"A.kvrproj", "/p/a/"}, {"B.kvrproj", "/p/b/"}, browse};
}

void ToolPanesTest::projectTreeListsRecentProjectsAboveTheBrowseRow() {
    QFETCH(QStringList, entries);
    QFETCH(QList<QStringList>, expected);

    // The list itself drops repeats; values loaded from the registry may still hold them.
    storeRecentEntries("TreeTest", entries);
    // This is the key that storeRecentEntries("TreeTest") writes under "WXQ".
    RecentItemsList list("RP", "WXQ\\TreeTest");
    QVERIFY(list.load());
    ToolProjectTree tree;
    QCOMPARE(tree.columnCount(), 2);
    QCOMPARE(tree.headerItem()->text(0), QStringLiteral("Project File"));
    QCOMPARE(tree.headerItem()->text(1), QStringLiteral("Directory"));
    QCOMPARE(tree.columnWidth(0), 150);
    tree.updateWindow(list);
    QCOMPARE(rows(tree), expected);
    // The browse row is always the last row, even when the list is empty.
    QCOMPARE(tree.browseItem(), tree.topLevelItem(tree.topLevelItemCount() - 1));
}

void ToolPanesTest::projectTreeReadsTheProgramsList() {
    RecentItemsList list("RP", "WXQ\\SourceTest");
    list.addItem("/p/one/First.kvrproj");
    // The source is read while the tree is built, so it is set only around the constructor.
    ToolProjectTree::setRecentProjectsSource([&list] { return &list; });
    ToolProjectTree tree;
    // Resetting it keeps later code from calling a lambda that refers to the local list after it
    // is gone.
    ToolProjectTree::setRecentProjectsSource(nullptr);
    // One project row plus the browse row.
    QCOMPARE(tree.topLevelItemCount(), 2);
    QCOMPARE(tree.topLevelItem(0)->text(0), QStringLiteral("First.kvrproj"));
    tree.updateWindow();
    // updateWindow() with no source rebuilds only the browse row.
    QCOMPARE(tree.topLevelItemCount(), 1);
}

void ToolPanesTest::selectedProjectRow() {
    RecentItemsList list("RP", "WXQ\\SelectTest");
    list.addItem("/p/two/Second.kvrproj");
    ToolProjectTree tree;
    tree.updateWindow(list);
    std::string path = "unchanged";
    bool isBrowse = true;
    // With no current row, getSelectedProject returns false and leaves path untouched.
    QVERIFY(!tree.getSelectedProject(path, isBrowse));
    QCOMPARE(path, std::string("unchanged"));

    tree.setCurrentItem(tree.topLevelItem(0));
    QVERIFY(tree.getSelectedProject(path, isBrowse));
    // The full path is rebuilt from the folder and the file name columns.
    QCOMPARE(path, std::string("/p/two/Second.kvrproj"));
    QVERIFY(!isBrowse);

    tree.setCurrentItem(tree.browseItem());
    QVERIFY(tree.getSelectedProject(path, isBrowse));
    // For the browse row only isBrowse is checked, not path.
    QVERIFY(isBrowse);
    // Rows never open.
    tree.expandItem(tree.topLevelItem(0));
    QCOMPARE(tree.topLevelItem(0)->childIndicatorPolicy(), QTreeWidgetItem::DontShowIndicator);
}

void ToolPanesTest::widgetStackWithoutParentBuildsNothing() {
    ToolWidgetStack stack;
    QVBoxLayout layout;
    // init succeeds without a parent, but the stack then builds no combo or pages.
    QVERIFY(stack.init("Type:", nullptr, &layout));
    QCOMPARE(stack.currentKey(), -1);
    QWidget page;
    QVERIFY(!stack.addPage("Serial", 1, &page));
    std::string name = "kept";
    stack.currentName(name);
    QCOMPARE(name, std::string("kept"));
    // showPage returns 0 here, and it returns 4 in the next case, where four pages exist.
    QCOMPARE(stack.showPage(1), 0);
}

void ToolPanesTest::widgetStackSwitchesPages() {
    QWidget pane;
    auto* layout = new QVBoxLayout(&pane);
    ToolWidgetStack stack;
    QVERIFY(stack.init("Type:", &pane, layout));
    QCOMPARE(stack.caption()->text(), QStringLiteral("Type:"));
    QCOMPARE(stack.caption()->buddy(), stack.combo());
    // The caption's buddy is the combo, and the combo is not editable.
    QVERIFY(!stack.combo()->isEditable());

    auto* serial = new CountingPane(&pane);
    auto* tcp = new CountingPane(&pane);
    auto* usb = new QWidget(&pane);
    auto* usbAgain = new QWidget(&pane);
    QVERIFY(stack.addPage("Serial", 10, serial));
    QVERIFY(stack.addPage("TCP/IP", 20, tcp));
    QVERIFY(stack.addPage("USB", 30, usb));
    // A repeated name is accepted as a separate page and gets its own combo entry.
    QVERIFY(stack.addPage("USB", 31, usbAgain));
    // A null widget is refused, which leaves four entries.
    QVERIFY(!stack.addPage("None", 40, nullptr));
    QCOMPARE(stack.combo()->count(), 4);
    // The first page added becomes the current one.
    QCOMPARE(stack.currentKey(), 10);

    QCOMPARE(stack.showPage(20), 4);
    QCOMPARE(stack.stack()->currentWidget(), tcp);
    // Switching to a page refreshes a ToolBox page once through updateWindow.
    QCOMPARE(tcp->updates, 1);
    QCOMPARE(stack.currentKey(), 20);
    std::string name;
    stack.currentName(name);
    QCOMPARE(name, std::string("TCP/IP"));

    QCOMPARE(stack.showPage(99), 4); // no such page: nothing changes
    QCOMPARE(stack.stack()->currentWidget(), tcp);

    // Choosing a name announces every page of that name, in page order.
    QSignalSpy chosen(&stack, &ToolWidgetStack::newSelection);
    stack.combo()->setCurrentIndex(3);
    // selectionChanged is called directly with the index just set.
    stack.selectionChanged(3);
    QCOMPARE(chosen.count(), 2);
    QCOMPARE(chosen.at(0).at(0).toInt(), 30);
    QCOMPARE(chosen.at(1).at(0).toInt(), 31);
    // The last page announced for that name is the one left showing.
    QCOMPARE(stack.stack()->currentWidget(), usbAgain);
    QCOMPARE(stack.currentKey(), 31);
}

QTEST_MAIN(ToolPanesTest)
#include "ToolPanesTest.moc"
