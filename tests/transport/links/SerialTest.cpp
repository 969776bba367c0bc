/*
 * Tests the serial link against a pseudo-terminal peer standing in for the device, with a fast
 * link clock so that time-outs and breaks finish quickly. The fixture writes a driver.ini that
 * maps COM7 to the pty slave, COM9 to a path that does not exist and COM10 to a regular file. Each
 * test opens a Serial, drives it through open, configure, write, read, purge, break and baud-rate
 * calls, and checks return codes, error text and the termios state the peer sees. PieceSerial
 * overrides the write and read hooks to record write pieces, to force short writes or to throw.
 */
#include "tests/transport/links/PtyPeer.h"
#include "tests/transport/support/TransportFixture.h"

#include "transport/base/LinkClock.h"
#include "transport/links/Serial.h"

#include <chrono>
#include <stdexcept>
#include <sys/file.h>

namespace tapdrv::testing {
namespace {

// COM7 is the only port that reaches the pty peer; the other numbers exercise the fallback names
// and the open failures.
constexpr uint32_t kPort = 7;

// Defaults describe a plain 8N1 line with no flow control. As the tests below show, parity 1 is
// odd and 2 is even, and stopBits 2 selects two stop bits; parity 3, stopBits 1, dataBits 9 and
// flow 3 are refused.
PortSettings lineSettings(uint32_t baud, uint8_t flow = kFlowNone, uint8_t parity = 0,
                          uint8_t stopBits = 0, uint8_t dataBits = 8) {
    PortSettings settings;
    settings.flowControl = flow;
    settings.portNumber = kPort;
    settings.parity = parity;
    settings.baudRate = baud;
    settings.dataBits = dataBits;
    settings.stopBits = stopBits;
    return settings;
}

// The i / 256 term shifts each 256-byte block, so the pattern does not repeat every 256 bytes and
// a misplaced piece shows up. For example, i = 300 gives (2100 + 1) & 0xFF = 53.
std::string pattern(std::size_t size) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        out[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
    }
    return out;
}

// The pointer is valid only while the string lives and is not changed.
const uint8_t* bytesOf(const std::string& text) {
    return reinterpret_cast<const uint8_t*>(text.data());
}

// The port of these tests is COM7, mapped in driver.ini to the slave of a fresh
// pseudo-terminal; link time runs ten times faster than real time.
class SerialPortTest : public TransportTest {
protected:
    // COM10 points at the ini file itself, so opening it finds a file that is not a terminal
    // rather than a missing path.
    void SetUp() override {
        TransportTest::SetUp();
        selectBuild(BuildKind::Serial);
        setLinkClock(&m_clock);
        writeFile("config/driver.ini", "[COMPORTS]\nCOM7=" + m_peer.slavePath() +
                                           "\nCOM9=" + (m_root / "no-such-device").string() +
                                           "\nCOM10=" + (m_root / "config/driver.ini").string() +
                                           "\n");
    }

    // The peer is stopped before the fast clock is uninstalled, so later tests do not see the fast
    // clock.
    void TearDown() override {
        m_peer.stop();
        setLinkClock(nullptr);
        TransportTest::TearDown();
    }

    // Opens COM7 as the serial link uses it in direct mode.
    void openConfigured(Serial& port, const CommTimeouts& timeouts = {5000, 1, 5000, 0, 5000}) {
        ASSERT_EQ(port.open(kPort), 0u);
        ASSERT_EQ(port.configure(lineSettings(57600)), 0u);
        ASSERT_EQ(port.setTimeouts(timeouts), 0u);
    }

    // A null text becomes "(null)" so that it can be compared and streamed into failure messages.
    static std::string text(Serial& port, uint32_t code) {
        const char* found = port.errorText(code);
        return found != nullptr ? found : "(null)";
    }

    FastLinkClock m_clock{10};
    PtyPeer m_peer;
};

// Ports listed in the ini use their mapped path; any other COMn falls back to /dev/ttyS(n-1), so
// COM12 gives /dev/ttyS11. COM0 has no device and yields an empty path.
TEST_F(SerialPortTest, ComPortNumberNamesItsDevice) {
    struct Case {
        uint32_t port;
        std::string device;
    } cases[] = {
        {kPort, m_peer.slavePath()}, {1, "/dev/ttyS0"}, {3, "/dev/ttyS2"},
        {12, "/dev/ttyS11"},         {0, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Serial::devicePath(c.port), c.device) << "COM" << c.port;
    }
}

// The open error text names the COM port and, where one exists, its device; a regular file adds
// "not a serial device". Failed attempts leave the port closed, and COM7 still opens afterwards.
TEST_F(SerialPortTest, PortThatCannotBeOpenedNamesItsDevice) {
    struct Case {
        uint32_t port;
        std::string named;
    } cases[] = {
        {9, "COM9 (" + (m_root / "no-such-device").string() + ")"},
        {10, "COM10 (" + (m_root / "config/driver.ini").string() + "): not a serial device"},
        {0, "COM0"},
    };
    for (const Case& c : cases) {
        Serial port;
        EXPECT_EQ(port.open(c.port), kErrSerialOpen) << c.named;
        EXPECT_FALSE(port.isOpen());
        EXPECT_NE(text(port, kErrSerialOpen).find(c.named), std::string::npos)
            << text(port, kErrSerialOpen);
    }
    Serial port;
    EXPECT_EQ(port.open(kPort), 0u);
    EXPECT_TRUE(port.isOpen());
}

// Two Serial objects cannot hold COM7 at once; the second gets kErrSerialOpen with a "busy" detail
// until the first closes.
TEST_F(SerialPortTest, PortHeldElsewhereIsBusyUntilReleased) {
    Serial first;
    ASSERT_EQ(first.open(kPort), 0u);
    Serial second;
    EXPECT_EQ(second.open(kPort), kErrSerialOpen);
    EXPECT_NE(text(second, 0).find("COM7 (" + m_peer.slavePath() + ") is busy"), std::string::npos);
    first.close();
    EXPECT_EQ(second.open(kPort), 0u);
    second.close();

    // Another program's lock on the device.
    const int other = ::open(m_peer.slavePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(other, 0);
    // LOCK_NB makes the test fail at once, instead of hanging, if the lock were already held.
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    // An exclusive flock taken through another descriptor also blocks open, and releasing it by
    // closing that descriptor lets open succeed.
    EXPECT_EQ(second.open(kPort), kErrSerialOpen);
    ::close(other);
    EXPECT_EQ(second.open(kPort), 0u);
}

// Most calls report kErrSerialNotOpen, but the baud-rate and time-out calls report their own
// operation codes even on a closed port.
TEST_F(SerialPortTest, ClosedPortRefusesEveryOperation) {
    Serial port;
    uint8_t byte = 0;
    uint32_t baud = 0;
    CommTimeouts timeouts;
    struct Case {
        const char* operation;
        std::function<uint32_t()> run;
        uint32_t expected;
    } cases[] = {
        {"configure", [&] { return port.configure(lineSettings(57600)); }, kErrSerialNotOpen},
        {"write", [&] { return port.write(&byte, 1); }, kErrSerialNotOpen},
        {"read", [&] { return port.read(&byte, 1); }, kErrSerialNotOpen},
        {"purge", [&] { return port.purge(); }, kErrSerialNotOpen},
        {"sendBreak", [&] { return port.sendBreak(2); }, kErrSerialNotOpen},
        {"setBaudRate", [&] { return port.setBaudRate(9600); }, kErrSerialBaudRate},
        {"getBaudRate", [&] { return port.getBaudRate(&baud); }, kErrSerialBaudRate},
        {"setTimeouts", [&] { return port.setTimeouts(timeouts); }, kErrSerialSetTimeouts},
        {"getTimeouts", [&] { return port.getTimeouts(timeouts); }, kErrSerialGetTimeouts},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.run(), c.expected) << c.operation;
    }
    EXPECT_EQ(text(port, kErrSerialNotOpen), "Communication failed. Port is not opened.");
}

// lineStateFor turns the settings into termios on a raw line. It sets speed, size, parity, stop
// bits and flow control, clears canonical mode, echo, signals, output processing, ICRNL and IXANY,
// and sets VMIN and VTIME to 0 so that reads return at once.
TEST(SerialLineState, SettingsBecomeARawLine) {
    struct Case {
        PortSettings settings;
        speed_t speed;
        tcflag_t size;
        // Bits that must end up set; cflagClear and iflagClear list bits that must end up cleared.
        tcflag_t cflagSet;
        tcflag_t cflagClear;
        tcflag_t iflagSet;
        tcflag_t iflagClear;
    } cases[] = {
        {lineSettings(57600), B57600, CS8, CLOCAL | CREAD, PARENB | CSTOPB | CRTSCTS, 0,
         IXON | IXOFF},
        {lineSettings(9600, kFlowXonXoff, 1, 2, 7), B9600, CS7, PARENB | PARODD | CSTOPB, CRTSCTS,
         IXON | IXOFF, 0},
        {lineSettings(115200, kFlowRtsCts, 2, 0, 5), B115200, CS5, PARENB | CRTSCTS,
         PARODD | CSTOPB, 0, IXON | IXOFF},
    };
    for (const Case& c : cases) {
        // Start from a cooked terminal with every flag the line must lose.
        termios state{};
        state.c_cflag = CS8 | PARENB | PARODD | CSTOPB | CRTSCTS;
        state.c_iflag = ICRNL | IXON | IXOFF | IXANY;
        state.c_lflag = ICANON | ECHO | ISIG;
        state.c_oflag = OPOST;
        ASSERT_TRUE(lineStateFor(c.settings, state)) << c.settings.baudRate;
        EXPECT_EQ(::cfgetospeed(&state), c.speed);
        EXPECT_EQ(::cfgetispeed(&state), c.speed);
        EXPECT_EQ(state.c_cflag & CSIZE, c.size);
        EXPECT_EQ(state.c_cflag & c.cflagSet, c.cflagSet);
        EXPECT_EQ(state.c_cflag & c.cflagClear, 0u);
        EXPECT_EQ(state.c_iflag & c.iflagSet, c.iflagSet);
        EXPECT_EQ(state.c_iflag & (c.iflagClear | ICRNL | IXANY), 0u);
        EXPECT_EQ(state.c_lflag & (ICANON | ECHO | ISIG), 0u);
        EXPECT_EQ(state.c_oflag & OPOST, 0u);
        EXPECT_EQ(state.c_cc[VMIN], 0);
        EXPECT_EQ(state.c_cc[VTIME], 0);
    }
}

// A pseudo-terminal keeps 8 data bits without parity whatever it is told; the rest of the
// line state shows on it.
TEST_F(SerialPortTest, ConfigureReachesTheDevice) {
    // Odd parity with two stop bits shows as PARODD and CSTOPB, and XON/XOFF flow as IXON and
    // IXOFF in the slave's termios.
    Serial port;
    ASSERT_EQ(port.open(kPort), 0u);
    ASSERT_EQ(port.configure(lineSettings(9600, kFlowXonXoff, 1, 2)), 0u);
    termios state = m_peer.slaveState();
    EXPECT_EQ(::cfgetospeed(&state), static_cast<speed_t>(B9600));
    EXPECT_EQ(state.c_cflag & (CSTOPB | PARODD | CRTSCTS), static_cast<tcflag_t>(CSTOPB | PARODD));
    EXPECT_EQ(state.c_iflag & (IXON | IXOFF), static_cast<tcflag_t>(IXON | IXOFF));

    // Reconfiguring replaces the previous state, so XON/XOFF and stop-bit flags from the first
    // call must be gone.
    ASSERT_EQ(port.configure(lineSettings(115200, kFlowRtsCts)), 0u);
    state = m_peer.slaveState();
    EXPECT_EQ(::cfgetospeed(&state), static_cast<speed_t>(B115200));
    EXPECT_EQ(state.c_cflag & (CSTOPB | PARODD | CRTSCTS), static_cast<tcflag_t>(CRTSCTS));
    EXPECT_EQ(state.c_iflag & (IXON | IXOFF), 0u);
    EXPECT_EQ(state.c_lflag & (ICANON | ECHO | ISIG), 0u);
}

// Each refused setting returns kErrSerialConfigure and leaves the slave at the 19200 baud set
// earlier.
TEST_F(SerialPortTest, SettingsTheLineCannotTakeAreRefusedAndChangeNothing) {
    Serial port;
    ASSERT_EQ(port.open(kPort), 0u);
    ASSERT_EQ(port.configure(lineSettings(19200)), 0u);
    const PortSettings refused[] = {
        lineSettings(12345),
        lineSettings(57600, kFlowNone, 3),
        lineSettings(57600, kFlowNone, 0, 1),
        lineSettings(57600, kFlowNone, 0, 0, 9),
        lineSettings(57600, 3),
    };
    for (const PortSettings& settings : refused) {
        EXPECT_EQ(port.configure(settings), kErrSerialConfigure);
        const termios state = m_peer.slaveState();
        EXPECT_EQ(::cfgetospeed(&state), static_cast<speed_t>(B19200));
    }
}

// Records the pieces the port hands to the system.
class PieceSerial : public Serial {
public:
    std::vector<uint32_t> pieces;
    // Each remaining count sends one piece as just its first byte, so the port sees a short write.
    int shortPieces = 0;
    // Makes both hooks throw before touching the device.
    bool throwInside = false;

protected:
    long writePiece(const uint8_t* data, uint32_t count) override {
        if (throwInside) {
            throw std::runtime_error("fault");
        }
        pieces.push_back(count);
        if (shortPieces > 0) {
            --shortPieces;
            return Serial::writePiece(data, 1);
        }
        return Serial::writePiece(data, count);
    }
    long readPiece(uint8_t* buffer, uint32_t count) override {
        if (throwInside) {
            throw std::runtime_error("fault");
        }
        return Serial::readPiece(buffer, count);
    }
};

// 10000 bytes split as 4096 + 4096 + 1808, sent in order.
TEST_F(SerialPortTest, LongWriteGoesOutInPiecesOf4096InOrder) {
    m_peer.start({});
    PieceSerial port;
    openConfigured(port);
    const std::string data = pattern(10000);
    ASSERT_EQ(port.write(bytesOf(data), 10000), 0u);
    EXPECT_EQ(port.pieces, (std::vector<uint32_t>{4096, 4096, 1808}));
    // Waits up to about two seconds of real time for the peer to drain the pty.
    for (int i = 0; i < 2000 && m_peer.received().size() < data.size(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(m_peer.received(), data);
}

// An 8-byte write with forced short pieces shrinks by one byte each time: pieces of 8, 7 and 6
// each send 1 byte. With three short pieces, the fourth piece of 5 goes out whole, 1+1+1+5 = 8.
// With four, the fourth piece also sends only 1 of 5 and the write fails.
TEST_F(SerialPortTest, ShortWritesResetThePortAndTheFourthFails) {
    struct Case {
        int shortPieces;
        uint32_t result;
        std::vector<uint32_t> pieces;
        std::string detail;
    } cases[] = {
        {3, 0, {8, 7, 6, 5}, ""},
        {4,
         kErrSerialWriteShort,
         {8, 7, 6, 5},
         "Serial write failed(byte_written 1 != byte_sent 5\n"},
    };
    const CommTimeouts timeouts{5000, 1, 5000, 0, 5000};
    m_peer.start({});
    // Running count of bytes the peer should have received across all cases.
    std::size_t sent = 0;
    for (const Case& c : cases) {
        PieceSerial port;
        openConfigured(port, timeouts);
        port.shortPieces = c.shortPieces;
        const std::string data = pattern(8);
        EXPECT_EQ(port.write(bytesOf(data), 8), c.result);
        EXPECT_EQ(port.pieces, c.pieces);
        if (c.result == 0) {
            // Nothing the short writes handed over was lost by the resets.
            sent += data.size();
            for (int i = 0; i < 2000 && m_peer.received().size() < sent; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            EXPECT_EQ(m_peer.received(), data);
        } else {
            // The detail explains the failure whatever code is asked for.
            EXPECT_EQ(text(port, kErrSerialWriteShort), c.detail);
            EXPECT_EQ(text(port, kErrSerialPurge), c.detail);
        }
        // The resets reopened the port with its time-outs.
        EXPECT_TRUE(port.isOpen());
        CommTimeouts kept;
        // After the resets, the time-outs set by openConfigured must still be in force.
        ASSERT_EQ(port.getTimeouts(kept), 0u);
        EXPECT_EQ(kept.readTotalConstant, timeouts.readTotalConstant);
    }
}

// Exceptions from the hooks are caught and reported as kErrSerialException, with text that names
// Write or Read.
TEST_F(SerialPortTest, ExceptionInsideWriteOrReadIsReportedNotThrown) {
    PieceSerial port;
    openConfigured(port);
    port.throwInside = true;
    uint8_t byte = 0x55;
    EXPECT_EQ(port.write(&byte, 1), kErrSerialException);
    EXPECT_EQ(text(port, kErrSerialException),
              "Exception error in Serial::Write.\nPlease contact Korvane Technical Support!!!\n");
    EXPECT_EQ(port.read(&byte, 1), kErrSerialException);
    EXPECT_EQ(text(port, kErrSerialException),
              "Exception error in Serial::Read().\nPlease contact Korvane Technical Support!!!\n");
}

TEST_F(SerialPortTest, ReadGathersLongAnswersAndStopsAtItsTimeOut) {
    const std::string answer = pattern(5000);
    // Each scripted reply answers one ask byte in turn: first the 5000-byte answer, then "ab" once
    // for each time-out case.
    m_peer.start({PtyPeer::reply(1, answer), PtyPeer::reply(1, "ab"), PtyPeer::reply(1, "ab")});
    Serial port;
    openConfigured(port);
    std::string buffer(5000, '\0');
    uint8_t ask = 1;
    ASSERT_EQ(port.write(&ask, 1), 0u);
    // A 5000-byte answer is longer than one pty read, so read must gather several pieces to fill
    // the buffer.
    ASSERT_EQ(port.read(reinterpret_cast<uint8_t*>(buffer.data()), 5000), 0u);
    EXPECT_EQ(buffer, answer);

    struct Case {
        CommTimeouts timeouts;
        int64_t atLeastMs;
    } cases[] = {
        {{0, 1, 1000, 0, 1000}, 1004}, // total limit only: 1000 + 4 × 1
        {{200, 0, 0, 0, 0}, 200},      // interval limit only, after the first bytes
    };
    for (const Case& c : cases) {
        ASSERT_EQ(port.setTimeouts(c.timeouts), 0u);
        ASSERT_EQ(port.write(&ask, 1), 0u);
        uint8_t four[4] = {};
        const auto realStart = std::chrono::steady_clock::now();
        const int64_t linkStart = linkClock().nowMs();
        // Only "ab" arrives for a four-byte read, so read waits out its time-out and reports
        // kErrSerialReadShort with the two bytes in place.
        EXPECT_EQ(port.read(four, 4), kErrSerialReadShort);
        const int64_t linkSpent = linkClock().nowMs() - linkStart;
        const auto realSpent = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - realStart)
                                   .count();
        EXPECT_EQ(std::string(reinterpret_cast<char*>(four), 2), "ab");
        EXPECT_EQ(text(port, 0), "Serial read failed(byte_read != byte_requested).\n");
        // Time-outs are measured on the link clock; because it runs ten times faster, the real
        // time spent must be less than the link time.
        EXPECT_GE(linkSpent, c.atLeastMs);
        EXPECT_LT(realSpent, linkSpent);
    }
}

// With no failure detail, errorText gives the fixed message for the code, or null for a code it
// does not know.
TEST_F(SerialPortTest, ErrorTextPrefersTheDetailOfTheLastFailure) {
    Serial port;
    openConfigured(port, {100, 1, 100, 0, 100});
    EXPECT_EQ(text(port, kErrSerialReadTimeout), "Failed to receive data. Communication timeout!");
    EXPECT_EQ(text(port, 0x80030010), "(null)");
    uint8_t byte = 0;
    ASSERT_EQ(port.read(&byte, 1), kErrSerialReadShort);
    // After a failure the detail is returned whatever code is asked for.
    EXPECT_EQ(text(port, kErrSerialOpen), "Serial read failed(byte_read != byte_requested).\n");
    // The next operation starts without a detail.
    ASSERT_EQ(port.purge(), 0u);
    EXPECT_EQ(text(port, kErrSerialOpen),
              "Unable to open the specified serial port. The port may be in used or cable is not "
              "connected.");
}

TEST_F(SerialPortTest, PurgeDropsWhatWaitsInTheInputQueue) {
    Serial port;
    openConfigured(port, {100, 1, 100, 0, 100});
    // The bytes wait in the port's input queue because nothing has read them yet.
    m_peer.sendNow("junk");
    ASSERT_TRUE(m_peer.inputPending());
    EXPECT_EQ(port.purge(), 0u);
    uint8_t byte = 0;
    // The purged bytes are gone, so a one-byte read times out after 100 link ms.
    EXPECT_EQ(port.read(&byte, 1), kErrSerialReadShort);
}

TEST_F(SerialPortTest, BreakHoldsTheLineForItsDurationOnTheLinkClock) {
    Serial port;
    openConfigured(port);
    const int64_t start = linkClock().nowMs();
    // The break lasts its full duration in link milliseconds, not real ones.
    EXPECT_EQ(port.sendBreak(250), 0u);
    EXPECT_GE(linkClock().nowMs() - start, 250);
}

TEST_F(SerialPortTest, BaudRateChangesOnlyToRatesTheLineHas) {
    Serial port;
    openConfigured(port);
    uint32_t baud = 0;
    EXPECT_EQ(port.setBaudRate(57600), 0u);
    ASSERT_EQ(port.getBaudRate(&baud), 0u);
    EXPECT_EQ(baud, 57600u);

    EXPECT_EQ(port.setBaudRate(115200), 0u);
    termios state = m_peer.slaveState();
    EXPECT_EQ(::cfgetospeed(&state), static_cast<speed_t>(B115200));
    ASSERT_EQ(port.getBaudRate(&baud), 0u);
    EXPECT_EQ(baud, 115200u);

    // Rates the line lacks, zero and a null output pointer are refused with kErrSerialBaudRate,
    // and the slave stays at 115200.
    EXPECT_EQ(port.setBaudRate(12345), kErrSerialBaudRate);
    EXPECT_EQ(port.setBaudRate(0), kErrSerialBaudRate);
    EXPECT_EQ(port.getBaudRate(nullptr), kErrSerialBaudRate);
    state = m_peer.slaveState();
    EXPECT_EQ(::cfgetospeed(&state), static_cast<speed_t>(B115200));

    // A reset reopens the port at the speed it runs at, not the one it was opened with.
    port.reset();
    EXPECT_TRUE(port.isOpen());
    state = m_peer.slaveState();
    EXPECT_EQ(::cfgetospeed(&state), static_cast<speed_t>(B115200));
}

} // namespace
} // namespace tapdrv::testing
