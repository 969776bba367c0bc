/*
 * Tests UsbLink, the command link over a USB cable, through a simulated bus whose cable answers
 * from a ScriptedUsbCable script. The fixture points the USB backend at that bus and loads an
 * algorithm file holding the synchronize and reset templates. It also swaps in a fast link clock
 * so response time-outs pass quickly; tests needing another speed install their own clock. Each
 * test opens a link with a connection record carrying the serial number, then checks transact,
 * send, synchronize and resetCable codes and data, the link state moved by cable events, the
 * events forwarded through g_driverEvents, and that closing leaves no thread behind.
 */
#include "tests/transport/links/CablePackets.h"
#include "tests/transport/links/ScriptedPeer.h"
#include "tests/transport/links/ScriptedUsbCable.h"
#include "tests/transport/support/TransportFixture.h"

#include "core/shared/IceCommands.h"
#include "sim/SimUsbBus.h"
#include "transport/base/Algorithm.h"
#include "transport/base/CommLog.h"
#include "transport/base/LinkClock.h"
#include "transport/base/TransportErrors.h"
#include "transport/links/LinkFactory.h"
#include "transport/links/UsbLink.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

// Events the link passes to the driver; SetUp clears it and tests compare it after closing a link.
extern std::vector<int32_t> g_driverEvents;

namespace tapdrv::testing {
namespace {

using vexasim::SimUsbBus;

constexpr char kGuid[] = "6F1C2B9A-4E2D-4A8B-9C31-7D5E0A1B2C3D";

class UsbLinkTest : public TransportTest {
protected:
    void SetUp() override {
        TransportTest::SetUp();
        g_driverEvents.clear();
        writeDriverIni("");
        // The two templates that synchronize and resetCable run;
        // ResetAndSynchronizeRunTheirTemplates later switches to a file holding neither.
        const std::string algorithms =
            writeFile("config/usb.dtl", "[SYNCHRONIZE_QXW]\nT=sync\n[USB_RESET_QXW]\nT=reset\n");
        setAlgorithmFileName(algorithms);
        // Links created after this use the fixture's bus until TearDown clears it; a test may
        // point it at a bus of its own.
        setUsbBackend(&bus);
        // The greeting's reads wait 500 ms for nothing at each open: ten times faster here.
        setLinkClock(&m_clock);
        // Counted after setup so that expectNoThreadLeft compares only the threads the links
        // start.
        m_threadsBefore = settledThreadCount();
    }

    void TearDown() override {
        // Undoes every global that SetUp or a test changed (backend, clock and logging) so the
        // next test starts from the defaults.
        setUsbBackend(nullptr);
        setLinkClock(nullptr);
        setLogging(0);
        TransportTest::TearDown();
    }

    void writeDriverIni(const std::string& extra) {
        writeFile("config/driver.ini", std::string("[TapDrv]\nUsbDriverGUID=") + kGuid +
                                           "\nUsbVendorId=1209\nSupportUsbPids=4A01\n" + extra);
    }

    // The record is cleared first, its first byte selects the USB cable and the serial number is
    // copied from offset 4, so the bytes after the serial stay zero.
    uint32_t openLink(UsbLink& link, const std::string& serial = "SER01") {
        m_record = ConnectionRecord{};
        m_record.bytes[0] = kCableUsb;
        std::memcpy(m_record.bytes + 4, serial.data(), serial.size());
        return link.open(&m_record);
    }

    // Once joined, a thread leaves the task list a moment later; one that still runs
    // never does.
    void expectNoThreadLeft() {
        EXPECT_TRUE(eventually([&] { return threadCount() == m_threadsBefore; }))
            << threadCount() << " threads, " << m_threadsBefore << " before";
    }

    // Ten times faster than real time; members are built in declaration order, so the clock, bus
    // and script exist before cable is plugged below.
    FastLinkClock m_clock{10};
    SimUsbBus bus;
    ScriptedUsbCable script;
    // Plugged as a member initializer, which relies on bus and script being declared above; every
    // fixture test starts with this one cable on the bus.
    SimUsbBus::Device& cable = bus.plug(0x1209, 0x4A01, "SER01", &script);
    std::size_t m_threadsBefore = 0;
};

TEST_F(UsbLinkTest, OpensWithTheGreetingExchangesAndClosesItsThreads) {
    // Every payload is answered with status 00 and hex data 4142, which transact returns decoded
    // as "AB".
    script.setScript([](const std::string&) { return std::vector{answer("00", "4142")}; });
    UsbLink link;
    // The same link object is opened twice, showing that close leaves it reopenable and that each
    // open greets the cable again.
    for (int round = 1; round <= 2; ++round) {
        ASSERT_EQ(openLink(link, "ser01"), kOk); // the serial number ignores case
        EXPECT_EQ(script.greetings(), round);
        std::string response;
        EXPECT_EQ(link.transact("READ", response, false), kOk);
        EXPECT_EQ(response, "AB");
        EXPECT_EQ(link.send("WRITE", false), kOk);
        EXPECT_EQ(link.close(), kOk);
        expectNoThreadLeft();
    }
    // Only the commands appear as payloads; the two greetings are counted separately.
    EXPECT_EQ(script.payloads(), (std::vector<std::string>{"READ", "WRITE", "READ", "WRITE"}));
    EXPECT_EQ(cable.opens(), 2);
}

TEST_F(UsbLinkTest, FailedOpensGiveTheirCodesAndTexts) {
    // A thousand times faster, so the unanswered greeting fails quickly.
    FastLinkClock clock(1000);
    setLinkClock(&clock);
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string serial;
        uint32_t code;
        const char* text;
        int opens;
    } cases[] = {
        {"no GUID", [&] { writeFile("config/driver.ini", "[TapDrv]\nUsbVendorId=1209\n"); },
         "SER01", kErrDriverGuid, nullptr, 0},
        {"no cable", [&] { cable.setPlugged(false); }, "SER01", 0x8008000Cu,
         "USB Error 12: Device has not been open or intialized.", 0},
        {"other serial number", [] {}, "SER02", 0x80080008u,
         "USB Error 8: Device does not have a serial number.", 0},
        {"held by another program", [&] { cable.setOpenRefused(true); }, "SER01", 0x80080009u,
         "USB Error 9: Failed to open the USB device. It may be in use or it may not exist.", 0},
        {"greeting never answered", [&] { script.setGreets(false); }, "SER01", 0x80080014u,
         "USB Error 20: Operation terminated due to timeout.", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share the fixture's cable and driver.ini, so each first restores the plugged,
        // accepting, greeting state before its arrange step changes one thing.
        writeDriverIni("");
        cable.setPlugged(true);
        cable.setOpenRefused(false);
        script.setGreets(true);
        const int opensBefore = cable.opens();
        c.arrange();
        UsbLink link;
        EXPECT_EQ(openLink(link, c.serial), c.code);
        // Failures before the cable opens leave the count unchanged; the unanswered greeting opens
        // it twice before giving up.
        EXPECT_EQ(cable.opens() - opensBefore, c.opens);
        // Nothing is sent over a link that did not open; the text outlives the close.
        std::string response = "kept";
        EXPECT_EQ(link.transact("READ", response, false), kErrNullPointer);
        EXPECT_EQ(response, "kept");
        EXPECT_EQ(link.close(), kOk);
        // The text numbers the device code by its low 16 bits, so 0x8008000C reads "USB Error 12";
        // the missing-GUID case has no text to check.
        if (c.text != nullptr) {
            EXPECT_STREQ(link.errorText(c.code), c.text);
        }
    }
    UsbLink link;
    // Without a record the open reports kErrNotInitialized.
    EXPECT_EQ(link.open(nullptr), kErrNotInitialized);
    // None of the failed opens sent a command payload.
    EXPECT_TRUE(script.payloads().empty());
    expectNoThreadLeft();
}

// In the first row the raw bytes 0x81 and 0x05 before "FF" make that byte repeat five times, so
// the response is "A" plus five 0xFF. A nonzero status becomes 0x80060000 plus the status (FF
// gives 0x800600FF) and leaves the response untouched.
TEST_F(UsbLinkTest, AnswersGiveTheirStatusAndExpandedData) {
    struct Case {
        std::string answer;
        uint32_t result;
        std::string response; // after a transact that started with "kept"
    } cases[] = {
        {answer("00", "41" + bytes({0x81, 0x05}) + "FF"), kOk, "A" + std::string(5, '\xFF')},
        {answer("00", ""), kOk, ""},
        {answer("FF", "41"), 0x800600FFu, "kept"},
        {answer("F6", ""), 0x800600F6u, "kept"},
        // Garbled on the way: neither taken for data nor the end of the link.
        {answer("00", "4G"), kErrCommunicationRead, "kept"},
        {answer("0Z", ""), kErrCommunicationRead, "kept"},
        {answer("00", "7E"), kOk, "~"},
    };
    // next picks the row whose answer the script returns; the loop advances it, so every row is
    // tried on one open link.
    std::size_t next = 0;
    script.setScript([&](const std::string&) { return std::vector{cases[next].answer}; });
    UsbLink link;
    ASSERT_EQ(openLink(link), kOk);
    for (next = 0; next < std::size(cases); ++next) {
        SCOPED_TRACE(next);
        std::string response = "kept";
        // Garbled rows give kErrCommunicationRead but leave the link usable, which the rows after
        // them prove.
        EXPECT_EQ(link.transact("READ", response, false), cases[next].result);
        EXPECT_EQ(response, cases[next].response);
    }
}

TEST_F(UsbLinkTest, AnInterpreterErrorEndsTheReaderAndLaterCommandsTimeOut) {
    FastLinkClock clock(1000);
    setLinkClock(&clock);
    // Each status ends the link's reader, so the send after it waits out its time-out, which the
    // fast clock shortens.
    for (const char* status : {"05", "10"}) {
        SCOPED_TRACE(status);
        script.setScript([&](const std::string&) { return std::vector{answer(status, "")}; });
        UsbLink link;
        ASSERT_EQ(openLink(link), kOk);
        EXPECT_EQ(link.send("FIRST", false), statusToError(std::stoul(status, nullptr, 16)));
        EXPECT_EQ(link.send("SECOND", false), kErrCommunicationTimeout);
    }
}

TEST_F(UsbLinkTest, ReadWriteErrorAndLostTargetAreRetriedOnceAfterSynchronizing) {
    // Slow enough that a loaded machine's scripted cable answers within one wait (half a
    // second); the silent synchronisation of the last row costs its three.
    FastLinkClock clock(20);
    setLinkClock(&clock);
    struct Case {
        const char* name;
        std::vector<std::string> readAnswers; // for READ, in turn
        uint32_t result;
        std::vector<std::string> sent;
    } cases[] = {
        {"status 0E then good",
         {answer("0E", ""), answer("00", "41")},
         kOk,
         {"READ", "SYNC", "READ"}},
        {"status 0E twice",
         {answer("0E", ""), answer("0E", "")},
         kErrTargetReadWrite,
         {"READ", "SYNC", "READ"}},
        // The reader ends on the lost target, so the synchronisation gets no answer.
        {"target lost during the command",
         {event(EID_EVENT_NOT_RESPONDING)},
         kErrNotResponding,
         {"READ", "SYNC"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t reads = 0;
        // A separate scripted cable and bus per case, since the script reads this case's rows;
        // SYNC is always answered with status 00.
        ScriptedUsbCable firmware;
        firmware.setScript([&](const std::string& payload) {
            if (payload == "SYNC") {
                return std::vector{answer("00", "")};
            }
            // Clamped to the last row, so a case with fewer rows than READs repeats its final
            // answer.
            return std::vector{c.readAnswers[std::min(reads++, c.readAnswers.size() - 1)]};
        });
        SimUsbBus ownBus;
        ownBus.plug(0x1209, 0x4A01, "SER01", &firmware);
        // The backend now points at this case's bus until TearDown clears it.
        setUsbBackend(&ownBus);
        UsbLink link;
        ASSERT_EQ(openLink(link), kOk);
        std::string response = "kept";
        EXPECT_EQ(link.transact("READ", response, false), c.result);
        // "A" is the decoded 41 of the good answer; a failed transact leaves the response as it
        // was.
        EXPECT_EQ(response, c.result == kOk ? "A" : "kept");
        EXPECT_EQ(firmware.payloads(), c.sent);
        link.close();
    }
    // None of the rows, not even the target lost during a command, puts an event into
    // g_driverEvents.
    EXPECT_TRUE(g_driverEvents.empty());
}

TEST_F(UsbLinkTest, EventsMoveTheStateAndReachTheDriver) {
    struct Case {
        int event;
        int32_t before;
        int32_t after;
    } cases[] = {
        {EID_EVENT_STOPPED, kLinkRunning, kLinkStopped},
        {EID_EVENT_HALT_MODE, kLinkRunning, kLinkRunning},
        {EID_EVENT_STOP_MODE, kLinkStopped, kLinkStopped},
        // Not responding while stopped: nothing to recover, the driver is told at once.
        {EID_EVENT_NOT_RESPONDING, kLinkStopped, kLinkStopped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event);
        g_driverEvents.clear();
        UsbLink link;
        ASSERT_EQ(openLink(link), kOk);
        // The state the event meets, since the resulting state depends on it.
        link.setState(c.before);
        // While no command waits; handled once the reader waits for the next transfer.
        const int reads = cable.inTransfers();
        cable.queueIn(event(c.event));
        // One more IN transfer taken and the reader waiting again means the event has been read
        // and handled before the state is checked.
        EXPECT_TRUE(eventually(
            [&] { return cable.inTransfers() == reads + 1 && cable.readsWaiting() == 1; }));
        EXPECT_EQ(link.state(), c.after);
        link.close();
        // Checked after close: the driver has received exactly this one event.
        EXPECT_EQ(g_driverEvents, std::vector<int32_t>{c.event});
    }
}

TEST_F(UsbLinkTest, PowerLossEndsTheWaitingCommandAndLaterOnesFailWithoutSending) {
    // Every command is answered with the power-loss event instead of a status.
    script.setScript([](const std::string&) { return std::vector{event(EID_EVENT_POWER_LOSS)}; });
    UsbLink link;
    ASSERT_EQ(openLink(link), kOk);
    std::string response = "kept";
    EXPECT_EQ(link.transact("READ", response, false), kErrPowerLost);
    EXPECT_EQ(link.state(), kLinkPowerLost);
    EXPECT_FALSE(link.isIdle());
    // Later commands fail with kErrPowerLost without reaching the cable, as the single recorded
    // payload below shows.
    EXPECT_EQ(link.transact("READ", response, false), kErrPowerLost);
    EXPECT_EQ(link.send("WRITE", false), kErrPowerLost);
    // The loss holds whatever is written after it.
    link.setState(kLinkNotResponding);
    EXPECT_EQ(link.state(), kLinkPowerLost);
    EXPECT_EQ(link.send("WRITE", false), kErrPowerLost);
    EXPECT_EQ(response, "kept");
    EXPECT_EQ(script.payloads(), std::vector<std::string>{"READ"});
    link.close();
    // The driver hears of the loss once.
    EXPECT_EQ(g_driverEvents, std::vector<int32_t>{EID_EVENT_POWER_LOSS});
}

TEST_F(UsbLinkTest, AnAnswerLongerThanOneReadArrivesWhole) {
    // One read takes at most 64 bytes, so the answer with its 200 hex characters of data needs
    // more than one IN transfer.
    writeDriverIni("UsbMaxBufferSize=64\n");
    std::string data;
    for (int i = 0; i < 100; ++i) {
        char digits[3];
        // i runs from 0 to 99, so the values 0x10 to 0x73 always print as two digits and fit
        // digits with its terminator.
        std::snprintf(digits, sizeof digits, "%02X", i + 0x10);
        data += digits;
    }
    std::string expected;
    for (int i = 0; i < 100; ++i) {
        expected.push_back(static_cast<char>(i + 0x10));
    }
    // The data is the hex text of expected: i = 0 writes "10" and expects byte 0x10.
    const std::string whole = answer("00", data);
    struct Case {
        const char* name;
        std::vector<std::string> transfers;
        int reads;
    } cases[] = {
        // 64 bytes, then the rest in one more read.
        {"one transfer", {whole}, 2},
        {"three pieces", {whole.substr(0, 30), whole.substr(30, 30), whole.substr(60)}, 3},
        // What follows the announced length in the same transfer belongs to no packet.
        {"trailing bytes", {whole + "JUNK"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script.setScript([&](const std::string&) { return c.transfers; });
        UsbLink link;
        ASSERT_EQ(openLink(link), kOk);
        // Taken after the open, so the greeting's transfers are not counted.
        const int readsBefore = cable.inTransfers();
        std::string response;
        EXPECT_EQ(link.transact("READ", response, false), kOk);
        EXPECT_EQ(response, expected);
        EXPECT_EQ(cable.inTransfers() - readsBefore, c.reads);
        // The link goes on with the next packet.
        script.setScript([](const std::string&) { return std::vector{answer("00", "7E")}; });
        EXPECT_EQ(link.transact("READ", response, false), kOk);
        EXPECT_EQ(response, "~");
    }
}

TEST_F(UsbLinkTest, ASilentCableIsWaitedForCommRetryTimesTheResponseTime) {
    // The bound above is one wait more: at this speed a fifth of a second or more of real
    // time, which a loaded machine's late wake-ups stay within.
    FastLinkClock clock(20);
    setLinkClock(&clock);
    struct Case {
        const char* ini;
        uint32_t extraMs;
        int64_t waitedMs;
        int64_t oneWaitMs;
    } cases[] = {
        {"", 0, 3 * 10000, 10000},
        {"CommRetry=0\n", 0, 0, 5000},
        {"CommRetry=2\nDTLiResponseTimeout=4000\n", 0, 2 * 4000, 4000},
        {"CommRetry=2\nDTLiResponseTimeout=4000\n", 3000, 2 * 7000, 7000},
    };
    // The default row shows three waits of 10000 ms. CommRetry sets how many waits there are, with
    // zero meaning none, and DTLiResponseTimeout sets the length of each. setTimeout adds its
    // value to every wait, so 4000 + 3000 gives two waits of 7000.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ini) + std::to_string(c.extraMs));
        writeDriverIni(c.ini);
        const std::size_t sent = script.payloads().size();
        UsbLink link;
        ASSERT_EQ(openLink(link), kOk);
        link.setTimeout(c.extraMs);
        const int64_t start = clock.nowMs();
        EXPECT_EQ(link.send("READ", false), kErrCommunicationTimeout);
        const int64_t waited = clock.nowMs() - start;
        EXPECT_GE(waited, c.waitedMs);
        // The time waited must reach all the waits and stay below one wait more.
        EXPECT_LT(waited, c.waitedMs + c.oneWaitMs);
        // The packet went out before the waiting began.
        EXPECT_EQ(script.payloads().size(), sent + 1);
    }
}

TEST_F(UsbLinkTest, AbortEndsACommandThatWaitsAndAClosedLinkSendsNothing) {
    UsbLink link;
    std::string response = "kept";
    // Before open, transact and resetCable report kErrNullPointer and send nothing.
    EXPECT_EQ(link.transact("READ", response, false), kErrNullPointer);
    EXPECT_EQ(link.resetCable(), kErrNullPointer);
    ASSERT_EQ(openLink(link), kOk);
    // The system's clock: a wait that the abort did not end would last 30 s.
    setLinkClock(nullptr);
    std::atomic<uint32_t> result{0};
    const auto start = std::chrono::steady_clock::now();
    std::thread command([&] { result = link.transact("READ", response, false); });
    // Waits until READ has gone out, so the abort meets a command that waits for its answer.
    EXPECT_TRUE(eventually([&] { return script.payloads().size() == 1; }));
    EXPECT_EQ(link.abort(), kOk);
    command.join();
    // Far below the 30 s the wait would last, so only the abort explains the earlier end.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(result, kErrCommunicationTimeout);
    // After the abort, send and synchronize also give kErrCommunicationTimeout, and the payload
    // count below shows neither reached the cable.
    EXPECT_EQ(link.send("WRITE", false), kErrCommunicationTimeout);
    EXPECT_EQ(link.synchronize(), kErrCommunicationTimeout);
    EXPECT_EQ(response, "kept");
    EXPECT_EQ(script.payloads().size(), 1u);
    expectNoThreadLeft();
}

TEST_F(UsbLinkTest, ResetAndSynchronizeRunTheirTemplates) {
    script.setScript([](const std::string&) { return std::vector{answer("00", "")}; });
    UsbLink link;
    ASSERT_EQ(openLink(link), kOk);
    // The templates loaded in SetUp go out as the payloads RESET and SYNC.
    EXPECT_EQ(link.resetCable(), kOk);
    EXPECT_EQ(link.synchronize(), kOk);
    EXPECT_EQ(script.payloads(), (std::vector<std::string>{"RESET", "SYNC"}));
    link.close();

    // A file without the templates.
    unloadTransport();
    setAlgorithmFileName(writeFile("config/other.dtl", "[OTHER]\nT=x\n"));
    UsbLink bare;
    ASSERT_EQ(openLink(bare), kOk);
    EXPECT_EQ(bare.resetCable(), kErrAlgorithmNotFound);
    EXPECT_EQ(bare.synchronize(), kErrAlgorithmNotFound);
}

TEST_F(UsbLinkTest, ErrorTextsNameTheDeviceCode) {
    UsbLink link;
    struct Case {
        uint32_t code;
        const char* text;
    } cases[] = {
        {0x80080009u,
         "USB Error 9: Failed to open the USB device. It may be in use or it may not exist."},
        {0x80080011u, "USB Error 17: User cancellation."},
        {0x80080015u, "USB Error 21: Failed to read data. Unable to open endpoint pipe."},
        {0x80080016u, "USB Error 22: Unknown Error."},
        {0x8008FFFFu, "USB Error 65535: Unknown Error."},
    };
    // Codes of the form 0x8008xxxx read "USB Error" with the low 16 bits in decimal; 22 and 65535
    // have no text of their own and read "Unknown Error.".
    for (const Case& c : cases) {
        EXPECT_STREQ(link.errorText(c.code), c.text);
    }
}

TEST_F(UsbLinkTest, ExchangesAreLogged) {
    script.setScript([](const std::string&) { return std::vector{answer("00", "41")}; });
    UsbLink link;
    ASSERT_EQ(openLink(link), kOk);
    // Logging is on only around the transact and close; the file it writes is read back below.
    setLogging(1);
    const std::string path = openLogFilePath();
    ASSERT_FALSE(path.empty());
    std::string response;
    EXPECT_EQ(link.transact("OCD_READ_PC", response, true), kOk);
    link.close();
    setLogging(0);
    const std::string log = readFile(path);
    // The log names the algorithm, shows the received header in hex and ends with a total time.
    EXPECT_NE(log.find("\n\tDTL Algorithm:\n\tOCD_READ_PC\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\tReceived Data Header:\t0C0000303030"), std::string::npos) << log;
    EXPECT_NE(log.find("Total time:"), std::string::npos) << log;
}

TEST(UsbLinkFactory, TheUsbLibraryMakesAClosedUsbLink) {
    // The factory for BuildKind::Usb makes a UsbLink of cable type 3, stopped and unnamed before
    // any open.
    const LinkFactory factory = linkFactoryFor(BuildKind::Usb);
    ASSERT_NE(factory, nullptr);
    const std::unique_ptr<CommLink> link = factory();
    ASSERT_NE(dynamic_cast<UsbLink*>(link.get()), nullptr);
    EXPECT_EQ(link->cableType, 3);
    EXPECT_EQ(link->state(), kLinkStopped);
    EXPECT_TRUE(link->name.empty());
}

} // namespace
} // namespace tapdrv::testing
