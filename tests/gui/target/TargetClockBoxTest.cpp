/*
 * Tests the clock panes of two CPU families: TargetMarloClockBox, which offers stored internal or
 * external frequency options plus a free Other entry, and TargetBrevoClockBox, which shows a fixed
 * clock. Each test writes a Clk target file with the clock settings it needs. It then makes a
 * fresh FakeTargetAuthoring that scans the targets folder and makes Clk current, and builds the
 * pane, which loads from that target. The checks read back what updateTargetData() stored, either
 * in the target or in the description of a target being created, and which error text the scripted
 * presenter received.
 */
#include "gui/target/TargetClockBox.h"

#include "driverif/TargetComm.h"
#include "gui/widgets/HexEdit.h"
#include "tests/gui/support/GuiTestSupport.h"
#include "tests/gui/target/FakeTargetAuthoring.h"

#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSignalSpy>
#include <QtTest>

#include <fstream>
#include <memory>

namespace {

// A target file whose clock settings the test chooses.
void writeClockTarget(const std::string& root, const QString& frequency, const QString& source,
                      const QStringList& internal, const QStringList& external) {
    std::ofstream out(root + "targets/Clk.xml");
    // The frequency and source are written exactly as given, even when empty or in capitals, so
    // the tests can check how the pane reads them.
    out << "<TargetFile>\n<TargetName>Clk</TargetName>\n<cpuFamily>kJ4</cpuFamily>\n"
           "<cpu>J4M16</cpu>\n<Category name =\"TargetClock\">\n"
        << "<frequency>" << frequency.toStdString() << "</frequency>\n"
        << "<clockSource>" << source.toStdString() << "</clockSource>\n";
    const auto list = [&out](const char* name, const QStringList& values) {
        // An empty list leaves out its whole Option element rather than writing an empty one.
        if (values.isEmpty())
            return;
        out << "<Option name =\"" << name << "\">\n";
        for (const QString& value : values)
            out << "<FrequencyOption>" << value.toStdString() << "</FrequencyOption>\n";
        out << "</Option >\n";
    };
    list("internal", internal);
    list("external", external);
    out << "</Category >\n</TargetFile>\n";
}

// Reads one setting from the target's TargetClock category as the string the pane stored.
std::string stored(TargetComm& target, const char* key) {
    std::string value;
    target.getString(value, key, "TargetClock");
    return value;
}

// Gives the index of the first checked option button, or -1 when none is checked. The tests pair
// -1 with the Other button being checked.
int checkedOption(const TargetMarloClockBox& pane) {
    for (int i = 0; i < TargetMarloClockBox::kOptionButtons; ++i)
        if (pane.optionButton(i)->isChecked())
            return i;
    return -1;
}

int visibleOptions(const TargetMarloClockBox& pane) {
    int shown = 0;
    for (int i = 0; i < TargetMarloClockBox::kOptionButtons; ++i)
        shown += pane.optionButton(i)->isVisibleTo(&pane) ? 1 : 0;
    return shown;
}

QStringList elevenOptions() {
    QStringList options;
    // Gives 1 to 11 MHz in hertz, which is one option more than the ten buttons the "eleven
    // options" row expects to see.
    for (int i = 1; i <= 11; ++i)
        options << QString::number(i * 1000000);
    return options;
}

} // namespace

class TargetClockBoxTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        // Every test starts from a new installation and presenter. The authoring is made later by
        // useClockTarget(), once the target file exists.
        m_install = std::make_unique<TestInstallation>();
        m_presenter = std::make_unique<ScriptedMessagePresenter>();
        m_log = std::make_unique<RecordingMessageLog>();
    }
    void cleanup() {
        // Teardown runs in reverse order of creation, so the authoring unregisters before the
        // installation goes.
        m_authoring.reset();
        m_log.reset();
        m_presenter.reset();
        m_install.reset();
    }

    void loadsTheStoredClock_data() {
        QTest::addColumn<QString>("frequency");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QStringList>("internal");
        QTest::addColumn<QStringList>("external");
        QTest::addColumn<bool>("sourceShown");
        QTest::addColumn<bool>("externalOn");
        QTest::addColumn<int>("option");
        QTest::addColumn<QString>("other");
        QTest::addColumn<int>("shown");

        const QStringList ext{"1000000", "4000000", "20000000"};
        QTest::newRow("internal option")
            << "5529600"
            << "internal" << QStringList{"5529600"} << ext << true << false << 0 << "" << 1;
        // "EXTERNAL" still selects the external source, where 4000000 is option 1 of the three.
        QTest::newRow("external in capitals")
            << "4000000"
            << "EXTERNAL" << QStringList{"5529600"} << ext << true << true << 1 << "" << 3;
        // Without internal options the source choice is hidden and the external list is used,
        // although the file says internal. 20000000 is the third option in that list.
        QTest::newRow("no internal options")
            << "20000000"
            << "internal" << QStringList{} << ext << false << true << 2 << "" << 3;
        // Frequencies show in MHz with five decimals, so 7372800 Hz, which is in no list, appears
        // as "7.37280" in the Other entry.
        QTest::newRow("not an option")
            << "7372800"
            << "external" << QStringList{"5529600"} << ext << true << true << -1 << "7.37280" << 3;
        // An empty frequency shows as "0.00000" with no option buttons. With eleven options only
        // ten buttons show, so 11000000, the eleventh, falls to the Other entry.
        QTest::newRow("no options at all") << ""
                                           << "external" << QStringList{} << QStringList{} << false
                                           << true << -1 << "0.00000" << 0;
        QTest::newRow("eleven options") << "11000000"
                                        << "external" << QStringList{} << elevenOptions() << false
                                        << true << -1 << "11.00000" << 10;
    }
    void loadsTheStoredClock() {
        QFETCH(QString, frequency);
        QFETCH(QString, source);
        QFETCH(QStringList, internal);
        QFETCH(QStringList, external);
        QFETCH(bool, sourceShown);
        QFETCH(bool, externalOn);
        QFETCH(int, option);
        QFETCH(QString, other);
        QFETCH(int, shown);
        auto target = useClockTarget(frequency, source, internal, external);

        TargetMarloClockBox pane;
        QCOMPARE(pane.clockSourceGroup()->isVisibleTo(&pane), sourceShown);
        QCOMPARE(pane.externalButton()->isChecked(), externalOn);
        QCOMPARE(checkedOption(pane), option);
        QCOMPARE(pane.otherButton()->isChecked(), option < 0);
        QCOMPARE(pane.otherEdit()->isEnabled(), option < 0);
        if (option < 0)
            QCOMPARE(pane.otherEdit()->text(), other);
        QCOMPARE(visibleOptions(pane), shown);
    }

    void switchingTheSourceOffersItsOptions() {
        // Clicking External relabels the buttons with the external list. The loaded 5529600 Hz is
        // not in that list, so Other takes over and keeps showing that frequency.
        useClockTarget("5529600", "internal", {"5529600", "7372800"}, {"20000000"});
        TargetMarloClockBox pane;
        QCOMPARE(pane.optionButton(0)->text(), QString("5.52960"));
        QCOMPARE(visibleOptions(pane), 2);
        pane.externalButton()->click();
        QCOMPARE(pane.optionButton(0)->text(), QString("20.00000"));
        QCOMPARE(visibleOptions(pane), 1);
        QVERIFY(pane.otherButton()->isChecked());
        QCOMPARE(pane.otherEdit()->text(), QString("5.52960"));
    }

    void storesTheChoice_data() {
        QTest::addColumn<QStringList>("internal");
        QTest::addColumn<QString>("typed"); // null: keep the loaded choice
        QTest::addColumn<bool>("result");
        QTest::addColumn<QString>("frequency");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("message");

        const QStringList internal{"5529600"};
        // Typed MHz are stored in hertz, so "2.5" becomes 2500000. The accepted range runs from
        // ".01", which is 10000 Hz, up to "5000.", which is 5000000000 Hz.
        QTest::newRow("option kept") << internal << QString() << true << "5529600"
                                     << "internal"
                                     << "";
        QTest::newRow("other typed") << internal << "2.5" << true << "2500000"
                                     << "internal"
                                     << "";
        QTest::newRow("no internal options") << QStringList{} << QString() << true << "5529600"
                                             << "external"
                                             << "";
        QTest::newRow("lower bound") << internal << ".01" << true << "10000"
                                     << "internal"
                                     << "";
        QTest::newRow("upper bound") << internal << "5000." << true << "5000000000"
                                     << "internal"
                                     << "";
        // Each refused entry leaves the loaded 5529600 Hz and source stored and shows exactly one
        // message. A lone point is judged as too slow, not as empty.
        QTest::newRow("empty") << internal << "" << false << "5529600"
                               << "internal"
                               << "Please enter a target clock frequency.";
        QTest::newRow("lone point")
            << internal << "." << false << "5529600"
            << "internal"
            << "The target clock frequencies slower than 10 kHz are not supported.";
        QTest::newRow("too slow")
            << internal << "0.009" << false << "5529600"
            << "internal"
            << "The target clock frequencies slower than 10 kHz are not supported.";
        QTest::newRow("too fast") << internal << "5000.1" << false << "5529600"
                                  << "internal"
                                  << "The target clock frequency selected is not supported.";
    }
    void storesTheChoice() {
        QFETCH(QStringList, internal);
        QFETCH(QString, typed);
        QFETCH(bool, result);
        QFETCH(QString, frequency);
        QFETCH(QString, source);
        QFETCH(QString, message);
        // Without internal options the stored frequency is one of the external ones.
        auto target = useClockTarget("5529600", "internal", internal, {"5529600", "8000000"});

        TargetMarloClockBox pane;
        // A null typed value keeps the loaded option checked. An empty but non-null value is
        // entered into Other.
        if (!typed.isNull()) {
            pane.otherButton()->click();
            pane.otherEdit()->setText(typed);
        }
        QCOMPARE(pane.updateTargetData(), result);
        QCOMPARE(QString::fromStdString(stored(*target, "frequency")), frequency);
        QCOMPARE(QString::fromStdString(stored(*target, "clockSource")), source);
        QCOMPARE(m_presenter->boxes.size(), message.isEmpty() ? size_t(0) : size_t(1));
        if (!message.isEmpty())
            QCOMPARE(m_presenter->boxes[0].text, message);
    }

    // A refused entry stores nothing, neither the first option's frequency nor the source
    // chosen with it.
    void aRefusedFrequencyLeavesTheTargetAsItWas_data() {
        QTest::addColumn<bool>("creating");
        QTest::newRow("current target") << false;
        QTest::newRow("target being created") << true;
    }
    void aRefusedFrequencyLeavesTheTargetAsItWas() {
        QFETCH(bool, creating);
        // The stored 8000000 Hz is an external option but not an internal one, so clicking
        // Internal leaves Other checked, with the first internal option shown beside it.
        auto target = useClockTarget("8000000", "external", {"5529600"}, {"20000000", "8000000"});
        // Reads from the new target's description when creating, and from the installed Clk target
        // otherwise, so both rows share the checks below.
        const auto read = [&](const char* key) {
            std::string value;
            if (creating)
                m_authoring->description->getString(value, key, "kJ4", "TargetClock");
            else
                target->getString(value, key, "TargetClock");
            return value;
        };
        if (creating) {
            // The creation starts after useClockTarget(), on the same fake. Its description gets
            // the same external 8000000 Hz, so any stored change would show.
            m_authoring->beginNewTarget("kJ4", "J4M16");
            m_authoring->description->setString("8000000", "frequency", "kJ4", "TargetClock");
            m_authoring->description->setString("external", "clockSource", "kJ4", "TargetClock");
        }
        TargetMarloClockBox pane;
        pane.internalButton()->click();
        QVERIFY(pane.otherButton()->isChecked());
        QVERIFY(!pane.optionButton(0)->text().isEmpty());
        // 0.001 MHz is 1000 Hz, which is below the 10 kHz floor.
        pane.otherEdit()->setText("0.001");

        QVERIFY(!pane.updateTargetData());
        QCOMPARE(read("frequency"), std::string("8000000"));
        QCOMPARE(read("clockSource"), std::string("external"));
        QCOMPARE(m_presenter->boxes.size(), size_t(1));
        QCOMPARE(m_presenter->boxes[0].text,
                 QString("The target clock frequencies slower than 10 kHz are not supported."));
    }

    void aStoredFrequencyAbove32BitsKeepsItsValue() {
        // 3000000000 is above 2147483647, the largest signed 32-bit int. It must come back
        // unchanged after being loaded into the Other entry and stored again.
        auto target = useClockTarget("3000000000", "external", {}, {"20000000"});
        TargetMarloClockBox pane;
        QCOMPARE(pane.otherEdit()->text(), QString("3000.00000"));
        QVERIFY(pane.updateTargetData());
        QCOMPARE(stored(*target, "frequency"), std::string("3000000000"));
    }

    void returnInTheOtherEntryReportsValidity() {
        useClockTarget("5529600", "internal", {"5529600"}, {});
        TargetMarloClockBox pane;
        QSignalSpy valid(&pane, &ToolBox::dataValid);
        // Called directly while an option is checked, it emits no dataValid().
        pane.onOtherEdit(); // an option is on: nothing to check
        QCOMPARE(valid.size(), 0);

        pane.otherButton()->click();
        QVERIFY(pane.otherEdit()->isEnabled());
        pane.otherEdit()->clear();
        // The entry drops the letters, so only "12.5" reaches the field.
        QTest::keyClicks(pane.otherEdit(), "12a.5x");
        QCOMPARE(pane.otherEdit()->text(), QString("12.5"));
        QTest::keyClick(pane.otherEdit(), Qt::Key_Return);
        QCOMPARE(valid.size(), 1);
        QCOMPARE(valid.at(0).at(0).toBool(), true);

        // 1000 Hz is refused, so dataValid(false) arrives together with one message box.
        pane.otherEdit()->setText("0.001");
        QTest::keyClick(pane.otherEdit(), Qt::Key_Return);
        QCOMPARE(valid.size(), 2);
        QCOMPARE(valid.at(1).at(0).toBool(), false);
        QCOMPARE(m_presenter->boxes.size(), size_t(1));
    }

    void worksOnTheTargetBeingCreated() {
        // The installed Clk target is current, but beginNewTarget() switches the pane to the new
        // target's description, loaded from the installation's kJ4 defaults.
        auto target = useClockTarget("20000000", "external", {}, {"20000000"});
        m_authoring->beginNewTarget("kJ4", "J4M16");
        TargetMarloClockBox pane;
        // The installation's kJ4 defaults: 5.5296 MHz from the internal oscillator.
        QVERIFY(pane.clockSourceGroup()->isVisibleTo(&pane));
        QVERIFY(pane.internalButton()->isChecked());
        QCOMPARE(pane.optionButton(0)->text(), QString("5.52960"));
        QVERIFY(pane.optionButton(0)->isChecked());

        pane.externalButton()->click();
        pane.otherButton()->click();
        pane.otherEdit()->setText("2.5");
        QVERIFY(pane.updateTargetData());
        std::string value;
        QVERIFY(m_authoring->description->getString(value, "frequency", "kJ4", "TargetClock"));
        QCOMPARE(value, std::string("2500000"));
        QVERIFY(m_authoring->description->getString(value, "clockSource", "kJ4", "TargetClock"));
        QCOMPARE(value, std::string("external"));
        // The installed target keeps its 20000000 Hz, so only the description changed.
        QCOMPARE(stored(*target, "frequency"), std::string("20000000"));
    }

    void withoutATargetNothingChanges() {
        // This fake has never scanned the targets folder, and its current target is then set to
        // none.
        m_authoring = std::make_unique<FakeTargetAuthoring>();
        TargetMarloClockBox pane;
        QVERIFY(m_authoring->registry.setDefaultTarget(""));
        QVERIFY(!pane.loadWindow());
        // Nothing to store is no reason to refuse a save, nor to judge the entry.
        pane.otherButton()->click();
        // 9999 MHz is above the 5000 MHz ceiling, yet no message appears.
        pane.otherEdit()->setText("9999");
        QVERIFY(pane.updateTargetData());
        QVERIFY(m_presenter->boxes.empty());
        // With the authoring gone as well, loading still fails and storing still succeeds.
        m_authoring.reset();
        QVERIFY(!pane.loadWindow());
        QVERIFY(pane.updateTargetData());
    }

    void followsTheControllersBroadcast() {
        auto target = useClockTarget("5529600", "internal", {"5529600"}, {"20000000"});
        TargetMarloClockBox pane;
        // The target changes only in memory. updateTarget() then reloads the pane from the current
        // target, even though the name passed is not Clk.
        target->setString("20000000", "frequency", "TargetClock");
        target->setString("external", "clockSource", "TargetClock");
        pane.updateTarget("any name");
        QVERIFY(pane.externalButton()->isChecked());
        QCOMPARE(checkedOption(pane), 0);
    }

    // The other family's pane always shows its fixed clock and never changes a target.
    void brevoPaneShowsAFixedClockAndStoresNothing() {
        auto target = useClockTarget("5529600", "internal", {"5529600"}, {"20000000"});
        TargetBrevoClockBox pane;
        // The pane shows 50000000 Hz from the oscillator, whatever the Clk target's internal
        // 5529600 Hz says.
        QCOMPARE(pane.systemClockEdit()->text(), QString("50000000"));
        QVERIFY(pane.oscillatorButton()->isChecked());
        QVERIFY(!pane.pllButton()->isChecked());

        pane.pllButton()->click();
        QVERIFY(!pane.oscillatorButton()->isChecked());
        pane.systemClockEdit()->setText("1234");
        // Clicking PLL and editing the entry still lets the save succeed, and the stored clock
        // stays untouched.
        QVERIFY(pane.updateTargetData());
        QCOMPARE(stored(*target, "frequency"), std::string("5529600"));
        QCOMPARE(stored(*target, "clockSource"), std::string("internal"));

        // A broadcast puts the fixed display back in place of the edits.
        pane.updateTarget("Clk");
        QCOMPARE(pane.systemClockEdit()->text(), QString("50000000"));
        QVERIFY(pane.oscillatorButton()->isChecked());
    }

private:
    std::shared_ptr<TargetComm> useClockTarget(const QString& frequency, const QString& source,
                                               const QStringList& internal,
                                               const QStringList& external) {
        // Writes the file first, then makes a new fake whose registry scans the folder and makes
        // Clk current. The returned target is null when Clk is not among the scanned targets.
        writeClockTarget(m_install->root(), frequency, source, internal, external);
        m_authoring = std::make_unique<FakeTargetAuthoring>();
        return m_authoring->useInstalledTarget("Clk");
    }

    std::unique_ptr<TestInstallation> m_install;
    std::unique_ptr<ScriptedMessagePresenter> m_presenter;
    std::unique_ptr<RecordingMessageLog> m_log;
    std::unique_ptr<FakeTargetAuthoring> m_authoring;
};

QTEST_MAIN(TargetClockBoxTest)
#include "TargetClockBoxTest.moc"
