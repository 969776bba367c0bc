/*
 * Tests ProgressDialog, which clamps progress to its range and shows the percentage in the window
 * title. It also covers refused empty ranges, stepping by the step size, a cancelled state that
 * keeps the dialog hidden, and showing that is either automatic or only on request. The second
 * constructor argument controls whether setting progress shows the dialog. The last three are the
 * minimum, maximum and step size.
 */
#include "gui/widgets/ProgressDialog.h"

#include "tests/gui/support/GuiTestSupport.h"

#include <QPushButton>
#include <QtTest>

class ProgressDialogTest : public QObject {
    Q_OBJECT
    TestInstallation m_installation;

private slots:
    void progressIsClampedAndShownInTheCaption_data();
    void progressIsClampedAndShownInTheCaption();
    void emptyRangeIsRefused();
    void stepsAddTheStepSize();
    void cancelledDialogStaysHiddenAndSaysSo();
    void withoutAutoShowAHiddenDialogStaysHidden();
    void neverResetsOrClosesAtTheEnd();
};

// The percentage is taken over the range: 50 in 0..200 is 25 %, and 15 in 10..20 is 50 %. Values
// outside the range are clamped and setProgress returns false. A progress equal to the minimum
// shows the bare title with no suffix.
void ProgressDialogTest::progressIsClampedAndShownInTheCaption_data() {
    QTest::addColumn<int>("min");
    QTest::addColumn<int>("max");
    QTest::addColumn<int>("value");
    QTest::addColumn<bool>("inRange");
    QTest::addColumn<int>("shown");
    QTest::addColumn<QString>("caption");
    QTest::newRow("quarter") << 0 << 100 << 25 << true << 25 << "Erase  [ 25 % ]";
    QTest::newRow("zero has no suffix") << 0 << 100 << 0 << true << 0 << "Erase";
    QTest::newRow("above the range") << 0 << 100 << 150 << false << 100 << "Erase  [ 100 % ]";
    QTest::newRow("below the range") << 0 << 100 << -5 << false << 0 << "Erase";
    QTest::newRow("range of 200") << 0 << 200 << 50 << true << 50 << "Erase  [ 25 % ]";
    QTest::newRow("range not from 0") << 10 << 20 << 15 << true << 15 << "Erase  [ 50 % ]";
}

void ProgressDialogTest::progressIsClampedAndShownInTheCaption() {
    QFETCH(int, min);
    QFETCH(int, max);
    QFETCH(int, value);
    QFETCH(bool, inRange);
    QFETCH(int, shown);
    QFETCH(QString, caption);

    ProgressDialog dialog("Erase", true, false, 1000, min, max, 1);
    QCOMPARE(dialog.setProgress(value), inRange);
    QCOMPARE(dialog.progress(), shown);
    QCOMPARE(dialog.windowTitle(), caption);
    QVERIFY(dialog.isVisible());
}

// The default dialog has the title "Progress..." and the range 0..100. Equal or reversed bounds
// are refused and leave that range in place.
void ProgressDialogTest::emptyRangeIsRefused() {
    ProgressDialog dialog;
    QCOMPARE(dialog.title(), std::string("Progress..."));
    QVERIFY(!dialog.setRange(5, 5));
    QVERIFY(!dialog.setRange(6, 5));
    QCOMPARE(dialog.minimum(), 0);
    QCOMPARE(dialog.maximum(), 100);
    QVERIFY(dialog.setRange(0, 10));
    QVERIFY(dialog.setProgress(10));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Progress...  [ 100 % ]"));
}

// step() adds the step size of 10, and step(5) adds the given 5. With a step of 90 from 15 the
// result of 105 is clamped to 100, and step returns false.
void ProgressDialogTest::stepsAddTheStepSize() {
    ProgressDialog dialog("Steps", true, false, 1000, 0, 100, 10);
    QVERIFY(dialog.step());
    QCOMPARE(dialog.progress(), 10);
    QVERIFY(dialog.step(5));
    QCOMPARE(dialog.progress(), 15);
    dialog.setStepSize(90);
    QVERIFY(!dialog.step());
    QCOMPARE(dialog.progress(), 100);
}

void ProgressDialogTest::cancelledDialogStaysHiddenAndSaysSo() {
    ProgressDialog dialog("Verify", true, false, 1000, 0, 100, 1);
    dialog.setCancelButtonText(QStringLiteral("&Cancel"));
    QVERIFY(dialog.setProgress(30));
    // The cancel button is the dialog's only QPushButton.
    dialog.findChild<QPushButton*>()->click();
    QVERIFY(dialog.wasCanceled());
    // After cancelling, neither display(true) nor further progress shows the dialog. The title
    // swaps its percentage for " [cancelled]".
    dialog.display(true);
    QVERIFY(!dialog.isVisible());
    dialog.setProgress(40);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Verify [cancelled]"));
}

void ProgressDialogTest::withoutAutoShowAHiddenDialogStaysHidden() {
    // With automatic showing off, progress and title still update while the dialog stays hidden.
    // Only display() shows or hides it.
    ProgressDialog dialog("Quiet", false, false, 1000, 0, 100, 1);
    QVERIFY(dialog.setProgress(50));
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.progress(), 50);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Quiet  [ 50 % ]"));
    dialog.display(true);
    QVERIFY(dialog.isVisible());
    dialog.display(false);
    QVERIFY(!dialog.isVisible());
}

// Reaching the maximum, even after pending events are processed, leaves the dialog visible with
// its progress at the end of the range.
void ProgressDialogTest::neverResetsOrClosesAtTheEnd() {
    ProgressDialog dialog("Full", true, false, 1000, 0, 10, 1);
    QVERIFY(dialog.setProgress(10));
    QCoreApplication::processEvents();
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.progress(), 10);
}

QTEST_MAIN(ProgressDialogTest)
#include "ProgressDialogTest.moc"
