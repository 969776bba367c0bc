/*
 * Tests the new-target wizard: its three pages, the name that enables Next and Finish, refilling
 * CPUs by family, and what the summary shows. It also checks what is stored in the fake
 * controller's description, Finish from the clock page, and a refused clock value. init builds an
 * installation, scripted message boxes, a fake controller with J4M64_Serial as default and the
 * kJ4/J4M64 pair begun, then a shown wizard. cleanup destroys them in reverse order, so the wizard
 * goes before the controller it uses.
 */
#include "gui/target/TargetWizard.h"

#include "gui/target/TargetClockBox.h"
#include "gui/target/TargetCommBox.h"
#include "gui/widgets/HelpBrowser.h"
#include "tests/gui/support/GuiTestSupport.h"
#include "tests/gui/target/FakeTargetAuthoring.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTextEdit>
#include <QtTest>

#include <memory>

class TargetWizardTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        m_install = std::make_unique<TestInstallation>();
        m_presenter = std::make_unique<ScriptedMessagePresenter>();
        m_authoring = std::make_unique<FakeTargetAuthoring>();
        QVERIFY(m_authoring->registry.setDefaultTarget("J4M64_Serial"));
        m_authoring->beginNewTarget("kJ4", "J4M64");
        m_wizard = std::make_unique<TargetWizard>();
        m_wizard->prepareWindow();
        m_wizard->show();
    }
    void cleanup() {
        m_wizard.reset();
        m_authoring.reset();
        m_presenter.reset();
        m_install.reset();
    }

    // The help front end goes, and closes its window, once the last wizard that used it
    // has gone.
    void aWizardGivesBackTheHelpItTakes() {
        // The shared wizard is dropped first, so the help reference count starts at zero.
        m_wizard.reset();
        QCOMPARE(HelpBrowser::referenceCount(), 0u);
        RecordingHelpViewer viewer;
        for (int i = 0; i < 2; ++i) {
            // Each wizard is destroyed at the end of its iteration, so after the loop both have
            // released the help front end. The viewer therefore saw two requests and two closes.
            auto wizard = std::make_unique<TargetWizard>();
            emit wizard->helpRequested();
            QCOMPARE(viewer.requested.size(), i + 1);
        }
        QVERIFY(!HelpBrowser::exists());
        QCOMPARE(viewer.closed, 2);
    }

    void pagesInOrder() {
        QCOMPARE(m_wizard->windowTitle(), QString("VexaFlash: Target Creation"));
        QStringList titles;
        for (int id : m_wizard->pageIds())
            titles << m_wizard->page(id)->title();
        QCOMPARE(titles, QStringList({"Target Settings", "Target Clock Settings", "Summary"}));
        QCOMPARE(m_wizard->currentPage(), m_wizard->createPage());
        QVERIFY(m_wizard->button(QWizard::HelpButton)->isVisible());
        QTextEdit* intro = m_wizard->createPage()->findChild<QTextEdit*>();
        QVERIFY(intro->toHtml().contains("sans-serif"));
        QVERIFY(intro->toPlainText().contains("without creating the target."));
    }

    void theNameEnablesNextAndFinish() {
        TargetCreatePage* create = m_wizard->createPage();
        QCOMPARE(create->getCpuFamily(), std::string("kJ4"));
        QCOMPARE(create->getCpu(), std::string("J4M64"));
        // Next and Finish stay disabled until the name field holds text, and clearing it disables
        // them again.
        QVERIFY(!nextEnabled());
        QVERIFY(!finishEnabled());
        QTest::keyClicks(create->nameEdit(), "B");
        QVERIFY(nextEnabled());
        QVERIFY(finishEnabled());
        create->nameEdit()->clear();
        QVERIFY(!nextEnabled());
        QVERIFY(!finishEnabled());
    }

    void anotherFamilyRefillsTheCpus() {
        TargetCreatePage* create = m_wizard->createPage();
        QTest::keyClicks(create->nameEdit(), "Board");
        create->familyBox()->setCurrentIndex(create->familyBox()->findText("kJ40"));
        // setCurrentIndex does not emit activated, so the test emits it to trigger the refill.
        emit create->familyBox()->activated(create->familyBox()->currentIndex());
        QCOMPARE(create->getCpu(), std::string("J40B32"));
        QCOMPARE(m_authoring->newFamily, std::string("kJ40"));
        QCOMPARE(m_authoring->newCpu, std::string("J40B32"));
        QVERIFY(nextEnabled());

        // Cancel gives the controller back the pair the wizard was prepared with.
        m_wizard->reject();
        QCOMPARE(m_authoring->newFamily, std::string("kJ4"));
        QCOMPARE(m_authoring->newCpu, std::string("J4M64"));
    }

    void theSummaryShowsWhatWasStored() {
        TargetCreatePage* create = m_wizard->createPage();
        // Angle brackets check that the summary shows the name literally.
        QTest::keyClicks(create->nameEdit(), "Board <1>");
        TargetCommBox* comm = create->commBox();
        // The port at index 1 is stored as port 2, as checked below.
        comm->serialPage()->portBox()->setCurrentIndex(1);
        m_wizard->next();
        QCOMPARE(m_wizard->currentPage(), m_wizard->clockPage());
        TargetMarloClockBox* clock = m_wizard->clockPage()->clockBox();
        clock->otherButton()->click();
        // 2.5 MHz entered in the free field is stored as frequency 2500000.
        clock->otherEdit()->setText("2.5");
        m_wizard->next();
        QCOMPARE(m_wizard->currentPage(), m_wizard->finishPage());

        const QString summary = m_wizard->finishPage()->summary()->toPlainText();
        // The plain-text conversion of the summary may separate label and value with a tab or a
        // line break, so either is accepted.
        QVERIFY2(summary.contains("Name of Target:\tBoard <1>") ||
                     summary.contains("Name of Target:\nBoard <1>"),
                 qPrintable(summary));
        for (const char* text : {"New Target Settings", "Cpu Family:", "kJ4", "Cpu Name:", "J4M64",
                                 "Communications Type:", "Serial"})
            QVERIFY2(summary.contains(text), qPrintable(text));

        unsigned int port = 0;
        QVERIFY(
            m_authoring->description->getUInt(port, "port", "kJ4", "targetInterface", "Serial"));
        QCOMPARE(port, 2u);
        std::string frequency;
        QVERIFY(m_authoring->description->getString(frequency, "frequency", "kJ4", "TargetClock"));
        QCOMPARE(frequency, std::string("2500000"));
    }

    void finishOnTheClockPageStoresWithoutTheSummary() {
        QTest::keyClicks(m_wizard->createPage()->nameEdit(), "Board");
        // Showing the USB page is enough to make USB the stored communication type.
        m_wizard->createPage()->commBox()->selector().showPage(TargetCommBox::UsbPage);
        m_wizard->next();
        TargetMarloClockBox* clock = m_wizard->clockPage()->clockBox();
        clock->externalButton()->click();
        QVERIFY(finishEnabled());
        // Finish on the clock page accepts the wizard without visiting the summary, so the summary
        // is empty or lacks the name.
        m_wizard->button(QWizard::FinishButton)->click();
        QCOMPARE(m_wizard->result(), int(QDialog::Accepted));
        QVERIFY(m_wizard->finishPage()->summary()->toPlainText().isEmpty() ||
                !m_wizard->finishPage()->summary()->toPlainText().contains("Board"));
        std::string value;
        QVERIFY(m_authoring->description->getString(value, "clockSource", "kJ4", "TargetClock"));
        QCOMPARE(value, std::string("external"));
        m_wizard->getCommType(value);
        QCOMPARE(value, std::string("USB"));
        m_wizard->getTargetName(value);
        QCOMPARE(value, std::string("Board"));
    }

    void aRefusedClockHoldsTheClockPage() {
        QTest::keyClicks(m_wizard->createPage()->nameEdit(), "Board");
        m_wizard->next();
        QLineEdit* other = m_wizard->clockPage()->clockBox()->otherEdit();
        m_wizard->clockPage()->clockBox()->otherButton()->click();
        other->setText("0.001");
        // 0.001 is refused: one scripted message box is shown, and Next and Finish stay disabled.
        QTest::keyClick(other, Qt::Key_Return);
        QVERIFY(!nextEnabled());
        QVERIFY(!finishEnabled());
        QCOMPARE(m_presenter->boxes.size(), size_t(1));
        // Return on an accepted value would also press the default Next button.
        other->setText("12.5");
        // Emitting returnPressed goes to the edit only, so the wizard stays on the clock page
        // while both buttons come back.
        emit other->returnPressed();
        QCOMPARE(m_wizard->currentPage(), m_wizard->clockPage());
        QVERIFY(nextEnabled());
        QVERIFY(finishEnabled());
    }

private:
    // Both helpers read the wizard's own buttons, so they reflect the state the user would see.
    bool nextEnabled() const { return m_wizard->button(QWizard::NextButton)->isEnabled(); }
    bool finishEnabled() const { return m_wizard->button(QWizard::FinishButton)->isEnabled(); }

    std::unique_ptr<TestInstallation> m_install;
    std::unique_ptr<ScriptedMessagePresenter> m_presenter;
    std::unique_ptr<FakeTargetAuthoring> m_authoring;
    std::unique_ptr<TargetWizard> m_wizard;
};

QTEST_MAIN(TargetWizardTest)
#include "TargetWizardTest.moc"
