/*
 * Tests the navigation tree for the target pages. It has one top item with two children, each
 * keyed by the page it opens. The tests cover viewChange on selection, the top item's text
 * following target broadcasts from the fake host, and the context menu whose commands reach that
 * host. Each test gets a fresh pane fixture, released in cleanup.
 */
#include "gui/target/TargetTabTree.h"

#include "tests/gui/target/TargetPaneFixture.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QWidgetAction>
#include <QtTest>

#include <memory>

namespace {

// The static_cast has no check, so the item passed must really be a KeyedListViewItem.
int keyOf(QTreeWidgetItem* item) {
    return static_cast<KeyedListViewItem*>(item)->getKey();
}

} // namespace

class TargetTabTreeTest : public QObject {
    Q_OBJECT

private slots:
    void init() { m_f = std::make_unique<TargetPaneFixture>(); }
    void cleanup() { m_f.reset(); }

    void thisEditionShowsThreeItems() {
        TargetTabTree tree;
        QCOMPARE(tree.topLevelItemCount(), 1);
        QTreeWidgetItem* top = tree.topLevelItem(0);
        QCOMPARE(top, tree.targetItem());
        QCOMPARE(top->text(0), QString("Target"));
        QVERIFY(top->isExpanded());
        QCOMPARE(top->childCount(), 2);
        QCOMPARE(top->child(0)->text(0), QString("Communications"));
        QCOMPARE(top->child(1)->text(0), QString("Clock"));
        QCOMPARE(keyOf(top), int(PageTargetSummary));
        QCOMPARE(keyOf(top->child(0)), int(PageCommunication));
        QCOMPARE(keyOf(top->child(1)), int(PageClock));
    }

    void choosingAnItemAnnouncesItsPage() {
        TargetTabTree tree;
        QSignalSpy pages(&tree, &ToolSelectTree::viewChange);
        QTreeWidgetItem* top = tree.targetItem();
        // The order clock, communications, top makes every step a change of current item, so each
        // one should emit.
        const std::pair<QTreeWidgetItem*, int> choices[] = {
            {top->child(1), PageClock},
            {top->child(0), PageCommunication},
            {top, PageTargetSummary},
        };
        for (const auto& [item, key] : choices) {
            tree.setCurrentItem(item);
            QVERIFY(!pages.isEmpty());
            QCOMPARE(pages.last()[0].toInt(), key);
        }
        // No selection in this tree ever announces the memory or flash memory pages.
        for (const QList<QVariant>& page : pages)
            QVERIFY(page[0].toInt() != PageMemory && page[0].toInt() != PageFlashMemory);
    }

    void theTopItemFollowsTheTargetBroadcast() {
        TargetTabTree tree;
        // The name is shown as plain text, angle brackets included. An empty name empties the text
        // but keeps both children.
        m_f->host.updateTarget("Bench <1>");
        QCOMPARE(tree.targetItem()->text(0), QString("Bench <1>"));
        m_f->host.updateTarget("");
        QCOMPARE(tree.targetItem()->text(0), QString());
        QCOMPARE(tree.targetItem()->childCount(), 2);
    }

    void theMenuOffersTheTargetCommands() {
        TargetTabTree tree;
        // The test owns the returned menu, and unique_ptr deletes it at scope end.
        std::unique_ptr<QMenu> menu(tree.createTargetMenu(&m_f->host));
        const QList<QAction*> actions = menu->actions();
        // Four actions: a centred label as a widget action, then the three commands, none with a
        // shortcut.
        QCOMPARE(actions.size(), 4);
        auto* title = qobject_cast<QWidgetAction*>(actions[0]);
        QVERIFY(title != nullptr);
        auto* label = qobject_cast<QLabel*>(title->defaultWidget());
        QVERIFY(label != nullptr);
        QCOMPARE(label->text(), QString("<u><b>Target Options</b></u>"));
        QCOMPARE(label->alignment(), Qt::AlignCenter);
        QCOMPARE(actions[1]->text(), QString("&New Target"));
        QCOMPARE(actions[2]->text(), QString("&Save Target"));
        QCOMPARE(actions[3]->text(), QString("&Manage Targets..."));
        for (int i = 1; i < 4; ++i)
            QVERIFY(actions[i]->shortcut().isEmpty());

        // Each command reaches the host the menu was made for.
        actions[3]->trigger();
        QCOMPARE(m_f->host.requests, (std::vector<std::string>{"manage"}));
        actions[1]->trigger();
        actions[2]->trigger();
        QCOMPARE(m_f->host.requests, (std::vector<std::string>{"manage", "new", "save"}));
    }

private:
    std::unique_ptr<TargetPaneFixture> m_f;
};

QTEST_MAIN(TargetTabTreeTest)
#include "TargetTabTreeTest.moc"
