/*
 * Qt tests that drive FlashGUIManager through a ControllerFixture, which records what the engines,
 * presenter, dialogs, chooser and project store are asked to do. init builds a fresh fixture and
 * selects J4M64_Serial as the default target, and cleanup destroys it, so no state carries from
 * one test to the next. The tests check several behaviours: requests re-entered during a
 * programming run are refused and leave nothing changed; flashStateChanged fires only on real
 * changes; change slots collect from every pane and then broadcast; a collection nested in a
 * broadcast asks no pane; driver event boxes sent mid-run wait until the run ends; and stopping
 * the fixture deletes the controller.
 */
#include "gui/flash/FlashGUIManager.h"

#include "driverif/DriverCallback.h"
#include "driverif/TargetComm.h"
#include "driverif/TargetCommRegistry.h"
#include "tests/gui/flash/ControllerFixture.h"

#include <QSignalSpy>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <thread>

Q_DECLARE_METATYPE(std::string)

namespace {

// Pairs a data-row name with a request that would change the project, the targets, the log or the
// flash. Requests that return bool are wrapped in QVERIFY(!...), so such a row also asserts that
// the request answered with a refusal.
struct Reentry {
    const char* name;
    std::function<void(FlashGUIManager&)> request;
};

// The table is built once and shared by the data function, which takes row names from it, and by
// the test, which looks each entry up by row index, so the vector order fixes each row's index.
const std::vector<Reentry>& reentries() {
    static const std::vector<Reentry> table{
        {"erase", [](FlashGUIManager& m) { m.flashEraseRequest(); }},
        {"program again", [](FlashGUIManager& m) { m.flashBurnVerifyRequest(); }},
        {"open path",
         [](FlashGUIManager& m) { QVERIFY(!m.openProjectRequest("/tmp/any.kvrproj")); }},
        {"new project", [](FlashGUIManager& m) { m.newProjectRequest(); }},
        {"save as", [](FlashGUIManager& m) { m.saveProjectAsRequest(); }},
        {"delete target", [](FlashGUIManager& m) { QVERIFY(!m.deleteTargetRequest("J4M16_USB")); }},
        {"change comm", [](FlashGUIManager& m) { m.changeTargetCommRequest("USB"); }},
        {"use target", [](FlashGUIManager& m) { QVERIFY(!m.useTargetRequest("J4M16_USB")); }},
        {"manage targets", [](FlashGUIManager& m) { m.manageTargetsRequest(); }},
        {"reset log", [](FlashGUIManager& m) { m.resetLogRequest(); }},
        {"settings changed", [](FlashGUIManager& m) { m.onSettingsChanged(); }},
    };
    return table;
}

// Hands an event box to the program as the driver library does, on the calling thread;
// true when the program took it.
bool sendEventBox(const char* caption, const char* text) {
    // The buffer is zeroed, sized by kEventBoxSize and aligned for CommandMessage, so the header
    // written by initCommandMessage and the appended arguments all fit in it.
    alignas(CommandMessage) uint8_t bytes[kEventBoxSize] = {};
    auto* m = reinterpret_cast<CommandMessage*>(bytes);
    uint16_t taken = 0;
    initCommandMessage(m, kEventBoxSize, kUpwardEventBox);
    // The arguments are appended in this order: the modality word, the caption, the text, and the
    // address through which the receiver reports that it accepted the box.
    putWordArg(m, EVENT_BOX_TASK_MODAL);
    putPointerArg(m, caption);
    putPointerArg(m, text);
    putPointerArg(m, &taken);
    // The callback runs synchronously on this thread, so taken is still in scope when the receiver
    // writes to it and is read only after the callback has returned.
    DebuggerCallback(m);
    return taken == 1;
}

} // namespace

class FlashGUIManagerTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        // Registering std::string lets signals that carry it be queued across threads and recorded
        // by QSignalSpy.
        qRegisterMetaType<std::string>();
        m_fixture = std::make_unique<ControllerFixture>();
        m_fixture->start();
        // Every test starts from J4M64_Serial as the default target; the re-entry test compares
        // against it afterwards.
        QVERIFY(m_fixture->manager->useTargetRequest("J4M64_Serial"));
    }
    void cleanup() { m_fixture.reset(); }

    void everyMutatingRequestIsRefusedWhileProgramming_data() {
        QTest::addColumn<int>("row");
        // One row per reentries() entry, named after that entry and carrying its index.
        for (std::size_t i = 0; i < reentries().size(); ++i) {
            QTest::newRow(reentries()[i].name) << int(i);
        }
    }
    void everyMutatingRequestIsRefusedWhileProgramming() {
        QFETCH(int, row);
        ControllerFixture& f = *m_fixture;
        FlashGUIManager& manager = *f.manager;
        // Adding a file gives the burn something to program, so the engine sequence reaches
        // "program".
        f.data().getFiles().push_back(f.install.scratch() + "image.hex");
        // Snapshots of both target files and the project-store calls taken before the run, so any
        // change made by the re-entered request shows up in the comparisons below.
        const QByteArray usbBefore = f.readFile(f.targetFile("J4M16_USB"));
        const QByteArray serialBefore = f.readFile(f.targetFile("J4M64_Serial"));
        const std::vector<std::string> projectCalls = f.projects.calls;
        RecordingPane pane;
        bool invoked = false;
        // When the engine reaches "program", the pane log is cleared so only calls made after the
        // re-entry are kept, and the row's request fires while the run is still active.
        f.engines.during = [&](const std::string& call) {
            if (call == "program") {
                invoked = true;
                pane.calls.clear();
                reentries()[row].request(manager);
            }
        };
        QSignalSpy states(&manager, &FlashGUIManager::flashStateChanged);

        manager.flashBurnRequest();

        QVERIFY(invoked);
        // Exactly one true and one false means the re-entered request neither started nor ended a
        // run of its own.
        QCOMPARE(states.count(), 2);
        QCOMPARE(states.at(0).at(0).toBool(), true);
        QCOMPARE(states.at(1).at(0).toBool(), false);
        // The engine sequence is that of the single burn; a re-entered erase or program never
        // reached the engine.
        QCOMPARE(f.engines.calls,
                 (std::vector<std::string>{"connect", "checkCpuFamily", "program", "disconnect"}));
        // No question, box, file dialog or chooser was opened by the refused request.
        QVERIFY(f.presenter.questions.empty());
        QVERIFY(f.presenter.boxes.empty());
        QVERIFY(f.dialogs.requests.empty());
        QVERIFY(f.chooser.requests.empty());
        // Project store, both target files and the default target are untouched, covering the
        // open, new, save, delete, use and comm rows.
        QCOMPARE(f.projects.calls, projectCalls);
        QCOMPARE(f.readFile(f.targetFile("J4M16_USB")), usbBefore);
        QCOMPARE(f.readFile(f.targetFile("J4M64_Serial")), serialBefore);
        QCOMPARE(f.manager->targetRegistry()->defaultTargetName(), std::string("J4M64_Serial"));
        // Only the controller's own refresh after the run reached the pane.
        QCOMPARE(pane.calls, (std::vector<std::string>{"window"}));
        // The erase row left no erase status line, so it was refused before doing anything.
        QVERIFY(!f.statusHas("Erase"));
        // Afterwards the requests work again.
        f.presenter.answerNext(MessagePresenter::Button::No);
        manager.flashEraseRequest();
        QVERIFY(f.statusHas("[FLASH] Erase Canceled"));
    }

    void setFlashingEmitsOnlyOnChange() {
        FlashGUIManager& manager = *m_fixture->manager;
        QSignalSpy states(&manager, &FlashGUIManager::flashStateChanged);
        // Setting the current value (false) emits nothing; true twice emits once and false once
        // more, giving two signals in total.
        manager.setFlashing(false);
        QCOMPARE(states.count(), 0);
        manager.setFlashing(true);
        manager.setFlashing(true);
        manager.setFlashing(false);
        QCOMPARE(states.count(), 2);
        QVERIFY(!manager.isFlashing());
    }

    void filesSelectedChangedTellsTheWindowAndMarksTheDataModified() {
        FlashGUIManager& manager = *m_fixture->manager;
        // The modified flag is cleared first, so the check below shows that the call itself set
        // it.
        m_fixture->data().setModified(false);
        QSignalSpy available(&manager, &FlashGUIManager::filesAvailable);
        // The first argument is what filesAvailable carries and what areFilesAvailable returns
        // afterwards.
        manager.filesSelectedChanged(false, true);
        QCOMPARE(available.count(), 1);
        QCOMPARE(available.at(0).at(0).toBool(), false);
        QVERIFY(!manager.areFilesAvailable());
        QVERIFY(m_fixture->data().isModified());
        manager.filesSelectedChanged(true, false);
        QVERIFY(manager.areFilesAvailable());
    }

    void changeSlotsCollectThenBroadcast_data() {
        QTest::addColumn<QString>("slot");
        QTest::addColumn<QString>("collected");
        QTest::addColumn<QString>("broadcast");
        // Each row names a slot, the pane call expected from its collection, and the pane call
        // expected from the broadcast that follows.
        QTest::newRow("serial") << "onSerialChanged"
                                << "data"
                                << "serial changes";
        QTest::newRow("settings") << "onSettingsChanged"
                                  << "data"
                                  << "settings changes";
        QTest::newRow("files") << "onFileInfoChanged"
                               << "files"
                               << "file changes";
    }
    void changeSlotsCollectThenBroadcast() {
        QFETCH(QString, slot);
        QFETCH(QString, collected);
        QFETCH(QString, broadcast);
        ControllerFixture& f = *m_fixture;
        // A project is created and its modified flag cleared, so the last check shows the slot
        // itself marks the project.
        f.projects.createProject(f.install.scratch() + "p.kvrproj", "J4M64");
        f.projects.modified = false;
        RecordingPane pane;
        // invokeMethod reaches the slot by name, so it must be declared as an invokable slot; it
        // returns false when no such name exists.
        QVERIFY(QMetaObject::invokeMethod(f.manager, slot.toLatin1().constData()));
        // The pane saw exactly the collection and then the broadcast, in that order, and nothing
        // else.
        QCOMPARE(pane.calls,
                 (std::vector<std::string>{collected.toStdString(), broadcast.toStdString()}));
        QVERIFY(f.projects.modified);
    }

    // A pane told of a change may ask the controller to collect again; that collection
    // asks no pane while the broadcast runs, and every pane once it is over.
    void aCollectionInsideABroadcastAsksNoPane_data() {
        QTest::addColumn<QString>("slot");
        QTest::addColumn<QString>("collected");
        QTest::newRow("flash data") << "newFlashDataRequest"
                                    << "data";
        QTest::newRow("target data") << "newTargetDataRequest"
                                     << "target data";
        QTest::newRow("settings") << "onSettingsChanged"
                                  << "data";
    }
    void aCollectionInsideABroadcastAsksNoPane() {
        QFETCH(QString, slot);
        QFETCH(QString, collected);
        ControllerFixture& f = *m_fixture;
        f.projects.createProject(f.install.scratch() + "p.kvrproj", "J4M64");
        RecordingPane pane;
        RecordingPane other;
        bool inside = false;
        // The pane re-enters the slot only on its first broadcast; the inside flag stops the
        // nested call from recursing on the broadcast it may cause.
        pane.onBroadcast = [&] {
            if (!inside) {
                inside = true;
                QVERIFY(QMetaObject::invokeMethod(f.manager, slot.toLatin1().constData()));
            }
        };
        // Choosing a new CPU broadcasts to the panes, which triggers the nested slot call.
        f.manager->setNewTargetCpu("kJ4", "J4M64", true);
        QVERIFY(inside);
        const std::string asked = collected.toStdString();
        // Neither the re-entering pane nor the other registered pane was asked to collect while
        // the broadcast ran.
        for (const RecordingPane* each : {&pane, &other}) {
            QCOMPARE(std::count(each->calls.begin(), each->calls.end(), asked), 0);
        }
        // Invoked again outside any broadcast, the same slot asks each pane exactly once.
        QVERIFY(QMetaObject::invokeMethod(f.manager, slot.toLatin1().constData()));
        for (const RecordingPane* each : {&pane, &other}) {
            QCOMPARE(std::count(each->calls.begin(), each->calls.end(), asked), 1);
        }
    }

    void collectingKeepsTheDevicesValidity() {
        ControllerFixture& f = *m_fixture;
        // Marking the internal device invalid before a collection checks that collecting does not
        // overwrite the validity.
        f.data().setDeviceValid(FlashData::kFlashInternal, false);
        RecordingPane pane;
        f.manager->newFlashDataRequest();
        QCOMPARE(pane.calls, std::vector<std::string>{"data"});
        QVERIFY(!f.data().isDeviceValid(FlashData::kFlashInternal));
        // While the internal device is invalid the flash type comes out as none; once it is valid,
        // the next collection yields the internal type.
        QCOMPARE(f.data().getFlashType(), int(FlashData::kFlashNone));
        f.data().setDeviceValid(FlashData::kFlashInternal, true);
        f.manager->newFlashDataRequest();
        QCOMPARE(f.data().getFlashType(), int(FlashData::kFlashInternal));
    }

    // The driver's boxes arrive on its threads in the middle of a run, and the run lets the
    // event loop go on for its status lines: the boxes wait for the run's end and then show
    // one after the other, in order, each once.
    void driverEventBoxesFollowTheRunInOrder() {
        ControllerFixture& f = *m_fixture;
        FlashGUIManager& manager = *f.manager;
        f.data().getFiles().push_back(f.install.scratch() + "image.hex");
        bool taken[2] = {false, false};
        bool shownInRun = false;
        f.engines.during = [&](const std::string& call) {
            if (call != "program") {
                return;
            }
            // Both boxes are sent from another thread, as the driver does, and the join ensures
            // both callback calls have returned while the run is still going.
            std::thread reader([&taken] {
                taken[0] = sendEventBox("Target Power Monintor", "Target Power Loss Detected.");
                taken[1] = sendEventBox("Stop Mode", "Processor is in STOP mode!");
            });
            reader.join();
            // A status line plus processEvents lets the event loop run inside the run; shownInRun
            // records whether any box slipped out during that time.
            manager.appendStatus("Programming...");
            QCoreApplication::processEvents();
            shownInRun = !f.presenter.boxes.empty();
        };

        manager.flashBurnRequest();
        // Both boxes were accepted by the callback even though neither was shown yet.
        QVERIFY(taken[0] && taken[1]);
        QVERIFY(!shownInRun);
        QVERIFY(f.presenter.boxes.empty());

        // With the run over, the event loop is pumped so the waiting boxes can show one after the
        // other; after these two passes both are present, in the order sent.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QCOMPARE(f.presenter.boxes.size(), std::size_t(2));
        QCOMPARE(f.presenter.boxes[0].caption, QString("Target Power Monintor"));
        QCOMPARE(f.presenter.boxes[0].text, QString("Target Power Loss Detected."));
        QCOMPARE(f.presenter.boxes[1].caption, QString("Stop Mode"));
        QCOMPARE(f.presenter.boxes[1].text, QString("Processor is in STOP mode!"));
        for (const ScriptedMessagePresenter::Box& box : f.presenter.boxes) {
            // Driver boxes are shown with no icon.
            QVERIFY(box.icon == MessagePresenter::Icon::None);
        }
    }

    void releasingTheLastHandleDeletesTheController() {
        FlashGUIManager* first = m_fixture->manager;
        // Opening the log gives the first controller state that a new instance must not inherit.
        QVERIFY(first->openLogFile(true));
        // Stopping releases the fixture's handle, and since it is the last one, exists() reports
        // the controller gone.
        m_fixture->stop();
        QVERIFY(!FlashGUIManager::exists());
        FlashGUIManager& second = m_fixture->start();
        QVERIFY(FlashGUIManager::exists());
        // The new controller starts idle and with no log base name, so nothing carried over from
        // the deleted one.
        QVERIFY(!second.isFlashing());
        QVERIFY(second.logBaseName().empty());
    }

private:
    // Created in init and reset in cleanup, so each test function gets its own fixture and
    // controller.
    std::unique_ptr<ControllerFixture> m_fixture;
};

QTEST_MAIN(FlashGUIManagerTest)
#include "FlashGUIManagerTest.moc"
