/*
 * Drives FlashGUIManager's flash requests against the recording engines, presenter and status log
 * of ControllerFixture. Each test starts a fixture that already uses the J4M64_Serial target, sets
 * the flash data and the engine's prepared results, calls one request slot, and then compares the
 * engine calls joined into one string, the status lines and any message boxes. The program runs
 * also check that no run leaves the manager busy or flashing, and the single-value runs check that
 * the serial size and value are put back after the engine has used them.
 */
#include "gui/flash/FlashGUIManager.h"

#include "core/Int96.h"
#include "driverif/TargetCommRegistry.h"
#include "driverif/TargetTemplate.h"
#include "gui/widgets/ProgressDialog.h"
#include "tests/gui/flash/ControllerFixture.h"

#include <QApplication>
#include <QtTest>

#include <memory>

namespace {

// Joins the recorded calls with commas so they can be compared against one string column. No calls
// give an empty string.
QString joined(const std::vector<std::string>& calls) {
    QStringList list;
    for (const std::string& call : calls) {
        list << QString::fromStdString(call);
    }
    return list.join(",");
}

// Cancels only the progress dialog named "Connecting to Target" among the top-level widgets. Other
// dialogs are left alone.
void cancelTheConnectingDialog() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<ProgressDialog*>(widget)) {
            if (dialog->objectName() == "Connecting to Target") {
                dialog->cancel();
            }
        }
    }
}

} // namespace

class FlashGUIManagerFlashTest : public QObject {
    Q_OBJECT

private slots:
    // If the target cannot be used, QVERIFY fails the test in init.
    void init() {
        m_fixture = std::make_unique<ControllerFixture>();
        m_fixture->start();
        QVERIFY(m_fixture->manager->useTargetRequest("J4M64_Serial"));
    }
    void cleanup() { m_fixture.reset(); }

    // The columns give the data's files and serial flag, a target to create and use, the engine's
    // prepared connect and family results, and whether to cancel. They are followed by the
    // expected engine calls, the status line and the box text prefix, where empty means none. The
    // row names tell which outcome each family code stands for.
    void programRuns_data() {
        QTest::addColumn<bool>("files");
        QTest::addColumn<bool>("serial");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("connects");
        QTest::addColumn<int>("family");
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<QString>("calls");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("box");

        QTest::newRow("programs") << true << false << "" << true << 0 << false
                                  << "connect,checkCpuFamily,program,disconnect"
                                  << "[FLASH] Programming and Verifying Flash ..."
                                  << "";
        QTest::newRow("target asks for no check") << true << false << "" << true << 1 << false
                                                  << "connect,checkCpuFamily,program,disconnect"
                                                  << ""
                                                  << "";
        QTest::newRow("simulator") << true << false << "simulator" << true << 0 << false << ""
                                   << ""
                                   << "Simulator cannot be used as a target for flash "
                                      "operations. Please select a different target";
        QTest::newRow("connect fails")
            << true << false << "" << false << 0 << false << "connect,disconnect"
            << "[ERROR] Communication Failure.  Unable to connect to the target."
            << "";
        QTest::newRow("unknown chip")
            << true << false << "" << true << 3 << false << "connect,checkCpuFamily,disconnect"
            << ""
            << "The connected chip (identity 1234) is not known";
        QTest::newRow("identity unreadable")
            << true << false << "" << true << 5 << false << "connect,checkCpuFamily,disconnect"
            << ""
            << "Could not connect to the target";
        QTest::newRow("no connection for the check")
            << true << false << "" << true << 2 << false << "connect,checkCpuFamily,disconnect"
            << ""
            << "Could not connect to the target";
        QTest::newRow("other family")
            << true << false << "" << true << 4 << false << "connect,checkCpuFamily,disconnect"
            << ""
            << "The connected target is in the wrong CPU Family.\r\nEither change targets or "
               "change the selected target in this project.\r\n   Connected Target Family is "
               "kJ40\r\n   Project Target Family is kJ4";
        QTest::newRow("no current target for the check")
            << true << false << "" << true << int(IFlashEngine::kNoTarget) << false
            << "connect,checkCpuFamily,disconnect"
            << ""
            << "";
        // Cancelling from the collection hook stops the run before connect, so disconnect is the
        // only engine call.
        QTest::newRow("cancelled") << true << false << "" << true << 0 << true << "disconnect"
                                   << ""
                                   << "";
        QTest::newRow("no files, serial") << false << true << "" << true << 0 << false
                                          << "connect,checkCpuFamily,writeValue,disconnect"
                                          << "[FLASH] Burning Serial Value ..."
                                          << "";
        // With neither files nor serialization, the engines record no call and only the
        // explanatory box appears.
        QTest::newRow("nothing to program")
            << false << false << "" << true << 0 << false << ""
            << ""
            << "Nothing to program.  Please select a set of flash files or enable "
               "\nserialization in programming and try again";
    }
    void programRuns() {
        QFETCH(bool, files);
        QFETCH(bool, serial);
        QFETCH(QString, target);
        QFETCH(bool, connects);
        QFETCH(int, family);
        QFETCH(bool, cancel);
        QFETCH(QString, calls);
        QFETCH(QString, line);
        QFETCH(QString, box);
        ControllerFixture& f = *m_fixture;
        FlashGUIManager& manager = *f.manager;
        // A named target is created from the template with family kJ4 and made current, which is
        // how the simulator row reaches its refusal.
        if (!target.isEmpty()) {
            TargetTemplate defaults;
            QVERIFY(defaults.createTarget(*manager.targetRegistry(), target.toStdString(), "kJ4",
                                          "J4M64", "Serial", false));
            QVERIFY(manager.useTargetRequest(target.toStdString()));
        }
        if (files) {
            // One image file in the scratch directory gives the run something to program.
            f.data().getFiles().push_back(f.install.scratch() + "image.hex");
        }
        f.data().setSerialEnable(serial);
        f.engines.connectResult = connects;
        f.engines.familyResult = family;
        // This is the family the engine reports as connected. It is the kJ40 that the wrong-family
        // message names against the project's kJ4.
        f.engines.connectedFamily = "kJ40";
        RecordingPane pane;
        if (cancel) {
            // Collection happens while the connecting dialog is up, so the hook can cancel it
            // mid-run.
            pane.onCollect = cancelTheConnectingDialog;
        }
        // A message queued before the run lets the test tell whether the run drained the engine's
        // queue into the status.
        f.data().postMessage("engine says done");

        manager.flashBurnVerifyRequest();

        // The exact call order is compared as a string, so extra, missing or reordered engine
        // calls all fail the test.
        QCOMPARE(joined(f.engines.calls), calls);
        if (!line.isEmpty()) {
            QVERIFY2(f.statusHas(line.toStdString()), qPrintable(line));
        }
        if (box.isEmpty()) {
            QVERIFY(f.presenter.boxes.empty());
        } else {
            QCOMPARE(f.presenter.boxes.size(), std::size_t(1));
            QVERIFY2(f.presenter.boxes[0].text.startsWith(box),
                     qPrintable(f.presenter.boxes[0].text));
        }
        const bool connected = calls.contains("connect");
        // The engine's queue is written and emptied by every run that connected.
        QCOMPARE(f.statusHas("engine says done"), connected || cancel);
        // Whatever the outcome, including refusal or cancellation, the manager must end neither
        // flashing nor busy.
        QVERIFY(!manager.isFlashing());
        QVERIFY(!manager.isBusy());
    }

    // Each row gives the answer to the erase question, the engine calls that should follow it, and
    // the status line that should appear.
    void eraseAsksFirst_data() {
        QTest::addColumn<bool>("yes");
        QTest::addColumn<QString>("calls");
        QTest::addColumn<QString>("line");
        QTest::newRow("yes") << true << "connect,checkCpuFamily,erase,disconnect"
                             << "[FLASH] Erasing Flash ...";
        QTest::newRow("no") << false << ""
                            << "[FLASH] Erase Canceled";
    }
    void eraseAsksFirst() {
        QFETCH(bool, yes);
        QFETCH(QString, calls);
        QFETCH(QString, line);
        ControllerFixture& f = *m_fixture;
        // The prepared answer is consumed by the single confirmation question. With No, the
        // engines record no call and the status reports the cancel.
        f.presenter.answerNext(yes ? MessagePresenter::Button::Yes : MessagePresenter::Button::No);
        f.manager->flashEraseRequest();
        QCOMPARE(f.presenter.questions.size(), std::size_t(1));
        QCOMPARE(f.presenter.questions[0].text, QString("Warning: Erase All of Target Flash?"));
        QCOMPARE(f.presenter.questions[0].caption, QString("Question"));
        QCOMPARE(joined(f.engines.calls), calls);
        QVERIFY(f.statusHas(line.toStdString()));
    }

    // Each row gives a slot name, the engine operation it should call, and its unformatted status
    // line.
    void theOtherWorkersCallTheirOperation_data() {
        QTest::addColumn<QString>("slot");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("line");
        QTest::newRow("program") << "flashBurnRequest"
                                 << "program"
                                 << "\r\n[FLASH] Programming Flash ...";
        QTest::newRow("verify") << "flashVerifyRequest"
                                << "verify"
                                << "\r\n[FLASH] Verifying Flash ...";
        QTest::newRow("serial burn") << "flashSerialBurnRequest"
                                     << "writeValue"
                                     << "\r\n[FLASH] Burning Serial Value ...";
        QTest::newRow("serial read") << "flashSerialReadRequest"
                                     << "readValue"
                                     << "\r\n[FLASH] Reading Serial Value ...";
    }
    void theOtherWorkersCallTheirOperation() {
        QFETCH(QString, slot);
        QFETCH(QString, operation);
        QFETCH(QString, line);
        ControllerFixture& f = *m_fixture;
        f.data().getFiles().push_back(f.install.scratch() + "image.hex");
        // Calling the slot by name needs it to be invokable through the meta-object system.
        // invokeMethod returns false otherwise, and the test then fails.
        QVERIFY(QMetaObject::invokeMethod(f.manager, slot.toLatin1().constData()));
        QCOMPARE(joined(f.engines.calls), "connect,checkCpuFamily," + operation + ",disconnect");
        QVERIFY(!f.status.empty());
        // The first status entry must equal the line after it has been formatted by statusLine.
        QCOMPARE(QString::fromStdString(f.status.front()),
                 FlashGUIManager::statusLine(line.toStdString()).c_str());
    }

    // The columns are the typed text, the format code, the data's serial size, whether a burn
    // happens, and the size and value the engine should see.
    void singleValueBurn_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("serialSize");
        QTest::addColumn<bool>("burned");
        QTest::addColumn<int>("burnedSize");
        QTest::addColumn<uint>("burnedValue");
        QTest::newRow("IP with size 2") << "10.0.0.1" << 2 << 2 << true << 4 << 0x0A000001u;
        QTest::newRow("hex in size") << "BEEF" << 0 << 2 << true << 2 << 0xBEEFu;
        // 0x1BEEF needs more than two bytes, 99999 is above 65535, and 12G is not valid hex, so
        // each of these is refused with the invalid-entry box.
        QTest::newRow("hex too wide") << "1BEEF" << 0 << 2 << false << 0 << 0u;
        QTest::newRow("decimal too wide") << "99999" << 1 << 2 << false << 0 << 0u;
        QTest::newRow("decimal fits") << "65535" << 1 << 2 << true << 2 << 65535u;
        QTest::newRow("not a number") << "12G" << 0 << 2 << false << 0 << 0u;
    }
    void singleValueBurn() {
        QFETCH(QString, text);
        QFETCH(int, format);
        QFETCH(int, serialSize);
        QFETCH(bool, burned);
        QFETCH(int, burnedSize);
        QFETCH(uint, burnedValue);
        ControllerFixture& f = *m_fixture;
        FlashData& data = f.data();
        data.setSingleValue(text.toStdString());
        data.setSingleValueFormat(format);
        data.setSerialSize(serialSize);
        data.setSerial(Int96(0x77u));
        int seenSize = 0;
        Int96 seenValue;
        // The hook records what the data holds at the moment of the write, because the manager is
        // expected to restore size and serial afterwards.
        f.engines.onWrite = [&]() {
            seenSize = data.getSerialSize();
            seenValue = data.getSerial();
        };
        f.manager->flashSingleWriteRequest();
        // A burn records four engine calls: connect, family check, write and disconnect. A refused
        // entry records none.
        QCOMPARE(f.engines.calls.size(), burned ? std::size_t(4) : std::size_t(0));
        if (burned) {
            QCOMPARE(seenSize, burnedSize);
            QVERIFY(seenValue == Int96(static_cast<unsigned>(burnedValue)));
            QVERIFY(f.statusHas("[FLASH] Burning Single Value ..."));
        } else {
            QCOMPARE(f.presenter.boxes.size(), std::size_t(1));
            QCOMPARE(f.presenter.boxes[0].text,
                     QString("Invalid entry for the value to be burned.\r\nPlease check the "
                             "value and try again"));
        }
        // The serial size and value must be back to 2 and 0x77 whether or not the burn ran.
        QCOMPARE(data.getSerialSize(), serialSize);
        QVERIFY(data.getSerial() == Int96(0x77u));
    }

    // The columns are the format code, whether the read succeeds, the value the engine returns,
    // the size during the read, and the text expected afterwards.
    void singleValueRead_data() {
        QTest::addColumn<int>("format");
        QTest::addColumn<bool>("reads");
        QTest::addColumn<uint>("value");
        QTest::addColumn<int>("sizeDuringRead");
        QTest::addColumn<QString>("shown");
        // Hex shows the read value padded to 24 digits, which is 96 bits. The size used for the
        // read is the data's 3 bytes, except that IP uses 4 and MAC uses 6.
        QTest::newRow("hex shows 24 digits")
            << 0 << true << 0xABCu << 3 << "000000000000000000000ABC";
        QTest::newRow("decimal") << 1 << true << 1234u << 3 << "1234";
        QTest::newRow("IP reads 4 bytes") << 2 << true << 0x0A000001u << 4 << "10.0.0.1";
        QTest::newRow("MAC reads 6 bytes") << 3 << true << 0x0102u << 6 << "00:00:00:00:01:02";
        // When the read fails, the single-value text stays "ff".
        QTest::newRow("failed read keeps the text") << 0 << false << 0x55u << 3 << "ff";
    }
    void singleValueRead() {
        QFETCH(int, format);
        QFETCH(bool, reads);
        QFETCH(uint, value);
        QFETCH(int, sizeDuringRead);
        QFETCH(QString, shown);
        ControllerFixture& f = *m_fixture;
        FlashData& data = f.data();
        data.setSingleValue("ff");
        data.setSingleValueFormat(format);
        data.setSerialSize(3);
        data.setSerial(Int96(0x77u));
        int seenSize = 0;
        f.engines.readResult = reads;
        // The hook stands in for the engine's read by putting the value into the serial, and it
        // records the size the manager set for the read.
        f.engines.onRead = [&]() {
            seenSize = data.getSerialSize();
            data.setSerial(Int96(static_cast<unsigned>(value)));
        };
        f.manager->flashSingleReadRequest();
        QCOMPARE(joined(f.engines.calls), QString("connect,checkCpuFamily,readValue,disconnect"));
        QCOMPARE(seenSize, sizeDuringRead);
        QCOMPARE(QString::fromStdString(data.getSingleValue()), shown);
        // After the read, the serial size and value are restored to 3 and 0x77.
        QCOMPARE(data.getSerialSize(), 3);
        QVERIFY(data.getSerial() == Int96(0x77u));
    }

    void anInvalidPaneStopsTheRun() {
        ControllerFixture& f = *m_fixture;
        f.data().getFiles().push_back(f.install.scratch() + "image.hex");
        RecordingPane pane;
        // A pane reporting invalid data must stop the run before any engine call, with one box
        // whose text mentions "invalid".
        pane.dataValid = false;
        f.manager->flashBurnRequest();
        QVERIFY(f.engines.calls.empty());
        QCOMPARE(f.presenter.boxes.size(), std::size_t(1));
        QVERIFY(f.presenter.boxes[0].text.contains("invalid"));
    }

private:
    std::unique_ptr<ControllerFixture> m_fixture;
};

QTEST_MAIN(FlashGUIManagerFlashTest)
#include "FlashGUIManagerFlashTest.moc"
