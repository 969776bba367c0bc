/*
 * Tests the list of recently opened items: adding, ordering, the cap on entries, menu building,
 * selection, removal, and how the list is saved to and read back from registry values. Each case
 * builds a list with the prefix "RP" over the subkey kKey, and the list writes its entries as
 * RP_0, RP_1, … under the installation's registry root. The helpers read those values back
 * directly, so every case checks both the in-memory list and what was written. init() clears the
 * subkey before every case, so no values carry over between cases.
 */
#include "gui/widgets/RecentItemsList.h"

#include "core/RegistryKey.h"
#include "target/TargetDescription.h"
#include "tests/gui/support/GuiTestSupport.h"

#include <QMenu>
#include <QSignalSpy>
#include <QtTest>

namespace {

const char* const kKey = "WXQ\\RecentProjects";

std::string keyPath() {
    // The list is given only kKey, so the values it writes are read here under the registry root
    // followed by kKey.
    return TargetDescription::registryRoot() + kKey;
}

std::string stored(const std::string& name) {
    RegistryKey key(RegistryKey::LocalMachine, keyPath(), false);
    // Starts from a marker that no case expects, so a comparison with an empty string tells a
    // stored empty value apart from this marker.
    std::string value = "<absent>";
    key.getItemValue(name, value);
    return value;
}

QStringList menuTexts(const QMenu& menu) {
    QStringList texts;
    for (QAction* action : menu.actions()) {
        texts << action->text();
    }
    return texts;
}

} // namespace

class RecentItemsListTest : public QObject {
    Q_OBJECT
    TestInstallation m_installation;

private slots:
    void init() {
        // Each case starts with an empty key.
        RegistryKey root(RegistryKey::LocalMachine, TargetDescription::registryRoot() + "WXQ",
                         true);
        // The subkey is deleted through its opened parent key.
        root.deleteSubkey("RecentProjects");
    }

    void addingMovesAFileToTheFrontIgnoringCase();
    void ninthFileDropsTheOldestFromListAndRegistry();
    void emptyListSavesEmptyValuesAndDisablesTheMenu();
    void loadTakesEveryNonEmptyValueInNameOrder();
    void choosingAMenuEntrySelectsIt();
    void removeMatchesFullNameOrBareName();
    void noKeyAtAllLoadsAndSavesNothing();
};

void RecentItemsListTest::addingMovesAFileToTheFrontIgnoringCase() {
    RecentItemsList list("RP", kKey);
    QSignalSpy changed(&list, &RecentItemsList::listChanged);
    list.addItem("/p/one.kvrproj");
    list.addItem("/p/two.kvrproj");
    // The same path in other letter case counts as a repeat. It replaces the older entry at the
    // front and keeps the new spelling, and it still raises listChanged.
    list.addItem("/P/ONE.kvrproj");
    QCOMPARE(changed.count(), 3);
    QCOMPARE(list.count(), 2);
    QCOMPARE(list.item(0), std::string("/P/ONE.kvrproj"));
    QCOMPARE(list.item(1), std::string("/p/two.kvrproj"));
    std::string first;
    QVERIFY(list.getFirstItem(first));
    QCOMPARE(first, std::string("/P/ONE.kvrproj"));
    // Nothing calls save here, so adding an item already writes the registry.
    QCOMPARE(stored("RP_0"), std::string("/P/ONE.kvrproj"));
}

void RecentItemsListTest::ninthFileDropsTheOldestFromListAndRegistry() {
    QMenu menu;
    RecentItemsList list("RP", kKey, &menu);
    for (int i = 1; i <= 9; ++i) {
        list.addItem("/p/f" + std::to_string(i) + ".kvrproj");
    }
    // Nine adds leave eight entries: f1, the oldest, is dropped, and f9 through f2 remain, newest
    // first.
    QCOMPARE(list.count(), 8);
    QCOMPARE(list.item(0), std::string("/p/f9.kvrproj"));
    QCOMPARE(list.item(7), std::string("/p/f2.kvrproj"));
    for (int i = 0; i < 8; ++i) {
        // Slot i holds file 9 - i, for example RP_0 = f9 and RP_7 = f2.
        QCOMPARE(stored("RP_" + std::to_string(i)), "/p/f" + std::to_string(9 - i) + ".kvrproj");
    }
    QCOMPARE(menu.actions().size(), 8);
    // Menu texts carry a 1-based position and a space before the path.
    QCOMPARE(menu.actions().first()->text(), QStringLiteral("1 /p/f9.kvrproj"));
    QCOMPARE(menu.actions().last()->text(), QStringLiteral("8 /p/f2.kvrproj"));
    QVERIFY(menu.isEnabled());

    // A second list over the same key reads back what the first one wrote.
    RecentItemsList reloaded("RP", kKey);
    QVERIFY(reloaded.load());
    QCOMPARE(reloaded.count(), 8);
    QCOMPARE(reloaded.item(0), std::string("/p/f9.kvrproj"));
}

void RecentItemsListTest::emptyListSavesEmptyValuesAndDisablesTheMenu() {
    QMenu menu;
    RecentItemsList list("RP", kKey);
    list.addItem("/p/a.kvrproj");
    list.removeItem("/p/a.kvrproj");
    list.setMenu(&menu);
    // An empty list builds no menu entries and disables the menu.
    QVERIFY(menuTexts(menu).isEmpty());
    QVERIFY(!menu.isEnabled());
    // enableMenu returns true because a menu is attached, but an empty list still leaves the menu
    // disabled.
    QVERIFY(list.enableMenu(true));
    QVERIFY(!menu.isEnabled());
    for (int i = 0; i < 8; ++i) {
        // All eight slots are written, as empty strings, even when the list holds nothing.
        QCOMPARE(stored("RP_" + std::to_string(i)), std::string());
    }
    RecentItemsList reloaded("RP", kKey);
    QVERIFY(reloaded.load());
    QCOMPARE(reloaded.count(), 0);
    // With no menu attached, enableMenu returns false.
    QVERIFY(!reloaded.enableMenu(true)); // no menu
}

void RecentItemsListTest::loadTakesEveryNonEmptyValueInNameOrder() {
    {
        RegistryKey key(RegistryKey::LocalMachine, keyPath(), true);
        key.setItemValue("RP_1", "/p/second");
        key.setItemValue("RP_0", "/p/first");
        key.setItemValue("Other", "/p/other");
        key.setItemValue("RP_2", "");
        key.setItemValue("RP_3", std::string(254, 'x'));
        key.setItemValue("RP_4", std::string(255, 'y')); // does not fit with its terminator
        key.setItemValue("RP_5", 7);                     // no string
    }
    RecentItemsList list("RP", kKey);
    // Load keeps only non-empty string values that fit. It does not filter by the "RP" prefix, and
    // it orders entries by value name, so "Other" sorts ahead of "RP_0".
    QVERIFY(list.load());
    QCOMPARE(list.count(), 4);
    QCOMPARE(list.item(0), std::string("/p/other"));
    QCOMPARE(list.item(1), std::string("/p/first"));
    QCOMPARE(list.item(2), std::string("/p/second"));
    // The 254-character value is kept, while RP_2 (empty), RP_4 (255 characters) and RP_5 (a
    // number) are skipped, which leaves four entries.
    QCOMPARE(list.item(3), std::string(254, 'x'));
}

void RecentItemsListTest::choosingAMenuEntrySelectsIt() {
    QMenu menu;
    RecentItemsList list("RP", kKey, &menu);
    for (const char* name : {"/p/c", "/p/b", "/p/a"}) {
        list.addItem(name);
    }
    QSignalSpy selected(&list, &RecentItemsList::itemSelected);
    // The list is a, b, c with the newest first, so the third menu action selects "/p/c".
    menu.actions().at(2)->trigger();
    QCOMPARE(selected.count(), 1);
    QCOMPARE(selected.at(0).at(0).value<std::string>(), std::string("/p/c"));
    // onSelected takes a zero-based index, and the positions 3 and -1 are outside the three
    // entries, so neither emits.
    list.onSelected(3);
    list.onSelected(-1);
    QCOMPARE(selected.count(), 1);
}

void RecentItemsListTest::removeMatchesFullNameOrBareName() {
    RecentItemsList list("RP", kKey);
    list.addItem("/p/x/job.kvrproj");
    list.addItem("job.kvrproj");
    list.addItem("/p/y/other.kvrproj");
    // "job.kvrproj" alone became a full name in the current directory.
    const std::string relative = list.item(1);
    QSignalSpy changed(&list, &RecentItemsList::listChanged);

    // The stored entries are full paths, so a different folder with the same file name matches
    // nothing.
    list.removeItem("/q/job.kvrproj"); // neither the full name nor a bare name stored
    QCOMPARE(list.count(), 3);
    // Removal compares letter case exactly, unlike adding.
    list.removeItem("/P/Y/OTHER.kvrproj"); // case counts
    QCOMPARE(list.count(), 3);
    list.removeItem(relative);
    QCOMPARE(list.count(), 2);
    list.removeItem("/p/x/job.kvrproj");
    QCOMPARE(list.count(), 1);
    // Only the two removals that matched raised listChanged.
    QCOMPARE(changed.count(), 2);
    QCOMPARE(list.item(0), std::string("/p/y/other.kvrproj"));
}

void RecentItemsListTest::noKeyAtAllLoadsAndSavesNothing() {
    // An empty key name makes load() and save() with no argument fail.
    RecentItemsList list("RP", "");
    QVERIFY(!list.load());
    QVERIFY(!list.save());
    // An explicit key overrides the empty one, and the save writes all slots, including RP_7 as an
    // empty string.
    QVERIFY(list.save(kKey));
    QCOMPARE(stored("RP_7"), std::string());
}

QTEST_MAIN(RecentItemsListTest)
#include "RecentItemsListTest.moc"
