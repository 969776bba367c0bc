/*
 * Tests FlashGUIRegistry both through a started controller, where a RecordingPane joins on
 * construction and leaves on destruction, and on its own with three panes, where collections ask
 * every pane and combine the answers with AND.
 */
#include "gui/flash/FlashGUIRegistry.h"

#include "tests/gui/flash/ControllerFixture.h"

#include <QtTest>

#include <memory>

class FlashGUIRegistryTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        m_fixture = std::make_unique<ControllerFixture>();
        m_fixture->start();
    }
    void cleanup() { m_fixture.reset(); }

    void aPaneIsRegisteredForItsLifetime() {
        FlashGUIManager& manager = *m_fixture->manager;
        auto pane = std::make_unique<RecordingPane>();
        // The pane is already registered by its constructor; registering it again returns true and
        // does not add a second entry.
        QVERIFY(manager.registry()->contains(pane.get()));
        QVERIFY(manager.registerListener(pane.get()));
        QCOMPARE(manager.registry()->size(), std::size_t(1));
        RecordingPane* gone = pane.get();
        pane.reset();
        QVERIFY(!manager.registry()->contains(gone));
        // Unregistering a pane that is already gone still returns true, while null is refused by
        // both calls.
        QVERIFY(manager.unregisterListener(gone));
        QVERIFY(!manager.registerListener(nullptr));
        QVERIFY(!manager.unregisterListener(nullptr));
    }

    void aCollectionAsksEveryPaneAndAnswersTheAnd() {
        FlashGUIRegistry registry;
        RecordingPane panes[3];
        for (RecordingPane& pane : panes) {
            registry.add(&pane);
        }
        panes[0].dataValid = false;
        panes[1].dataValid = false;
        // The false answers do not stop the walk: all three panes are asked once, and the result
        // is the AND of their answers.
        QVERIFY(!registry.updateData(nullptr));
        for (RecordingPane& pane : panes) {
            QCOMPARE(pane.calls, std::vector<std::string>{"data"});
        }
        panes[0].dataValid = true;
        panes[1].dataValid = true;
        QVERIFY(registry.updateData(nullptr));
        FlashGUIRegistry empty;
        // With no panes, both collections answer true.
        QVERIFY(empty.updateData(nullptr));
        QVERIFY(empty.updateTargetData());
    }

private:
    std::unique_ptr<ControllerFixture> m_fixture;
};

QTEST_MAIN(FlashGUIRegistryTest)
#include "FlashGUIRegistryTest.moc"
