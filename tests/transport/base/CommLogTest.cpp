/*
 * Tests the communication log. ICE_SET_LOGGING with 1 flips the log: it opens a new file, then
 * closes it on the next call. The tests cover file naming and the logs folder, the exact layout of
 * text, hex, received-packet and time records, and that nothing is written while logging is off.
 * They also check that entries stay whole when several threads write while the log is switched.
 * The fake clock g_now/fixedNow lets the time block be checked against chosen values.
 */
#include "tests/transport/support/TransportFixture.h"

#include "transport/base/CommLog.h"

#include <regex>
#include <thread>

namespace tapdrv::testing {
namespace {

// Read through fixedNow once a test installs it. The first field is seconds and the second
// milliseconds, as the 850 ms difference in the time-block test shows.
LogTimestamp g_now{0, 0};
LogTimestamp fixedNow() {
    return g_now;
}

class CommLogTest : public TransportTest {
protected:
    // Turns logging off and restores the default clock, so a test that stops early does not leave
    // an open file or the fake clock for the next test.
    void TearDown() override {
        setLogging(0);
        setLogClockForTesting(nullptr);
        TransportTest::TearDown();
    }

    // Switches the log on and returns its path.
    std::string start() {
        // ICE_SET_LOGGING flips the log rather than setting it, so this only opens a file when
        // logging was off before the call.
        EXPECT_EQ(ice(ICE_SET_LOGGING, 1), 0u);
        const std::string path = openLogFilePath();
        EXPECT_FALSE(path.empty());
        return path;
    }

    // Closes before reading so everything written has reached the file; afterwards
    // openLogFilePath() is empty.
    std::string finish(const std::string& path) {
        closeLogFile();
        return readFile(path);
    }
};

TEST_F(CommLogTest, LogTextWithoutLogFailsWithCodeOne) {
    // With no file open, both the ICE command and the direct call return 1.
    EXPECT_EQ(ice(ICE_LOG_TEXT, reinterpret_cast<intptr_t>("RESET_TARGET")), 1u);
    EXPECT_EQ(logCommandText("x"), 1u);
}

TEST_F(CommLogTest, FileIsNamedAfterItsCreationTimeInTheLogsFolder) {
    const std::string path = start();
    EXPECT_TRUE(std::regex_match(path, std::regex(".*/logs/drvlog_[0-9]{12}\\.txt")));
    // rfind with position 0 only matches at the start, so this is a prefix check against the
    // fixture's root logs folder.
    EXPECT_EQ(path.rfind((m_root / "logs").string(), 0), 0u);
}

TEST_F(CommLogTest, CommandLineHasTimeAndCommand) {
    const std::string path = start();
    EXPECT_EQ(ice(ICE_LOG_TEXT, reinterpret_cast<intptr_t>("RESET_TARGET")), 0u);
    // regex_match must cover the whole file: the entry opens with a newline, then a hh:mm:ss time
    // line, then the command line.
    EXPECT_TRUE(std::regex_match(
        finish(path), std::regex("\nTime:[0-9]{2}:[0-9]{2}:[0-9]{2}\nCommand: RESET_TARGET\n")));
}

// Three switch-ons from off: open, closed (so text logging fails with 1), then a fresh file;
// switching off with 0 closes it again.
TEST_F(CommLogTest, SecondSwitchOnClosesAndThirdOpensANewFile) {
    start();
    EXPECT_EQ(ice(ICE_SET_LOGGING, 1), 0u);
    EXPECT_EQ(openLogFilePath(), "");
    EXPECT_EQ(ice(ICE_LOG_TEXT, reinterpret_cast<intptr_t>("x")), 1u);
    EXPECT_EQ(ice(ICE_SET_LOGGING, 1), 0u);
    EXPECT_NE(openLogFilePath(), "");
    EXPECT_EQ(ice(ICE_SET_LOGGING, 0), 0u);
    EXPECT_EQ(openLogFilePath(), "");
}

// connect needs an algorithm file with a GET_DTLI_CONFIG section and a queued configuration answer
// before it returns 0.
TEST_F(CommLogTest, DisconnectClosesTheLogButKeepsLoggingOn) {
    writeFile("config/algo.ini", "[GET_DTLI_CONFIG]\nA=. # $\n");
    fakeLog().answers.push_back(configAnswer(0x01, 0x90));
    ASSERT_EQ(connect(3, (m_root / "config/algo.ini").string()), 0u);
    start();
    EXPECT_EQ(ice(ICE_DISCONNECT), 0u);
    EXPECT_EQ(openLogFilePath(), "");
}

// The header flag true adds the plus-sign block and "DTL Algorithm:". Of 75 characters, 71 fill
// the first tab-indented line and the other 4 the next. The second record, without the header, is
// just "\n\txy\n".
TEST_F(CommLogTest, TextEntryBreaksLinesAfterSeventyOneCharacters) {
    const std::string path = start();
    const std::string text(75, 'a');
    logRecord(kLogText, text.data(), text.size(), true);
    logRecord(kLogText, "xy", 2, false);
    EXPECT_EQ(finish(path),
              "\n\t++++++++++++++++++++++++++++++++++++++++++++++\n\n\tDTL Algorithm:\n\t" +
                  std::string(71, 'a') + "\n\t" + std::string(4, 'a') + "\n\txy\n");
}

// Hex records have no leading newline. 40 bytes give 36 pairs (72 digits) on the first line and
// the remaining 4 on the second.
TEST_F(CommLogTest, HexEntryPutsThirtySixPairsOnTheFirstLine) {
    const std::string path = start();
    const std::string data(40, '\x5A');
    logRecord(kLogHex, data.data(), data.size(), false);
    std::string expected = "\t";
    for (int i = 0; i < 36; ++i) {
        expected += "5A";
    }
    expected += "\n\t5A5A5A5A\n";
    EXPECT_EQ(finish(path), expected);
}

// The same kind of record is split into header and stream differently per build. In the Usb build,
// the 4-byte record prints a header with no stream block.
TEST_F(CommLogTest, ReceivedPacketShowsHeaderAndStreamPerLibrary) {
    const std::string packet("\x0C\x00\x00\x30\x30\x41\x42\x43\x44\x34\x31\x00", 12);
    selectBuild(BuildKind::Socket);
    std::string path = start();
    logRecord(kLogReceived, packet.data(), packet.size(), false);
    EXPECT_EQ(finish(path), "\n\tReceived Data Header:\t0C0000303041424344"
                            "\n\n\tReceiving Data Stream:\n\t41(0x 0)\n");

    // Closes the Socket build's file so the next start() flips logging on again instead of off.
    setLogging(0);
    selectBuild(BuildKind::Usb);
    path = start();
    logRecord(kLogReceived, packet.data(), 4, false);
    logRecord(kLogReceived, "\x07\x00\x00\x30\x30\x30\x81\x10\x46\x46\x82\x01", 12, false);
    EXPECT_EQ(finish(path), "\n\tReceived Data Header:\t0C000030\n"
                            "\n\tReceived Data Header:\t070000303030"
                            "\n\n\tReceiving Data Stream:\n\t(0x8110)FF(0x8201)\n");
}

// Worked difference: send at 10 s 250 ms, receive at 11 s 100 ms, total 11100 - 10250 = 850 ms.
TEST_F(CommLogTest, TimeBlockShowsTheDifferenceInMilliseconds) {
    setLogClockForTesting(&fixedNow);
    const std::string path = start();
    g_now = {10, 250};
    logRecord(kLogSendTime, nullptr, 0, false);
    g_now = {11, 100};
    logRecord(kLogReceiveTime, nullptr, 0, false);
    logRecord(kLogTimes, nullptr, 0, false);
    const std::string text = finish(path);
    // Ten seconds after the epoch prints as 1969 or 1970 depending on the local time zone, so both
    // years are accepted.
    EXPECT_TRUE(std::regex_match(
        text, std::regex("\n\tSend Time:\t[A-Z][a-z]{2} [A-Z][a-z]{2}  19(69|70) [ 0-9]{2} "
                         "[0-9]{2}:[0-9]{2}\\.250\n\tReceive Time:\t.*\\.100\\."
                         "\n\tTotal time:\t850 milsecs\n\n")))
        << text;
}

// start() leaves an empty file, and a record made while logging is off adds nothing to it.
TEST_F(CommLogTest, NothingIsWrittenWhileLoggingIsOff) {
    const std::string path = start();
    setLogging(0);
    logRecord(kLogText, "abc", 3, true);
    EXPECT_EQ(readFile(path), "");
}

// The log folder is the parent of the program's folder plus "logs/". A program directly under the
// root gives "/logs/".
TEST_F(CommLogTest, ProgramInTheRootFolderLogsIntoTheRootLogsFolder) {
    vexa::platform::setProgramPathForTesting("/VexaFlash");
    EXPECT_EQ(logFolder(), "/logs/");
    vexa::platform::setProgramPathForTesting("/opt/Suite/bin/VexaFlash");
    EXPECT_EQ(logFolder(), "/opt/Suite/logs/");
}

// Four writers each log 300 rounds of four entries while the main thread flips logging 50 times.
TEST_F(CommLogTest, EntriesFromSeveralThreadsStayWholeWhileTheLogIsSwitched) {
    start();
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([] {
            for (int i = 0; i < 300; ++i) {
                logRecord(kLogText, "ENTRY", 5, true);
                logRecord(kLogSendTime, nullptr, 0, false);
                logRecord(kLogTimes, nullptr, 0, false);
                logCommandText("CMD");
            }
        });
    }
    for (int i = 0; i < 50; ++i) {
        setLogging(1);
    }
    for (std::thread& writer : writers) {
        writer.join();
    }
    const std::string path = openLogFilePath();
    // The check only runs when the switching left a file open at the end.
    if (!path.empty()) {
        const std::string text = finish(path);
        // Every text entry ends in a newline, so "ENTRY" directly followed by "CMD" could only
        // come from writes mixing inside one entry.
        EXPECT_EQ(text.find("ENTRYCMD"), std::string::npos);
    }
}

} // namespace
} // namespace tapdrv::testing
