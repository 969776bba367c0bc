/*
 * Qt Test cases for FlashSettingsBox, the pane with an erase checkbox, a keep-info-page checkbox
 * and a hexadecimal offset field, all backed by the project's FlashData. Each test gets a fresh
 * PaneFixture, which supplies the FlashData, the project's modified flag, the manager whose
 * requests run the stores, and a recorder of engine calls. The pattern is the same throughout. The
 * data is set first, the pane is built so it shows that data, and then widgets are driven, or
 * updateData and manager requests are called. Finally the data, the modified flag and the engine
 * calls are checked.
 */
#include "gui/flash/FlashSettingsBox.h"

#include "appcore/AppOptions.h"
#include "appcore/Core.h"
#include "gui/widgets/HexEdit.h"
#include "gui/widgets/Label.h"
#include "tests/gui/flash/PaneFixture.h"

#include <QCheckBox>
#include <QtTest>

class FlashSettingsBoxTest : public QObject {
    Q_OBJECT

private slots:
    // A new fixture for each test and data row keeps the modified flag, stored offsets and
    // recorded engine calls from one case out of the next.
    void init() { m_fixture = std::make_unique<PaneFixture>(); }
    void cleanup() { m_fixture.reset(); }

    // The boxes show the project's options whatever the application settings say, and a
    // store writes them back unchanged.
    void theProjectsEraseOptionsAreShownAndKept_data() {
        // Every row sets the application options unlike the project's, so a box that followed the
        // application settings would fail.
        QTest::addColumn<bool>("projectErase");
        QTest::addColumn<bool>("projectKeepInfo");
        QTest::addColumn<bool>("appErase");
        QTest::addColumn<bool>("appKeepInfo");
        QTest::newRow("project says don't erase") << false << false << true << false;
        QTest::newRow("project keeps the info page") << true << true << true << false;
        QTest::newRow("application says don't erase") << true << false << false << true;
    }
    void theProjectsEraseOptionsAreShownAndKept() {
        QFETCH(bool, projectErase);
        QFETCH(bool, projectKeepInfo);
        QFETCH(bool, appErase);
        QFETCH(bool, appKeepInfo);
        ki::SingletonHandle<Core> core;
        // These application values are the decoys; the pane must ignore them when it loads.
        core->getAppOptions()->FLASH_EraseBeforeBurn = appErase;
        core->getAppOptions()->FLASH_EraseInfoPage = appKeepInfo;
        FlashData& data = m_fixture->data();
        data.setEraseBeforeBurn(projectErase);
        data.setEraseInfoPage(projectKeepInfo);

        // Built only after the data is set, so what it shows at construction is the project's
        // values.
        FlashSettingsBox pane;
        QCOMPARE(pane.titleLabel()->text(), QString("<b>Settings</b>"));
        QCOMPARE(pane.eraseBox()->isChecked(), projectErase);
        QCOMPARE(pane.keepInfoPageBox()->isChecked(), projectKeepInfo);
        // Loading is no change of the user's.
        QVERIFY(!m_fixture->projects.modified);

        // The manager's request stores the pane into the data; the values must come back as
        // loaded.
        m_fixture->manager->newFlashDataRequest();
        QCOMPARE(data.getEraseBeforeBurn(), projectErase);
        QCOMPARE(data.getEraseInfoPage(), projectKeepInfo);
    }

    // A click toggles the erase box and is stored at once into both the project data and the
    // application option FLASH_EraseBeforeBurn.
    void aClickedBoxIsStoredAndMarksTheProject() {
        FlashSettingsBox pane;
        const bool before = pane.eraseBox()->isChecked();
        pane.eraseBox()->click();
        QVERIFY(m_fixture->projects.modified);
        QCOMPARE(m_fixture->data().getEraseBeforeBurn(), !before);
        ki::SingletonHandle<Core> core;
        QCOMPARE(core->getAppOptions()->FLASH_EraseBeforeBurn, !before);
        // A programmatic setChecked, with no click, is stored as well.
        pane.keepInfoPageBox()->setChecked(!pane.keepInfoPageBox()->isChecked());
        QCOMPARE(m_fixture->data().getEraseInfoPage(), pane.keepInfoPageBox()->isChecked());
    }

    // offset in the data → the field's text, then what a store makes of it.
    void offsetsRoundTripOrAreRefused_data() {
        QTest::addColumn<int>("offset");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("valid");
        QTest::newRow("1234") << 0x1234 << "001234" << true;
        QTest::newRow("0") << 0 << "000000" << true;
        // 0xFFFFFF is the widest offset accepted: six hexadecimal digits. The next two rows are
        // shown in full but flagged invalid.
        QTest::newRow("largest") << 0xFFFFFF << "FFFFFF" << true;
        QTest::newRow("seven digits") << 0x1234567 << "1234567" << false;
        // The value does not fit a positive int, yet the field still shows its eight hexadecimal
        // digits.
        QTest::newRow("eight digits") << int(0x80000010u) << "80000010" << false;
    }
    void offsetsRoundTripOrAreRefused() {
        QFETCH(int, offset);
        QFETCH(QString, shown);
        QFETCH(bool, valid);
        m_fixture->data().setOffset(offset);
        FlashSettingsBox pane;
        QCOMPARE(pane.offsetEdit()->text(), shown);
        QCOMPARE(pane.offsetEdit()->property("invalid").toBool(), !valid);

        // 0x55 is a marker: if it survives the store, the pane refused the offset and wrote
        // nothing.
        m_fixture->data().setOffset(0x55);
        QCOMPARE(pane.updateData(&m_fixture->data()), valid);
        // Refused, not cut to its last digits: the data keeps what it had.
        QCOMPARE(m_fixture->data().getOffset(), valid ? offset : 0x55);
    }

    void aRefusedOffsetBlocksTheRun() {
        m_fixture->data().setOffset(0x1234567);
        FlashSettingsBox pane;
        // With a seven-digit offset in the field, Burn and Verify shows the invalid-data message
        // and never reaches an engine.
        m_fixture->manager->flashBurnVerifyRequest();
        QVERIFY(m_fixture->invalidDataShown());
        QVERIFY(m_fixture->engines.calls.empty());

        // Typed anew, the offset is taken.
        pane.offsetEdit()->clear();
        QTest::keyClicks(pane.offsetEdit(), "12AB");
        // Return commits the typed digits, so 12AB is stored as 0x12AB and the invalid flag
        // clears.
        QTest::keyClick(pane.offsetEdit(), Qt::Key_Return);
        QCOMPARE(m_fixture->data().getOffset(), 0x12AB);
        QVERIFY(!pane.offsetEdit()->property("invalid").toBool());
    }

    // An emptied field is a successful store of offset 0, not a refusal.
    void anEmptyOffsetStoresZero() {
        m_fixture->data().setOffset(0x40);
        FlashSettingsBox pane;
        pane.offsetEdit()->clear();
        QVERIFY(pane.updateData(&m_fixture->data()));
        QCOMPARE(m_fixture->data().getOffset(), 0);
    }

    // Keystrokes alone change neither the data nor the modified flag; Enter commits "10" as 0x10
    // and marks the project.
    void typingIsStoredOnlyWhenTheFieldIsLeft() {
        FlashSettingsBox pane;
        pane.offsetEdit()->clear();
        QTest::keyClicks(pane.offsetEdit(), "10");
        QCOMPARE(m_fixture->data().getOffset(), 0);
        QVERIFY(!m_fixture->projects.modified);
        QTest::keyClick(pane.offsetEdit(), Qt::Key_Enter);
        QCOMPARE(m_fixture->data().getOffset(), 0x10);
        QVERIFY(m_fixture->projects.modified);
    }

private:
    std::unique_ptr<PaneFixture> m_fixture;
};

QTEST_MAIN(FlashSettingsBoxTest)
#include "FlashSettingsBoxTest.moc"
