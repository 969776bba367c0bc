/*
 * Checks how FlashGUIManager turns status text into status-window lines and log-file lines, how it
 * rotates and places log files, and how driver lines from a target are filtered before they are
 * shown. Each test starts a fresh ControllerFixture whose status vector records what reached the
 * status window; the log is read back from logBaseName() plus ".txt". openLogFile(true) comes
 * before appendStatus in the tests that inspect the file. One test sends lines from several
 * threads through TargetComm::notifyListeners while the GUI thread appends its own, then waits for
 * all of them to arrive.
 */
#include "gui/flash/FlashGUIManager.h"

#include "driverif/TargetComm.h"
#include "gui/flash/FlashGUIRegistry.h"
#include "tests/gui/flash/ControllerFixture.h"

#include <QDir>
#include <QtTest>

#include <map>
#include <memory>
#include <thread>

class FlashGUIManagerStatusTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        m_fixture = std::make_unique<ControllerFixture>();
        m_fixture->start();
    }
    void cleanup() { m_fixture.reset(); }

    // Each row pairs the text given to appendStatus with the exact bytes the log must then hold:
    // trailing blanks are trimmed, the line ending becomes CR LF, and a lone "Terminating
    // Target..." line is dropped however it ends, while the same text followed by an empty line is
    // kept. A lone CR or LF inside a line is left as it is.
    void linesReachTheLogAsWritten_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("logged");
        QTest::newRow("LF CR") << QByteArray("abc\n\r") << QByteArray("abc\r\n");
        QTest::newRow("two CR LF keep the empty line")
            << QByteArray("abc\r\n\r\n") << QByteArray("abc\r\n\r\n");
        QTest::newRow("blanks") << QByteArray("   \t \r\n") << QByteArray("\r\n");
        QTest::newRow("terminating CR LF")
            << QByteArray("Terminating Target...\r\n") << QByteArray();
        QTest::newRow("terminating LF") << QByteArray("Terminating Target...\n") << QByteArray();
        QTest::newRow("terminating bare") << QByteArray("Terminating Target...") << QByteArray();
        QTest::newRow("terminating twice") << QByteArray("Terminating Target...\r\n\r\n")
                                           << QByteArray("Terminating Target...\r\n\r\n");
        QTest::newRow("empty") << QByteArray() << QByteArray();
        QTest::newRow("UTF-8 ending")
            << QByteArray("caf\xc3\xa9 \r\n") << QByteArray("caf\xc3\xa9\r\n");
        QTest::newRow("placeholder text") << QByteArray("xZZZxxYYy") << QByteArray("xZZZxxYYy\r\n");
        QTest::newRow("lone CR and LF inside")
            << QByteArray("a\rb\nc") << QByteArray("a\rb\nc\r\n");
    }
    void linesReachTheLogAsWritten() {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, logged);
        FlashGUIManager& manager = *m_fixture->manager;
        QVERIFY(manager.openLogFile(true));
        manager.appendStatus(text.toStdString());
        QCOMPARE(ControllerFixture::readFile(manager.logBaseName() + ".txt"), logged);
        // A dropped line never reaches the status window either; a kept line reaches it as the
        // same bytes that went into the log.
        if (logged.isEmpty()) {
            QVERIFY(m_fixture->status.empty());
        } else {
            QCOMPARE(m_fixture->status, std::vector<std::string>{logged.toStdString()});
        }
    }

    // Four threads send 1000 lines each while the GUI thread appends 200, 4200 lines in all. Every
    // line must reach the status window, and QTRY_COMPARE keeps the event loop running until they
    // do. The log must then hold each line exactly once, with each sender's lines in the order
    // they were sent.
    void driverThreadLinesArriveOnceAndInOrder() {
        FlashGUIManager& manager = *m_fixture->manager;
        QVERIFY(manager.openLogFile(true));
        QVERIFY(manager.useTargetRequest("J4M64_Serial"));
        std::shared_ptr<TargetComm> target = manager.currentTargetComm();
        QVERIFY(target);
        constexpr int kThreads = 4;
        constexpr int kLines = 1000;
        constexpr int kGuiLines = 200;
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&target, t]() {
                for (int i = 0; i < kLines; ++i) {
                    target->notifyListeners("thread " + std::to_string(t) + " line " +
                                            std::to_string(i));
                }
            });
        }
        for (int i = 0; i < kGuiLines; ++i) {
            manager.appendStatus("gui line " + std::to_string(i));
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        QTRY_COMPARE(m_fixture->status.size(), std::size_t(kThreads * kLines + kGuiLines));

        // Splitting on LF leaves each line ending in CR, plus one empty piece after the final CR
        // LF, which is skipped below.
        const QList<QByteArray> lines =
            ControllerFixture::readFile(manager.logBaseName() + ".txt").split('\n');
        std::map<std::string, int> seen;
        std::vector<int> next(kThreads, 0);
        int nextGui = 0;
        for (const QByteArray& raw : lines) {
            if (raw.isEmpty()) {
                continue;
            }
            QVERIFY(raw.endsWith('\r'));
            const std::string line = raw.chopped(1).toStdString();
            // Counting by line text catches any line that was logged twice.
            QCOMPARE(++seen[line], 1);
            int t = 0;
            int i = 0;
            // A thread line is checked against that thread's next expected index; any other line
            // must be a GUI line and is checked the same way against nextGui.
            if (std::sscanf(line.c_str(), "thread %d line %d", &t, &i) == 2) {
                QCOMPARE(i, next[t]++);
            } else {
                QVERIFY(std::sscanf(line.c_str(), "gui line %d", &i) == 1);
                QCOMPARE(i, nextGui++);
            }
        }
        // Every thread's counter must have reached 1000, so no line went missing.
        QCOMPARE(next, std::vector<int>(kThreads, kLines));
        QCOMPARE(nextGui, kGuiLines);
    }

    // DCB_TERMINATE is hidden in any letter case, but only as the whole line, so a trailing blank
    // lets it through; while a USB query is marked active, every driver line is hidden.
    void targetLinesAreFilteredByTheAdapter_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("usbQuery");
        QTest::addColumn<bool>("shown");
        QTest::newRow("plain") << "driver says hi" << false << true;
        QTest::newRow("terminate upper") << "DCB_TERMINATE" << false << false;
        QTest::newRow("terminate lower") << "dcb_terminate" << false << false;
        QTest::newRow("terminate with blank") << "DCB_TERMINATE " << false << true;
        QTest::newRow("during a cable query") << "driver says hi" << true << false;
    }
    void targetLinesAreFilteredByTheAdapter() {
        QFETCH(QString, line);
        QFETCH(bool, usbQuery);
        QFETCH(bool, shown);
        FlashGUIManager& manager = *m_fixture->manager;
        QVERIFY(manager.useTargetRequest("J4M64_Serial"));
        manager.setUsbQueryActive(usbQuery);
        manager.currentTargetComm()->notifyListeners(line.toStdString());
        QCOMPARE(!m_fixture->status.empty(), shown);
    }

    // Once setDefaultTarget leaves no current target, the listener adapter is attached to nothing;
    // choosing J4M16_USB attaches it to that target's TargetComm object.
    void withoutATargetTheAdapterListensToNothing() {
        FlashGUIManager& manager = *m_fixture->manager;
        QVERIFY(manager.targetRegistry()->setDefaultTarget(""));
        QVERIFY(manager.commListener()->target() == nullptr);
        QVERIFY(manager.useTargetRequest("J4M16_USB"));
        QCOMPARE(manager.commListener()->target(), manager.currentTargetComm().get());
    }

    // Each openLogFile(true) on the default name moves .txt to .bak1 and .bak1 to .bak2, so after
    // four runs the files hold runs 4, 3 and 2, run 1 is gone, and no startup message was left.
    void fourOpensKeepTwoEarlierLogs() {
        FlashGUIManager& manager = *m_fixture->manager;
        const std::string base = m_fixture->install.root() + "LogFiles/VexaFlashLog";
        for (int run = 1; run <= 4; ++run) {
            QVERIFY(manager.openLogFile(true));
            QCOMPARE(manager.logBaseName(), base);
            manager.appendStatus("run " + std::to_string(run));
            if (run == 1) {
                // On the first open there is no earlier log to rotate, so no backup appears.
                QVERIFY(!QFile::exists(QString::fromStdString(base + ".bak1")));
            }
        }
        QCOMPARE(ControllerFixture::readFile(base + ".txt"), QByteArray("run 4\r\n"));
        QCOMPARE(ControllerFixture::readFile(base + ".bak1"), QByteArray("run 3\r\n"));
        QCOMPARE(ControllerFixture::readFile(base + ".bak2"), QByteArray("run 2\r\n"));
        QVERIFY(startupMessage().empty());
    }

    // When rotation fails, the existing .txt is kept and appended to instead of being replaced,
    // and .bak1 still holds the first run.
    void aLogThatCannotBeRotatedIsKept() {
        FlashGUIManager& manager = *m_fixture->manager;
        const std::string base = m_fixture->install.root() + "LogFiles/VexaFlashLog";
        QVERIFY(manager.openLogFile(true));
        manager.appendStatus("one");
        QVERIFY(manager.openLogFile(true));
        manager.appendStatus("two");
        // A folder in the way of the oldest generation makes the rotation fail.
        QVERIFY(QDir().mkpath(QString::fromStdString(base + ".bak2")));
        // Only the files afterwards are checked here, not whether this open returned true.
        manager.openLogFile(true);
        manager.appendStatus("three");
        QCOMPARE(ControllerFixture::readFile(base + ".bak1"), QByteArray("one\r\n"));
        QCOMPARE(ControllerFixture::readFile(base + ".txt"), QByteArray("two\r\nthree\r\n"));
    }

    // A name set with setLogFileName becomes the base, with .txt added and its folders created,
    // and the default LogFiles folder is neither rotated nor written.
    void aLogNamedOnTheCommandLineLeavesTheDefaultLogsAlone() {
        FlashGUIManager& manager = *m_fixture->manager;
        const QString folder = QString::fromStdString(m_fixture->install.root() + "LogFiles");
        QVERIFY(QDir().mkpath(folder));
        ControllerFixture::writeFile(folder.toStdString() + "/VexaFlashLog.txt", "earlier\r\n");
        const std::string named = m_fixture->install.scratch() + "logs/session";
        manager.setLogFileName(named);
        QVERIFY(manager.openLogFile(true));
        manager.appendStatus("hello");
        QCOMPARE(ControllerFixture::readFile(named + ".txt"), QByteArray("hello\r\n"));
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{"VexaFlashLog.txt"});
        QCOMPARE(ControllerFixture::readFile(folder.toStdString() + "/VexaFlashLog.txt"),
                 QByteArray("earlier\r\n"));
    }

    // An ordinary file where a folder is needed makes folder creation fail; openLogFile then
    // returns false, moves the log's last name part to the install root, and records the failure
    // as a startup message instead of showing a box.
    void aFolderThatCannotBeMadeMovesTheLogToTheRoot() {
        FlashGUIManager& manager = *m_fixture->manager;
        const std::string blocker = m_fixture->install.scratch() + "file";
        ControllerFixture::writeFile(blocker, "x");
        manager.setLogFileName(blocker + "/sub/session");
        QVERIFY(!manager.openLogFile(true));
        QCOMPARE(manager.logBaseName(), m_fixture->install.root() + "session");
        QCOMPARE(startupMessage(), std::string("\r\nCould not create the log file directory.  "
                                               "Directory permissions may be set incorrectly"));
        QVERIFY(m_fixture->presenter.boxes.empty());
    }

    void resetAsksThenStartsAnEmptyLog_data() {
        QTest::addColumn<bool>("yes");
        QTest::newRow("yes") << true;
        QTest::newRow("no") << false;
    }
    // Yes clears the status window, keeps the old contents as .bak1 and starts an empty .txt; No
    // changes nothing. No is also the escape button.
    void resetAsksThenStartsAnEmptyLog() {
        QFETCH(bool, yes);
        FlashGUIManager& manager = *m_fixture->manager;
        QVERIFY(manager.openLogFile(true));
        manager.appendStatus("before");
        QSignalSpy cleared(&manager, &FlashGUIManager::clearStatus);
        m_fixture->presenter.answerNext(yes ? MessagePresenter::Button::Yes
                                            : MessagePresenter::Button::No);
        manager.resetLogRequest();
        QCOMPARE(m_fixture->presenter.questions.size(), std::size_t(1));
        QCOMPARE(m_fixture->presenter.questions[0].text,
                 QString("Are you sure you want to delete the current log file contents?"));
        QCOMPARE(m_fixture->presenter.questions[0].escapeButton, MessagePresenter::Button::No);
        QCOMPARE(cleared.count(), yes ? 1 : 0);
        const std::string base = manager.logBaseName();
        QCOMPARE(ControllerFixture::readFile(base + ".txt"),
                 yes ? QByteArray() : QByteArray("before\r\n"));
        QCOMPARE(QFile::exists(QString::fromStdString(base + ".bak1")), yes);
    }

private:
    std::unique_ptr<ControllerFixture> m_fixture;
};

QTEST_MAIN(FlashGUIManagerStatusTest)
#include "FlashGUIManagerStatusTest.moc"
