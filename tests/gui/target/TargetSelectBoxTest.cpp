/*
 * Tests the target selection pane, which has a family box, a CPU box and a target list whose first
 * row is the new-target row. Each test starts from a fresh temporary installation with three extra
 * target files, scripted message boxes and a fake authoring controller whose current target is
 * J4M64_Serial. The tests drive the family box through activated and the list through current-item
 * changes and double clicks. They watch selectionValid with a spy, along with the family and CPU
 * pair that the fake controller keeps for the next target. One data-driven case checks fillCpus on
 * a plain combo box.
 */
#include "gui/target/TargetSelectBox.h"

#include "driverif/ITargetCommListener.h"
#include "driverif/TargetComm.h"
#include "tests/gui/support/GuiTestSupport.h"
#include "tests/gui/target/FakeTargetAuthoring.h"

#include <QComboBox>
#include <QSignalSpy>
#include <QtTest>

#include <cstdio>
#include <fstream>
#include <memory>

namespace {

// Writes a minimal target file into root/targets. The path is joined directly, so root must end
// with a separator. An empty family leaves out the cpuFamily element, and every file gets CPU
// J4M16.
void writeTarget(const std::string& root, const std::string& name, const std::string& family) {
    std::ofstream out(root + "targets/" + name + ".xml");
    out << "<TargetFile>\n<TargetName>" << name << "</TargetName>\n";
    if (!family.empty())
        out << "<cpuFamily>" << family << "</cpuFamily>\n";
    out << "<cpu>J4M16</cpu>\n</TargetFile>\n";
}

// Returns the first-column text of each top-level row in order, the new-target row included.
QStringList rows(const TargetSelectBox& pane) {
    QStringList texts;
    for (int i = 0; i < pane.targetList()->topLevelItemCount(); ++i)
        texts << pane.targetList()->topLevelItem(i)->text(0);
    return texts;
}

// Returns the argument of the latest selectionValid emission. The spy must hold at least one
// emission, since last() on an empty spy is not allowed.
bool lastValid(const QSignalSpy& spy) {
    return spy.last().at(0).toBool();
}

} // namespace

class TargetSelectBoxTest : public QObject {
    Q_OBJECT

private slots:
    // The installation comes first because writeTarget writes into it. The fake controller is made
    // after the extra files exist, so it finds them.
    void init() {
        m_install = std::make_unique<TestInstallation>();
        m_presenter = std::make_unique<ScriptedMessagePresenter>();
        // Beside the installation's targets: kJ4 ones under odd spellings, a simulator and
        // a target without a family.
        writeTarget(m_install->root(), "Lower", "kj4");
        // Lower differs only in the case of its family spelling. sIMULATOR and NoFamily are
        // expected to stay out of the list.
        writeTarget(m_install->root(), "sIMULATOR", "kJ4");
        writeTarget(m_install->root(), "NoFamily", "");
        m_authoring = std::make_unique<FakeTargetAuthoring>();
        // Makes J4M64_Serial the current target that the pane should select on opening.
        QVERIFY(m_authoring->useInstalledTarget("J4M64_Serial") != nullptr);
    }
    void cleanup() {
        // Objects are released in the reverse order of creation.
        m_authoring.reset();
        m_presenter.reset();
        m_install.reset();
    }

    void opensOnTheDefaultCpuAndTheCurrentTarget() {
        TargetSelectBox pane;
        QCOMPARE(pane.getCpuFamily(), std::string("kJ4"));
        QCOMPARE(pane.getCpu(), std::string("J4M16"));
        // The list holds every kJ4 target whatever its CPU, and Lower is listed despite the kj4
        // spelling. sIMULATOR and NoFamily are not listed.
        QCOMPARE(rows(pane), QStringList({TargetSelectBox::kNewTargetRow, "J4M16_USB",
                                          "J4M64_Serial", "Lower"}));
        QCOMPARE(pane.targetList()->topLevelItem(0)->text(1),
                 QString("Double click this selection to create a new target"));
        // The current target belongs to the shown family, so it is selected at once.
        QCOMPARE(pane.getSelectedTarget(), std::string("J4M64_Serial"));
        // The pair of the next target follows the boxes.
        QCOMPARE(m_authoring->newFamily, std::string("kJ4"));
        QCOMPARE(m_authoring->newCpu, std::string("J4M16"));
    }

    void opensOnThePairOfTheNextTarget() {
        // Setting the controller's pair before the pane exists makes the pane open on kJ40/J40B32
        // instead of the default CPU.
        m_authoring->newFamily = "kJ40";
        m_authoring->newCpu = "J40B32";
        TargetSelectBox pane;
        QCOMPARE(pane.getCpuFamily(), std::string("kJ40"));
        QCOMPARE(pane.getCpu(), std::string("J40B32"));
        QCOMPARE(rows(pane), QStringList({TargetSelectBox::kNewTargetRow, "J40B32_TCPIP"}));
        // The current target is of another family.
        QCOMPARE(pane.getSelectedTarget(), std::string());
    }

    void choosingAFamilyRefillsCpusAndTargets() {
        TargetSelectBox pane;
        QSignalSpy valid(&pane, &TargetSelectBox::selectionValid);
        // Records the count first, so exactly one CPU change can be asserted for one family
        // activation.
        const int changes = m_authoring->cpuChanges;
        pane.familyBox()->setCurrentIndex(pane.familyBox()->findText("kJ40"));
        // QComboBox emits activated only on user interaction, not on setCurrentIndex, so the test
        // emits it itself.
        emit pane.familyBox()->activated(pane.familyBox()->currentIndex());
        QCOMPARE(pane.getCpu(), std::string("J40B32"));
        QCOMPARE(m_authoring->cpuChanges, changes + 1);
        QCOMPARE(m_authoring->newFamily, std::string("kJ40"));
        QCOMPARE(m_authoring->newCpu, std::string("J40B32"));
        QCOMPARE(rows(pane), QStringList({TargetSelectBox::kNewTargetRow, "J40B32_TCPIP"}));
        QVERIFY(!valid.isEmpty());
        // After the refill no target is selected, so the last emission reports false.
        QVERIFY(!lastValid(valid));
    }

    void refillsKeepTheCurrentTargetItsSettingsAndListeners() {
        std::shared_ptr<TargetComm> current = m_authoring->registry.defaultTarget();
        QVERIFY(current != nullptr);
        // An unsaved clock and a status listener on the target in use.
        QVERIFY(current->setString("1000020", "frequency", "TargetClock"));
        // A stack listener that collects the lines it is sent. It is removed at the end because
        // the registry keeps the target alive longer than this object.
        struct Lines : ITargetCommListener {
            void targetCommMessage(const std::string& line) override { lines.push_back(line); }
            std::vector<std::string> lines;
        } status;
        QVERIFY(current->addListener(&status));

        TargetSelectBox pane;
        // Four alternating refills; any reload of targets during them would show in the checks
        // below.
        for (const char* family : {"kJ40", "kJ4", "kJ40", "kJ4"}) {
            pane.familyBox()->setCurrentIndex(pane.familyBox()->findText(family));
            emit pane.familyBox()->activated(pane.familyBox()->currentIndex());
        }
        // Compares raw pointers, so the registry must still hold the very same object, not a
        // reloaded copy.
        QCOMPARE(m_authoring->registry.defaultTarget().get(), current.get());
        std::string frequency;
        QVERIFY(current->getString(frequency, "frequency", "TargetClock"));
        QCOMPARE(frequency, std::string("1000020"));
        current->notifyListeners("still bound");
        QCOMPARE(status.lines, std::vector<std::string>{"still bound"});
        current->removeListener(&status);
    }

    void theNewTargetRowIsNoSelection() {
        TargetSelectBox pane;
        QSignalSpy valid(&pane, &TargetSelectBox::selectionValid);
        // Choosing the new-target row counts as no selection and emits false.
        pane.targetList()->setCurrentItem(pane.newTargetItem());
        QVERIFY(!valid.isEmpty());
        QVERIFY(!lastValid(valid));
        QCOMPARE(pane.getSelectedTarget(), std::string());
        QVERIFY(pane.selectTarget("Lower"));
        QVERIFY(lastValid(valid));
        // The name match is case-sensitive. A failed selectTarget also clears the previous
        // selection and emits false.
        QVERIFY(!pane.selectTarget("lower"));
        QVERIFY(!lastValid(valid));
        QCOMPARE(pane.getSelectedTarget(), std::string());
    }

    void doubleClickCreatesOnlyFromTheNewTargetRow() {
        m_authoring->nextNewTarget = "Fresh";
        TargetSelectBox pane;
        QSignalSpy valid(&pane, &TargetSelectBox::selectionValid);
        TreeListView* list = pane.targetList();

        QVERIFY(pane.selectTarget("Lower"));
        // A real double click on an ordinary row must not start the wizard, and the selection
        // stays valid.
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {},
                           list->visualItemRect(list->currentItem()).center());
        QCOMPARE(m_authoring->newTargetRequests, 0);
        QVERIFY(lastValid(valid));

        list->setCurrentItem(pane.newTargetItem());
        // The fake answers the request with nextNewTarget, so Fresh becomes the selected target.
        emit list->doubleClicked(pane.newTargetItem(), QPoint(), 0);
        QCOMPARE(m_authoring->newTargetRequests, 1);
        QCOMPARE(pane.getSelectedTarget(), std::string("Fresh"));
        QVERIFY(lastValid(valid));

        // A cancelled wizard selects nothing anew.
        m_authoring->nextNewTarget.clear();
        list->setCurrentItem(pane.newTargetItem());
        // Calls the slot directly. The request is still counted, but the empty answer leaves
        // nothing selected.
        pane.onListDoubleClick();
        QCOMPARE(m_authoring->newTargetRequests, 2);
        QCOMPARE(pane.getSelectedTarget(), std::string());
        QVERIFY(!lastValid(valid));
    }

    void withoutFamiliesTheBoxesStayEmpty() {
        TargetSelectBox pane;
        const QStringList before = rows(pane);
        // Deleting config/target.ini leaves no families to load. std::remove returns 0 on success.
        QCOMPARE(std::remove((m_install->root() + "config/target.ini").c_str()), 0);
        QSignalSpy data(&pane, &ToolBox::dataValid);
        QVERIFY(!pane.loadWindow());
        // loadWindow reports the failure exactly once through dataValid. Both boxes are emptied,
        // but the target list is left as it was.
        QCOMPARE(data.size(), 1);
        QVERIFY(!data.first().at(0).toBool());
        QCOMPARE(pane.familyBox()->count(), 0);
        QCOMPARE(pane.cpuBox()->count(), 0);
        QCOMPARE(rows(pane), before);
    }

    // The CPU list of the pane and of the wizard's first page.
    void cpusOfAFamilyPreferTheGivenCpuThenTheDefault_data() {
        QTest::addColumn<QString>("family");
        QTest::addColumn<QString>("cpu");
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<QString>("selected");
        const QStringList kJ4{"J4M16", "J4M64"};
        // Rows: a CPU of the family is kept. An empty or foreign CPU falls back to J4M16. For kJ40
        // the default is not listed, so J40B32, the only item, is current. An unknown family gives
        // an empty box and empty current text.
        QTest::newRow("given") << "kJ4"
                               << "J4M64" << kJ4 << "J4M64";
        QTest::newRow("none given") << "kJ4"
                                    << "" << kJ4 << "J4M16";
        QTest::newRow("of another family") << "kJ4"
                                           << "J40B32" << kJ4 << "J4M16";
        QTest::newRow("default not listed") << "kJ40"
                                            << "" << QStringList{"J40B32"} << "J40B32";
        QTest::newRow("unknown family") << "kJ9"
                                        << "J4M64" << QStringList{} << "";
    }
    void cpusOfAFamilyPreferTheGivenCpuThenTheDefault() {
        QFETCH(QString, family);
        QFETCH(QString, cpu);
        QFETCH(QStringList, items);
        QFETCH(QString, selected);
        QComboBox box;
        // The stale entry must be gone afterwards, which shows that fillCpus clears the box before
        // filling it.
        box.addItem("stale");
        fillCpus(&box, family.toStdString(), cpu.toStdString());
        QStringList listed;
        for (int i = 0; i < box.count(); ++i)
            listed << box.itemText(i);
        QCOMPARE(listed, items);
        QCOMPARE(box.currentText(), selected);
    }

private:
    std::unique_ptr<TestInstallation> m_install;
    std::unique_ptr<ScriptedMessagePresenter> m_presenter;
    std::unique_ptr<FakeTargetAuthoring> m_authoring;
};

QTEST_MAIN(TargetSelectBoxTest)
#include "TargetSelectBoxTest.moc"
