/*
 * Runs the simulator's TCP front-end on a j4m16 SimChip and talks to it over a real loopback
 * socket, comparing what comes back with buildResponsePacket and buildEventPacket. Every packet in
 * both directions starts with a two-byte little-endian total length; commandPacket frames outgoing
 * commands, and Client::packet cuts incoming bytes back into whole packets whatever the read
 * boundaries. The fixture starts the front-end before each test body, which then opens a Client on
 * frontEnd.port(). Faults are armed on frontEnd.faults() or chip.faults() before the command they
 * should hit is sent.
 */
#include "sim/TcpFrontEnd.h"

#include "tests/sim/SimTestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vexasim {
namespace {

using namespace vexasim::testing;

// The total counts the three header bytes and the trailing zero as well: a 10-character payload
// gives total 14, sent as 0x0E 0x00 0x00, the payload, then 0x00.
std::string commandPacket(const std::string& payload) {
    const std::size_t total = payload.size() + 4;
    std::string packet{static_cast<char>(total & 0xFF), static_cast<char>(total >> 8), 0};
    packet += payload;
    packet.push_back('\0');
    return packet;
}

// A plain TCP client that speaks the cable's packets.
class Client {
public:
    // A failed connect is kept in connected rather than asserted, so each test decides whether to
    // check it.
    explicit Client(uint16_t port) {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        // Turning off Nagle's delay lets each single-byte send in the reassembly test leave on its
        // own instead of being batched with the next.
        const int on = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    // Closing the socket is what ends the connection for the front-end, as when the scoped client
    // in the dropped-link test goes out of scope.
    ~Client() { ::close(m_fd); }

    void send(const std::string& bytes) {
        // MSG_NOSIGNAL makes a send to a closed peer fail here instead of raising SIGPIPE; a
        // failed ASSERT returns only from this method, not from the test.
        ASSERT_EQ(::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    void sendCommand(const std::string& payload) { send(commandPacket(payload)); }

    // The next whole packet; empty when none came within two seconds or the peer closed.
    std::string packet() {
        // Buffered bytes are checked before reading more, so several packets that arrived in one
        // recv are handed out one per call.
        for (;;) {
            if (m_buffer.size() >= 2) {
                // Little-endian length: bytes 0x0E 0x00 give 14.
                const std::size_t total =
                    static_cast<uint8_t>(m_buffer[0]) | static_cast<uint8_t>(m_buffer[1]) << 8;
                // A length below 4 is never cut out; the loop keeps reading until readSome gives
                // up, and an empty string comes back.
                if (total >= 4 && m_buffer.size() >= total) {
                    std::string packet = m_buffer.substr(0, total);
                    m_buffer.erase(0, total);
                    return packet;
                }
            }
            if (!readSome()) {
                return std::string();
            }
        }
    }

    // True when the peer closes the connection within two seconds.
    bool closedByPeer() {
        // Drains whatever arrives until a read times out or fails; only a recv of zero or less
        // sets peerClosed, so an open but silent link gives false.
        while (readSome()) {
        }
        return peerClosed;
    }

    bool connected = false;
    bool peerClosed = false;
    // One entry per recv, so tests can tell whether an answer arrived in one read or several.
    std::vector<std::size_t> readSizes;

private:
    bool readSome() {
        pollfd fd{m_fd, POLLIN, 0};
        // A poll error and a two-second silence both count as no data.
        if (::poll(&fd, 1, 2000) <= 0) {
            return false;
        }
        char chunk[8192];
        const ssize_t got = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (got <= 0) {
            peerClosed = true;
            return false;
        }
        readSizes.push_back(static_cast<std::size_t>(got));
        m_buffer.append(chunk, static_cast<std::size_t>(got));
        return true;
    }

    int m_fd = -1;
    std::string m_buffer;
};

std::string response(const std::string& text) {
    return buildResponsePacket(text);
}

// The status of a response packet.
int statusOf(const std::string& packet) {
    // Skips the three-byte header and parses the next two characters as the hex status; packets of
    // five bytes or fewer give -1.
    return packet.size() > 5 ? responseStatus(packet.substr(3, 2)) : -1;
}

class TcpFrontEndTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(frontEnd.start()); }

    SimChip chip{ChipModel::j4m16()};
    // Members are built in declaration order, so chip exists before frontEnd is constructed from
    // it.
    TcpFrontEnd frontEnd{chip};
};

TEST_F(TcpFrontEndTest, AnswersEachCommandWithOneResponsePacket) {
    EXPECT_NE(frontEnd.port(), 0);
    Client client(frontEnd.port());
    ASSERT_TRUE(client.connected);
    client.sendCommand(command("OCD_READID"));
    EXPECT_EQ(client.packet(), response("0000000410"));
}

// Sending one byte every 300 microseconds makes the front-end assemble a packet across many reads;
// the second send puts two packets in one write and expects two answers in order.
TEST_F(TcpFrontEndTest, ReassemblesPacketsAcrossReadsAndTakesSeveralFromOne) {
    Client client(frontEnd.port());
    const std::string packet = commandPacket(command("OCD_READID"));
    for (char byte : packet) {
        client.send(std::string(1, byte));
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    EXPECT_EQ(client.packet(), response("0000000410"));

    client.send(commandPacket(command("POLL_BREAK")) + commandPacket(command("OCD_READID")));
    EXPECT_EQ(client.packet(), response("00000001"));
    EXPECT_EQ(client.packet(), response("0000000410"));
}

TEST_F(TcpFrontEndTest, SplitAnswersArriveWhole) {
    Bytes image(256);
    for (int i = 0; i < 256; ++i) {
        image[i] = static_cast<uint8_t>(i);
    }
    chip.setProgramMemory(0x0000, image);
    // With split writes on, the 256-byte answer must come in more than one read yet reassemble to
    // the exact image.
    frontEnd.setSplitWrites(1);
    Client client(frontEnd.port());
    client.sendCommand(command("GET_PROG_MEM", 0, 0, 256));
    const std::string packet = client.packet();
    ASSERT_FALSE(packet.empty());
    // The substring drops the three-byte header and the trailing byte before the data is decoded.
    EXPECT_EQ(responseData(packet.substr(3, packet.size() - 4)), image);
    EXPECT_GT(client.readSizes.size(), 1u) << "the answer left in pieces";
}

TEST_F(TcpFrontEndTest, ChipStoppingByItselfSendsTheStopEvent) {
    chip.setProgramMemory(0x0100, {0x01, 0x00});
    chip.setPc(0x0100);
    Client client(frontEnd.port());
    client.sendCommand(command("GO_FROM_PC"));
    // The answer to the go command comes first, then the stop event; the PC ends one past the
    // start address.
    EXPECT_EQ(client.packet(), response("000000"));
    EXPECT_EQ(client.packet(), buildEventPacket(kEventTargetStopped));
    EXPECT_EQ(chip.pc(), 0x0101);
}

TEST_F(TcpFrontEndTest, CoalescedAnswerAndEventLeaveInOneWrite) {
    chip.setProgramMemory(0x0100, {0x01, 0x00});
    chip.setPc(0x0100);
    frontEnd.setCoalesce(true);
    Client client(frontEnd.port());
    client.sendCommand(command("GO_FROM_PC"));
    const std::string answer = response("000000");
    const std::string event = buildEventPacket(kEventTargetStopped);
    EXPECT_EQ(client.packet(), answer);
    EXPECT_EQ(client.packet(), event);
    ASSERT_FALSE(client.readSizes.empty());
    // The first read alone holds both packets, so their sizes add up to readSizes[0].
    EXPECT_EQ(client.readSizes[0], answer.size() + event.size());
}

TEST_F(TcpFrontEndTest, PacedAnswerTakesTheLinesTime) {
    Bytes image(500);
    for (std::size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<uint8_t>(i * 7);
    }
    chip.setProgramMemory(0x0000, image);
    frontEnd.setPaceBaud(115200);
    Client client(frontEnd.port());
    const auto start = std::chrono::steady_clock::now();
    client.sendCommand(command("GET_PROG_MEM", 0, 0, 500));
    const std::string packet = client.packet();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // 1010 bytes of packet at 11520 bytes a second.
    EXPECT_EQ(packet.size(), 1010u);
    // 115200 baud at ten bits a byte is 11520 bytes a second, and 1010 bytes take about 87.7 ms;
    // only the lower bound of 85 ms is checked.
    EXPECT_GE(elapsed, std::chrono::milliseconds(85));
}

TEST_F(TcpFrontEndTest, GarbledAnswer) {
    // times(1) arms the fault for one answer only, so the second identical command is answered
    // normally.
    frontEnd.faults().corruptAnswer.times(1);
    Client client(frontEnd.port());
    client.sendCommand(command("OCD_READID"));
    EXPECT_EQ(client.packet(), response("000000041G"));
    client.sendCommand(command("OCD_READID"));
    EXPECT_EQ(client.packet(), response("0000000410"));
}

TEST_F(TcpFrontEndTest, ShortAnswerIsAConsistentPacket) {
    chip.setProgramMemory(0x0000, {1, 2, 3, 4});
    frontEnd.faults().shortAnswer.times(1);
    Client client(frontEnd.port());
    client.sendCommand(command("GET_PROG_MEM", 0, 0, 4));
    // Though cut short, the answer still carries a length that matches its contents, so packet()
    // returns it whole.
    EXPECT_EQ(client.packet(), response("0000000102"));
}

TEST_F(TcpFrontEndTest, MissingAnswerSwallowsTheCommand) {
    frontEnd.faults().missingAnswer.times(1);
    Client client(frontEnd.port());
    client.sendCommand(command("OCD_WRITE_PC", 0x12, 0x1234));
    client.sendCommand(command("OCD_READID"));
    EXPECT_EQ(client.packet(), response("0000000410")) << "the first command got no answer";
    // The swallowed write of 0x1234 must neither be answered nor reach the chip's PC.
    EXPECT_NE(chip.pc(), 0x1234) << "and was not run";
}

TEST_F(TcpFrontEndTest, DroppedLinkClosesAndAcceptsAgain) {
    frontEnd.faults().dropLink.times(1);
    {
        Client client(frontEnd.port());
        client.sendCommand(command("OCD_READID"));
        EXPECT_TRUE(client.closedByPeer());
        // The link closes without a single byte sent, and after the first client is closed the
        // front-end accepts a second connection.
        EXPECT_TRUE(client.readSizes.empty());
    }
    Client again(frontEnd.port());
    again.sendCommand(command("OCD_READID"));
    EXPECT_EQ(again.packet(), response("0000000410"));
    EXPECT_EQ(frontEnd.connectionsAccepted(), 2);
}

TEST_F(TcpFrontEndTest, ChipNotRespondingGivesTheTransferStatus) {
    chip.faults().notResponding = true;
    Client client(frontEnd.port());
    client.sendCommand(command("OCD_READID"));
    EXPECT_EQ(statusOf(client.packet()), tapdrv::ERR_DTLI_SERIAL_ERROR);
}

TEST_F(TcpFrontEndTest, PowerLossSendsEventFiveOnce) {
    Client client(frontEnd.port());
    chip.faults().powerLost = true;
    client.sendCommand(command("OCD_READID"));
    EXPECT_EQ(client.packet(), buildEventPacket(kEventPowerLost));
    client.sendCommand(command("OCD_READID"));
    // The power-loss event replaces the first answer and is not repeated; the next command only
    // gets the error status.
    EXPECT_EQ(statusOf(client.packet()), tapdrv::ERR_DTLI_SERIAL_ERROR);
}

TEST_F(TcpFrontEndTest, PowerLossWhileIdleIsReported) {
    Client client(frontEnd.port());
    client.sendCommand(command("OCD_READID"));
    EXPECT_EQ(client.packet(), response("0000000410"));
    chip.faults().powerLost = true;
    // The event is pushed without any command, within packet()'s two-second wait.
    EXPECT_EQ(client.packet(), buildEventPacket(kEventPowerLost));
}

TEST_F(TcpFrontEndTest, StopClosesTheConnection) {
    Client client(frontEnd.port());
    client.sendCommand(command("OCD_READID"));
    EXPECT_EQ(client.packet(), response("0000000410"));
    frontEnd.stop();
    // stop() must close the connection it accepted.
    EXPECT_TRUE(client.closedByPeer());
}

} // namespace
} // namespace vexasim
