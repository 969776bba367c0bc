/*
 * Qt Test cases for FlashDetailsBox, run on a started ControllerFixture so the box reads the
 * controller's flash data. They check the offset label's six-digit hexadecimal form, and that the
 * target, files, erase and option labels follow the data both when the box is built and after
 * registry broadcasts. They also check that the option label switches from the serial number to
 * the information page when a project is active, and that the details toggle and setShowDetails
 * each signal once per change. Label text is compared through shown(), as a reader would see it.
 */
#include "gui/flash/FlashDetailsBox.h"

#include "gui/widgets/Label.h"
#include "project/Project.h"
#include "project/ProjectRegistry.h"
#include "project/model/ProjectServices.h"
#include "tests/gui/flash/ControllerFixture.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QTextDocument>
#include <QtTest>

#include <memory>

namespace {

// What a label shows, as the user reads it (rich text shows a run of blanks as one).
QString shown(const Label* label) {
    // Parsing as HTML turns entities such as &lt; back into characters and drops tags;
    // simplified() then trims and collapses whitespace, so "Files:  a.hex" compares as "Files:
    // a.hex".
    QTextDocument document;
    document.setHtml(label->text());
    return document.toPlainText().simplified();
}

} // namespace

class FlashDetailsBoxTest : public QObject {
    Q_OBJECT

private slots:
    // Each case gets its own controller, which cleanup releases.
    void init() {
        m_f = std::make_unique<ControllerFixture>();
        m_f->start();
    }
    void cleanup() { m_f.reset(); }

    // Only the low 24 bits show, zero-padded: 0x1234 shows as 001234, 0x12345678 as 345678, and
    // -1, whose bits are all ones, as FFFFFF.
    void theOffsetShowsItsLastSixDigits_data() {
        QTest::addColumn<int>("offset");
        QTest::addColumn<QString>("text");
        QTest::newRow("short") << 0x1234 << "File Offset: 001234";
        QTest::newRow("wider than three bytes") << 0x12345678 << "File Offset: 345678";
        QTest::newRow("negative") << -1 << "File Offset: FFFFFF";
    }
    void theOffsetShowsItsLastSixDigits() {
        QFETCH(int, offset);
        QFETCH(QString, text);
        m_f->data().setOffset(offset);
        FlashDetailsBox box;
        QCOMPARE(shown(box.offsetLabel()), text);
    }

    // The target label shows setNewTargetCpu's second argument, and files appear as bare file
    // names in the order they were added.
    void theLabelsFollowTheFlashData() {
        FlashData& data = m_f->data();
        m_f->manager->setNewTargetCpu("kJ4", "J4M16", false);
        data.addFlashFile("/one/a.hex", true);
        data.addFlashFile("/two/b<1>.hex", true);
        data.setEraseBeforeBurn(true);
        data.setSerialEnable(false);
        data.setEraseInfoPage(true);
        FlashDetailsBox box;
        QCOMPARE(shown(box.targetLabel()), QString("Target: J4M16"));
        QCOMPARE(shown(box.filesLabel()), QString("Files: a.hex, b<1>.hex"));
        QCOMPARE(shown(box.eraseLabel()), QString("Erase Before Program: On"));
        // No active project, so no information page: the serial option shows instead.
        QCOMPARE(shown(box.optionLabel()), QString("Include Serial Number: Off"));

        // clear() on getFiles() empties the data's own list, so after the broadcast the files
        // label reads only "Files:".
        data.getFiles().clear();
        data.setEraseBeforeBurn(false);
        data.setSerialEnable(true);
        m_f->manager->registry()->updateSettingsChanges(&data);
        QCOMPARE(shown(box.filesLabel()), QString("Files:"));
        QCOMPARE(shown(box.eraseLabel()), QString("Erase Before Program: Off"));
        QCOMPARE(shown(box.optionLabel()), QString("Include Serial Number: On"));

        // A target broadcast reloads from the controller's data whatever it names.
        data.setOffset(0x10);
        m_f->manager->registry()->updateTarget("other");
        QCOMPARE(shown(box.offsetLabel()), QString("File Offset: 000010"));
        QVERIFY(box.updateData(&data));
    }

    // The flag passed to setEraseInfoPage shows inverted: false reads On and true reads Off.
    void theInformationPageOptionIsShownWhereThereIsOne_data() {
        QTest::addColumn<bool>("keepInfoPage");
        QTest::addColumn<QString>("text");
        QTest::newRow("erased") << false << "Erase Info Page: On";
        QTest::newRow("kept") << true << "Erase Info Page: Off";
    }
    // A project registry holding one executable project gives the box an active project; serial is
    // enabled so the row shows that the information page wins over the serial option. The saved
    // services are put back at the end.
    void theInformationPageOptionIsShownWhereThereIsOne() {
        QFETCH(bool, keepInfoPage);
        QFETCH(QString, text);
        const ProjectServices saved = projectServices();
        ProjectRegistry projects;
        setProjectServices(ProjectServices{saved.output, saved.prompts, saved.targets, &projects});
        QVERIFY(projects.createProject(m_f->install.scratch() + "p.kvrproj", kProjectTypeExecutable,
                                       "J4M16", true) != nullptr);
        m_f->data().setEraseInfoPage(keepInfoPage);
        m_f->data().setSerialEnable(true);
        FlashDetailsBox box;
        QCOMPARE(shown(box.optionLabel()), text);
        setProjectServices(saved);
    }

    // The box starts out showing details with its button unchecked; setShowDetails emits only on a
    // real change, so true is silent and false emits once, and a click then emits true and checks
    // the button.
    void theToggleAndTheFlagAnswerEachOtherOnce() {
        FlashDetailsBox box;
        QSignalSpy spy(&box, &FlashDetailsBox::showDetails);
        QVERIFY(box.isShowingDetails());
        QVERIFY(!box.detailsButton()->isChecked());
        QCOMPARE(box.detailsButton()->text(), QString("Advanced Configuration..."));

        box.setShowDetails(true);
        QCOMPARE(spy.size(), 0);
        box.setShowDetails(false);
        QCOMPARE(spy.size(), 1);
        QCOMPARE(spy[0][0].toBool(), false);
        QVERIFY(!box.detailsButton()->isChecked());

        box.detailsButton()->click();
        QCOMPARE(spy.size(), 2);
        QCOMPARE(spy[1][0].toBool(), true);
        QVERIFY(box.isShowingDetails());
        QVERIFY(box.detailsButton()->isChecked());
    }

private:
    std::unique_ptr<ControllerFixture> m_f;
};

QTEST_MAIN(FlashDetailsBoxTest)
#include "FlashDetailsBoxTest.moc"
