/*
 * Drives SocketLink against a ScriptedPeer that plays the cable on a loopback TCP port. The tests
 * check opening and closing, packet framing, answer decoding, error codes and their texts,
 * timeouts with pings, driver events, power loss and abort. Each fixture run selects the socket
 * build, writes a template file for reset and synchronize, and records the settled thread count,
 * so every test can check that close, abort or destruction left no reader thread behind. The
 * peer's serve or serveEach scripts run on the peer's side and read commands and send answers in
 * the order the link must use them. finish joins that side before results are compared.
 */
#include "tests/transport/links/CablePackets.h"
#include "tests/transport/links/ScriptedPeer.h"
#include "tests/transport/support/TransportFixture.h"

#include "core/shared/IceCommands.h"
#include "core/shared/IniFile.h"
#include "transport/base/Algorithm.h"
#include "transport/base/CommLog.h"
#include "transport/base/LinkClock.h"
#include "transport/base/TransportErrors.h"
#include "transport/links/SocketLink.h"
#include "transport/links/TcpSocket.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

// Holds, in order, each event id the link passes to the driver; tests clear it before a run and
// compare it after the peer has finished.
extern std::vector<int32_t> g_driverEvents;
// When set, called with each event on the link's reader thread. TearDown clears it, so a hook that
// captures a test's locals never outlives that test.
extern std::function<void(int32_t)> g_driverEventHook;

namespace tapdrv::testing {
namespace {

// The cable's side of the wire reset that the link runs before the next command when an
// exchange may have left the chip inside a command.
void serveWireReset(ScriptedPeer::Session& cable) {
    EXPECT_EQ(cable.readCommand(), "RESET");
    // An empty answer with status 00 ends the reset, so the link goes on to the command that
    // follows it.
    cable.send(answer("00", ""));
}

// Splits text into one-character pieces, so that sendPieces hands the link a 12-byte answer as 12
// separate pieces.
std::vector<std::string> singleBytes(const std::string& text) {
    std::vector<std::string> out;
    for (char c : text) {
        out.emplace_back(1, c);
    }
    return out;
}

// Counts the reachability checks and answers them as told. Called by the command thread.
struct PingScript {
    // Atomic because the test thread reads these while another thread may be inside a waiting
    // transact.
    std::atomic<int> calls{0};
    std::atomic<uint32_t> result{0};
    // Plain fields, read only after the transact that pinged has returned on the same thread.
    std::string lastHost;
    int lastCount = 0;

    SocketLink::PingFunction function() {
        // Captures this, so the PingScript must outlive every link made from it; the fixture
        // member does, since each link is local to a test.
        return [this](int count, const std::string& host) {
            lastCount = count;
            lastHost = host;
            ++calls;
            return result.load();
        };
    }
};

// A port on 127.0.0.1 where nothing listens.
uint16_t closedPort() {
    // The address is value-initialised, so sin_port is zero and bind lets the system pick a free
    // loopback port. Closing the socket without listening leaves that port with no listener, so a
    // connect there is refused.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const uint16_t port = localPort(fd);
    ::close(fd);
    return port;
}

class SocketLinkTest : public TransportTest {
protected:
    void SetUp() override {
        TransportTest::SetUp();
        selectBuild(BuildKind::Socket);
        // The template file gives SYNCHRONIZE_QXW and USB_RESET_QXW their command text, which
        // resetCable, synchronize and the wire resets send to the peer.
        setAlgorithmFileName(
            writeFile("config/tcp.dtl", "[SYNCHRONIZE_QXW]\nT=sync\n[USB_RESET_QXW]\nT=reset\n"));
        g_driverEvents.clear();
        // Taken last in SetUp, after the fixture's own threads have settled, so expectNoThreadLeft
        // compares only against threads that a link starts.
        m_threadsBefore = settledThreadCount();
    }

    void TearDown() override {
        // A hook or clock left set would point into a finished test's locals, so both are cleared
        // before the base fixture tears down.
        g_driverEventHook = nullptr;
        setLinkClock(nullptr);
        setLogging(0);
        TransportTest::TearDown();
    }

    // Builds the record the link opens from. Byte 0 selects the socket cable, the address text
    // starts at byte 4 and is cut to 47 bytes, and the port is stored low byte first at 52 and 53,
    // so port 8080 (0x1F90) gives 0x90 then 0x1F. The value-initialised record leaves every other
    // byte zero, so byte 51 always ends the address.
    static ConnectionRecord recordFor(uint16_t port, const std::string& address = "127.0.0.1") {
        ConnectionRecord record{};
        record.bytes[0] = kCableSocket;
        std::memcpy(record.bytes + 4, address.data(), std::min<std::size_t>(address.size(), 47));
        record.bytes[52] = static_cast<uint8_t>(port & 0xFF);
        record.bytes[53] = static_cast<uint8_t>(port >> 8);
        return record;
    }

    std::unique_ptr<SocketLink> makeLink() {
        return std::make_unique<SocketLink>(m_ping.function());
    }

    // Fills the fixture's m_record with the peer's port and opens the link on it, returning open's
    // code unchanged.
    uint32_t openOn(SocketLink& link, const ScriptedPeer& peer) {
        m_record = recordFor(peer.port());
        return link.open(&m_record);
    }

    // Once joined, a thread leaves the task list a moment later; a reader that still
    // runs never does.
    void expectNoThreadLeft() {
        // Polls, because a joined thread leaves the task list only a moment later.
        EXPECT_TRUE(eventually([&] { return threadCount() == m_threadsBefore; }))
            << threadCount() << " threads, " << m_threadsBefore << " before";
    }

    // Joins the peer's script first, so its thread is gone too before the threads are counted.
    void expectNoThreadLeft(ScriptedPeer& peer) {
        peer.finish();
        expectNoThreadLeft();
    }

    PingScript m_ping;
    std::size_t m_threadsBefore = 0;
};

// A link that was never opened has no connection. Commands fail with kErrNullPointer and leave the
// response untouched, no text exists yet for a connect code, and the link takes no cable type or
// name.
TEST_F(SocketLinkTest, OpenWithoutRecordChangesNothing) {
    auto link = makeLink();
    EXPECT_EQ(link->open(nullptr), kErrNotInitialized);
    EXPECT_EQ(link->errorText(0x8001274Du), nullptr);
    std::string response = "kept";
    EXPECT_EQ(link->transact("X", response, false), kErrNullPointer);
    EXPECT_EQ(link->send("X", false), kErrNullPointer);
    EXPECT_EQ(response, "kept");
    EXPECT_EQ(link->cableType, 0);
    EXPECT_TRUE(link->name.empty());
}

// Two rounds on one link and one peer show that close releases everything open set up; the last
// close, on a link already closed, still returns kOk.
TEST_F(SocketLinkTest, OpensClosesAndOpensAgain) {
    ScriptedPeer peer;
    auto link = makeLink();
    for (int round = 0; round < 2; ++round) {
        peer.serve([](ScriptedPeer::Session& cable) {
            EXPECT_EQ(cable.readCommand(), "GET_CONFIG $");
            // The data "4142" is two hex-encoded values, so the response is "AB".
            cable.send(answer("00", "4142"));
            EXPECT_TRUE(cable.waitClosed());
        });
        ASSERT_EQ(openOn(*link, peer), kOk);
        std::string response;
        EXPECT_EQ(link->transact("GET_CONFIG $", response, false), kOk);
        EXPECT_EQ(response, "AB");
        EXPECT_EQ(link->close(), kOk);
        expectNoThreadLeft(peer);
    }
    EXPECT_EQ(link->close(), kOk);
}

TEST_F(SocketLinkTest, FailedConnectsGiveWinsockCodesWithTheirTexts) {
    writeFile("config/ICEERROR_INI.ini",
              "[WINSOCK ERROR]\n10061=Refused by the cable.\n10049=Not an address.\n");
    // Each case pairs the link's code for a failed connect with the text built from the WINSOCK
    // ERROR section of the file written above.
    struct Case {
        std::string address;
        uint16_t port;
        uint32_t code;
        std::string text;
    } cases[] = {
        {"127.0.0.1", closedPort(), 0x8001274Du, "WINSOCK ERROR 10061: Refused by the cable."},
        {"300.1.2.3", 80, 0x80012741u, "WINSOCK ERROR 10049: Not an address."},
        {"cable.local", 80, 0x80012741u, "WINSOCK ERROR 10049: Not an address."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        auto link = makeLink();
        m_record = recordFor(c.port, c.address);
        // The low 16 bits carry the number that is looked up: 0x274D is 10061 and 0x2741 is 10049,
        // the keys the expected texts name. The host name fails with the same code as the dotted
        // address with a part above 255.
        EXPECT_EQ(link->open(&m_record), c.code);
        // The connect command closes a link that failed to open, then asks for the text.
        EXPECT_EQ(link->close(), kOk);
        ASSERT_NE(link->errorText(c.code), nullptr);
        EXPECT_EQ(std::string(link->errorText(c.code)), c.text);
        std::string response = "kept";
        // After a failed open the link still has no connection, so it behaves as one that was
        // never opened.
        EXPECT_EQ(link->transact("X", response, false), kErrNullPointer);
        EXPECT_EQ(response, "kept");
    }
    auto link = makeLink();
    m_record = recordFor(closedPort());
    EXPECT_EQ(link->open(&m_record), 0x8001274Du);
    // The file is rewritten after the connect failed. The text then lacks 10061, which shows the
    // lookup uses the file as it is when errorText is called, and the fallback text names the
    // number and the file.
    writeFile("config/ICEERROR_INI.ini", "[WINSOCK ERROR]\n10060=Timed out.\n");
    EXPECT_EQ(std::string(link->errorText(0x8001274Du)),
              "WINSOCK ERROR 10061. Error Description can not be found in ICEERROR_INI");
    expectNoThreadLeft();
}

// Each answer is sent once for a transact and once for a send, and both must return the same code;
// the response changes only when the code is kOk.
TEST_F(SocketLinkTest, AnswersGiveTheirStatusAndExpandedData) {
    struct Case {
        std::string answer;
        uint32_t result;
        std::string response; // after the transact that started with "kept"
        // A transfer that failed may have left the chip inside a command.
        bool wireReset;
    } cases[] = {
        {answer("00", "41" + bytes({0x81, 0x05}) + "FF"), kOk, "A" + std::string(5, '\xFF'), false},
        {answer("00", ""), kOk, "", false},
        {answer("FF", "41"), 0x800600FFu, "kept", false},
        {answer("0E", ""), 0x8006000Eu, "kept", true},
        {answer("10", ""), 0x8006000Fu, "kept", false},
    };
    ScriptedPeer peer;
    peer.serve([&](ScriptedPeer::Session& cable) {
        // Serves the cases in the order the test thread sends them, READ then WRITE for each, with
        // a wire reset after each answer whose case asks for one.
        for (const Case& c : cases) {
            EXPECT_EQ(cable.readCommand(), "READ $");
            cable.send(c.answer);
            if (c.wireReset) {
                serveWireReset(cable);
            }
            EXPECT_EQ(cable.readCommand(), "WRITE $");
            cable.send(c.answer);
            if (c.wireReset) {
                serveWireReset(cable);
            }
        }
        EXPECT_TRUE(cable.waitClosed());
    });
    auto link = makeLink();
    ASSERT_EQ(openOn(*link, peer), kOk);
    for (const Case& c : cases) {
        std::string response = "kept";
        // In the first case the data "41", then 0x81 0x05 and "FF", expands to "A" followed by
        // five 0xFF bytes. Status 00 gives kOk; FF and 0E appear in the low byte of 0x8006xxxx,
        // while status 10 gives 0x8006000F, as the table expects.
        EXPECT_EQ(link->transact("READ $", response, false), c.result);
        EXPECT_EQ(response, c.response);
        EXPECT_EQ(link->send("WRITE $", false), c.result);
    }
    link->close();
    expectNoThreadLeft(peer);
    // Every answer came at once, so the link never waited long enough to ping.
    EXPECT_EQ(m_ping.calls, 0);
}

TEST_F(SocketLinkTest, PacketsAreFramedHoweverTheStreamIsCut) {
    // This 12-byte answer holds a two-byte length, low byte first, that counts the whole packet,
    // then a type byte, six ASCII characters, the data and a final 0x00. The logged header
    // 0C0000303030303030 shows that layout.
    const std::string answerA = answer("00", "41");
    // 0x03 before "43" yields three C bytes, so the second command's response is always "BCCC".
    const std::string answerB = answer("00", "42" + bytes({0x03}) + "43");
    // The largest packet the 16-bit length can announce: 32762 values and two zero bytes.
    const std::string largest = answer("00", std::string(65524, '4') + bytes({0x00}));
    // 65524 data characters, the one 0x00, and the 10 framing bytes make 65535, the largest value
    // a 16-bit length holds. The data decodes to 32762 bytes of 0x44.
    ASSERT_EQ(largest.size(), 65535u);
    struct Case {
        const char* name;
        // What the cable sends after each of the two commands, piece by piece.
        std::vector<std::string> afterFirst;
        std::vector<std::string> afterSecond;
        std::string firstData;
        std::vector<int32_t> events;
    } cases[] = {
        {"single bytes", singleBytes(answerA), singleBytes(answerB), "A", {}},
        {"header split",
         {answerA.substr(0, 1), answerA.substr(1)},
         {answerB.substr(0, 5), answerB.substr(5)},
         "A",
         {}},
        {"two answers in one read", {answerA + answer("00", "5A")}, {answerB}, "A", {}},
        {"answer and the head of the next",
         {answerA + answerB.substr(0, 4)},
         {answerB.substr(4)},
         "A",
         {}},
        {"answer and event in one read",
         {answerA + event(EID_EVENT_HALT_MODE)},
         {answerB},
         "A",
         {EID_EVENT_HALT_MODE}},
        {"event split from its answer",
         {event(EID_EVENT_STOP_MODE).substr(0, 3), event(EID_EVENT_STOP_MODE).substr(3) + answerA},
         {answerB},
         "A",
         {EID_EVENT_STOP_MODE}},
        {"largest packet",
         {largest.substr(0, 10000), largest.substr(10000)},
         {answerB},
         std::string(32762, '\x44'),
         {}},
    };
    // Each case gets a fresh peer and link, so a framing fault in one case cannot reach the next.
    // In the two-answers case the stray 5A answer arrives before SECOND is sent and must not
    // become its answer.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_driverEvents.clear();
        ScriptedPeer peer;
        peer.serve([&](ScriptedPeer::Session& cable) {
            cable.readCommand();
            cable.sendPieces(c.afterFirst);
            cable.readCommand();
            cable.sendPieces(c.afterSecond);
            EXPECT_TRUE(cable.waitClosed());
        });
        auto link = makeLink();
        ASSERT_EQ(openOn(*link, peer), kOk);
        std::string response;
        EXPECT_EQ(link->transact("FIRST $", response, false), kOk);
        // Compared with EXPECT_TRUE, so a mismatch in the 32762-byte case prints only its size.
        EXPECT_TRUE(response == c.firstData) << response.size() << " bytes";
        EXPECT_EQ(link->transact("SECOND $", response, false), kOk);
        EXPECT_TRUE(response == "BCCC") << response.size() << " bytes";
        link->close();
        peer.finish();
        // Compared only after finish, once nothing more can arrive.
        EXPECT_EQ(g_driverEvents, c.events);
    }
    EXPECT_EQ(m_ping.calls, 0);
}

TEST_F(SocketLinkTest, GarbledAnswersFailAsReadFailures) {
    const std::vector<std::string> garbled = {
        answer("G0", "41"),                           // status digit
        answer("0f", ""),                             // lower-case digit
        answer("00", "41", "00Z0"),                   // position digit
        answer("00", "4G"),                           // data digit
        answer("00", "4"),                            // data ends inside a value
        answer("00", bytes({0x81, 0x05})),            // run without its value
        answer("00", bytes({0x82, 0x00, 0x02, 'F'})), // run with half a value
    };
    ScriptedPeer peer;
    peer.serve([&](ScriptedPeer::Session& cable) {
        // After each garbled answer the link runs a wire reset before the next command, since the
        // cable's true status is unknown.
        for (const std::string& reply : garbled) {
            cable.readCommand();
            cable.send(reply);
            // The true status of a garbled answer is unknown.
            serveWireReset(cable);
        }
        cable.readCommand();
        cable.send(answer("00", "7E"));
        EXPECT_TRUE(cable.waitClosed());
    });
    auto link = makeLink();
    ASSERT_EQ(openOn(*link, peer), kOk);
    for (std::size_t i = 0; i < garbled.size(); ++i) {
        SCOPED_TRACE(i);
        std::string response = "kept";
        // Every garbled answer gives the same read failure and leaves the response untouched.
        EXPECT_EQ(link->transact("READ $", response, false), kErrCommunicationRead);
        EXPECT_EQ(response, "kept");
    }
    // The link stays usable.
    std::string response;
    EXPECT_EQ(link->transact("READ $", response, false), kOk);
    EXPECT_EQ(response, "\x7E");
    link->close();
    expectNoThreadLeft(peer);
}

// Each case breaks the frame of the 12-byte answer. The link must fail that READ with
// kErrCommunicationRead, drop the connection, and then open a new one for the next command,
// starting with a wire reset.
TEST_F(SocketLinkTest, MisframedAnswersEndTheCommandAtOnceAndTheNextOneStartsClean) {
    const std::string good = answer("00", "41");
    ASSERT_EQ(good.size(), 12u);
    // The good answer without its final 0x00.
    const std::string unframed = good.substr(0, good.size() - 1);
    struct Case {
        const char* name;
        std::string reply;
    } cases[] = {
        {"length bytes swapped", good.substr(1, 1) + good.substr(0, 1) + good.substr(2)},
        {"length byte duplicated", good.substr(0, 1) + good},
        {"low length byte dropped", good.substr(1)},
        {"high length byte dropped", good.substr(0, 1) + good.substr(2)},
        {"type no packet has", good.substr(0, 2) + bytes({0x07}) + good.substr(3)},
        {"final 0x00 dropped, an event behind", unframed + event(EID_EVENT_HALT_MODE)},
        {"byte inserted before the final 0x00", unframed + "4" + bytes({0x00})},
        {"bytes after a complete answer", good + bytes({0x01, 0x00, 0x00})},
        {"too short for the position", bytes({0x06, 0x00, 0x00, '0', '0', 0x00})},
        {"length below the header", bytes({0x02, 0x00, 0x00})},
        {"length 0", bytes({0x00, 0x00})},
    };
    // Slow enough that a loaded machine delivers a whole packet within a stall.
    FastLinkClock clock(20);
    setLinkClock(&clock);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer;
        // The first session ends when the link drops the stream that lost its frame; the second is
        // the new connection the next command opens.
        peer.serveEach({[&](ScriptedPeer::Session& cable) {
                            EXPECT_EQ(cable.readCommand(), "READ $");
                            cable.send(c.reply);
                            // Nothing more on a stream out of frame.
                            EXPECT_TRUE(cable.waitClosed());
                        },
                        [&](ScriptedPeer::Session& cable) {
                            serveWireReset(cable);
                            EXPECT_EQ(cable.readCommand(), "READ $");
                            cable.send(answer("00", "7E"));
                            EXPECT_TRUE(cable.waitClosed());
                        }});
        auto link = makeLink();
        ASSERT_EQ(openOn(*link, peer), kOk);
        std::string response = "kept";
        const int64_t start = clock.nowMs();
        EXPECT_EQ(link->transact("READ $", response, false), kErrCommunicationRead);
        // Well under the 5000 ms after which the link first pings, so the failure came from the
        // framing check and not from a wait that ran out.
        EXPECT_LT(clock.nowMs() - start, 5000);
        EXPECT_EQ(response, "kept");
        EXPECT_EQ(link->transact("READ $", response, false), kOk);
        EXPECT_EQ(response, "\x7E");
        link->close();
        peer.finish();
    }
    EXPECT_EQ(m_ping.calls, 0);
}

TEST_F(SocketLinkTest, ALateAnswerOfATimedOutCommandNeverReachesTheNextOne) {
    FastLinkClock clock(20);
    setLinkClock(&clock);
    // A failing ping ends the first command with a timeout after its first wait.
    m_ping.result = kErrCommunicationTimeout;
    ScriptedPeer peer;
    // After the timeout the link must drop this stream, so readCommand here returns false. A
    // command on it would get a late answer that could be taken for the next command's answer.
    peer.serveEach({[&](ScriptedPeer::Session& cable) {
                        EXPECT_EQ(cable.readCommand(), "FIRST $");
                        std::string payload;
                        if (cable.readCommand(payload)) {
                            ADD_FAILURE() << payload << " came on the stream that timed out";
                            cable.send(answer("00", "41") + answer("00", "42"));
                        }
                    },
                    [&](ScriptedPeer::Session& cable) {
                        // The next command comes on a new connection and starts with a wire reset,
                        // since the timed-out exchange may have left the chip inside a command.
                        serveWireReset(cable);
                        EXPECT_EQ(cable.readCommand(), "SECOND $");
                        cable.send(answer("00", "42"));
                        EXPECT_TRUE(cable.waitClosed());
                    }});
    auto link = makeLink();
    ASSERT_EQ(openOn(*link, peer), kOk);
    std::string response = "kept";
    EXPECT_EQ(link->transact("FIRST $", response, false), kErrCommunicationTimeout);
    EXPECT_EQ(link->transact("SECOND $", response, false), kOk);
    EXPECT_EQ(response, "B");
    link->close();
    expectNoThreadLeft(peer);
}

TEST_F(SocketLinkTest, AnAnswerThatArrivedBeforeTheCommandWasSentIsNotItsAnswer) {
    // The event holds the link's reader, so that the copy behind it is still unhandled
    // when the next command goes out.
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    // Blocks the reader thread on the event until the peer has received SECOND, so the duplicate
    // answer behind the event is read only after SECOND went out.
    g_driverEventHook = [&](int32_t) {
        held = true;
        EXPECT_TRUE(eventually([&] { return release.load(); }));
    };
    ScriptedPeer peer;
    peer.serve([&](ScriptedPeer::Session& cable) {
        EXPECT_EQ(cable.readCommand(), "FIRST $");
        // The first answer ends FIRST; the event and a duplicate answer follow in a separate
        // piece.
        cable.sendPieces({answer("00", "41"), event(EID_EVENT_HALT_MODE) + answer("00", "41")});
        EXPECT_EQ(cable.readCommand(), "SECOND $");
        release = true;
        cable.send(answer("00", "42"));
        EXPECT_TRUE(cable.waitClosed());
    });
    auto link = makeLink();
    ASSERT_EQ(openOn(*link, peer), kOk);
    std::string response;
    EXPECT_EQ(link->transact("FIRST $", response, false), kOk);
    EXPECT_EQ(response, "A");
    ASSERT_TRUE(eventually([&] { return held.load(); }));
    // The duplicate arrived before SECOND was sent, so the link must skip it and wait for the
    // answer "B".
    EXPECT_EQ(link->transact("SECOND $", response, false), kOk);
    EXPECT_EQ(response, "B");
    link->close();
    expectNoThreadLeft(peer);
    EXPECT_EQ(g_driverEvents, std::vector<int32_t>{EID_EVENT_HALT_MODE});
}

TEST_F(SocketLinkTest, AnAnswerWithDataIsNotTheAnswerOfATemplateThatAnswersNone) {
    ScriptedPeer peer;
    peer.serve([&](ScriptedPeer::Session& cable) {
        // A command without "$" answers no data, so the answer carrying 99 is skipped and the
        // empty FF answer becomes its answer.
        EXPECT_EQ(cable.readCommand(), "WRITE");
        cable.send(answer("00", "99") + answer("FF", ""));
        EXPECT_EQ(cable.readCommand(), "READ $");
        cable.send(answer("00", "42"));
        EXPECT_TRUE(cable.waitClosed());
    });
    auto link = makeLink();
    ASSERT_EQ(openOn(*link, peer), kOk);
    std::string response = "kept";
    EXPECT_EQ(link->transact("WRITE", response, false), 0x800600FFu);
    EXPECT_EQ(response, "kept");
    EXPECT_EQ(link->transact("READ $", response, false), kOk);
    EXPECT_EQ(response, "B");
    link->close();
    expectNoThreadLeft(peer);
}

TEST_F(SocketLinkTest, ResetAndSynchronizeRunTheCablesTemplates) {
    ScriptedPeer peer;
    peer.serve([&](ScriptedPeer::Session& cable) {
        EXPECT_EQ(cable.readCommand(), "RESET");
        cable.send(answer("00", ""));
        EXPECT_EQ(cable.readCommand(), "SYNC");
        cable.send(answer("0E", ""));
        EXPECT_TRUE(cable.waitClosed());
    });
    auto link = makeLink();
    // Without a connection, resetCable fails as transact and send do.
    EXPECT_EQ(link->resetCable(), kErrNullPointer);
    ASSERT_EQ(openOn(*link, peer), kOk);
    EXPECT_EQ(link->resetCable(), kOk);
    // The cable's status reaches the caller.
    EXPECT_EQ(link->synchronize(), 0x8006000Eu);
    link->close();
    expectNoThreadLeft(peer);
}

TEST_F(SocketLinkTest, StoppedEventReachesTheDriverAndStopsTheTarget) {
    ScriptedPeer peer;
    peer.serve([&](ScriptedPeer::Session& cable) {
        cable.readCommand();
        // The event comes before the answer in one piece; the answer still completes GO, and the
        // event moves the link from running to stopped.
        cable.send(event(EID_EVENT_STOPPED) + answer("00", "01"));
        EXPECT_TRUE(cable.waitClosed());
    });
    auto link = makeLink();
    ASSERT_EQ(openOn(*link, peer), kOk);
    link->setState(kLinkRunning);
    std::string response;
    EXPECT_EQ(link->transact("GO $", response, false), kOk);
    EXPECT_EQ(link->state(), kLinkStopped);
    link->close();
    peer.finish();
    EXPECT_EQ(g_driverEvents, std::vector<int32_t>{EID_EVENT_STOPPED});
}

// Once the cable reported the power gone, as the answer of the command in flight or on its
// own while the line was idle, every command fails with the loss and nothing more is sent.
TEST_F(SocketLinkTest, AfterAPowerLossEveryCommandFailsWithItAndNothingIsSent) {
    for (const bool whileIdle : {false, true}) {
        SCOPED_TRACE(whileIdle ? "reported while idle" : "reported as the answer");
        g_driverEvents.clear();
        ScriptedPeer peer;
        peer.serve([&](ScriptedPeer::Session& cable) {
            if (whileIdle) {
                // Sent before any command, so the reader must handle the event while the line is
                // idle.
                cable.send(event(EID_EVENT_POWER_LOSS));
            } else {
                EXPECT_EQ(cable.readCommand(), "FIRST $");
                cable.send(event(EID_EVENT_POWER_LOSS));
            }
            std::string payload;
            // Returns false when the link closes without sending anything further.
            if (cable.readCommand(payload)) {
                ADD_FAILURE() << payload << " was sent to a target without power";
                cable.send(answer("00", "41"));
            }
        });
        auto link = makeLink();
        ASSERT_EQ(openOn(*link, peer), kOk);
        std::string response = "kept";
        if (whileIdle) {
            // No command is in flight, so the state change is the only sign that the event was
            // handled.
            ASSERT_TRUE(eventually([&] { return link->state() == kLinkPowerLost; }));
        } else {
            EXPECT_EQ(link->transact("FIRST $", response, false), kErrPowerLost);
        }
        EXPECT_EQ(link->state(), kLinkPowerLost);
        EXPECT_EQ(link->transact("SECOND $", response, false), kErrPowerLost);
        EXPECT_EQ(link->send("THIRD", false), kErrPowerLost);
        EXPECT_EQ(link->resetCable(), kErrPowerLost);
        EXPECT_EQ(link->synchronize(), kErrPowerLost);
        // None of the failed commands touched the response.
        EXPECT_EQ(response, "kept");
        link->close();
        expectNoThreadLeft(peer);
        EXPECT_EQ(g_driverEvents, std::vector<int32_t>{EID_EVENT_POWER_LOSS});
    }
}

TEST_F(SocketLinkTest, SilentCableTimesOutAfterTheWaitsAndPings) {
    struct Case {
        uint32_t pingResult;
        int pings;
    } cases[] = {{kOk, 5}, {kErrCommunicationTimeout, 1}};
    FastLinkClock clock(200);
    setLinkClock(&clock);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pings);
        m_ping.calls = 0;
        m_ping.result = c.pingResult;
        ScriptedPeer peer;
        peer.serve([](ScriptedPeer::Session& cable) {
            cable.readCommand();
            EXPECT_TRUE(cable.waitClosed());
        });
        auto link = makeLink();
        ASSERT_EQ(openOn(*link, peer), kOk);
        std::string response = "kept";
        const int64_t start = clock.nowMs();
        EXPECT_EQ(link->transact("READ $", response, false), kErrCommunicationTimeout);
        // With kOk the five waits take at least 25000 ms on the link clock; with the failing ping,
        // at least 5000 ms.
        EXPECT_GE(clock.nowMs() - start, 5000 * c.pings);
        EXPECT_EQ(m_ping.calls, c.pings);
        // Each ping asks for two tries at the host taken from the record.
        EXPECT_EQ(m_ping.lastCount, 2);
        EXPECT_EQ(m_ping.lastHost, "127.0.0.1");
        EXPECT_EQ(response, "kept");
        link->close();
        peer.finish();
    }
}

TEST_F(SocketLinkTest, CableClosingMidCommandEndsItAtOnceAndTheLinkOpensAgain) {
    ScriptedPeer peer;
    peer.serve([](ScriptedPeer::Session& cable) {
        cable.readCommand();
        // Five bytes of the 12-byte answer, then the peer closes mid-packet.
        cable.send(answer("00", "41").substr(0, 5));
        cable.close();
    });
    auto link = makeLink();
    ASSERT_EQ(openOn(*link, peer), kOk);
    std::string response = "kept";
    // The closed stream ends the command at once, without waiting and without a ping.
    EXPECT_EQ(link->transact("READ $", response, false), kErrSocketClosedByPeer);
    // The connection is gone: later commands fail at once instead of waiting.
    EXPECT_EQ(link->send("WRITE $", false), kErrSocketClosedByPeer);
    EXPECT_EQ(response, "kept");
    EXPECT_EQ(m_ping.calls, 0);
    EXPECT_EQ(link->close(), kOk);
    expectNoThreadLeft(peer);

    peer.serve([](ScriptedPeer::Session& cable) {
        cable.readCommand();
        cable.send(answer("00", "42"));
        EXPECT_TRUE(cable.waitClosed());
    });
    // After close the same link opens again on a new connection and works.
    ASSERT_EQ(openOn(*link, peer), kOk);
    EXPECT_EQ(link->transact("READ $", response, false), kOk);
    EXPECT_EQ(response, "B");
    // Destroying the link closes the connection and ends its reader thread.
    link.reset();
    expectNoThreadLeft(peer);
}

TEST_F(SocketLinkTest, ClosedLinkSendsNothing) {
    // Nothing reaches the cable after close or abort, so nothing may succeed.
    for (const bool aborted : {false, true}) {
        SCOPED_TRACE(aborted ? "abort" : "close");
        ScriptedPeer peer;
        std::atomic<bool> sentNothing{false};
        peer.serve([&](ScriptedPeer::Session& cable) {
            std::string payload;
            // True only if the connection closed before any command arrived.
            sentNothing = !cable.readCommand(payload);
        });
        auto link = makeLink();
        ASSERT_EQ(openOn(*link, peer), kOk);
        EXPECT_EQ(aborted ? link->abort() : link->close(), kOk);
        std::string response = "kept";
        // Every command after close or abort fails with kErrCommunicationTimeout and sends
        // nothing.
        EXPECT_EQ(link->send("WRITE $", true), kErrCommunicationTimeout);
        EXPECT_EQ(link->transact("READ $", response, true), kErrCommunicationTimeout);
        EXPECT_EQ(link->synchronize(), kErrCommunicationTimeout);
        EXPECT_EQ(response, "kept");
        expectNoThreadLeft(peer);
        EXPECT_TRUE(sentNothing);
    }
}

TEST_F(SocketLinkTest, DestructorClosesTheConnection) {
    ScriptedPeer peer;
    std::atomic<bool> closed{false};
    peer.serve([&](ScriptedPeer::Session& cable) { closed = cable.waitClosed(); });
    auto link = makeLink();
    ASSERT_EQ(openOn(*link, peer), kOk);
    // No close is called; destruction alone must close the connection and end its reader.
    link.reset();
    expectNoThreadLeft(peer);
    EXPECT_TRUE(closed);
}

TEST_F(SocketLinkTest, AbortEndsAConnectThatWaits) {
    // A listener whose only queue place is taken leaves further connects waiting.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // With a backlog of 0 and the filler's connection queued, the link's connect stays waiting.
    ASSERT_EQ(::listen(listener, 0), 0);
    const uint16_t port = localPort(listener);
    address.sin_port = htons(port);
    const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    auto link = makeLink();
    m_record = recordFor(port);
    std::atomic<uint32_t> result{0};
    // open runs on its own thread because it does not return until abort ends the waiting connect.
    std::thread opener([&] { result = link->open(&m_record); });
    EXPECT_TRUE(eventually([&] { return connectWaiting(port); }));
    EXPECT_EQ(link->abort(), kOk);
    opener.join();
    EXPECT_EQ(result, kErrConnectAborted);
    // The aborted connect must not stay queued at the listener.
    EXPECT_FALSE(connectWaiting(port));
    expectNoThreadLeft();
    ::close(filler);
    ::close(listener);
}

TEST_F(SocketLinkTest, AbortEndsACommandThatWaits) {
    ScriptedPeer peer;
    std::atomic<bool> commandArrived{false};
    peer.serve([&](ScriptedPeer::Session& cable) {
        cable.readCommand();
        commandArrived = true;
        EXPECT_TRUE(cable.waitClosed());
    });
    auto link = makeLink();
    ASSERT_EQ(openOn(*link, peer), kOk);
    std::atomic<uint32_t> result{0};
    std::string response = "kept";
    // The system clock: a wait that abort did not end would first ping after 5 s.
    std::thread command([&] { result = link->transact("READ $", response, false); });
    ASSERT_TRUE(eventually([&] { return commandArrived.load(); }));
    EXPECT_EQ(link->abort(), kOk);
    command.join();
    // Abort ends the wait at once: the command fails with kErrExchangeAborted and no ping was
    // made.
    EXPECT_EQ(result, kErrExchangeAborted);
    EXPECT_EQ(response, "kept");
    EXPECT_EQ(m_ping.calls, 0);
    expectNoThreadLeft(peer);
}

TEST_F(SocketLinkTest, ExchangesAreLogged) {
    ScriptedPeer peer;
    peer.serve([](ScriptedPeer::Session& cable) {
        cable.readCommand();
        cable.send(answer("00", "41"));
        EXPECT_TRUE(cable.waitClosed());
    });
    auto link = makeLink();
    ASSERT_EQ(openOn(*link, peer), kOk);
    // Logging starts after open, so the log holds only this exchange.
    setLogging(1);
    const std::string path = openLogFilePath();
    ASSERT_FALSE(path.empty());
    std::string response;
    EXPECT_EQ(link->transact("OCD_READ_PC $", response, true), kOk);
    link->close();
    setLogging(0);
    const std::string log = readFile(path);
    // The log shows the command template, the raw received header in hex, and the total time of
    // the exchange.
    EXPECT_NE(log.find("\n\tDTL Algorithm:\n\tOCD_READ_PC $\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\tReceived Data Header:\t0C0000303030303030"), std::string::npos) << log;
    EXPECT_NE(log.find("Total time:"), std::string::npos) << log;
    peer.finish();
}

TEST(SocketErrorTexts, EveryNumberTheLinkProducesHasAText) {
    // Reads the installed ICEERROR_INI from the source tree named by VEXA_SOURCE_DIR, the file the
    // link takes its texts from.
    IniFile file(std::string(std::getenv("VEXA_SOURCE_DIR")) + "/install/config", "ICEERROR_INI");
    std::vector<uint32_t> numbers = {kErrSocketClosedByPeer, kErrSocketNotOpen, kErrConnectAborted,
                                     kErrSocketVersion};
    // Maps each errno from 1 to 133; only results of 10000 or more are Windows socket numbers,
    // while an errno with no mapping comes back unchanged, as ENOMEM shows, and is skipped.
    for (int error = 1; error < 134; ++error) {
        const uint32_t winsock = winsockError(error);
        if (winsock >= 10000) {
            numbers.push_back(winsock);
        }
    }
    EXPECT_EQ(winsockError(ECONNREFUSED), 10061u);
    EXPECT_EQ(winsockError(ENOMEM), static_cast<uint32_t>(ENOMEM));
    for (uint32_t number : numbers) {
        // The section is keyed by the low 16 bits in decimal, so 0x8001274D is looked up as 10061.
        const std::string key = std::to_string(number & 0xFFFF);
        std::string text;
        file.getString("WINSOCK ERROR", key, "", text);
        EXPECT_FALSE(text.empty()) << key;
    }
}

TEST(SocketLinkFactory, MakesAClosedTcpLink) {
    // The factory's link has no connection, cable type 0 and the stopped state until open is
    // called.
    const std::unique_ptr<CommLink> link = makeSocketLink();
    ASSERT_NE(dynamic_cast<SocketLink*>(link.get()), nullptr);
    EXPECT_EQ(link->cableType, 0);
    EXPECT_EQ(link->state(), kLinkStopped);
}

} // namespace
} // namespace tapdrv::testing
