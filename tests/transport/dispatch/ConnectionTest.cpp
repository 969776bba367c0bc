/*
 * Tests connecting and disconnecting through ice. Connect opens the link, exchanges the
 * configuration template from the algorithm file and resets the cable; the buffer size in the
 * answer sets the two block sizes each build reports. A failed connect closes the link but keeps
 * its object, and a foreign cable type destroys the old link. Disconnect closes and deletes the
 * link, and drops breakpoints even after a failed command or on a link that lost power. The
 * baud-reload read scales the chip's answer by the target baud rate.
 */
#include "tests/transport/support/TransportFixture.h"

#include "transport/base/TransportErrors.h"
#include "transport/commands/Breakpoints.h"

namespace tapdrv::testing {
namespace {

class ConnectionTest : public TransportTest {
protected:
    // The GET_DTLI_CONFIG template ". # $" is what connect sends. The optional
    // OCD_READ_BAUD_RELOAD_REG section is used by the baud-reload read.
    std::string algorithm(bool withReload = true) {
        std::string text = "[GET_DTLI_CONFIG]\nA=. # $\n";
        if (withReload) {
            text += "[OCD_READ_BAUD_RELOAD_REG]\nA=. S:2 = 1:\x0F $\n";
        }
        return writeFile("config/algo.ini", text);
    }

    // Reads both block sizes through ICE_GET_BLOCK_SIZES; a non-zero result fails the test.
    std::pair<int32_t, int32_t> blockSizes() {
        int32_t first = 0;
        int32_t second = 0;
        EXPECT_EQ(ice(ICE_GET_BLOCK_SIZES, reinterpret_cast<intptr_t>(&first),
                      reinterpret_cast<intptr_t>(&second)),
                  0u);
        return {first, second};
    }
};

TEST_F(ConnectionTest, ConnectOpensQueriesTheConfigurationAndResetsTheCable) {
    // The answer's buffer size 0x0190 = 400 becomes a configured size of 300, with 100 taken off.
    // USB turns that into blocks of 300/2 − 15 = 135 and 135 − 10 = 125.
    fakeLog().answers.push_back(configAnswer(0x01, 0x90));
    EXPECT_EQ(connect(3, algorithm()), 0u);
    EXPECT_EQ(fakeLog().opens, 1);
    ASSERT_EQ(fakeLog().sent.size(), 1u);
    EXPECT_EQ(fakeLog().sent[0], ". # $");
    EXPECT_EQ(fakeLog().resets, 1);
    EXPECT_EQ(transportState().configuredSize, 300);
    EXPECT_EQ(blockSizes(), std::make_pair(135, 125));
}

TEST_F(ConnectionTest, BlockSizesPerLibrary) {
    struct Case {
        BuildKind build;
        uint8_t cable;
        uint16_t size;
        std::pair<int32_t, int32_t> sizes;
    } cases[] = {
        {BuildKind::Usb, 3, 300, {135, 125}},    {BuildKind::Serial, 1, 300, {300, 127}},
        {BuildKind::Socket, 0, 300, {135, 125}}, {BuildKind::Usb, 3, 0, {-15, -25}},
        {BuildKind::Serial, 1, 0, {0, -23}},     {BuildKind::Usb, 3, 3996, {1983, 1973}},
    };
    // USB and TCP/IP report size/2 − 15 and size/2 − 25; serial reports size and size/2 − 23.
    // Nothing clamps the results, so a size of 0 gives values such as −15 and −25.
    for (const Case& c : cases) {
        selectBuild(c.build);
        transportState().configuredSize = c.size;
        EXPECT_EQ(blockSizes(), c.sizes) << c.size;
    }
}

TEST_F(ConnectionTest, ConfigurationAnswerThatGivesNoUsableBlockSizeFailsTheConnect) {
    struct Case {
        const char* name;
        BuildKind build;
        uint8_t cable;
        std::string answer;
    } cases[] = {
        {"empty", BuildKind::Usb, 3, std::string()},
        {"four bytes", BuildKind::Usb, 3, std::string("\x01\x02\xFF\x01", 4)},
        {"buffer below 100", BuildKind::Usb, 3, std::string("\x01\x02\xFF\x00\x40", 5)},
        {"second block size 0", BuildKind::Socket, 0, std::string("\x01\x02\xFF\x00\x97", 5)},
        {"serial second size 0", BuildKind::Serial, 1, std::string("\x01\x02\xFF\x00\x93", 5)},
    };
    // Refused with kErrCommunicationRead: no bytes, four bytes, a buffer of 0x40 (below 100), and
    // buffers whose second block comes out empty. 0x97 = 151 gives 51/2 − 25 = 0 over TCP/IP, and
    // 0x93 = 147 gives 47/2 − 23 = 0 on serial. The link is closed without a cable reset and
    // configuredSize stays 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        selectBuild(c.build);
        transportState().configuredSize = 0;
        // A fresh log zeroes its counters, so closes and resets count only this case.
        fakeLog() = FakeLinkLog{};
        fakeLog().answers.push_back(FakeAnswer{0, c.answer});
        EXPECT_EQ(connect(c.cable, algorithm()), kErrCommunicationRead);
        EXPECT_EQ(fakeLog().closes, 1);
        EXPECT_EQ(fakeLog().resets, 0);
        EXPECT_EQ(transportState().configuredSize, 0);
        EXPECT_EQ(
            errorTextOf(kErrCommunicationRead).rfind("Communication Read Failed. The cable", 0),
            0u);
    }
    // The smallest buffers that give one byte in each block.
    selectBuild(BuildKind::Socket);
    // 0x98 = 152 leaves 52, giving 52/2 − 15 = 11 and 1. Serial's 0x94 = 148 leaves 48, giving 48
    // and 48/2 − 23 = 1.
    fakeLog().answers.push_back(FakeAnswer{0, std::string("\x01\x02\xFF\x00\x98", 5)});
    EXPECT_EQ(connect(0, algorithm()), 0u);
    EXPECT_EQ(blockSizes(), std::make_pair(11, 1));
    selectBuild(BuildKind::Serial);
    fakeLog().answers.push_back(FakeAnswer{0, std::string("\x01\x02\xFF\x00\x94", 5)});
    EXPECT_EQ(connect(1, algorithm()), 0u);
    EXPECT_EQ(blockSizes(), std::make_pair(48, 1));
}

TEST_F(ConnectionTest, LibraryWithoutALinkForItsCableSaysSo) {
    // With no link factory, connect reports kErrUnsupportedCommand and leaves no link.
    setLinkFactory(nullptr);
    EXPECT_EQ(connect(3, algorithm()), kErrUnsupportedCommand);
    EXPECT_FALSE(transportState().activeLink);
    EXPECT_EQ(errorTextOf(kErrUnsupportedCommand),
              "Unsupported IceCommand (no link for this cable in this build)");
}

TEST_F(ConnectionTest, NullRecordLeavesTheLinkAndSetsTheDetail) {
    fakeLog().answers.push_back(configAnswer(0x01, 0x90));
    ASSERT_EQ(connect(3, algorithm()), 0u);
    // A null record fails with kErrNullPointer but keeps the link already connected.
    EXPECT_EQ(ice(ICE_CONNECT, 0, reinterpret_cast<intptr_t>("x.ini")), kErrNullPointer);
    EXPECT_TRUE(transportState().activeLink);
    EXPECT_EQ(errorTextOf(kErrNullPointer),
              "Invalid/NULL pointer found. Failed to establish connection.");
}

TEST_F(ConnectionTest, ForeignCableTypeIsRefusedAfterTheOldLinkIsGone) {
    selectBuild(BuildKind::Serial);
    fakeLog().answers.push_back(configAnswer(0x01, 0x90));
    ASSERT_EQ(connect(1, algorithm()), 0u);
    // Asking for cable 3 on the serial build first destroys the existing link and then returns
    // kErrCommunicationType.
    EXPECT_EQ(connect(3, algorithm()), kErrCommunicationType);
    EXPECT_FALSE(transportState().activeLink);
    EXPECT_EQ(fakeLog().destroyed, 1);
}

TEST_F(ConnectionTest, FailedStepsCloseTheLinkAndKeepIt) {
    struct Case {
        const char* name;
        uint32_t openResult;
        bool withTemplate;
        uint32_t answerResult;
        uint32_t expected;
    } cases[] = {
        {"open", 0x80080005u, true, 0, 0x80080005u},
        {"missing template", 0, false, 0, kErrAlgorithmNotFound},
        {"exchange", 0, true, 0x80070004u, 0x80070004u},
    };
    // A failed open, an algorithm file without the template and a failed exchange each return
    // their own code. The link is closed once, never reset, and its object stays in
    // transportState.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fakeLog() = FakeLinkLog{};
        fakeLog().openResult = c.openResult;
        fakeLog().answers.push_back(FakeAnswer{c.answerResult, std::string("\0\0\0\x01\x90", 5)});
        const std::string file = c.withTemplate ? algorithm() : writeFile("config/none.ini", "");
        // Unloading removes the previous case's link, so each connect starts from none.
        unloadTransport();
        EXPECT_EQ(connect(3, file), c.expected);
        EXPECT_EQ(fakeLog().closes, 1);
        EXPECT_EQ(fakeLog().resets, 0);
        EXPECT_TRUE(transportState().activeLink);
    }
}

TEST_F(ConnectionTest, ErrorThrownByTheLinkIsReportedWithItsOwnCode) {
    // An exception thrown while opening becomes code 0x80070004, and the link is still closed.
    fakeLog().throwOnOpen = true;
    EXPECT_EQ(connect(3, algorithm()), 0x80070004u);
    EXPECT_EQ(fakeLog().closes, 1);
}

TEST_F(ConnectionTest, DisconnectWithoutLinkDoesNothing) {
    // With no link, disconnect returns 0 and closes nothing.
    EXPECT_EQ(ice(ICE_DISCONNECT), 0u);
    EXPECT_EQ(fakeLog().closes, 0);
}

TEST_F(ConnectionTest, DisconnectClosesAndDeletesTheLink) {
    fakeLog().answers.push_back(configAnswer(0x01, 0x90));
    ASSERT_EQ(connect(3, algorithm()), 0u);
    EXPECT_EQ(ice(ICE_DISCONNECT), 0u);
    EXPECT_EQ(fakeLog().closes, 1);
    EXPECT_EQ(fakeLog().destroyed, 1);
    EXPECT_FALSE(transportState().activeLink);
}

TEST_F(ConnectionTest, DisconnectAfterAFailedCommandDropsBreakpointsWithoutTraffic) {
    fakeLog().answers.push_back(configAnswer(0x01, 0x90));
    ASSERT_EQ(connect(3, algorithm()), 0u);
    addBreakpointNode(0x0100, 0x12);
    // Code 100 is rejected as unsupported. Disconnect afterwards still removes the breakpoint node
    // without sending anything to the cable.
    EXPECT_EQ(ice(100), kErrUnsupportedCommand);
    const std::size_t sent = fakeLog().sent.size();
    EXPECT_EQ(ice(ICE_DISCONNECT), 0u);
    EXPECT_EQ(breakpointCount(), 0u);
    EXPECT_EQ(fakeLog().sent.size(), sent);
}

TEST_F(ConnectionTest, DisconnectOfABusyLinkDropsBreakpoints) {
    fakeLog().answers.push_back(configAnswer(0x01, 0x90));
    ASSERT_EQ(connect(3, algorithm()), 0u);
    addBreakpointNode(0x0100, 0x12);
    // In kLinkPowerLost, disconnect still drops the breakpoints.
    transportState().activeLink->setState(kLinkPowerLost);
    EXPECT_EQ(ice(ICE_DISCONNECT), 0u);
    EXPECT_EQ(breakpointCount(), 0u);
}

TEST_F(ConnectionTest, BaudReloadWithoutSectionIsZeroWithoutTraffic) {
    fakeLog().answers.push_back(configAnswer(0x01, 0x90));
    ASSERT_EQ(connect(3, algorithm(false)), 0u);
    // Without the section the reload is 0, and nothing beyond the connect's exchange is sent.
    double reload = -1.0;
    EXPECT_EQ(ice(ICE_READ_BAUD_RELOAD, reinterpret_cast<intptr_t>(&reload)), 0u);
    EXPECT_EQ(reload, 0.0);
    EXPECT_EQ(fakeLog().sent.size(), 1u);
}

TEST_F(ConnectionTest, BaudReloadScalesTheReloadByTheTargetBaudRate) {
    fakeLog().answers.push_back(configAnswer(0x01, 0x90));
    ASSERT_EQ(connect(3, algorithm()), 0u);
    transportState().targetInit.targetBaud = 115200;
    // The answer 0x1234 = 4660, read high byte first, gives 4660 × 115200 / 8 = 67104000.
    fakeLog().answers.push_back(FakeAnswer{0, "\x12\x34"});
    double reload = -1.0;
    EXPECT_EQ(ice(ICE_READ_BAUD_RELOAD, reinterpret_cast<intptr_t>(&reload)), 0u);
    EXPECT_EQ(reload, 67104000.0);

    // A failed exchange returns its own code and sets the reload to 0.
    fakeLog().answers.push_back(FakeAnswer{0x80070004u, ""});
    EXPECT_EQ(ice(ICE_READ_BAUD_RELOAD, reinterpret_cast<intptr_t>(&reload)), 0x80070004u);
    EXPECT_EQ(reload, 0.0);
}

} // namespace
} // namespace tapdrv::testing
