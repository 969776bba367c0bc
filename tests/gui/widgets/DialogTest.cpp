/*
 * Exercises Dialog and Wizard, plus the small widget helpers beside them: the wait cursor, labels,
 * box layouts, actions and tool bars. Modal runs are driven by a ModalDriver. Each queued act()
 * callback gets the next modal widget as it appears, so display() and openDialog() return without
 * a user, and the test fails if the driver timed out. Two local subclasses hook the override
 * points. RefusingDialog gates accept() through canAccept(). CountingWizard counts prepareWindow()
 * calls through a pointer that can be aimed at a counter outside the wizard. After each way a
 * dialog can end, the tests check visibility, the closed flag and result().
 */
#include "gui/widgets/Dialog.h"

#include "gui/widgets/Action.h"
#include "gui/widgets/CursorWait.h"
#include "gui/widgets/Label.h"
#include "gui/widgets/Layouts.h"
#include "tests/gui/support/GuiTestSupport.h"
#include "tests/gui/support/ModalDriver.h"

#include <QGuiApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QTimer>
#include <QtTest>

#include <functional>

namespace {

class RefusingDialog : public Dialog {
public:
    using Dialog::Dialog;
    // accept() consults this. While allow is false, the dialog stays visible and not closed, so
    // the test can flip allow and accept again.
    bool canAccept() override { return allow; }
    bool allow = false;
};

class CountingWizard : public Wizard {
public:
    using Wizard::Wizard;
    void prepareWindow() override { ++*prepared; }
    int ownCount = 0;
    // The counter points at the wizard's own field by default, so the increment always has a
    // target. The opening-pattern test aims it at a local that outlives each wizard it builds.
    int* prepared = &ownCount;
};

// How a modal run ends.
enum class Ending { Done, Accept, Reject, CloseButton, Hide };

// Each Ending maps to the QDialog call that ends a run. done(7) uses a value that differs from
// accept's 1 and reject's 0, so the result column shows which path was taken.
void endRun(QDialog* dialog, Ending ending) {
    switch (ending) {
    case Ending::Done:
        dialog->done(7);
        break;
    case Ending::Accept:
        dialog->accept();
        break;
    case Ending::Reject:
        dialog->reject();
        break;
    case Ending::CloseButton:
        dialog->close();
        break;
    case Ending::Hide:
        dialog->hide();
        break;
    }
}

} // namespace

// Registering Ending lets addColumn and QFETCH use it as a data column type.
Q_DECLARE_METATYPE(Ending)

class DialogTest : public QObject {
    Q_OBJECT
    TestInstallation m_installation;

private slots:
    void modalDisplayReturnsWhenTheDialogEnds_data();
    void modalDisplayReturnsWhenTheDialogEnds();
    void displayFalseHidesWithResultOne();
    void displayingAgainClearsTheClosedFlag();
    void refusedAcceptKeepsTheDialogOpen();
    void wizardHasTheSameClosedFlag();
    void openingPatternRunsAFreshDialogUntilOneClosesItself();
    void nestedWaitCursorsRestoreAtTheOuterEnd();
    void labelsHaveTheirBuddyWidthAndAlignment();
    void layoutsInsideALayoutHaveNoMargin();
    void actionsAndToolBars();
};

// The close button behaves like reject: closed, result 0. Hiding also ends the modal run with
// result 0, but it does not set the closed flag.
void DialogTest::modalDisplayReturnsWhenTheDialogEnds_data() {
    QTest::addColumn<Ending>("ending");
    QTest::addColumn<bool>("closed");
    QTest::addColumn<int>("result");
    QTest::newRow("done") << Ending::Done << true << 7;
    QTest::newRow("accept") << Ending::Accept << true << 1;
    QTest::newRow("reject") << Ending::Reject << true << 0;
    QTest::newRow("close button") << Ending::CloseButton << true << 0;
    QTest::newRow("hidden") << Ending::Hide << false << 0;
}

void DialogTest::modalDisplayReturnsWhenTheDialogEnds() {
    QFETCH(Ending, ending);
    QFETCH(bool, closed);
    QFETCH(int, result);

    // The callback first checks that the modal the driver found is this dialog, then ends it the
    // row's way. display() blocks until that happens.
    Dialog dialog(nullptr, "modal", true);
    ModalDriver driver;
    driver.act([&](QWidget* modal) {
        QCOMPARE(modal, &dialog);
        endRun(&dialog, ending);
    });
    dialog.display();
    QVERIFY(!driver.timedOut());
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.isClosed(), closed);
    QCOMPARE(dialog.result(), result);
}

// On a modeless dialog, display(false) acts like an accept: it hides the dialog, sets closed and
// leaves result 1.
void DialogTest::displayFalseHidesWithResultOne() {
    Dialog dialog(nullptr, "modeless", false);
    dialog.display(true);
    QVERIFY(dialog.isVisible());
    QVERIFY(!dialog.isClosed());
    dialog.display(false);
    QVERIFY(!dialog.isVisible());
    QVERIFY(dialog.isClosed());
    QCOMPARE(dialog.result(), 1);
}

// Each display(true) clears the closed flag, and each accept or reject sets it again, so the flag
// reflects only the latest showing.
void DialogTest::displayingAgainClearsTheClosedFlag() {
    Dialog dialog;
    dialog.display(true);
    dialog.accept();
    QVERIFY(dialog.isClosed());
    dialog.display(true);
    QVERIFY(!dialog.isClosed());
    dialog.reject();
    QVERIFY(dialog.isClosed());
}

void DialogTest::refusedAcceptKeepsTheDialogOpen() {
    RefusingDialog dialog;
    dialog.display(true);
    dialog.accept();
    QVERIFY(dialog.isVisible());
    QVERIFY(!dialog.isClosed());
    dialog.allow = true;
    dialog.accept();
    QVERIFY(!dialog.isVisible());
    QVERIFY(dialog.isClosed());
    QCOMPARE(dialog.result(), 1);
}

// Wizard keeps the same closed-flag rules as Dialog: accept sets it, display(true) clears it, and
// display(false) sets it with result 1.
void DialogTest::wizardHasTheSameClosedFlag() {
    CountingWizard wizard(nullptr, "wizard", false);
    wizard.display(true);
    QVERIFY(wizard.isVisible());
    QVERIFY(!wizard.isClosed());
    wizard.accept();
    QVERIFY(wizard.isClosed());
    wizard.display(true);
    QVERIFY(!wizard.isClosed());
    wizard.display(false);
    QVERIFY(wizard.isClosed());
    QCOMPARE(wizard.result(), 1);
}

// openDialog builds a wizard through make and runs it. The first run is only hidden, so the dialog
// has not closed itself, and a second wizard is built and run until it is accepted.
void DialogTest::openingPatternRunsAFreshDialogUntilOneClosesItself() {
    int made = 0;
    int prepared = 0;
    int destroyed = 0;
    ModalDriver driver;
    // The first run is hidden without ending, the second is accepted.
    driver.act([](QWidget* modal) { modal->hide(); });
    driver.act([](QWidget* modal) { static_cast<QDialog*>(modal)->accept(); });
    const std::function<std::unique_ptr<CountingWizard>()> make = [&] {
        ++made;
        auto wizard = std::make_unique<CountingWizard>(nullptr, "opened", true);
        wizard->prepared = &prepared;
        // Counting destroyed signals shows that openDialog deletes both wizards, the accepted one
        // included, before it returns.
        QObject::connect(wizard.get(), &QObject::destroyed, [&] { ++destroyed; });
        return wizard;
    };
    // The returned value is the result of the run that closed itself, here 1 from accept().
    const int result = openDialog<CountingWizard>(make, true);
    QVERIFY(!driver.timedOut());
    QCOMPARE(made, 2);
    QCOMPARE(prepared, 1); // the fresh dialog is not prepared again
    QCOMPARE(destroyed, 2);
    QCOMPARE(result, 1);
}

// There is no override cursor before or after, so the guards leave the application as they found
// it.
void DialogTest::nestedWaitCursorsRestoreAtTheOuterEnd() {
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    {
        CursorWait outer;
        QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
        {
            CursorWait inner;
            QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
        }
        // Destroying the inner guard does not remove the wait cursor while the outer guard still
        // lives.
        QVERIFY(QGuiApplication::overrideCursor() != nullptr);
    }
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
}

// setStandardWidth fixes both the minimum and the maximum width at 90, whatever the length of the
// text. RightLabel takes the buddy and the object name directly, and aligns right and vertically
// centred.
void DialogTest::labelsHaveTheirBuddyWidthAndAlignment() {
    QWidget parent;
    Label plain(QStringLiteral("A long caption text that is wider than ninety pixels"), &parent);
    QCOMPARE(plain.buddy(), nullptr);
    plain.setStandardWidth();
    QCOMPARE(plain.minimumWidth(), 90);
    QCOMPARE(plain.maximumWidth(), 90);

    QLineEdit field(&parent);
    RightLabel caption(QStringLiteral("&Port:"), &parent, &field, "caption");
    QCOMPARE(caption.buddy(), &field);
    QCOMPARE(caption.alignment(), Qt::AlignRight | Qt::AlignVCenter);
    QCOMPARE(caption.objectName(), QStringLiteral("caption"));
}

// Only a layout set on a widget gets the given margin, on all four sides: 11 gives
// QMargins(11,11,11,11). A layout built inside another layout gets zero margins and is appended in
// order, so row sits at index 0 and grid at index 1.
void DialogTest::layoutsInsideALayoutHaveNoMargin() {
    QWidget widget;
    auto* outer = new VBoxLayout(&widget, 11, 3);
    QCOMPARE(outer->contentsMargins(), QMargins(11, 11, 11, 11));
    QCOMPARE(outer->spacing(), 3);
    auto* row = new HBoxLayout(outer, 5);
    QCOMPARE(row->contentsMargins(), QMargins(0, 0, 0, 0));
    QCOMPARE(row->spacing(), 5);
    QCOMPARE(outer->indexOf(row), 0);
    auto* column = new VBoxLayout(row);
    QCOMPARE(column->contentsMargins(), QMargins(0, 0, 0, 0));
    QCOMPARE(row->indexOf(column), 0);
    // A layout with no parent also starts with zero margins; only its spacing argument applies.
    HBoxLayout free(4);
    QCOMPARE(free.contentsMargins(), QMargins(0, 0, 0, 0));
    auto* grid = new GridLayout(outer, 2, 2, 6);
    QCOMPARE(grid->spacing(), 6);
    QCOMPARE(outer->indexOf(grid), 1);
}

// Action sets text, shortcut and object name from its arguments. ToolBar takes its title from its
// name and docks in the top area of the main window.
void DialogTest::actionsAndToolBars() {
    QMainWindow window;
    Action action(QStringLiteral("&Program"), QKeySequence(QStringLiteral("Ctrl+P")), &window,
                  "program");
    QCOMPARE(action.text(), QStringLiteral("&Program"));
    QCOMPARE(action.shortcut(), QKeySequence(QStringLiteral("Ctrl+P")));
    QCOMPARE(action.objectName(), QStringLiteral("program"));
    ToolBar bar(&window, "Flash");
    QCOMPARE(bar.windowTitle(), QStringLiteral("Flash"));
    QCOMPARE(window.toolBarArea(&bar), Qt::TopToolBarArea);
}

QTEST_MAIN(DialogTest)
#include "DialogTest.moc"
