/*
 * Tests TargetFlashMemoryBox, whose part list and memory map do not depend on the target. Each
 * refresh rebuilds the same maker and part tree and the same address map, and resets the internal
 * flash box, the base address and the units list, so choices the user made are discarded. kMakers
 * and kMapRows hold the expected rows in display order. The helpers read an item's key, count
 * checked parts, click a row with the mouse and read the base address. Saving leaves the target
 * unmodified and raises no message box, and a deleted list makes the refresh fail.
 */
#include "gui/target/TargetFlashMemoryBox.h"

#include "core/Int96.h"
#include "driverif/TargetComm.h"
#include "gui/widgets/HexEdit.h"
#include "gui/widgets/Label.h"
#include "gui/widgets/ListViews.h"
#include "tests/gui/support/GuiTestSupport.h"
#include "tests/gui/target/FakeTargetAuthoring.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QtTest>

#include <memory>

namespace {

// One top-level row of the part list and the texts of its children, in display order.
struct ExpectedMaker {
    QString name;
    QStringList parts;
};

// Five makers with 2, 2, 2, 2 and 1 parts, the nine parts counted at the end of the first test.
const QList<ExpectedMaker> kMakers = {
    {"Halvikor", {"HK41F008 3xx-xxT", "HK41F008 3xx-xxB"}},
    {"Ostrelle", {"OE52LV160T", "OE52LV160B"}},
    {"Quentaro", {"QR63W008T", "QR63W008B"}},
    {"Briskavel", {"BV74V162T", "BV74V162"}},
    {"Custom", {"HK41F0008 w/Jmp Vectors"}},
};

// Address range and region of each map row, in address order.
const QList<QStringList> kMapRows = {
    {"000000-03FFFF", "INT"},     {"040000-043FFF", "EXT CS0"}, {"044000-045FFF", "EXT CS0"},
    {"046000-047FFF", "EXT CS0"}, {"048000-05FFFF", "EXT CS0"}, {"060000-07FFFF", "EXT CS0"},
    {"080000-09FFFF", "EXT CS0"}, {"0A0000-0BFFFF", "EXT CS0"}, {"0C0000-0DFFFF", "EXT CS0"},
    {"0E0000-0FFFFF", "EXT CS0"}, {"100000-11FFFF", "EXT CS0"}, {"120000-13FFFF", "EXT CS0"},
};

// Returns -1 when the item carries no ItemKey, which cannot match the row indexes from 0 that the
// tests expect.
int keyOf(const QTreeWidgetItem* item) {
    const ItemKey* key = itemKeyOf(item);
    return key ? key->getKey() : -1;
}

// Counts checked parts only; the check state of the maker rows is ignored.
int checkedParts(const QTreeWidget* list) {
    int checked = 0;
    for (int m = 0; m < list->topLevelItemCount(); ++m)
        for (int p = 0; p < list->topLevelItem(m)->childCount(); ++p)
            checked += list->topLevelItem(m)->child(p)->checkState(0) == Qt::Checked ? 1 : 0;
    return checked;
}

// Scrolls first so that visualItemRect lies inside the viewport; a click on a rectangle outside it
// would miss the row.
void clickRow(QTreeWidget* list, QTreeWidgetItem* item) {
    list->scrollToItem(item);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(item).center());
}

// -1 marks an edit whose text cannot be read, so the comparison with 0x040000 fails instead of
// passing on a default value.
Int96 baseAddress(const TargetFlashMemoryBox& pane) {
    Int96 value;
    if (!pane.baseAddressEdit()->getData(value))
        return Int96(-1);
    return value;
}

} // namespace

// No authoring fake in the fixture: only the storing test makes one, locally.
class TargetFlashMemoryBoxTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        m_install = std::make_unique<TestInstallation>();
        m_presenter = std::make_unique<ScriptedMessagePresenter>();
    }
    void cleanup() {
        m_presenter.reset();
        m_install.reset();
    }

    void everyRefreshShowsTheSameForm_data() {
        // broadcasts is the number of updateTarget calls made before the form is checked: 0, 1 or
        // 3.
        QTest::addColumn<int>("broadcasts");
        QTest::newRow("as built") << 0;
        QTest::newRow("after one broadcast") << 1;
        QTest::newRow("after three broadcasts") << 3;
    }
    void everyRefreshShowsTheSameForm() {
        QFETCH(int, broadcasts);
        TargetFlashMemoryBox pane;
        for (int i = 0; i < broadcasts; ++i)
            pane.updateTarget("any name");
        QCOMPARE(pane.titleLabel()->text(), QString("<b>Flash Memory</b>"));

        const CheckBoxListView* parts = pane.partList();
        QCOMPARE(parts->columnCount(), 1);
        QCOMPARE(parts->topLevelItemCount(), kMakers.size());
        int partCount = 0;
        for (int m = 0; m < kMakers.size(); ++m) {
            const QTreeWidgetItem* maker = parts->topLevelItem(m);
            QCOMPARE(maker->text(0), kMakers[m].name);
            // Each maker's key is its index m, and each map row's key below is its index r.
            QCOMPARE(keyOf(maker), m);
            QVERIFY(!maker->icon(0).isNull());
            QCOMPARE(maker->childCount(), kMakers[m].parts.size());
            for (int p = 0; p < maker->childCount(); ++p) {
                QCOMPARE(maker->child(p)->text(0), kMakers[m].parts[p]);
                QVERIFY(maker->child(p)->flags() & Qt::ItemIsUserCheckable);
                QCOMPARE(maker->child(p)->checkState(0), Qt::Unchecked);
                ++partCount;
            }
        }
        QCOMPARE(partCount, 9);

        const TreeListView* map = pane.memoryMap();
        // Two columns, range and region, with the header hidden.
        QCOMPARE(map->columnCount(), 2);
        QVERIFY(map->header()->isHidden());
        QCOMPARE(map->topLevelItemCount(), kMapRows.size());
        for (int r = 0; r < kMapRows.size(); ++r) {
            const QTreeWidgetItem* row = map->topLevelItem(r);
            QCOMPARE((QStringList{row->text(0), row->text(1)}), kMapRows[r]);
            QCOMPARE(keyOf(row), r);
        }

        // The defaults are internal flash checked, base address 0x040000, and a fixed units list
        // holding only "1".
        QVERIFY(pane.internalFlashBox()->isChecked());
        QCOMPARE(baseAddress(pane), Int96(0x040000));
        QVERIFY(!pane.unitsBox()->isEditable());
        QCOMPARE(pane.unitsBox()->count(), 1);
        QCOMPARE(pane.unitsBox()->itemText(0), QString("1"));
    }

    // Checks a part, selects rows in both lists, unchecks internal flash and types a base address,
    // then verifies that one refresh undoes all of it.
    void refreshDiscardsTheUsersChoices() {
        TargetFlashMemoryBox pane;
        // Shown and exposed so that rows have screen rectangles for the mouse clicks.
        pane.show();
        QVERIFY(QTest::qWaitForWindowExposed(&pane));
        CheckBoxListView* parts = pane.partList();
        parts->expandAll();
        QTreeWidgetItem* part = parts->topLevelItem(1)->child(1);
        part->setCheckState(0, Qt::Checked);
        clickRow(parts, part);
        QCOMPARE(parts->selectedItems().size(), 1);
        TreeListView* map = pane.memoryMap();
        clickRow(map, map->topLevelItem(2));
        clickRow(map, map->topLevelItem(5));
        // Two plain clicks leave two map rows selected, whereas the part list keeps only the last
        // click, as the next test shows.
        QCOMPARE(map->selectedItems().size(), 2);
        pane.internalFlashBox()->click();
        QVERIFY(!pane.internalFlashBox()->isChecked());
        pane.baseAddressEdit()->clear();
        QTest::keyClicks(pane.baseAddressEdit(), "12345678");

        pane.updateTarget("any name");
        QCOMPARE(checkedParts(pane.partList()), 0);
        QVERIFY(pane.partList()->selectedItems().isEmpty());
        QVERIFY(pane.memoryMap()->selectedItems().isEmpty());
        QCOMPARE(pane.memoryMap()->topLevelItemCount(), kMapRows.size());
        QVERIFY(pane.internalFlashBox()->isChecked());
        QCOMPARE(baseAddress(pane), Int96(0x040000));
        QCOMPARE(pane.unitsBox()->count(), 1);
    }

    void partsAreChosenOneAtATime() {
        TargetFlashMemoryBox pane;
        pane.show();
        QVERIFY(QTest::qWaitForWindowExposed(&pane));
        CheckBoxListView* parts = pane.partList();
        parts->expandAll();
        clickRow(parts, parts->topLevelItem(0)->child(0));
        clickRow(parts, parts->topLevelItem(2)->child(1));
        QCOMPARE(parts->selectedItems(),
                 (QList<QTreeWidgetItem*>{parts->topLevelItem(2)->child(1)}));
    }

    // withTarget chooses between a loaded current target and no authoring controller at all.
    void storesNothingIntoTheTarget_data() {
        QTest::addColumn<bool>("withTarget");
        QTest::newRow("current target") << true;
        QTest::newRow("no controller") << false;
    }
    void storesNothingIntoTheTarget() {
        QFETCH(bool, withTarget);
        std::unique_ptr<FakeTargetAuthoring> authoring;
        std::shared_ptr<TargetComm> target;
        if (withTarget) {
            authoring = std::make_unique<FakeTargetAuthoring>();
            target = authoring->useInstalledTarget("J4M64_Serial");
            QVERIFY(target != nullptr);
            QVERIFY(!target->isModified());
        }
        TargetFlashMemoryBox pane;
        pane.partList()->topLevelItem(0)->child(0)->setCheckState(0, Qt::Checked);
        pane.internalFlashBox()->click();
        // Saving and loading both succeed after the edits, and the target stays unmodified either
        // way.
        QVERIFY(pane.updateTargetData());
        QVERIFY(pane.loadWindow());
        if (target)
            QVERIFY(!target->isModified());
        QVERIFY(m_presenter->boxes.empty());
    }

    // After the memory map widget is deleted, filling it and loading fail, yet the part list is
    // still rebuilt and its check cleared. Once the part list is deleted as well, loading keeps
    // failing.
    void aMissingListFailsTheRefresh() {
        TargetFlashMemoryBox pane;
        delete pane.memoryMap();
        QVERIFY(!pane.fillMemoryMap());
        pane.partList()->topLevelItem(0)->child(0)->setCheckState(0, Qt::Checked);
        QVERIFY(!pane.loadWindow());
        // The part list is still rebuilt.
        QCOMPARE(checkedParts(pane.partList()), 0);

        delete pane.partList();
        QVERIFY(!pane.fillPartList());
        QVERIFY(!pane.loadWindow());
    }

private:
    std::unique_ptr<TestInstallation> m_install;
    std::unique_ptr<ScriptedMessagePresenter> m_presenter;
};

// QTEST_MAIN supplies main, and the moc include that follows is needed for the Q_OBJECT class
// declared here.
QTEST_MAIN(TargetFlashMemoryBoxTest)
#include "TargetFlashMemoryBoxTest.moc"
