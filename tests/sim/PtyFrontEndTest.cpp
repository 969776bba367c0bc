/*
 * Drives PtyFrontEnd in its two modes through the pseudo-terminal's slave side, opened as a host
 * opens a serial port. The tests check the bytes that come back: the echo of each byte followed by
 * the chip's answer, breaks made by purging the line, pacing at the port speed, and one-shot
 * faults of the front end, its line and the chip. Direct tests send bare commands; Cable tests
 * wrap them in block frames.
 */
#include "sim/PtyFrontEnd.h"

#include "tests/sim/SimTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace vexasim {
namespace {

using namespace vexasim::testing;

// The host's side of the line: the pty slave opened raw, as a serial port is.
class Port {
public:
    explicit Port(const std::string& path, speed_t speed = B57600) {
        // O_NOCTTY keeps the pty from becoming the test's controlling terminal; on a failed open
        // m_fd stays negative and isOpen() is false.
        m_fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
        termios settings{};
        if (m_fd >= 0 && ::tcgetattr(m_fd, &settings) == 0) {
            ::cfmakeraw(&settings);
            ::cfsetspeed(&settings, speed);
            ::tcsetattr(m_fd, TCSANOW, &settings);
        }
    }
    ~Port() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }

    bool isOpen() const { return m_fd >= 0; }
    void write(const Bytes& bytes) {
        ASSERT_EQ(::write(m_fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Up to count bytes, as many as come within two seconds.
    Bytes read(std::size_t count) {
        Bytes out;
        while (out.size() < count) {
            // Each poll waits up to two seconds afresh, so the total can run longer while bytes
            // keep coming.
            pollfd fd{m_fd, POLLIN, 0};
            if (::poll(&fd, 1, 2000) <= 0) {
                break;
            }
            uint8_t chunk[4096];
            // Never reads past count, so any bytes beyond it stay for the next read.
            const ssize_t got = ::read(m_fd, chunk, std::min(sizeof chunk, count - out.size()));
            if (got <= 0) {
                break;
            }
            out.insert(out.end(), chunk, chunk + got);
        }
        return out;
    }
    // What a serial port's purge does; the simulator takes it for a break.
    void purge() { ::tcflush(m_fd, TCIOFLUSH); }

private:
    int m_fd = -1;
};

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class DirectPtyTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(frontEnd.start());
        // rfind with position 0 can only match at the start, which makes it a starts-with test.
        EXPECT_EQ(frontEnd.slavePath().rfind("/dev/pts/", 0), 0u);
    }

    SimChip chip{ChipModel::j4m16()};
    PtyFrontEnd frontEnd{chip, PtyMode::Direct};
};

TEST_F(DirectPtyTest, EchoesEachByteThenAnswers) {
    chip.setProgramMemory(0x0010, {0xA1, 0xA2});
    Port port(frontEnd.slavePath());
    ASSERT_TRUE(port.isOpen());
    // A read id (00) comes back as its echo followed by the two-byte answer 04 10.
    port.write({0x00});
    EXPECT_EQ(port.read(3), (Bytes{0x00, 0x04, 0x10}));
    // Echoed whole, then followed by the two bytes stored at 0x0010.
    const Bytes read = {0x08, 0x00, 0x10, 0x00, 0x02};
    port.write(read);
    EXPECT_EQ(port.read(7), concat(read, {0xA1, 0xA2}));
    EXPECT_TRUE(chip.clock().followsRealTime());
}

TEST_F(DirectPtyTest, PurgeOfTheLineIsABreak) {
    Port port(frontEnd.slavePath(), B9600);
    port.write({0x08, 0x00});
    EXPECT_EQ(port.read(2), (Bytes{0x08, 0x00}));
    port.purge();
    // Waits until the front end has seen the break before the sync byte is sent.
    ASSERT_TRUE(eventually([&] { return frontEnd.breaksSeen() > 0; }));
    // The sync byte after the break measures the port's speed.
    port.write({0x80, 0x00, 0x12});
    EXPECT_EQ(port.read(7), (Bytes{0x80, 0x00, 0x04, 0x10, 0x12, 0x12, 0x00}));
}

TEST_F(DirectPtyTest, PacingFollowsThePortSpeed) {
    frontEnd.setPaceFollowsHost(true);
    Port port(frontEnd.slavePath(), B9600);
    const auto start = std::chrono::steady_clock::now();
    // A read of 43 bytes: 5 bytes of echo plus 43 of answer make 48, which take 50 ms at 960 bytes
    // a second; the check allows 48 ms.
    port.write({0x08, 0x00, 0x00, 0x00, 43});
    EXPECT_EQ(port.read(48).size(), 48u);
    // 48 bytes at 960 bytes a second.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(48));
}

TEST_F(DirectPtyTest, LineSurvivesTheHostReopeningThePort) {
    {
        // The first port is closed at the end of this block, before the second one opens.
        Port first(frontEnd.slavePath());
        first.write({0x00});
        EXPECT_EQ(first.read(3).size(), 3u);
    }
    Port second(frontEnd.slavePath());
    second.write({0x00});
    EXPECT_EQ(second.read(3), (Bytes{0x00, 0x04, 0x10}));
}

TEST_F(DirectPtyTest, CorruptedEchoAndShortAnswer) {
    Port port(frontEnd.slavePath());
    // The one-shot fault spoils the echo, so 00 comes back as FF, and leaves the answer untouched.
    frontEnd.faults().corruptAnswer.times(1);
    port.write({0x00});
    EXPECT_EQ(port.read(3), (Bytes{0xFF, 0x04, 0x10}));
    // The answer comes one byte short; the third command shows that both faults are spent.
    frontEnd.faults().shortAnswer.times(1);
    port.write({0x00});
    EXPECT_EQ(port.read(2), (Bytes{0x00, 0x04}));
    port.write({0x00});
    EXPECT_EQ(port.read(3), (Bytes{0x00, 0x04, 0x10}));
}

TEST_F(DirectPtyTest, SwallowedCommandLastsUntilTheNextBreak) {
    for (FaultSwitch* fault : {&frontEnd.faults().missingAnswer, &frontEnd.faults().dropLink}) {
        // The same steps run for each fault, with a fresh Port each time. Waiting until the fault
        // is disarmed shows that the command was taken before the purge breaks the line.
        Port port(frontEnd.slavePath());
        fault->times(1);
        port.write({0x05, 0x12, 0x34});
        ASSERT_TRUE(eventually([&] { return !fault->armed(); }));
        port.purge();
        port.write({0x04});
        EXPECT_EQ(port.read(3), (Bytes{0x04, 0xFF, 0xFF})) << "the PC write never reached the chip";
    }
}

TEST_F(DirectPtyTest, DeadChipStillEchoes) {
    chip.faults().notResponding = true;
    Port port(frontEnd.slavePath());
    port.write({0x00, 0x01});
    // Waits until both bytes are in while the chip is dead, so they are echoed without answers;
    // only the later 00 gets 04 10.
    ASSERT_TRUE(eventually([&] { return frontEnd.bytesReceived() == 2; }));
    chip.faults().notResponding = false;
    port.write({0x00});
    EXPECT_EQ(port.read(5), (Bytes{0x00, 0x01, 0x00, 0x04, 0x10}));
}

TEST_F(DirectPtyTest, NoiseGoesIntoTheMiddleOfWhatTheHostSendsAndIntoTheEcho) {
    Port port(frontEnd.slavePath());
    frontEnd.lineFaults().noise.times(1);
    port.write({0x00, 0x01});
    // FF is no command; each 00 of the noise is a read id of its own.
    const Bytes expected = {0x00, 0x04, 0x10, 0xFF, 0x00, 0x04,         0x10,
                            0xFF, 0x00, 0x04, 0x10, 0x01, chip.status()};
    EXPECT_EQ(port.read(expected.size()), expected);
    EXPECT_FALSE(frontEnd.lineFaults().noise.armed());
}

TEST_F(DirectPtyTest, NoiseBurstGoesInRightBeforeTheHostsByteItNames) {
    Port port(frontEnd.slavePath());
    // Before the host's fourth byte from now, which comes in the second write.
    frontEnd.noiseBefore(3, 2);
    // These are bytes 0 and 1 of the count. The second write carries bytes 2 and 3, and the burst,
    // here FF 00, goes between them.
    port.write({0xFF, 0xFF});
    EXPECT_EQ(port.read(2), (Bytes{0xFF, 0xFF}));
    EXPECT_TRUE(frontEnd.noisePending());
    port.write({0xFF, 0x01});
    // The burst's FF is no command, its 00 a read id of its own.
    EXPECT_EQ(port.read(7), (Bytes{0xFF, 0xFF, 0x00, 0x04, 0x10, 0x01, chip.status()}));
    EXPECT_FALSE(frontEnd.noisePending());
}

class CablePtyTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(frontEnd.start()); }

    // A block frame for n data bytes and r bytes expected back.
    static Bytes frame(const Bytes& data, std::size_t r) {
        const std::size_t l1 = data.size() + 20;
        const std::size_t l2 = data.size() + r + 20;
        Bytes out = {0x01, static_cast<uint8_t>((l1 >> 8) << 4), static_cast<uint8_t>(l1 & 0xFF),
                     static_cast<uint8_t>((l2 >> 8) << 4), static_cast<uint8_t>(l2 & 0xFF)};
        return concat(out, data);
    }

    SimChip chip{ChipModel::j4m16()};
    PtyFrontEnd frontEnd{chip, PtyMode::Cable};
};

TEST_F(CablePtyTest, DetectionDivisorAndFrame) {
    Port port(frontEnd.slavePath());
    port.write({0x80});
    EXPECT_EQ(port.read(6), (Bytes{0x12, 0x01, 0x05, 0x56, 0x58, 0x4A}));
    port.write({0x00, 0x00, 0x0A});
    ASSERT_TRUE(eventually([&] { return frontEnd.divisor() == 10; }));
    port.write(frame({0x00}, 2));
    // The frame header is not echoed; only the command 00 and its answer come back.
    EXPECT_EQ(port.read(3), (Bytes{0x00, 0x04, 0x10}));
}

TEST_F(CablePtyTest, LongFrameUsesTheHighNibbles) {
    Port port(frontEnd.slavePath());
    // Writes the 0x127 bytes that follow to data memory at 0x2000, as the last check reads back.
    Bytes write = {0x0B, 0x20, 0x00, 0x01, 0x27};
    for (int i = 0; i < 0x127; ++i) {
        write.push_back(static_cast<uint8_t>(i));
    }
    const Bytes block = frame(write, 0);
    EXPECT_EQ(block[1], 0x10);
    EXPECT_EQ(block[2], 0x40);
    port.write(block);
    EXPECT_EQ(port.read(write.size()), write);
    EXPECT_EQ(chip.dataMemory(0x2000, 0x127), Bytes(write.begin() + 5, write.end()));
}

TEST_F(CablePtyTest, FaultsChangeTheFrameAnswer) {
    Port port(frontEnd.slavePath());
    frontEnd.faults().corruptAnswer.times(1);
    port.write(frame({0x00}, 2));
    EXPECT_EQ(port.read(3), (Bytes{0xFF, 0x04, 0x10}));
    frontEnd.faults().shortAnswer.times(1);
    port.write(frame({0x00}, 2));
    EXPECT_EQ(port.read(2), (Bytes{0x00, 0x04}));
    // Nothing more of that answer comes before the next one.
    frontEnd.faults().missingAnswer.times(1);
    port.write(frame({0x05, 0x12, 0x34}, 0));
    port.write(frame({0x00}, 2));
    // The swallowed frame left no trace: the next answer is normal and the PC was not set.
    EXPECT_EQ(port.read(3), (Bytes{0x00, 0x04, 0x10}));
    EXPECT_NE(chip.pc(), 0x1234);
}

TEST_F(CablePtyTest, WireBreakDropsTheChipsPartCommand) {
    Port port(frontEnd.slavePath());
    // The start of a 16-byte program write, without its data.
    const Bytes open = {0x09, 0x01, 0x00, 0x00, 0x10};
    port.write(frame(open, 0));
    EXPECT_EQ(port.read(open.size()), open);
    ASSERT_FALSE(chip.wireIdle());
    // The break byte is echoed, the half-received program write is dropped and the chip's wire
    // goes idle.
    port.write({PtyFrontEnd::kWireBreak});
    EXPECT_EQ(port.read(1), (Bytes{PtyFrontEnd::kWireBreak}));
    EXPECT_TRUE(chip.wireIdle());
    EXPECT_EQ(frontEnd.wireBreaksSent(), 1);
    port.write(frame({0x00}, 2));
    EXPECT_EQ(port.read(3), (Bytes{0x00, 0x04, 0x10}));
}

TEST_F(CablePtyTest, FlippedWriteAddressHitsOnlyAProgramWriteFrame) {
    Port port(frontEnd.slavePath());
    frontEnd.lineFaults().flipWriteAddress.times(1);
    const Bytes read = {0x08, 0x02, 0x00, 0x00, 0x01};
    port.write(frame(read, 1));
    EXPECT_EQ(port.read(read.size() + 1), concat(read, {0xFF}));
    EXPECT_TRUE(frontEnd.lineFaults().flipWriteAddress.armed());
    port.write(frame({0x09, 0x02, 0x00, 0x00, 0x01, 0x5A}, 0));
    // The echo shows the address byte 02 turned into 03, and the fault is then spent.
    EXPECT_EQ(port.read(6), (Bytes{0x09, 0x03, 0x00, 0x00, 0x01, 0x5A}));
    EXPECT_FALSE(frontEnd.lineFaults().flipWriteAddress.armed());
}

// Nothing more of the first answer comes before the next one.
TEST_F(CablePtyTest, TruncatedEchoStopsAfterHalfTheFrameAndNothingMoreComes) {
    Port port(frontEnd.slavePath());
    frontEnd.lineFaults().truncateEcho.times(1);
    const Bytes read = {0x08, 0x02, 0x00, 0x00, 0x01};
    port.write(frame(read, 1));
    // Only two of the five bytes come, yet the frame still counts as run.
    EXPECT_EQ(port.read(2), (Bytes{0x08, 0x02}));
    EXPECT_FALSE(frontEnd.lineFaults().truncateEcho.armed());
    EXPECT_EQ(frontEnd.framesRun(), 1);
    port.write(frame({0x00}, 2));
    EXPECT_EQ(port.read(3), (Bytes{0x00, 0x04, 0x10}));
    EXPECT_EQ(frontEnd.framesRun(), 2);
}

TEST_F(CablePtyTest, PurgeDropsAPartFrame) {
    Port port(frontEnd.slavePath());
    // Only part of a frame header is sent.
    port.write({0x01, 0x00, 0x20});
    ASSERT_TRUE(eventually([&] { return frontEnd.bytesReceived() == 3; }));
    port.purge();
    ASSERT_TRUE(eventually([&] { return frontEnd.breaksSeen() > 0; }));
    // After the purge this byte is taken as a detection byte rather than frame data, so the
    // six-byte detection answer comes back.
    port.write({0x80});
    EXPECT_EQ(port.read(6).size(), 6u);
}

} // namespace
} // namespace vexasim
