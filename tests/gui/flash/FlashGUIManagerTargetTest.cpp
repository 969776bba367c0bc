/*
 * Exercises FlashGUIManager's target commands against a ControllerFixture that has target files on
 * disk and scripted dialog and message answers: choosing, copying, renaming, deleting and creating
 * targets, changing a target's connection type, querying USB serial numbers and running the target
 * manager. Before each test, init makes J4M64_Serial the current target. Tests check the
 * registry's default target, values read back through TargetComm::getString, the target files'
 * bytes, status lines, message boxes and what RecordingPane objects were told. Some tests drive
 * real widgets instead of scripted dialogs: a target tree's menu, a communications pane, the
 * new-target wizard through ModalDriver, and a clock box.
 */
#include "gui/flash/FlashGUIManager.h"

#include "driverif/TargetComm.h"
#include "driverif/TargetCommRegistry.h"
#include "gui/flash/ControllerDialogs.h"
#include "gui/flash/PaneFactory.h"
#include "gui/target/TargetClockBox.h"
#include "gui/target/TargetCommBox.h"
#include "gui/target/TargetTabTree.h"
#include "gui/target/TargetWizard.h"
#include "tests/gui/flash/ControllerFixture.h"
#include "tests/gui/support/ModalDriver.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QRadioButton>
#include <QtTest>

#include <functional>
#include <map>
#include <memory>

namespace {

// The user's choice of a connection page on the "Type:" list.
void chooseCommPage(TargetCommBox* box, const QString& page) {
    QComboBox* combo = box->selector().combo();
    const int index = combo->findText(page);
    // QVERIFY returns from this void helper when it fails, so a missing page never reaches
    // setCurrentIndex(-1).
    QVERIFY(index >= 0);
    combo->setCurrentIndex(index);
    // setCurrentIndex does not emit activated, which Qt sends only on user interaction, so the
    // signal is emitted by hand to run the handlers a user's choice would run.
    emit combo->activated(index);
}

} // namespace

class FlashGUIManagerTargetTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        m_fixture = std::make_unique<ControllerFixture>();
        m_fixture->start();
        QVERIFY(m_fixture->manager->useTargetRequest("J4M64_Serial"));
    }
    void cleanup() { m_fixture.reset(); }

    // Choosing the target that is already current must still notify panes, change the project's
    // CPU from J4M16 to J4M64, mark the project modified, and set the new-target family and CPU to
    // the target's own.
    void useTargetTellsThePanesEvenForTheSameTarget() {
        ControllerFixture& f = *m_fixture;
        // The project starts with another CPU and is marked clean, so both changes made by the
        // request can be seen.
        f.projects.createProject(f.install.scratch() + "p.kvrproj", "J4M16");
        f.projects.modified = false;
        RecordingPane pane;
        QVERIFY(f.manager->useTargetRequest("J4M64_Serial"));
        QCOMPARE(pane.calls, std::vector<std::string>{"target J4M64_Serial"});
        QVERIFY(f.projects.modified);
        QCOMPARE(f.projects.projectCpu, std::string("J4M64"));
        std::string family;
        std::string cpu;
        f.manager->getNewTargetCpu(family, cpu);
        QCOMPARE(family, std::string("kJ4"));
        QCOMPARE(cpu, std::string("J4M64"));
    }

    // The fourth entry of the tree's target menu must be the manage command, and triggering it
    // must ask the dialogs for the target manager.
    void theTargetTreesManageCommandOpensTheTargetManager() {
        ControllerFixture& f = *m_fixture;
        TargetTabTree tree;
        std::unique_ptr<QMenu> menu(tree.createTargetMenu(f.manager));
        const QList<QAction*> actions = menu->actions();
        QCOMPARE(actions.size(), 4);
        QCOMPARE(actions[3]->text(), QString("&Manage Targets..."));
        actions[3]->trigger();
        QCOMPARE(f.dialogs.requests, std::vector<std::string>{"manager"});
    }

    void aCopyOntoAnExistingNameChangesNothing() {
        ControllerFixture& f = *m_fixture;
        const QByteArray source = f.readFile(f.targetFile("J4M64_Serial"));
        const QByteArray existing = f.readFile(f.targetFile("J4M16_USB"));
        // Another target is made current first, so neither the source nor the clashing name is the
        // current target.
        QVERIFY(f.manager->useTargetRequest("J40B32_TCPIP"));
        f.dialogs.targetName = "J4M16_USB";
        std::string newName;
        // The clash must make the copy fail and show one box naming the taken target; both files
        // and the current target must stay as they were.
        QVERIFY(!f.manager->copyTargetRequest("J4M64_Serial", newName));
        QCOMPARE(f.presenter.boxes.size(), std::size_t(1));
        QCOMPARE(f.presenter.boxes[0].text,
                 QString("Unable to create new target \"J4M16_USB\". It already exists"));
        QCOMPARE(f.readFile(f.targetFile("J4M64_Serial")), source);
        QCOMPARE(f.readFile(f.targetFile("J4M16_USB")), existing);
        QCOMPARE(f.manager->targetRegistry()->defaultTargetName(), std::string("J40B32_TCPIP"));
    }

    void aCopyTakesTheSourcesOwnSettings() {
        ControllerFixture& f = *m_fixture;
        std::shared_ptr<TargetComm> current = f.manager->currentTargetComm();
        // Changes the current target's baud rate in memory before the copy of a different target
        // is made.
        QVERIFY(current->setString("115200", "baud", "TargetInterface"));
        f.dialogs.targetName = "Copied";
        std::string newName;
        // The copy takes J4M16_USB's own CPU and USB interface rather than anything from the
        // current target.
        QVERIFY(f.manager->copyTargetRequest("J4M16_USB", newName));
        QCOMPARE(newName, std::string("Copied"));
        QVERIFY(f.statusHas("New target \"Copied\" created"));
        std::shared_ptr<TargetComm> copy = f.manager->targetRegistry()->getTarget("Copied");
        QVERIFY(copy);
        std::string cpu;
        std::string comm;
        copy->getString(cpu, "cpu");
        copy->getString(comm, "CommType", "TargetInterface");
        QCOMPARE(cpu, std::string("J4M16"));
        QCOMPARE(comm, std::string("USB"));
        // The current target's change went to its own file.
        QVERIFY(f.readFile(f.targetFile("J4M64_Serial")).contains("115200</baud>"));
    }

    // Renaming J4M16_USB removes its old file, which the status reports as a deletion, and the
    // renamed target keeps J4M16 and USB. The current target's in-memory baud change is found in
    // its file afterwards.
    void renamingANonCurrentTargetKeepsItsSettings() {
        ControllerFixture& f = *m_fixture;
        std::shared_ptr<TargetComm> current = f.manager->currentTargetComm();
        QVERIFY(current->setString("9600", "baud", "TargetInterface"));
        f.dialogs.targetName = "Renamed";
        std::string name = "J4M16_USB";
        QVERIFY(f.manager->renameTargetRequest(name));
        QCOMPARE(name, std::string("Renamed"));
        QVERIFY(!QFile::exists(QString::fromStdString(f.targetFile("J4M16_USB"))));
        std::shared_ptr<TargetComm> renamed = f.manager->targetRegistry()->getTarget("Renamed");
        QVERIFY(renamed);
        std::string cpu;
        std::string comm;
        renamed->getString(cpu, "cpu");
        renamed->getString(comm, "CommType", "TargetInterface");
        QCOMPARE(cpu, std::string("J4M16"));
        QCOMPARE(comm, std::string("USB"));
        QVERIFY(f.readFile(f.targetFile("J4M64_Serial")).contains("9600</baud>"));
        QVERIFY(f.statusHas("Target \"J4M16_USB\" deleted"));
    }

    // Rows: Yes deletes an existing target; No keeps it and shows no box; Yes on an unknown target
    // deletes nothing and shows one box.
    void deletingAsksAndReportsWhatHappened_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("yes");
        QTest::addColumn<bool>("deleted");
        QTest::newRow("yes") << "J4M16_USB" << true << true;
        QTest::newRow("no") << "J4M16_USB" << false << false;
        QTest::newRow("unknown") << "Nobody" << true << false;
    }
    void deletingAsksAndReportsWhatHappened() {
        QFETCH(QString, name);
        QFETCH(bool, yes);
        QFETCH(bool, deleted);
        ControllerFixture& f = *m_fixture;
        const std::string target = name.toStdString();
        f.presenter.answerNext(yes ? MessagePresenter::Button::Yes : MessagePresenter::Button::No);
        QCOMPARE(f.manager->deleteTargetRequest(target), deleted);
        // The confirmation question is asked in every row, including the one for an unknown
        // target.
        QCOMPARE(f.presenter.questions[0].text,
                 QString::fromStdString("Are you sure you want to delete the target \"" + target +
                                        "\"?"));
        QCOMPARE(f.statusHas("Target \"" + target + "\" deleted"), deleted);
        QCOMPARE(f.presenter.boxes.size(), yes && !deleted ? std::size_t(1) : std::size_t(0));
        if (deleted) {
            QVERIFY(!QFile::exists(QString::fromStdString(f.targetFile(target))));
        }
    }

    void driverLinesFollowTheCurrentTargetAfterADelete() {
        ControllerFixture& f = *m_fixture;
        std::shared_ptr<TargetComm> doomed = f.manager->currentTargetComm();
        f.presenter.answerNext(MessagePresenter::Button::Yes);
        QVERIFY(f.manager->deleteTargetRequest("J4M64_Serial"));
        // The registry chose another current target; the adapter went with it.
        std::shared_ptr<TargetComm> next = f.manager->currentTargetComm();
        QVERIFY(next);
        QCOMPARE(f.manager->commListener()->target(), next.get());
        // Lines from the deleted target's object must no longer reach the status window.
        doomed->notifyListeners("from the deleted target");
        QVERIFY(!f.statusHas("from the deleted target"));
        // Choosing J4M16_USB moves the adapter again, and that target's lines do appear.
        QVERIFY(f.manager->useTargetRequest("J4M16_USB"));
        f.manager->currentTargetComm()->notifyListeners("driver line");
        QVERIFY(f.statusHas("driver line"));
    }

    // Switching the current target to USB keeps its name and its clock frequency, shows no box,
    // and leaves neither a new-target description nor the in-progress flag behind.
    void changingTheConnectionTypeKeepsTheOtherSettings() {
        ControllerFixture& f = *m_fixture;
        std::shared_ptr<TargetComm> current = f.manager->currentTargetComm();
        QVERIFY(current->setString("1234567", "frequency", "TargetClock"));
        RecordingPane pane;
        f.manager->changeTargetCommRequest("USB");
        QVERIFY(f.presenter.boxes.empty());
        std::shared_ptr<TargetComm> changed = f.manager->currentTargetComm();
        QCOMPARE(changed->name(), std::string("J4M64_Serial"));
        std::string comm;
        std::string frequency;
        changed->getString(comm, "CommType", "TargetInterface");
        changed->getString(frequency, "frequency", "TargetClock");
        QCOMPARE(comm, std::string("USB"));
        QCOMPARE(frequency, std::string("1234567"));
        QVERIFY(!f.manager->isNewTargetInProgress());
        QVERIFY(f.manager->getNewTargetDescription() == nullptr);
        // The panes stored into the new description, then heard of the target.
        QCOMPARE(pane.calls.back(), std::string("target J4M64_Serial"));
    }

    // A refused clock frequency changes the target neither in memory nor, through the file
    // written for a new connection type, on disk.
    void aRefusedClockLeavesTheTargetUnchanged() {
        ControllerFixture& f = *m_fixture;
        QVERIFY(f.manager->currentTargetComm()->setString("1234567", "frequency", "TargetClock"));
        TargetMarloClockBox clock;
        new TargetPaneListener<TargetMarloClockBox>(&clock);
        // The box starts with its other choice checked; the 9999 typed there is refused by both
        // the save and the connection change, and each request shows the same box, two in all.
        QVERIFY(clock.otherButton()->isChecked());
        clock.otherEdit()->setText("9999");
        const auto frequency = [&f] {
            std::string value;
            f.manager->currentTargetComm()->getString(value, "frequency", "TargetClock");
            return value;
        };

        f.manager->saveTargetRequest();
        QCOMPARE(frequency(), std::string("1234567"));
        f.manager->changeTargetCommRequest("USB");
        QCOMPARE(frequency(), std::string("1234567"));
        // After the connection change, the file holds the new interface together with the old,
        // accepted frequency.
        const QByteArray file = f.readFile(f.targetFile("J4M64_Serial"));
        QVERIFY(file.contains("<CommType>USB</CommType>"));
        QVERIFY2(file.contains("<frequency>1234567</frequency>"), file.constData());
        QCOMPARE(f.presenter.boxes.size(), std::size_t(2));
        for (const auto& box : f.presenter.boxes) {
            QCOMPARE(box.text, QString("The target clock frequency selected is not supported."));
        }
    }

    // With no current target, the connection change shows nothing, makes no target the default,
    // and writes no nameless target file.
    void changingTheConnectionTypeWithoutATargetDoesNothing() {
        ControllerFixture& f = *m_fixture;
        QVERIFY(f.manager->targetRegistry()->setDefaultTarget(""));
        f.manager->changeTargetCommRequest("USB");
        QVERIFY(f.presenter.boxes.empty());
        QVERIFY(f.manager->targetRegistry()->defaultTargetName().empty());
        QVERIFY(!QFile::exists(QString::fromStdString(f.targetFile(""))));
    }

    // The wizard's answer names a CPU the creation rejects; the only result is the "Invalid CPU
    // Specified" box, with no file, no status and the current target unchanged.
    void aFailedCreationShowsWhyAndCreatesNothing() {
        ControllerFixture& f = *m_fixture;
        f.dialogs.wizardAnswers = {{"Fresh", "kJ4", "NOPE", "Serial"}};
        std::string name;
        QVERIFY(!f.manager->newTargetRequest(nullptr, name));
        QCOMPARE(f.presenter.boxes.size(), std::size_t(1));
        QCOMPARE(f.presenter.boxes[0].text, QString("Invalid CPU Specified"));
        QVERIFY(!f.statusHas("created"));
        QVERIFY(!QFile::exists(QString::fromStdString(f.targetFile("Fresh"))));
        QCOMPARE(f.manager->targetRegistry()->defaultTargetName(), std::string("J4M64_Serial"));
    }

    // The first wizard answer names an existing target. No to Overwrite runs the wizard a second
    // time, and its answer creates Fresh and makes it current, while J4M16_USB's file stays byte
    // for byte the same.
    void decliningTheOverwriteBringsUpANewWizard() {
        ControllerFixture& f = *m_fixture;
        const QByteArray before = f.readFile(f.targetFile("J4M16_USB"));
        f.dialogs.wizardAnswers = {{"J4M16_USB", "kJ4", "J4M64", "Serial"},
                                   {"Fresh", "kJ4", "J4M64", "Serial"}};
        f.presenter.answerNext(MessagePresenter::Button::No);
        std::string name;
        QVERIFY(f.manager->newTargetRequest(nullptr, name));
        QCOMPARE(name, std::string("Fresh"));
        QCOMPARE(f.dialogs.requests, (std::vector<std::string>{"wizard", "wizard"}));
        QCOMPARE(f.presenter.questions[0].text,
                 QString("The target \"J4M16_USB\" exists. Overwrite it?"));
        QCOMPARE(f.readFile(f.targetFile("J4M16_USB")), before);
        QVERIFY(QFile::exists(QString::fromStdString(f.targetFile("Fresh"))));
        QVERIFY(f.statusHas("New target \"Fresh\" created."));
        QCOMPARE(f.manager->targetRegistry()->defaultTargetName(), std::string("Fresh"));
    }

    // The other edition's network page names its interface as the configurations do:
    // choosing it on the communications pane, or ending the new-target wizard on it, makes
    // a TCP/IP target.
    void theNetworkPageMakesATcpIpTarget_data() {
        QTest::addColumn<bool>("wizard");
        QTest::newRow("communications pane") << false;
        QTest::newRow("new-target wizard") << true;
    }
    void theNetworkPageMakesATcpIpTarget() {
        QFETCH(bool, wizard);
        ControllerFixture& f = *m_fixture;
        EditionSwitchOverride edition(false);
        std::string name = "J4M64_Serial";
        if (wizard) {
            // The program's own wizard, worked as the user would.
            setControllerDialogs(nullptr);
            ModalDriver driver;
            driver.act([](QWidget* modal) {
                auto* targetWizard = qobject_cast<TargetWizard*>(modal);
                QVERIFY(targetWizard != nullptr);
                QTest::keyClicks(targetWizard->createPage()->nameEdit(), "Net");
                chooseCommPage(targetWizard->createPage()->commBox(), "NUBO");
                targetWizard->button(QWizard::FinishButton)->click();
            });
            const bool created = f.manager->newTargetRequest(nullptr, name);
            // The fixture's dialogs are restored before any check, so a failed QVERIFY cannot
            // leave them unset for cleanup.
            setControllerDialogs(&f.dialogs);
            QVERIFY(!driver.timedOut());
            QVERIFY(created);
            QCOMPARE(name, std::string("Net"));
        } else {
            // In the pane row, choosing NUBO alone changes the current target, which keeps the
            // name J4M64_Serial.
            TargetCommBox pane;
            QVERIFY(pane.loadWindow());
            chooseCommPage(&pane, "NUBO");
        }
        // Both ways show no box, leave the expected target current, and store the interface type
        // TCPIP.
        QVERIFY(f.presenter.boxes.empty());
        QCOMPARE(f.manager->targetRegistry()->defaultTargetName(), name);
        std::string type;
        f.manager->currentTargetComm()->getString(type, "commType", "TargetInterface");
        QCOMPARE(type, std::string("TCPIP"));
    }

    // The flag that keeps a cable query's lines out of the status window is down again
    // however the query ends.
    void theCableQueryFlagIsLoweredOnEveryWayOut_data() {
        QTest::addColumn<bool>("listenerThrows");
        QTest::newRow("returns") << false;
        QTest::newRow("throws") << true;
    }
    // The bare target file names no driver, so the query reports through the listeners. The
    // listener records whether the flag was up while it ran, and in the throws row it throws a
    // type that does not derive from std::exception. Either way exactly one line must arrive and
    // the flag must be down afterwards.
    void theCableQueryFlagIsLoweredOnEveryWayOut() {
        QFETCH(bool, listenerThrows);
        ControllerFixture& f = *m_fixture;
        // No driver named: the query reports that through the target's listeners.
        ControllerFixture::writeFile(f.targetFile("bare"),
                                     "<TargetFile>\n<TargetName>bare</TargetName>\n</TargetFile>");
        // Rescanning makes the registry load the bare file just written.
        QVERIFY(f.manager->targetRegistry()->scanTargets());
        std::shared_ptr<TargetComm> target = f.manager->targetRegistry()->getTarget("bare");
        QVERIFY(target);
        struct QueryAborted {};
        struct Listener : ITargetCommListener {
            void targetCommMessage(const std::string& line) override {
                lines.push_back(line);
                raisedMeanwhile = manager->isUsbQueryActive();
                if (throws) {
                    // Not a standard exception: the driver machine lets it through.
                    throw QueryAborted{};
                }
            }
            FlashGUIManager* manager = nullptr;
            bool throws = false;
            bool raisedMeanwhile = false;
            std::vector<std::string> lines;
        } listener;
        listener.manager = f.manager;
        listener.throws = listenerThrows;
        target->addListener(&listener);
        std::vector<std::string> numbers;
        bool thrown = false;
        try {
            f.manager->queryUsbSerialNumbers(*target, numbers);
        } catch (const QueryAborted&) {
            thrown = true;
        }
        // The listener lives on the stack, so it is detached before the checks, which could return
        // early.
        target->removeListener(&listener);
        QCOMPARE(thrown, listenerThrows);
        QCOMPARE(listener.lines.size(), std::size_t(1));
        QVERIFY(listener.raisedMeanwhile);
        QVERIFY(!f.manager->isUsbQueryActive());
    }

    // After the manager closes, however it closes, the project's CPU and the new target's
    // family and CPU are those of the current target: a copy made current inside a manager
    // left without OK keeps its CPU, also one of the same family, and so does a target made
    // again under the current target's name. Left without OK, the modified flag comes back
    // unless a target was deleted or made meanwhile.
    void theManagersChoiceCountsOnlyWhenAccepted_data() {
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("inside"); // what the user does in the manager
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("family");
        QTest::addColumn<QString>("cpu");
        QTest::addColumn<bool>("modified");
        // Accepted takes the manager's scripted choice J40B32_TCPIP; cancelled with nothing done
        // returns to J4M64_Serial with the project still clean.
        QTest::newRow("accepted") << true << ""
                                  << "J40B32_TCPIP"
                                  << "kJ40"
                                  << "J40B32" << true;
        QTest::newRow("cancelled") << false << ""
                                   << "J4M64_Serial"
                                   << "kJ4"
                                   << "J4M64" << false;
        QTest::newRow("cancelled after a copy of another family")
            << false << "copy J40B32_TCPIP as Copied"
            << "Copied"
            << "kJ40"
            << "J40B32" << true;
        QTest::newRow("cancelled after a copy of the same family")
            << false << "copy J4M16_USB as Copied"
            << "Copied"
            << "kJ4"
            << "J4M16" << true;
        // Deleting the current target and copying another under its name keeps the name
        // J4M64_Serial but takes on the copy's kJ40 family and J40B32 CPU.
        QTest::newRow("delete, copy under the same name, Cancel")
            << false << "delete the current target, copy J40B32_TCPIP under its name"
            << "J4M64_Serial"
            << "kJ40"
            << "J40B32" << true;
        QTest::newRow("new target over the current one, Cancel")
            << false << "new kJ40 target under the current target's name"
            << "J4M64_Serial"
            << "kJ40"
            << "J40B32" << true;
    }
    // The project starts clean with CPU J4M64. duringManager runs while the manager is open: it
    // browses kJ40 and, for rows with a step, performs the step and then browses back to kJ4, so
    // the expected result cannot come from the last browse alone.
    void theManagersChoiceCountsOnlyWhenAccepted() {
        QFETCH(bool, accepted);
        QFETCH(QString, inside);
        QFETCH(QString, current);
        QFETCH(QString, family);
        QFETCH(QString, cpu);
        QFETCH(bool, modified);
        ControllerFixture& f = *m_fixture;
        f.projects.createProject(f.install.scratch() + "p.kvrproj", "J4M64");
        f.projects.modified = false;
        // The manager's scripted choice, expected to count only in the accepted row.
        f.dialogs.manager = {"J40B32_TCPIP", "kJ40", "J40B32"};
        f.dialogs.managerAccepted = accepted;
        // QVERIFY and QCOMPARE inside this lambda return only from the lambda, so the calling step
        // goes on after a failure, which is still recorded.
        const auto copy = [&](const std::string& source, const std::string& name) {
            f.dialogs.targetName = name;
            std::string newName;
            QVERIFY(f.manager->copyTargetRequest(source, newName));
            QCOMPARE(newName, name);
        };
        // Steps are looked up by the row's inside text; std::map::at throws if a row names a step
        // that is not listed.
        const std::map<QString, std::function<void()>> steps{
            {"copy J40B32_TCPIP as Copied", [&] { copy("J40B32_TCPIP", "Copied"); }},
            {"copy J4M16_USB as Copied", [&] { copy("J4M16_USB", "Copied"); }},
            {"delete the current target, copy J40B32_TCPIP under its name",
             [&] {
                 f.presenter.answerNext(MessagePresenter::Button::Yes);
                 QVERIFY(f.manager->deleteTargetRequest("J4M64_Serial"));
                 copy("J40B32_TCPIP", "J4M64_Serial");
             }},
            {"new kJ40 target under the current target's name",
             [&] {
                 // The name already exists, so the wizard's overwrite question gets the Yes queued
                 // here.
                 f.dialogs.wizardAnswers = {{"J4M64_Serial", "kJ40", "J40B32", "TCPIP"}};
                 f.presenter.answerNext(MessagePresenter::Button::Yes);
                 std::string name;
                 QVERIFY(f.manager->newTargetRequest(nullptr, name));
             }},
        };
        f.dialogs.duringManager = [&] {
            // Browsing another family in the manager's selection pane.
            f.manager->setNewTargetCpu("kJ40", "J40B32", true);
            if (!inside.isEmpty()) {
                steps.at(inside)();
                // Browsing on afterwards.
                f.manager->setNewTargetCpu("kJ4", "J4M64", true);
            }
        };
        // Afterwards the default target, the project's CPU, the modified flag, the new-target
        // family and CPU, and the current target's own cpu value must all match the row.
        f.manager->manageTargetsRequest();
        QCOMPARE(f.manager->targetRegistry()->defaultTargetName(), current.toStdString());
        QCOMPARE(f.projects.projectCpu, cpu.toStdString());
        QCOMPARE(f.projects.modified, modified);
        std::string newFamily;
        std::string newCpu;
        f.manager->getNewTargetCpu(newFamily, newCpu);
        QCOMPARE(newFamily, family.toStdString());
        QCOMPARE(newCpu, cpu.toStdString());
        std::string targetCpu;
        f.manager->currentTargetComm()->getString(targetCpu, "cpu");
        QCOMPARE(targetCpu, cpu.toStdString());
    }

private:
    std::unique_ptr<ControllerFixture> m_fixture;
};

QTEST_MAIN(FlashGUIManagerTargetTest)
#include "FlashGUIManagerTargetTest.moc"
