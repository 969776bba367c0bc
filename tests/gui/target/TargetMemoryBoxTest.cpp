/*
 * Tests TargetMemoryBox, whose fields hold fixed presets rather than values read from a target.
 * Each refresh, whether updateTarget, updateWindow or loadWindow, puts the presets back and resets
 * the chip select list and the data RAM box. The flash box keeps its state across a refresh, and
 * its state decides whether the flash address can be edited. field maps the names used in the data
 * tables to the pane's edits, so rows can name fields as strings. The tests also check that byte
 * fields take two hex digits, and that saving writes nothing and raises no message box.
 */
#include "gui/target/TargetMemoryBox.h"

#include "core/Int96.h"
#include "driverif/TargetComm.h"
#include "gui/widgets/HexEdit.h"
#include "gui/widgets/Label.h"
#include "tests/gui/support/GuiTestSupport.h"
#include "tests/gui/target/FakeTargetAuthoring.h"

#include <QCheckBox>
#include <QComboBox>
#include <QtTest>

#include <functional>
#include <map>
#include <memory>

namespace {

// The pane's text fields by the names the tables use.
QLineEdit* field(const TargetMemoryBox& pane, const QString& name) {
    // The map is rebuilt on each call. Its lambdas capture the pane by reference and only the one
    // looked up is called, while the pane is alive, and an unknown name returns nullptr.
    const std::map<QString, std::function<QLineEdit*()>> fields = {
        {"lower bound", [&] { return pane.lowerBoundEdit(); }},
        {"upper bound", [&] { return pane.upperBoundEdit(); }},
        {"control register", [&] { return pane.controlRegisterEdit(); }},
        {"bus mode", [&] { return pane.busModeEdit(); }},
        {"data RAM address", [&] { return pane.dataRamAddressEdit(); }},
        {"flash address", [&] { return pane.flashAddressEdit(); }},
        {"Rom", [&] { return pane.romRangeEdit(); }},
        {"Ram", [&] { return pane.ramRangeEdit(); }},
        {"Flash Info", [&] { return pane.flashInfoRangeEdit(); }},
        {"External IO", [&] { return pane.externalIoRangeEdit(); }},
        {"Internal IO", [&] { return pane.internalIoRangeEdit(); }},
    };
    const auto found = fields.find(name);
    return found == fields.end() ? nullptr : found->second();
}

// The six byte-wide fields; the other five take address ranges.
const char* const kByteFields[] = {"lower bound", "upper bound",      "control register",
                                   "bus mode",    "data RAM address", "flash address"};

QStringList entries(const QComboBox* box) {
    QStringList texts;
    for (int i = 0; i < box->count(); ++i)
        texts << box->itemText(i);
    return texts;
}

} // namespace

class TargetMemoryBoxTest : public QObject {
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

    // Byte fields are typed "7F" and range fields "0-1", both different from every preset, so the
    // restore is visible.
    void everyRefreshPutsThePresets_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("preset");

        QTest::newRow("lower bound") << "lower bound"
                                     << "7F"
                                     << "04";
        QTest::newRow("upper bound") << "upper bound"
                                     << "7F"
                                     << "13";
        QTest::newRow("control register") << "control register"
                                          << "7F"
                                          << "E8";
        QTest::newRow("bus mode") << "bus mode"
                                  << "7F"
                                  << "02";
        QTest::newRow("data RAM address") << "data RAM address"
                                          << "7F"
                                          << "FF";
        QTest::newRow("flash address") << "flash address"
                                       << "7F"
                                       << "00";
        QTest::newRow("Rom") << "Rom"
                             << "0-1"
                             << "C00000-C3FFFF";
        QTest::newRow("Ram") << "Ram"
                             << "0-1"
                             << "C40000-C7FFFF";
        QTest::newRow("Flash Info") << "Flash Info"
                                    << "0-1"
                                    << "00-FF";
        QTest::newRow("External IO") << "External IO"
                                     << "0-1"
                                     << "0000-FFFF";
        QTest::newRow("Internal IO") << "Internal IO"
                                     << "0-1"
                                     << "00-FF";
    }
    void everyRefreshPutsThePresets() {
        QFETCH(QString, name);
        QFETCH(QString, typed);
        QFETCH(QString, preset);
        TargetMemoryBox pane;
        QLineEdit* edit = field(pane, name);
        QVERIFY(edit != nullptr);
        QCOMPARE(edit->text(), preset);
        pane.flashBox()->click(); // the flash address takes typing only then

        // The typed text must first be accepted before the refresh is shown to replace it.
        edit->clear();
        QTest::keyClicks(edit, typed);
        QCOMPARE(edit->text(), typed);
        pane.updateTarget("any name");
        QCOMPARE(edit->text(), preset);
        // setText bypasses typing, and updateWindow alone is enough to restore the preset.
        edit->setText(typed);
        pane.updateWindow();
        QCOMPARE(edit->text(), preset);
    }

    void chipSelectsAndDataRamAfterRefreshes() {
        TargetMemoryBox pane;
        QCOMPARE(pane.titleLabel()->text(), QString("<b>Memory</b>"));
        QVERIFY(!pane.chipSelectBox()->isEditable());
        // Three rounds check that a repeated loadWindow resets the same four chip selects and
        // checks data RAM again each time.
        for (int refresh = 0; refresh < 3; ++refresh) {
            pane.chipSelectBox()->setCurrentIndex(2);
            pane.dataRamBox()->setChecked(false);
            QVERIFY(pane.loadWindow());
            QCOMPARE(entries(pane.chipSelectBox()), (QStringList{"CS0", "CS1", "CS2", "CS3"}));
            QVERIFY(pane.dataRamBox()->isChecked());
        }
    }

    void enableFlashGovernsItsAddress() {
        TargetMemoryBox pane;
        QVERIFY(!pane.flashBox()->isChecked());
        QVERIFY(!pane.flashAddressLabel()->isEnabled());
        QVERIFY(!pane.flashAddressEdit()->isEnabled());
        QCOMPARE(pane.flashAddressLabel()->buddy(), pane.flashAddressEdit());

        pane.flashBox()->click();
        QVERIFY(pane.flashAddressLabel()->isEnabled());
        QVERIFY(pane.flashAddressEdit()->isEnabled());

        // A refresh keeps the box and applies the rule again.
        pane.flashAddressEdit()->setEnabled(false);
        pane.updateTarget("any name");
        QVERIFY(pane.flashBox()->isChecked());
        QVERIFY(pane.flashAddressEdit()->isEnabled());

        pane.flashBox()->click();
        QVERIFY(!pane.flashAddressLabel()->isEnabled());
        QVERIFY(!pane.flashAddressEdit()->isEnabled());
        // The reverse case: enabled by hand with the box unchecked, the refresh disables it.
        pane.flashAddressEdit()->setEnabled(true);
        pane.updateTarget("any name");
        QVERIFY(!pane.flashAddressEdit()->isEnabled());
    }

    void byteFieldsTakeTwoHexDigits_data() {
        // One row per byte field, each named after its field.
        QTest::addColumn<QString>("name");
        for (const char* name : kByteFields)
            QTest::newRow(name) << QString::fromLatin1(name);
    }
    void byteFieldsTakeTwoHexDigits() {
        QFETCH(QString, name);
        TargetMemoryBox pane;
        auto* edit = qobject_cast<HexEdit*>(field(pane, name));
        QVERIFY(edit != nullptr);
        // Checking the flash box makes the flash address editable; the other fields type the same
        // with or without it.
        pane.flashBox()->click();
        edit->clear();
        // Only "1" is kept, as g, - and x are not hex digits.
        QTest::keyClicks(edit, "g1-x");
        QCOMPARE(edit->text(), QString("1"));
        // f is added, and the 3 and 2 are refused once two digits are present.
        QTest::keyClicks(edit, "f32");
        QCOMPARE(edit->text(), QString("1f"));
        Int96 value;
        QVERIFY(edit->getData(value));
        QCOMPARE(value, Int96(0x1f));
    }

    void storesNothingIntoTheTarget_data() {
        QTest::addColumn<bool>("withTarget");
        QTest::newRow("current target") << true;
        QTest::newRow("no controller") << false;
    }
    // withTarget chooses between a loaded current target and no authoring controller at all.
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
        TargetMemoryBox pane;
        pane.lowerBoundEdit()->setText("7F");
        pane.flashBox()->click();
        pane.emacRamBox()->click();
        QVERIFY(pane.updateTargetData());
        QVERIFY(pane.loadWindow());
        // loadWindow replaces the typed 7F with the preset 04.
        QCOMPARE(pane.lowerBoundEdit()->text(), QString("04"));
        if (target)
            QVERIFY(!target->isModified());
        QVERIFY(m_presenter->boxes.empty());
    }

private:
    std::unique_ptr<TestInstallation> m_install;
    std::unique_ptr<ScriptedMessagePresenter> m_presenter;
};

// QTEST_MAIN supplies main, and the moc include that follows is needed for the Q_OBJECT class
// declared here.
QTEST_MAIN(TargetMemoryBoxTest)
#include "TargetMemoryBoxTest.moc"
