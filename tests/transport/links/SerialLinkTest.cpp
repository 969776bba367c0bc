/*
 * Drives SerialLink against a pseudo-terminal whose peer thread plays either the chip's debug
 * wire, which echoes each byte, or a serial cable, which answers a probe with version and
 * identification and takes framed blocks. Each test maps COM7 to the peer's terminal and opens a
 * link with a ConnectionRecord from record(). It runs resetCable to pick the mode, then checks the
 * link's results and the exact bytes the peer received. Peers are started before open, so their
 * scripts already run when the first byte arrives. waitForSteps covers bytes that reach the peer
 * after the call under test returned.
 */
#include "tests/transport/links/PtyPeer.h"
#include "tests/transport/support/Bytes.h"
#include "tests/transport/support/TransportFixture.h"

#include "transport/base/CommLog.h"
#include "transport/base/LinkClock.h"
#include "transport/base/TransportErrors.h"
#include "transport/links/SerialLink.h"

#include <sys/file.h>

namespace tapdrv::testing {
namespace {

using Steps = std::vector<PtyPeer::Step>;

// Whole text the link reports for kErrTargetReadWrite when an echo or cable answer did not match
// what was sent; several tests compare it exactly, so any change of wording breaks them.
constexpr char kVerifyText[] = "Serial write verify failed. Did not read back what wrote.";
// Follows the three version bytes in the cable's answer to the probe, making six bytes in all.
const std::string kIdentification("\x56\x58\x4A", 3);

// Takes the first script by value and appends the second, so directReset() + Steps{...} reads as
// one peer script played in order.
Steps operator+(Steps first, const Steps& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// The chip's debug wire echoes the probe and, after the break, the sync byte.
Steps directReset() {
    // The probe and the sync byte are both 0x80, which is why direct-mode tests expect
    // bytes({0x80, 0x80}) after a reset.
    return {PtyPeer::echo(1), PtyPeer::echo(1)};
}

// A serial cable answers the probe with its version and identification, takes the three
// divisor bytes, then breaks the debug wire when asked (02) and says so.
Steps cableReset(const std::string& version = bytes({0x01, 0x02, 0x03})) {
    // Consumes five bytes over three steps: the probe, three divisor bytes answered with nothing,
    // and the break request answered with 0x02; kCableStart is exactly those five bytes.
    return {PtyPeer::reply(1, version + kIdentification), PtyPeer::reply(3, ""),
            PtyPeer::reply(1, bytes({0x02}))};
}

// What the link sends a cable to start: the probe, the divisor of 57600, the wire break.
const std::string kCableStart = bytes({0x80, 0x00, 0x00, 0x14, 0x02});

// Waits until the peer has played its script (or a generous real-time limit).
void waitForSteps(const PtyPeer& peer, std::size_t steps) {
    // At most 2000 polls of 1 ms, about two seconds, and it returns silently on timeout; the
    // received() comparison that follows is what fails then.
    for (int i = 0; i < 2000 && peer.stepsDone() < steps; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Every test runs with the serial build selected and m_clock installed as the link clock for the
// test's duration.
class SerialLinkTest : public TransportTest {
protected:
    void SetUp() override {
        TransportTest::SetUp();
        selectBuild(BuildKind::Serial);
        setLinkClock(&m_clock);
    }

    // Logging is switched off and the clock pointer cleared before the base teardown, because
    // m_clock dies with the fixture and the link clock must not keep its address.
    void TearDown() override {
        setLogging(0);
        setLinkClock(nullptr);
        TransportTest::TearDown();
    }

    // COM7 is the peer's terminal, COM9 a device that does not exist.
    void mapPort(const PtyPeer& peer) {
        // Rewrites the whole file each time, so a case that builds a new PtyPeer maps COM7 to that
        // peer's own slave path; COM9 names a path under m_root that nothing creates.
        writeFile("config/driver.ini", "[COMPORTS]\nCOM7=" + peer.slavePath() +
                                           "\nCOM9=" + (m_root / "no-such-device").string() + "\n");
    }

    // A serial ConnectionRecord asking for odd parity, two stop bits and no flow control,
    // which the link overrides.
    static ConnectionRecord record(uint32_t targetBaud, uint8_t port = 7) {
        // Zero-initialised, so every byte not set below stays 0.
        ConnectionRecord r{};
        r.bytes[0] = kCableSerial;
        r.bytes[4] = 0;
        r.bytes[5] = port;
        r.bytes[6] = 1;
        // The target rate goes into bytes 8 to 11, least significant first: 115200 is 0x0001C200
        // and is stored as 00 C2 01 00.
        for (int i = 0; i < 4; ++i) {
            r.bytes[8 + i] = static_cast<uint8_t>(targetBaud >> (8 * i));
        }
        r.bytes[12] = 7;
        r.bytes[13] = 2;
        return r;
    }

    static speed_t speedOf(const PtyPeer& peer) {
        const termios state = peer.slaveState();
        return ::cfgetospeed(&state);
    }

    // errorText may give null; it becomes "(null)" so the result can be compared and searched as a
    // std::string.
    static std::string text(SerialLink& link, uint32_t code) {
        const char* found = link.errorText(code);
        return found != nullptr ? found : "(null)";
    }

    FastLinkClock m_clock{10};
};

TEST_F(SerialLinkTest, NothingWorksBeforeOpen) {
    SerialLink link;
    EXPECT_EQ(link.cableType, 1);
    EXPECT_EQ(link.name, "");
    EXPECT_EQ(link.state(), kLinkStopped);
    // With no port, every call that needs one returns kErrNotInitialized, while close on a
    // never-opened link still returns 0.
    EXPECT_EQ(link.open(nullptr), kErrNotInitialized);
    uint32_t baud = 0;
    EXPECT_EQ(link.resetCable(), kErrNotInitialized);
    EXPECT_EQ(link.setBaudRate(9600), kErrNotInitialized);
    EXPECT_EQ(link.getBaudRate(&baud), kErrNotInitialized);
    EXPECT_EQ(link.synchronize(), kErrNotInitialized);
    EXPECT_EQ(link.close(), 0u);

    std::string response = "kept";
    // transact reports only the generic kErrTargetReadWrite and leaves the response untouched; the
    // cause is kept in lastSerialError, and errorText gives the cause's text for the generic code.
    EXPECT_EQ(link.transact(". [ ] = 1 S = [ : 1 ] $", response, false), kErrTargetReadWrite);
    EXPECT_EQ(response, "kept");
    EXPECT_EQ(link.lastSerialError(), kErrNotInitialized);
    EXPECT_EQ(text(link, kErrTargetReadWrite), tableText(kErrNotInitialized));
}

TEST_F(SerialLinkTest, OpenRunsThePortAt57600WithItsFixedLineSettings) {
    PtyPeer peer;
    mapPort(peer);
    SerialLink link;
    // The record asks for 115200, odd parity and two stop bits, yet the port must open at 57600
    // with eight data bits, no parity, one stop bit and RTS/CTS on, and getBaudRate reports that
    // opening rate.
    const ConnectionRecord rec = record(115200);
    ASSERT_EQ(link.open(&rec), 0u);
    const termios state = peer.slaveState();
    EXPECT_EQ(::cfgetospeed(&state), static_cast<speed_t>(B57600));
    EXPECT_EQ(state.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(state.c_cflag & (PARENB | CSTOPB), 0u);
    EXPECT_NE(state.c_cflag & CRTSCTS, 0u);
    uint32_t baud = 0;
    EXPECT_EQ(link.getBaudRate(&baud), 0u);
    EXPECT_EQ(baud, 57600u);
    // A null output pointer is refused with kErrNullPointer instead of being written through.
    EXPECT_EQ(link.getBaudRate(nullptr), kErrNullPointer);
}

TEST_F(SerialLinkTest, FailedOpenNamesTheDeviceAndTheLinkOpensAgain) {
    PtyPeer peer;
    mapPort(peer);
    struct Case {
        const char* what;
        uint8_t port;
        bool heldElsewhere;
        std::string named;
    } cases[] = {
        {"missing", 9, false, "COM9 (" + (m_root / "no-such-device").string() + ")"},
        {"busy", 7, true, "COM7 (" + peer.slavePath() + ") is busy"},
    };
    // In the busy case a second descriptor holds an exclusive flock on the slave, which the link's
    // open runs into; that descriptor is closed before the same link opens the working port.
    for (const Case& c : cases) {
        int other = -1;
        if (c.heldElsewhere) {
            other = ::open(peer.slavePath().c_str(), O_RDWR | O_NOCTTY);
            ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
        }
        SerialLink link;
        const ConnectionRecord failing = record(57600, c.port);
        EXPECT_EQ(link.open(&failing), kErrSerialOpen) << c.what;
        // The connect command closes a link whose open failed before it asks for a text.
        EXPECT_EQ(link.close(), 0u);
        // The open error's text names the COM port and its device path, and for the held port also
        // says it is busy; the text must outlive the close just made.
        EXPECT_NE(text(link, kErrSerialOpen).find(c.named), std::string::npos)
            << text(link, kErrSerialOpen);
        if (other >= 0) {
            ::close(other);
        }
        // The same object must open, close and open again after a failed open.
        const ConnectionRecord working = record(57600);
        EXPECT_EQ(link.open(&working), 0u) << c.what;
        EXPECT_EQ(link.close(), 0u);
        EXPECT_EQ(link.open(&working), 0u) << c.what;
    }
}

TEST_F(SerialLinkTest, DirectModeResetSendsTheSyncByteAfterABreakAndChecksItsEcho) {
    struct Case {
        const char* what;
        // Neither answer to the probe is the cable's version-plus-identification reply, so the
        // link must take direct mode in both cases.
        PtyPeer::Step probeAnswer;
    } cases[] = {
        {"echo only", PtyPeer::echo(1)},
        {"foreign identification", PtyPeer::reply(1, bytes({0x80, 0x01, 0x02, 0x11, 0x22, 0x33}))},
    };
    for (const Case& c : cases) {
        PtyPeer peer;
        mapPort(peer);
        // The second step echoes the sync byte the link sends after the break.
        peer.start({c.probeAnswer, PtyPeer::echo(1)});
        SerialLink link;
        const ConnectionRecord rec = record(115200);
        ASSERT_EQ(link.open(&rec), 0u);
        EXPECT_EQ(link.resetCable(), 0u) << c.what;
        EXPECT_FALSE(link.cableMode());
        EXPECT_EQ(link.name, "");
        // Probe and sync byte only; nothing else reaches the line during a direct-mode reset.
        EXPECT_EQ(peer.received(), bytes({0x80, 0x80}));
        // The chip's wire runs at the target rate without flow control.
        EXPECT_EQ(speedOf(peer), static_cast<speed_t>(B115200));
        EXPECT_EQ(peer.slaveState().c_cflag & CRTSCTS, 0u);
    }
}

TEST_F(SerialLinkTest, DirectModeSyncByteWithoutEchoFailsTheReset) {
    PtyPeer peer;
    mapPort(peer);
    // Only the probe is echoed; the sync byte gets no answer, so the reset's read comes back
    // short.
    peer.start({PtyPeer::echo(1)});
    SerialLink link;
    const ConnectionRecord rec = record(57600);
    ASSERT_EQ(link.open(&rec), 0u);
    EXPECT_EQ(link.resetCable(), kErrSerialReadShort);
}

TEST_F(SerialLinkTest, TemplateRunsEndToEndOverTheDebugWire) {
    PtyPeer peer;
    mapPort(peer);
    // The chip echoes the command byte 00 and answers 04 10.
    peer.start(directReset() + Steps{PtyPeer::reply(1, bytes({0x00, 0x04, 0x10}))});
    SerialLink link;
    const ConnectionRecord rec = record(57600);
    ASSERT_EQ(link.open(&rec), 0u);
    ASSERT_EQ(link.resetCable(), 0u);
    std::string response;
    // The response holds only 04 10; the echoed 00 is checked and not returned.
    ASSERT_EQ(link.transact(". [ ] = \"00\" S [ : 2 ] = [ : 1 ] $", response, false), 0u);
    EXPECT_EQ(response, bytes({0x04, 0x10}));
    EXPECT_EQ(peer.received(), bytes({0x80, 0x80, 0x00}));
    EXPECT_EQ(link.lastSerialError(), 0u);
}

TEST_F(SerialLinkTest, EchoThatDiffersFailsTheTemplateWithTheVerifyText) {
    PtyPeer peer;
    mapPort(peer);
    // The chip's 0x7F differs from the 0x55 the template sends, which the link must catch as a
    // write-verify failure.
    peer.start(directReset() + Steps{PtyPeer::reply(1, bytes({0x7F}))});
    SerialLink link;
    const ConnectionRecord rec = record(57600);
    ASSERT_EQ(link.open(&rec), 0u);
    ASSERT_EQ(link.resetCable(), 0u);
    std::string response = "kept";
    EXPECT_EQ(link.transact(". [ ] = 55 S = [ : 1 ]", response, false), kErrTargetReadWrite);
    EXPECT_EQ(response, "kept");
    EXPECT_EQ(link.lastSerialError(), kErrSerialWriteVerify);
    EXPECT_EQ(text(link, kErrTargetReadWrite), kVerifyText);
}

TEST_F(SerialLinkTest, TemplateStatusBecomesTheResult) {
    struct Case {
        const char* algorithm;
        uint32_t result;
    } cases[] = {
        {". # $", 0},
        {"VFF = 1", 0x80060006u},
        {"\\\\ F6", 0x800600F6u},
        {"V00 = 7 / 0", 0x80060009u},
        // A run that answers nothing has no status: never success.
        {"_ 1", kErrTemplateStatus},
    };
    // The link is never opened here; each template's own status decides the result of both send
    // and transact, and a non-zero status leaves the response as it was.
    SerialLink link;
    for (const Case& c : cases) {
        EXPECT_EQ(link.send(c.algorithm, false), c.result) << c.algorithm;
        std::string response = "kept";
        EXPECT_EQ(link.transact(c.algorithm, response, false), c.result) << c.algorithm;
        if (c.result != 0) {
            EXPECT_EQ(response, "kept");
        }
    }
    std::string response;
    // The configuration template still answers seven bytes with no port open.
    ASSERT_EQ(link.transact(". # $", response, false), 0u);
    EXPECT_EQ(response, bytes({0x01, 0x02, 0xFF, 0x10, 0x00, 0x10, 0x00}));
}

TEST_F(SerialLinkTest, CableIsDetectedAndGivenTheDivisorOfTheTargetRate) {
    struct Case {
        uint32_t baud;
        std::string version;
        std::string name;
        // Sent after the probe: the divisor and the wire break.
        std::string divisor;
        uint32_t result;
        speed_t speedAfter;
    } cases[] = {
        {57600, bytes({0x01, 0x02, 0x03}), " 1.02.03", bytes({0x00, 0x00, 0x14, 0x02}), 0, B57600},
        {9600, bytes({0x12, 0x0A, 0xFF}), "12.0A.FF", bytes({0x00, 0x00, 0x78, 0x02}), 0, B9600},
        {115200, bytes({0x01, 0x00, 0x00}), " 1.00.00", bytes({0x00, 0x00, 0x0A, 0x02}), 0,
         B115200},
        // Rates without a divisor are refused; the cable is never sent 0.
        {28800, bytes({0x01, 0x02, 0x03}), " 1.02.03", "", kErrSerialBaudRate, B57600},
        {230400, bytes({0x01, 0x02, 0x03}), " 1.02.03", "", kErrSerialBaudRate, B57600},
        {0, bytes({0x01, 0x02, 0x03}), " 1.02.03", "", kErrSerialBaudRate, B57600},
    };
    // Each divisor byte times its rate gives 1152000: 0x14 × 57600, 0x78 × 9600, 0x0A × 115200.
    // The name prints the version as two hex digits per byte joined by dots, with the first byte
    // space-padded: 01 02 03 gives " 1.02.03" and 12 0A FF gives "12.0A.FF".
    for (const Case& c : cases) {
        PtyPeer peer;
        mapPort(peer);
        peer.start(cableReset(c.version));
        // Cleared so that the check below shows resetCable itself wrote 489, also for the refused
        // rates.
        transportState().configuredSize = 0;
        SerialLink link;
        const ConnectionRecord rec = record(c.baud);
        ASSERT_EQ(link.open(&rec), 0u);
        EXPECT_EQ(link.resetCable(), c.result) << c.baud;
        EXPECT_TRUE(link.cableMode());
        EXPECT_EQ(link.name, c.name);
        EXPECT_EQ(transportState().configuredSize, 489);
        // Only accepted rates send the divisor and break, so only then are there late bytes to
        // wait for; for a refused rate the peer holds just the probe.
        if (!c.divisor.empty()) {
            waitForSteps(peer, 3);
        }
        EXPECT_EQ(peer.received(), bytes({0x80}) + c.divisor) << c.baud;
        // After an accepted divisor the port moves to the target rate; a refused rate leaves it at
        // the 57600 it opened at.
        EXPECT_EQ(speedOf(peer), c.speedAfter) << c.baud;
    }
}

TEST_F(SerialLinkTest, ConnectCommandRunsTheSerialLink) {
    writeFile("config/algo.ini", "[GET_DTLI_CONFIG]\nA=. # $\n");
    const std::string algorithm = (m_root / "config/algo.ini").string();
    // Connect builds its link through makeSerialLink, so the same open and reset paths run
    // underneath as in the tests above.
    setLinkFactory(&makeSerialLink);
    PtyPeer peer;
    mapPort(peer);

    ConnectionRecord missing = record(57600, 9);
    // COM9 fails to open and ICE_CONNECT passes kErrSerialOpen through, with the missing device's
    // path in the error text.
    EXPECT_EQ(ice(ICE_CONNECT, reinterpret_cast<intptr_t>(&missing),
                  reinterpret_cast<intptr_t>(algorithm.c_str())),
              kErrSerialOpen);
    EXPECT_NE(errorTextOf(kErrSerialOpen).find((m_root / "no-such-device").string()),
              std::string::npos);

    // Started only now: the failed connect above never reached the port, and the script must begin
    // with the probe.
    peer.start(cableReset());
    ConnectionRecord rec = record(57600);
    ASSERT_EQ(ice(ICE_CONNECT, reinterpret_cast<intptr_t>(&rec),
                  reinterpret_cast<intptr_t>(algorithm.c_str())),
              0u);
    // The cable's own buffer size replaces the interpreter's configuration answer.
    EXPECT_EQ(transportState().configuredSize, 489);
    ASSERT_TRUE(transportState().activeLink);
    EXPECT_EQ(transportState().activeLink->name, " 1.02.03");
}

TEST_F(SerialLinkTest, CableBlockFrameCarriesBothLengths) {
    struct Case {
        std::string algorithm;
        std::string header;
        std::string data;
        std::string answer;
        std::string response;
    } cases[] = {
        {". [ ] = \"A5\" S [ : 2 ] = [ : 1 ] $", bytes({0x01, 0x00, 0x15, 0x00, 0x17}), "\xA5",
         bytes({0xA5, 0x04, 0x10}), bytes({0x04, 0x10})},
        // 300 bytes out, one back: L1 = 0x140 and L2 = 0x141 split into nibble and byte.
        {". { 12C : [ ] = 5A } S [ : 1 ] = [ : 12C ] $", bytes({0x01, 0x10, 0x40, 0x10, 0x41}),
         std::string(300, '\x5A'), std::string(300, '\x5A') + "\x77", "\x77"},
    };
    // In both cases L1 is the bytes sent plus 0x14 and L2 is L1 plus the bytes read: 1 + 0x14 =
    // 0x15 and 0x15 + 2 = 0x17; 0x12C + 0x14 = 0x140 and 0x140 + 1 = 0x141.
    for (const Case& c : cases) {
        PtyPeer peer;
        mapPort(peer);
        const std::size_t frameSize = c.header.size() + c.data.size();
        // The cable's step waits for header and data together, 6 bytes in the first case and 305
        // in the second, and answers with the data echoed before the response bytes.
        peer.start(cableReset() + Steps{PtyPeer::reply(frameSize, c.answer)});
        SerialLink link;
        const ConnectionRecord rec = record(57600);
        ASSERT_EQ(link.open(&rec), 0u);
        ASSERT_EQ(link.resetCable(), 0u);
        std::string response;
        EXPECT_EQ(link.transact(c.algorithm, response, false), 0u);
        EXPECT_EQ(response, c.response);
        EXPECT_EQ(peer.received(), kCableStart + c.header + c.data);
    }
}

TEST_F(SerialLinkTest, ShortOrGarbledCableAnswerIsAskedForOnceMore) {
    // The one-byte frame of the previous test: five header bytes, then A5.
    const std::string frame = bytes({0x01, 0x00, 0x15, 0x00, 0x17, 0xA5});
    struct Case {
        const char* what;
        std::string first;
        std::string second;
        uint32_t result;
    } cases[] = {
        {"short, then whole", bytes({0xA5, 0x04}), bytes({0xA5, 0x04, 0x10}), 0},
        {"garbled, then whole", bytes({0xA6, 0x04, 0x10}), bytes({0xA5, 0x04, 0x10}), 0},
        {"short twice", bytes({0xA5}), bytes({0xA5, 0x04}), kErrTargetReadWrite},
    };
    for (const Case& c : cases) {
        PtyPeer peer;
        mapPort(peer);
        // Before the frame goes again, and after it failed twice, the cable breaks the wire.
        peer.start(cableReset() +
                   Steps{PtyPeer::reply(frame.size(), c.first), PtyPeer::reply(1, bytes({0x02})),
                         PtyPeer::reply(frame.size(), c.second), PtyPeer::reply(1, bytes({0x02}))});
        SerialLink link;
        const ConnectionRecord rec = record(57600);
        ASSERT_EQ(link.open(&rec), 0u);
        ASSERT_EQ(link.resetCable(), 0u);
        std::string response = "kept";
        EXPECT_EQ(link.transact(". [ ] = \"A5\" S [ : 2 ] = [ : 1 ] $", response, false), c.result)
            << c.what;
        // Three reset steps, then frame, break and frame on success (6), plus the final break on
        // failure (7).
        waitForSteps(peer, c.result == 0 ? 6 : 7);
        const std::string wireBreak = bytes({0x02});
        EXPECT_EQ(peer.received(),
                  kCableStart + frame + wireBreak + frame + (c.result == 0 ? "" : wireBreak))
            << c.what;
        if (c.result == 0) {
            EXPECT_EQ(response, bytes({0x04, 0x10})) << c.what;
        } else {
            EXPECT_EQ(response, "kept");
            EXPECT_EQ(text(link, kErrTargetReadWrite), kVerifyText);
        }
    }
}

TEST_F(SerialLinkTest, CableFrameThatMayHaveChangedTheChipIsNeverSentAgain) {
    // Seven bytes out and none read give L1 = 7 + 0x14 = 0x1B with L2 equal to it; the read frame
    // sends five, 0x19, and reads two more, 0x1B.
    const std::string writeFrame =
        bytes({0x01, 0x00, 0x1B, 0x00, 0x1B, 0x09, 0x01, 0x00, 0x00, 0x02, 0xAA, 0xBB});
    const std::string readFrame =
        bytes({0x01, 0x00, 0x19, 0x00, 0x1B, 0x08, 0x01, 0x00, 0x00, 0x02});
    const std::string readIdFrame = bytes({0x01, 0x00, 0x15, 0x00, 0x17, 0x00});
    const char* const writeAlgorithm =
        ". [ ] = \"09\" [ ] = 01 [ ] = 00 [ ] = 00 [ ] = 02 [ ] = AA [ ] = BB S = [ : 7 ] $";
    const char* const readAlgorithm =
        ". [ ] = \"08\" [ ] = 01 [ ] = 00 [ ] = 00 [ ] = 02 S [ : 2 ] = [ : 5 ] $";
    struct Case {
        const char* what;
        const char* algorithm;
        std::string frame;
        std::string first;
        // Empty: the frame is not sent again. Either way the cable breaks the wire first.
        std::string second;
        uint32_t serialError;
        std::string response;
    } cases[] = {
        {"write frame, address changed on its way", writeAlgorithm, writeFrame,
         bytes({0x09, 0x00, 0x00, 0x00, 0x02, 0xAA, 0xBB}), "", kErrSerialWriteVerify, ""},
        {"write frame, answer short", writeAlgorithm, writeFrame, bytes({0x09, 0x01, 0x00}), "",
         kErrSerialReadShort, ""},
        {"read frame sent on as a write", readAlgorithm, readFrame,
         bytes({0x09, 0x01, 0x00, 0x00, 0x02, 0xFF, 0xFF}), "", kErrSerialWriteVerify, ""},
        {"read frame sent on as a command left open", ". [ ] = \"00\" S [ : 2 ] = [ : 1 ] $",
         readIdFrame, bytes({0x08, 0x04, 0x10}), "", kErrSerialWriteVerify, ""},
        // Reading elsewhere changes nothing: asked for once more.
        {"read frame, address changed on its way", readAlgorithm, readFrame,
         bytes({0x08, 0x00, 0x00, 0x00, 0x02, 0x11, 0x22}),
         bytes({0x08, 0x01, 0x00, 0x00, 0x02, 0x33, 0x44}), kOk, bytes({0x33, 0x44})},
    };
    for (const Case& c : cases) {
        PtyPeer peer;
        mapPort(peer);
        // Only the read frame answered from a wrong address is resent, since reading elsewhere
        // cannot have changed the chip.
        const bool again = !c.second.empty();
        // Every case answers the frame, then answers the link's break request with 0x02; only the
        // resend case adds a second frame answer.
        Steps steps = {PtyPeer::reply(c.frame.size(), c.first), PtyPeer::reply(1, bytes({0x02}))};
        if (again) {
            steps.push_back(PtyPeer::reply(c.frame.size(), c.second));
        }
        peer.start(cableReset() + steps);
        SerialLink link;
        const ConnectionRecord rec = record(57600);
        ASSERT_EQ(link.open(&rec), 0u);
        ASSERT_EQ(link.resetCable(), 0u);
        std::string response = "kept";
        EXPECT_EQ(link.transact(c.algorithm, response, false),
                  again ? kOk : static_cast<uint32_t>(kErrTargetReadWrite))
            << c.what;
        EXPECT_EQ(link.lastSerialError(), c.serialError) << c.what;
        EXPECT_EQ(response, again ? c.response : "kept") << c.what;
        // Three reset steps plus this case's own: five without a resend, six with one.
        waitForSteps(peer, 3 + steps.size());
        EXPECT_EQ(peer.received(), kCableStart + c.frame + bytes({0x02}) + (again ? c.frame : ""))
            << c.what;
    }
}

TEST_F(SerialLinkTest, CableThatDoesNotBreakTheWireFailsTheReset) {
    struct Case {
        const char* what;
        std::string answer;
        uint32_t result;
    } cases[] = {
        {"no answer", "", kErrSerialReadShort},
        {"another answer", bytes({0x80}), kErrSerialWriteVerify},
    };
    for (const Case& c : cases) {
        PtyPeer peer;
        mapPort(peer);
        // Same as cableReset except the answer to the break request, which is missing in one case
        // and 0x80 instead of 0x02 in the other.
        peer.start({PtyPeer::reply(1, bytes({0x01, 0x02, 0x03}) + kIdentification),
                    PtyPeer::reply(3, ""), PtyPeer::reply(1, c.answer)});
        SerialLink link;
        const ConnectionRecord rec = record(57600);
        ASSERT_EQ(link.open(&rec), 0u);
        EXPECT_EQ(link.resetCable(), c.result) << c.what;
        // Even on failure the link sent exactly the probe, divisor and break request.
        EXPECT_EQ(peer.received(), kCableStart) << c.what;
    }
}

TEST_F(SerialLinkTest, DirectLineSendsAPieceOnlyOnceThePieceBeforeCameBackRight) {
    // A program write of 595 bytes: its header, then the data.
    const std::string header = bytes({0x09, 0x02, 0x00, 0x02, 0x53});
    // In the template 0x253 is 595 data bytes and 0x258 is 600, the header's five bytes plus the
    // data.
    const std::string block = header + std::string(595, '\x5A');
    const std::string start = bytes({0x80, 0x80});
    // The header's five bytes one at a time, pieces of at most 256 that leave at least four
    // bytes after them, and the last four bytes one at a time.
    const Steps ones = {PtyPeer::echo(1), PtyPeer::echo(1), PtyPeer::echo(1), PtyPeer::echo(1)};
    // The 595 data bytes go out as 256 + 256 + 79 and then four single bytes; 595 − 512 = 83
    // leaves 79 for the last piece so that four remain.
    const Steps headerEchoes = ones + Steps{PtyPeer::echo(1)};
    struct Case {
        const char* what;
        Steps steps;
        uint32_t serialError;
        // The block's bytes that reach the line; after a difference the break's sync byte.
        std::string sent;
    } cases[] = {
        {"every echo right",
         headerEchoes + Steps{PtyPeer::echo(256), PtyPeer::echo(256), PtyPeer::echo(79)} + ones,
         kOk, block},
        {"a header byte differs",
         {PtyPeer::echo(1), PtyPeer::echo(1), PtyPeer::reply(1, bytes({0xFF})), PtyPeer::echo(1)},
         kErrSerialWriteVerify,
         block.substr(0, 3) + "\x80"},
        {"first piece after the header differs",
         headerEchoes +
             Steps{PtyPeer::reply(256, std::string(255, '\x5A') + bytes({0x00})), PtyPeer::echo(1)},
         kErrSerialWriteVerify, block.substr(0, 261) + "\x80"},
        {"last piece of more than one byte differs",
         headerEchoes + Steps{PtyPeer::echo(256), PtyPeer::echo(256),
                              PtyPeer::reply(79, std::string(78, '\x5A') + "\x5B"),
                              PtyPeer::echo(1)},
         kErrSerialWriteVerify, block.substr(0, 596) + "\x80"},
        {"a byte of the last four differs",
         headerEchoes + Steps{PtyPeer::echo(256), PtyPeer::echo(256), PtyPeer::echo(79),
                              PtyPeer::echo(1), PtyPeer::reply(1, "\x5B"), PtyPeer::echo(1)},
         kErrSerialWriteVerify, block.substr(0, 598) + "\x80"},
        // A byte more after a right echo: the echo read was a burst's, the real one follows.
        {"a byte more after a header byte's echo",
         {PtyPeer::echo(1), PtyPeer::echo(1), PtyPeer::reply(1, bytes({0x00, 0x00})),
          PtyPeer::echo(1)},
         kErrSerialWriteVerify,
         block.substr(0, 3) + "\x80"},
        {"a byte more after the last header byte's echo",
         ones + Steps{PtyPeer::reply(1, bytes({0x53, 0x5A})), PtyPeer::echo(1)},
         kErrSerialWriteVerify, block.substr(0, 5) + "\x80"},
        {"a byte more after the last piece's echo",
         headerEchoes + Steps{PtyPeer::echo(256), PtyPeer::echo(256),
                              PtyPeer::reply(79, std::string(80, '\x5A')), PtyPeer::echo(1)},
         kErrSerialWriteVerify, block.substr(0, 596) + "\x80"},
        {"a byte more after one of the last four",
         headerEchoes + Steps{PtyPeer::echo(256), PtyPeer::echo(256), PtyPeer::echo(79),
                              PtyPeer::reply(1, "\x5A\x5A"), PtyPeer::echo(1)},
         kErrSerialWriteVerify, block.substr(0, 597) + "\x80"},
        // The write reads nothing after its last byte: the next transfer would otherwise
        // purge the real echo while the chip took the host's byte for a command.
        {"a byte more after the write's last byte",
         headerEchoes + Steps{PtyPeer::echo(256), PtyPeer::echo(256), PtyPeer::echo(79)} +
             Steps{PtyPeer::echo(1), PtyPeer::echo(1), PtyPeer::echo(1),
                   PtyPeer::reply(1, "\x5A\x5A"), PtyPeer::echo(1)},
         kErrSerialWriteVerify, block + "\x80"},
    };
    // A failure case expects the block up to the byte whose echo went wrong, then 0x80: after 3
    // header bytes, after 5 + 256 = 261, after 5 + 512 + 79 = 596, or after the second of the last
    // four, 598.
    for (const Case& c : cases) {
        PtyPeer peer;
        mapPort(peer);
        peer.start(directReset() + c.steps);
        SerialLink link;
        const ConnectionRecord rec = record(57600);
        ASSERT_EQ(link.open(&rec), 0u);
        ASSERT_EQ(link.resetCable(), 0u);
        std::string response;
        // The result is kOk or the generic kErrTargetReadWrite; the specific cause is checked
        // through lastSerialError.
        EXPECT_EQ(link.send(". [ ] = 09 [ ] = 02 [ ] = 00 [ ] = 02 [ ] = 53 { 253 : [ ] = 5A } "
                            "S = [ : 258 ] $",
                            false),
                  c.serialError == kOk ? kOk : static_cast<uint32_t>(kErrTargetReadWrite))
            << c.what;
        EXPECT_EQ(link.lastSerialError(), c.serialError) << c.what;
        // Two reset steps plus the case's own; in a failure case the last echo answers the sync
        // byte sent after the break.
        waitForSteps(peer, 2 + c.steps.size());
        EXPECT_EQ(peer.received(), start + c.sent) << c.what;
    }
}

// The quiet wait is one byte time (ten bits) at the rate the port runs at, also after a
// target reset switched it away from the session's rate.
TEST_F(SerialLinkTest, DirectLineWaitsForAQuietLineOneByteTimeAtTheRateItRunsAt) {
    PtyPeer peer;
    mapPort(peer);
    peer.start(directReset());
    SerialLink link;
    const ConnectionRecord rec = record(115200);
    ASSERT_EQ(link.open(&rec), 0u);
    ASSERT_EQ(link.resetCable(), 0u);
    // One byte is ten bits, so at 115200 the wait is 10 000 000 / 115200 ≈ 86.8 µs, checked as 87;
    // likewise 1041.7 gives 1042 at 9600 and 173.6 gives 174 at 57600.
    EXPECT_EQ(link.quietWaitMicroseconds(), 87u);
    struct Case {
        uint32_t baud;
        uint32_t micros;
    } cases[] = {{9600, 1042}, {57600, 174}, {115200, 87}};
    for (const Case& c : cases) {
        // Each rate change must move the wait with it, including back to the session's own rate.
        ASSERT_EQ(link.setBaudRate(c.baud), 0u) << c.baud;
        EXPECT_EQ(link.quietWaitMicroseconds(), c.micros) << c.baud;
    }
}

TEST_F(SerialLinkTest, TransferCountsBeyondTheBufferNeverReachTheLine) {
    struct Case {
        bool cable;
        int32_t n;
        int32_t r;
    } cases[] = {
        {false, -1, 0},
        {false, 0, -1},
        {false, 4097, 0},
        {false, 0, 4097},
        // A frame's lengths must fit 12 bits.
        {true, 2000, 2076},
    };
    // Negative counts and 4097 are refused in direct mode; in cable mode 2000 + 0x14 = 2020 fits
    // twelve bits, but 2020 + 2076 = 4096 is past 4095.
    for (const Case& c : cases) {
        PtyPeer peer;
        mapPort(peer);
        peer.start(c.cable ? cableReset() : directReset());
        SerialLink link;
        const ConnectionRecord rec = record(57600);
        ASSERT_EQ(link.open(&rec), 0u);
        ASSERT_EQ(link.resetCable(), 0u);
        // Waits until the reset is played out, so before holds every reset byte and any later byte
        // shows up as a difference.
        waitForSteps(peer, c.cable ? 3 : 2);
        const std::string before = peer.received();
        // 8192 bytes, so even counts of 4097 stay inside the buffer and only the link's own limit
        // can refuse them.
        std::vector<uint8_t> buffer(8192, 0x33);
        EXPECT_EQ(link.blockTransfer(buffer.data(), c.n, c.r), 14u) << c.n << " " << c.r;
        EXPECT_EQ(link.lastSerialError(), kErrMemorySize);
        // The generic code's text is the memory-size text, and the peer got no new byte.
        EXPECT_EQ(text(link, kErrTargetReadWrite), tableText(kErrMemorySize));
        EXPECT_EQ(peer.received(), before);
    }
}

TEST_F(SerialLinkTest, BaudRateFollowsTheModeAndSynchronizeRepeatsTheModesStart) {
    {
        PtyPeer peer;
        mapPort(peer);
        // The extra echo answers the 0x80 that synchronize sends in direct mode.
        peer.start(directReset() + Steps{PtyPeer::echo(1)});
        SerialLink link;
        const ConnectionRecord rec = record(57600);
        ASSERT_EQ(link.open(&rec), 0u);
        ASSERT_EQ(link.resetCable(), 0u);
        // Setting the rate the link already runs at is accepted too.
        EXPECT_EQ(link.setBaudRate(57600), 0u);
        EXPECT_EQ(link.setBaudRate(9600), 0u);
        EXPECT_EQ(speedOf(peer), static_cast<speed_t>(B9600));
        uint32_t baud = 0;
        ASSERT_EQ(link.getBaudRate(&baud), 0u);
        EXPECT_EQ(baud, 9600u);
        EXPECT_EQ(link.synchronize(), 0u);
        EXPECT_EQ(peer.received(), bytes({0x80, 0x80, 0x80}));
    }
    {
        PtyPeer peer;
        mapPort(peer);
        // The extra steps take three divisor bytes and answer one break request with 0x02.
        peer.start(cableReset() + Steps{PtyPeer::reply(3, ""), PtyPeer::reply(1, bytes({0x02}))});
        SerialLink link;
        const ConnectionRecord rec = record(57600);
        ASSERT_EQ(link.open(&rec), 0u);
        ASSERT_EQ(link.resetCable(), 0u);
        // The cable sets the wire's rate; the port stays where it is.
        EXPECT_EQ(link.setBaudRate(9600), 0u);
        EXPECT_EQ(speedOf(peer), static_cast<speed_t>(B57600));
        // Synchronising sends the divisor again and has the cable break the wire.
        EXPECT_EQ(link.synchronize(), 0u);
        waitForSteps(peer, 5);
        // synchronize sends the same divisor and break bytes that kCableStart carried after its
        // probe.
        EXPECT_EQ(peer.received(), kCableStart + bytes({0x00, 0x00, 0x14, 0x02}));
    }
}

TEST_F(SerialLinkTest, ResponseDataIsCutAt16384Bytes) {
    // Eight text characters and a zero byte yield the single byte 'A'.
    EXPECT_EQ(SerialLink::responseData(std::string("00000041") + '\0'), "A");
    const std::string huge = std::string("000000") + bytes({0x82, 0xFF, 0xFF}) + "00";
    // Whatever length this input claims, the result is capped at 16384 bytes, all zero here.
    EXPECT_EQ(SerialLink::responseData(huge), std::string(16384, '\0'));
}

TEST_F(SerialLinkTest, LoggedTemplateAndItsAnswerGoToTheCommunicationLog) {
    setLogging(1);
    const std::string path = openLogFilePath();
    ASSERT_FALSE(path.empty());
    SerialLink link;
    std::string response;
    // Only the call with the log flag set writes its template; the second template must be absent
    // although logging stays on.
    ASSERT_EQ(link.transact(". [ ] = 41 $", response, true), 0u);
    ASSERT_EQ(link.transact(". [ ] = 42 $", response, false), 0u);
    closeLogFile();
    const std::string log = readFile(path);
    EXPECT_NE(log.find("DTL Algorithm:"), std::string::npos);
    EXPECT_NE(log.find(". [ ] = 41 $"), std::string::npos);
    EXPECT_EQ(log.find(". [ ] = 42 $"), std::string::npos);
    EXPECT_NE(log.find("Total time:"), std::string::npos);
}

} // namespace
} // namespace tapdrv::testing
