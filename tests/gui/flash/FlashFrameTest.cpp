/*
 * Exercises the flash page widget together with the manager and project data set up by
 * PaneFixture. Each test builds a fresh FlashFrame, drives its trees, panes or status area, and
 * checks what the frame shows and what reaches the flash data, the current target, the message
 * presenter or the engines. The data-driven round-trip test types into a pane, switches to page 4
 * and back, and reads both the reloaded widgets and the stored FlashData. RecordingPane instances
 * are used to see which collection calls a page switch makes, and in what order.
 */
#include "gui/flash/FlashFrame.h"

#include "appcore/AppOptions.h"
#include "appcore/Core.h"
#include "core/Int96.h"
#include "driverif/TargetComm.h"
#include "driverif/TargetCommRegistry.h"
#include "gui/flash/FlashDetailsBox.h"
#include "gui/flash/FlashFileBox.h"
#include "gui/flash/FlashSerializeBox.h"
#include "gui/flash/FlashSettingsBox.h"
#include "gui/target/TargetClockBox.h"
#include "gui/target/TargetCommBox.h"
#include "gui/target/TargetFlashMemoryBox.h"
#include "gui/target/TargetMemoryBox.h"
#include "gui/target/TargetStartBox.h"
#include "gui/target/TargetTabTree.h"
#include "gui/widgets/HexEdit.h"
#include "tests/gui/flash/PaneFixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTextDocument>
#include <QVBoxLayout>
#include <QWidgetAction>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>

namespace {

// What a round trip does to the real pane, and what the test reads back afterwards.
using PaneInput = std::function<void(FlashFrame&, PaneFixture&)>;
using PaneReading = std::function<QString(FlashFrame&, FlashData&)>;

// qobject_cast yields null when the key has no pane or when the pane has another type, so a
// QVERIFY on the result checks both presence and type.
template <class Pane> Pane* paneOf(FlashFrame& frame, int key) {
    return qobject_cast<Pane*>(frame.pane(key));
}

// Renders a checkbox or data flag as "on" or "off" so that expected reading strings stay short.
QString flag(bool on) {
    return on ? QStringLiteral("on") : QStringLiteral("off");
}

// Int96 writes its decimal form into a std::string, which is then converted so it can be spliced
// into a QString reading.
QString decimal(const Int96& value) {
    std::string text;
    value.toDecimalString(text);
    return QString::fromStdString(text);
}

// Counts exact matches only, so "target data" is never counted as "data".
int countOf(const std::vector<std::string>& calls, const std::string& call) {
    return static_cast<int>(std::count(calls.begin(), calls.end(), call));
}

// Walks the item and then its children depth-first. An item without an ItemKey adds nothing
// itself, but its children are still searched, so header items such as the project item do not
// hide their pages.
void collectKeys(QTreeWidgetItem* item, QList<int>& keys) {
    if (const ItemKey* key = itemKeyOf(item)) {
        keys << key->getKey();
    }
    for (int i = 0; i < item->childCount(); ++i) {
        collectKeys(item->child(i), keys);
    }
}

} // namespace

// QTest::addColumn and QFETCH can carry these std::function types only after they are declared as
// metatypes.
Q_DECLARE_METATYPE(PaneInput)
Q_DECLARE_METATYPE(PaneReading)

class FlashFrameTest : public QObject {
    Q_OBJECT

private slots:
    // QtTest runs init and cleanup around every test function and every data row, so each run
    // starts from a new fixture with no state left over from earlier rows.
    void init() { m_fixture = std::make_unique<PaneFixture>(); }
    void cleanup() { m_fixture.reset(); }

    // Each key from 1 to 8 must hold a pane of exactly the listed type, and the stack must hold
    // those eight and no others, at a fixed size of 495 by 315.
    void theStackHoldsEveryPaneUnderItsKey() {
        FlashFrame frame;
        QVERIFY(paneOf<FlashFileBox>(frame, 1));
        QVERIFY(paneOf<FlashSettingsBox>(frame, 2));
        QVERIFY(paneOf<FlashSerializeBox>(frame, 3));
        QVERIFY(paneOf<TargetStartBox>(frame, 4));
        QVERIFY(paneOf<TargetCommBox>(frame, 5));
        QVERIFY(paneOf<TargetMemoryBox>(frame, 6));
        QVERIFY(paneOf<TargetFlashMemoryBox>(frame, 7));
        QVERIFY(paneOf<TargetMarloClockBox>(frame, 8));
        QCOMPARE(frame.stack()->count(), 8);
        QCOMPARE(frame.stack()->size(), QSize(495, 315));

        // Keys 6 and 7 are in the stack, but no tree leads to them in this edition.
        QList<int> offered;
        // Both trees are searched because pages are spread over the Project and Target tabs.
        const ToolSelectTree* trees[] = {frame.projectTree(), frame.targetTree()};
        for (const ToolSelectTree* tree : trees) {
            for (int i = 0; i < tree->topLevelItemCount(); ++i) {
                collectKeys(tree->topLevelItem(i), offered);
            }
        }
        // Sorting and removing duplicates means a key reached from several items, or from both
        // trees, counts once, so only the set of offered keys is compared.
        std::sort(offered.begin(), offered.end());
        offered.erase(std::unique(offered.begin(), offered.end()), offered.end());
        QCOMPARE(offered, (QList<int>{1, 2, 3, 4, 5, 8}));

        // The two trees sit on two tabs placed below the pane area.
        QCOMPARE(frame.tabs()->count(), 2);
        QCOMPARE(frame.tabs()->tabText(0), QString("Project"));
        QCOMPARE(frame.tabs()->tabText(1), QString("Target"));
        QCOMPARE(frame.tabs()->tabPosition(), QTabWidget::South);
    }

    // Runs the same checks with the edition switch set each way.
    void theEditionSwitchChoosesTheFamilyPanes_data() {
        QTest::addColumn<bool>("marlo");
        QTest::newRow("this edition") << true;
        QTest::newRow("other edition") << false;
    }
    void theEditionSwitchChoosesTheFamilyPanes() {
        QFETCH(bool, marlo);
        // The override is built before the frame and kept alive for the whole test, so the frame
        // builds its panes under the chosen edition. Key 8 then holds one clock pane type or the
        // other, and the TCP/IP page of the comm pane exists only in the other edition.
        EditionSwitchOverride edition(marlo);
        FlashFrame frame;
        QCOMPARE(paneOf<TargetMarloClockBox>(frame, 8) != nullptr, marlo);
        QCOMPARE(paneOf<TargetBrevoClockBox>(frame, 8) != nullptr, !marlo);
        QCOMPARE(paneOf<TargetCommBox>(frame, 5)->tcpipPage() != nullptr, !marlo);
    }

    // Selecting each project child must make its own key current. The clock is the target item's
    // second child, and selecting it must both set key 8 and raise pane 8 in the stack.
    void choosingATreeItemRaisesItsPane() {
        FlashFrame frame;
        QTreeWidgetItem* project = frame.projectTree()->projectItem();
        for (int i = 0; i < project->childCount(); ++i) {
            frame.projectTree()->setCurrentItem(project->child(i));
            QCOMPARE(frame.currentKey(), itemKeyOf(project->child(i))->getKey());
        }
        QTreeWidgetItem* clock = frame.targetTree()->targetItem()->child(1);
        frame.targetTree()->setCurrentItem(clock);
        QCOMPARE(frame.currentKey(), 8);
        QCOMPARE(frame.stack()->currentWidget(), frame.pane(8));
    }

    // Every switch stores all panes first; the target summary has the target stored twice.
    void aSwitchCollectsEveryPane_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("targetCollections");
        QTest::newRow("settings") << 2 << 1;
        QTest::newRow("serialization") << 3 << 1;
        QTest::newRow("target summary") << 4 << 2;
        QTest::newRow("clock") << 8 << 1;
    }
    // The RecordingPane is alive before showPage, so it takes part in the collection that the
    // switch triggers. Exactly one "data" call is expected, and it must come first in the list.
    void aSwitchCollectsEveryPane() {
        QFETCH(int, key);
        QFETCH(int, targetCollections);
        FlashFrame frame;
        RecordingPane recorder;
        frame.showPage(key);
        QCOMPARE(frame.currentKey(), key);
        QCOMPARE(countOf(recorder.calls, "data"), 1);
        QCOMPARE(countOf(recorder.calls, "target data"), targetCollections);
        // Stored before the pane shows what was stored.
        QCOMPARE(recorder.calls.front(), std::string("data"));
    }

    // With no current target the target panes have nothing to store: the project saves, and
    // every flash run stops before the engine with a message that names the cause.
    void withoutACurrentTargetTheProjectSavesAndRunsAreRefused_data() {
        // Each row names an entry of the runs map further down.
        QTest::addColumn<QString>("run");
        QTest::newRow("program serial") << "serial";
        QTest::newRow("verify") << "verify";
        QTest::newRow("program value") << "value";
        QTest::newRow("read value") << "read value";
    }
    // The empty default target leaves no current target. Showing page 8 still has to work, and
    // saving must clear the modified flag without raising any message box.
    void withoutACurrentTargetTheProjectSavesAndRunsAreRefused() {
        QFETCH(QString, run);
        FlashGUIManager& manager = *m_fixture->manager;
        QVERIFY(manager.targetRegistry()->setDefaultTarget(""));
        FlashFrame frame;
        frame.showPage(8);
        QVERIFY(paneOf<TargetMarloClockBox>(frame, 8) != nullptr);
        m_fixture->projects.modified = true;
        manager.saveProjectRequest();
        QVERIFY(m_fixture->presenter.boxes.empty());
        QVERIFY(!m_fixture->projects.modified);

        // Maps each row name to its manager request. at() would throw on a name that is not
        // listed, so every data row must match a key here.
        const std::map<QString, std::function<void()>> runs{
            {"serial", [&] { manager.flashSerialBurnRequest(); }},
            {"verify", [&] { manager.flashVerifyRequest(); }},
            {"value", [&] { manager.flashSingleWriteRequest(); }},
            {"read value", [&] { manager.flashSingleReadRequest(); }}};
        // Exactly one box must appear, its text must start with the no-target message, and the
        // engines must record no call at all.
        runs.at(run)();
        QVERIFY(m_fixture->engines.calls.empty());
        QCOMPARE(m_fixture->presenter.boxes.size(), std::size_t(1));
        QVERIFY2(m_fixture->presenter.boxes[0].text.startsWith(
                     "There is no current target to run the operation on."),
                 qPrintable(m_fixture->presenter.boxes[0].text));
    }

    // The target panes that are no listeners of their own still store into the target.
    void aTargetPaneEntrySurvivesASwitch() {
        // Choosing the other-frequency button and typing 3.5 is expected to be stored in the
        // current target as 3500000 under TargetClock/frequency once the switch to page 2 collects
        // the panes.
        FlashFrame frame;
        frame.showPage(8);
        auto* clock = paneOf<TargetMarloClockBox>(frame, 8);
        clock->otherButton()->click();
        clock->otherEdit()->setText("3.5");
        frame.showPage(2);
        std::string frequency;
        currentTarget()->getString(frequency, "frequency", "TargetClock");
        QCOMPARE(frequency, std::string("3500000"));
    }

    // Building a frame must add its panes to the manager's registry, and destroying it must bring
    // the size back to the value it had before.
    void thePanesLeaveTheRegistryWithThePage() {
        const std::size_t before = m_fixture->manager->registry()->size();
        auto frame = std::make_unique<FlashFrame>();
        QVERIFY(m_fixture->manager->registry()->size() > before);
        frame.reset();
        QCOMPARE(m_fixture->manager->registry()->size(), before);
        // A broadcast after the page went reaches no deleted pane.
        m_fixture->manager->useTargetRequest("J4M64_Serial");
    }

    // pane key, what the user does in it, what the flash data and the reloaded pane hold
    // after the page switched away and back.
    void entriesRoundTripThroughAPageSwitch_data() {
        // Each row gives the pane key, the input lambda run while that pane is shown, the reading
        // lambda run after the round trip, and the expected reading text.
        QTest::addColumn<int>("key");
        QTest::addColumn<PaneInput>("input");
        QTest::addColumn<PaneReading>("reading");
        QTest::addColumn<QString>("expected");

        // The reading has the form "erase pane/data offset text[ refused]/data-in-hex". The
        // refused marker comes from the edit's "invalid" property.
        const PaneReading settings = [](FlashFrame& frame, FlashData& data) {
            auto* pane = paneOf<FlashSettingsBox>(frame, 2);
            const bool refused = pane->offsetEdit()->property("invalid").toBool();
            return QString("erase %1/%2 offset %3%4/%5")
                .arg(flag(pane->eraseBox()->isChecked()), flag(data.getEraseBeforeBurn()),
                     pane->offsetEdit()->text(), refused ? " refused" : "",
                     QString::number(data.getOffset(), 16));
        };
        // The app option is true and the project option is false, so "off/off" shows that the pane
        // follows the project. Offset 0x55 is shown padded to six digits, "000055".
        QTest::newRow("settings: the project's erase option, not the application's")
            << 2 << PaneInput([](FlashFrame&, PaneFixture&) {}) << settings
            << "erase off/off offset 000055/55";
        // Typing 1234 into the cleared edit must store 0x1234 and read back as "001234".
        QTest::newRow("settings: an offset typed and left by the switch")
            << 2 << PaneInput([](FlashFrame& frame, PaneFixture&) {
                   HexEdit* edit = paneOf<FlashSettingsBox>(frame, 2)->offsetEdit();
                   edit->clear();
                   QTest::keyClicks(edit, "1234");
               })
            << settings << "erase off/off offset 001234/1234";
        // 0x1234567 has seven hex digits. The pane must show all seven and mark the edit invalid,
        // and the data must keep the full value.
        QTest::newRow("settings: a project offset past six digits is refused, not cut")
            << 2 << PaneInput([](FlashFrame& frame, PaneFixture& fixture) {
                   fixture.data().setOffset(0x1234567);
                   frame.pane(2)->updateWindow();
               })
            << settings << "erase off/off offset 1234567 refused/1234567";

        // The reading has the form "size combo free|locked/data size address text/data hex value
        // text/data decimal".
        const PaneReading serial = [](FlashFrame& frame, FlashData& data) {
            auto* pane = paneOf<FlashSerializeBox>(frame, 3);
            return QString("size %1 %2/%3 address %4/%5 value %6/%7")
                .arg(pane->sizeBox()->currentText(),
                     pane->sizeBox()->isEnabled() ? "free" : "locked",
                     QString::number(data.getSerialSize()), pane->addressEdit()->text(),
                     QString::number(data.getSerialAddress(), 16), pane->valueEdit()->text(),
                     decimal(data.getSerial()));
        };
        // The IP format forces four bytes and locks the size box, and serial 7 is shown as the
        // quad 0.0.0.7.
        QTest::newRow("serialization: an IP address locks four bytes")
            << 3 << PaneInput([](FlashFrame& frame, PaneFixture&) {
                   paneOf<FlashSerializeBox>(frame, 3)->ipButton()->click();
               })
            << serial << "size 4 locked/4 address 00000100/100 value 0.0.0.7/7";
        // Going back to decimal must unlock the box and restore the earlier size of 2.
        QTest::newRow("serialization: decimal again gives the size back")
            << 3 << PaneInput([](FlashFrame& frame, PaneFixture&) {
                   paneOf<FlashSerializeBox>(frame, 3)->ipButton()->click();
                   paneOf<FlashSerializeBox>(frame, 3)->decButton()->click();
               })
            << serial << "size 2 free/2 address 00000100/100 value 7/7";
        // The address edit keeps only eight hex digits, so 123456789 becomes 12345678 and is
        // stored as 0x12345678.
        QTest::newRow("serialization: a ninth address digit is not taken")
            << 3 << PaneInput([](FlashFrame& frame, PaneFixture&) {
                   paneOf<FlashSerializeBox>(frame, 3)->addressEdit()->setText("123456789");
               })
            << serial << "size 2 free/2 address 12345678/12345678 value 7/7";
        // Two bytes hold at most 65535, so 99999 is not taken and the value stays at 7 in both the
        // edit and the data.
        QTest::newRow("serialization: 99999 does not fit two bytes")
            << 3 << PaneInput([](FlashFrame& frame, PaneFixture&) {
                   paneOf<FlashSerializeBox>(frame, 3)->valueEdit()->setText("99999");
               })
            << serial << "size 2 free/2 address 00000100/100 value 7/7";
        // 65535 is the largest two-byte value and is accepted when typed in.
        QTest::newRow("serialization: a value typed and left by the switch")
            << 3 << PaneInput([](FlashFrame& frame, PaneFixture&) {
                   MultiEdit* edit = paneOf<FlashSerializeBox>(frame, 3)->valueEdit();
                   edit->clear();
                   QTest::keyClicks(edit, "65535");
               })
            << serial << "size 2 free/2 address 00000100/100 value 65535/65535";

        // Adding a, b and a keeps the duplicate. Moving the third row (the second a) up swaps it
        // with b, so both the shown list and the stored list become a, a, b.
        QTest::newRow("files: a, b, a and Up on the third row")
            << 1 << PaneInput([](FlashFrame& frame, PaneFixture& fixture) {
                   auto* pane = paneOf<FlashFileBox>(frame, 1);
                   for (const char* name : {"/x/a.hex", "/x/b.hex", "/x/a.hex"}) {
                       fixture.chooser.chooseNext({name});
                       pane->addButton()->click();
                   }
                   pane->fileTree()->setCurrentItem(pane->fileTree()->topLevelItem(2));
                   pane->upButton()->click();
               })
            << PaneReading([](FlashFrame& frame, FlashData& data) {
                   QStringList shown;
                   QStringList stored;
                   for (const std::string& path :
                        paneOf<FlashFileBox>(frame, 1)->fileTree()->paths()) {
                       shown << QString::fromStdString(path);
                   }
                   for (const std::string& path : data.getFiles()) {
                       stored << QString::fromStdString(path);
                   }
                   return shown.join(",") + " / " + stored.join(",");
               })
            << "/x/a.hex,/x/a.hex,/x/b.hex / /x/a.hex,/x/a.hex,/x/b.hex";
    }
    // The fixture values below are set before the frame exists, so every pane first loads them.
    void entriesRoundTripThroughAPageSwitch() {
        QFETCH(int, key);
        QFETCH(PaneInput, input);
        QFETCH(PaneReading, reading);
        QFETCH(QString, expected);
        FlashData& data = m_fixture->data();
        // The application's settings say the opposite of the project's.
        ki::SingletonHandle<Core> core;
        // The app option is set opposite to the project value so that a pane reading the wrong
        // source shows up in the erase flag.
        core->getAppOptions()->FLASH_EraseBeforeBurn = true;
        data.setEraseBeforeBurn(false);
        data.setOffset(0x55);
        data.setSerialFormat(1);
        data.setSerialSize(2);
        data.setSerialAddress(0x100);
        data.setSerial(Int96(7));

        // Showing page 4 forces the current pane to store its entries. Showing the key again
        // reloads the pane from the data, so the reading sees what survived the trip.
        FlashFrame frame;
        frame.showPage(key);
        input(frame, *m_fixture);
        frame.showPage(4);
        frame.showPage(key);
        QCOMPARE(reading(frame, data), expected);
    }

    // The trailing CRLF does not show as an extra line. clearStatus(false) leaves the text as it
    // is, while the manager's clearStatus signal empties it.
    void clearingWithFalseKeepsTheText() {
        FlashFrame frame;
        frame.addStatus("first\r\n");
        frame.clearStatus(false);
        QCOMPARE(frame.statusText()->toPlainText(), QString("first"));
        emit m_fixture->manager->clearStatus();
        QCOMPARE(frame.statusText()->toPlainText(), QString());
    }

    // Markup must appear literally rather than being rendered. Because the second append begins
    // with CRLF, an empty line appears before "next". The status label's buddy is the read-only
    // text box.
    void statusLinesArePlainText() {
        FlashFrame frame;
        m_fixture->manager->appendStatus("<b>a<b>.hex</b>");
        m_fixture->manager->appendStatus("\r\nnext");
        QCOMPARE(frame.statusText()->toPlainText(), QString("<b>a<b>.hex</b>\n\nnext"));
        QVERIFY(frame.statusText()->isReadOnly());
        QCOMPARE(frame.statusLabel()->buddy(), frame.statusText());
    }

    // The driver's connect report is one line with lone CRs between its parts: each part
    // shows on a line of its own, and the log keeps the bytes as they came.
    void eachCarriageReturnPieceShowsOnALineOfItsOwn() {
        // Opening the log file first lets the test compare the bytes that were written against the
        // report.
        FlashFrame frame;
        FlashGUIManager& manager = *m_fixture->manager;
        QVERIFY(manager.openLogFile(true));
        const std::string report = "Connected to J4M64 Revision 0x440\rProject>Debugger>Setup>"
                                   "Clock = 5529600 Hz\rPort=COM1, Baudrate=57600";
        manager.appendStatus(report);
        manager.appendStatus("next\r\n");
        // Splitting on newline must give the three CR-separated parts plus "next", and the
        // document must hold exactly four blocks with no empty trailing block.
        QCOMPARE(frame.statusText()->toPlainText().split(QLatin1Char('\n')),
                 QStringList({"Connected to J4M64 Revision 0x440",
                              "Project>Debugger>Setup>Clock = 5529600 Hz",
                              "Port=COM1, Baudrate=57600", "next"}));
        QCOMPARE(frame.statusText()->document()->blockCount(), 4);
        // The log holds the report unchanged, followed by a CRLF before "next\r\n".
        QCOMPARE(ControllerFixture::readFile(manager.logBaseName() + ".txt"),
                 QByteArray::fromStdString(report + "\r\nnext\r\n"));
    }

    // With no text there is no menu at all. With text there are three entries, and Copy is
    // disabled until something is selected.
    void theStatusMenuFollowsTheText() {
        FlashFrame frame;
        FlashStatusTextEdit* status = frame.statusText();
        QVERIFY(status->createStatusMenu() == nullptr);

        frame.addStatus("line\r\n");
        std::unique_ptr<QMenu> menu(status->createStatusMenu());
        QVERIFY(menu != nullptr);
        const QList<QAction*> entries = menu->actions();
        QCOMPARE(entries.size(), 3);
        QCOMPARE(entries[0]->text(), QString("&Copy"));
        QCOMPARE(entries[1]->text(), QString("Select &All"));
        QCOMPARE(entries[2]->text(), QString("Clea&r"));
        QVERIFY(!entries[0]->isEnabled());

        // The menu is built again after Select All because the enabled state of its entries is set
        // when the menu is created. Clear must then empty the text.
        entries[1]->trigger();
        menu.reset(status->createStatusMenu());
        QVERIFY(menu->actions()[0]->isEnabled());
        menu->actions()[2]->trigger();
        QVERIFY(status->toPlainText().isEmpty());
    }

    // The frame sits in a window that is shown, because isVisible is true only for widgets inside
    // a shown window.
    void hidingTheDetailsKeepsStripAndStatus() {
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* frame = new FlashFrame(&window);
        layout->addWidget(frame);
        window.show();
        QSignalSpy shown(frame, &FlashFrame::displayDetails);

        // Hiding the details must hide the tabs and the stack, keep the details strip and the
        // status visible, emit displayDetails(false) and fix the layout's size.
        frame->showDetails(false);
        QVERIFY(!frame->tabs()->isVisible());
        QVERIFY(!frame->stack()->isVisible());
        QVERIFY(frame->detailsBox()->isVisible());
        QVERIFY(frame->statusText()->isVisible());
        QVERIFY(!frame->detailsBox()->isShowingDetails());
        QCOMPARE(shown.first().at(0).toBool(), false);
        QCOMPARE(layout->sizeConstraint(), QLayout::SetFixedSize);

        // The strip's own toggle brings them back.
        frame->detailsBox()->detailsButton()->click();
        // Clicking the strip's details button must show the tabs and stack again and emit
        // displayDetails(true).
        QVERIFY(frame->tabs()->isVisible());
        QVERIFY(frame->stack()->isVisible());
        QCOMPARE(shown.last().at(0).toBool(), true);
    }

    // The project item shows the project file name and cannot itself be selected. The
    // projectNameChanged signal renames it.
    void theProjectTreeFollowsTheProjectName() {
        FlashFrame frame;
        FlashSelectTree* tree = frame.projectTree();
        QCOMPARE(tree->projectItem()->text(0), QString("demo.kvrproj"));
        QVERIFY(!(tree->projectItem()->flags() & Qt::ItemIsSelectable));
        emit m_fixture->manager->projectNameChanged("other.kvrproj");
        QCOMPARE(tree->projectItem()->text(0), QString("other.kvrproj"));

        // Its children must be exactly keys 1, 2 and 3 with these titles.
        QMap<int, QString> pages;
        for (int i = 0; i < tree->projectItem()->childCount(); ++i) {
            QTreeWidgetItem* item = tree->projectItem()->child(i);
            pages[itemKeyOf(item)->getKey()] = item->text(0);
        }
        QCOMPARE(pages,
                 (QMap<int, QString>{{1, "Flash Files"}, {2, "Settings"}, {3, "Serialization"}}));
    }

    // The caller owns the returned menu, which is why it is held in a unique_ptr. The first entry
    // is a caption label, followed by four project commands with their shortcuts.
    void theProjectMenuOffersTheProjectCommands() {
        FlashFrame frame;
        std::unique_ptr<QMenu> menu(frame.projectTree()->createProjectMenu(m_fixture->manager));
        const QList<QAction*> entries = menu->actions();
        QCOMPARE(entries.size(), 5);
        auto* caption = qobject_cast<QWidgetAction*>(entries[0]);
        QVERIFY(caption != nullptr);
        QCOMPARE(qobject_cast<QLabel*>(caption->defaultWidget())->text(),
                 QString("<u><b>Project Options</b></u>"));
        const QStringList texts{"&New Project", "&Open Project...", "&Save Project",
                                "Save Project &As"};
        const QStringList keys{"Ctrl+N", "Ctrl+O", "Ctrl+S", "Ctrl+A"};
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(entries[i + 1]->text(), texts[i]);
            QCOMPARE(entries[i + 1]->shortcut(), QKeySequence(keys[i]));
        }
        // modified is set to false first, so Save Project is expected to save even when nothing
        // has changed. The last project call must be a save of the current file.
        m_fixture->projects.modified = false;
        entries[3]->trigger();
        QCOMPARE(m_fixture->projects.calls.back(), "save " + m_fixture->projects.file);
    }

private:
    std::unique_ptr<PaneFixture> m_fixture;
};

QTEST_MAIN(FlashFrameTest)
#include "FlashFrameTest.moc"
