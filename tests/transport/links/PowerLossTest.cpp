// A power loss holds in the link: whatever the command layer, the cable's later events or
// the USB watchdog write afterwards, every command over TCP/IP and USB fails with the loss,
// nothing more reaches the cable, no connection is made again, and the driver hears of the
// loss once and of no lost target after it.

#include "tests/transport/links/CablePackets.h"
#include "tests/transport/links/ScriptedPeer.h"
#include "tests/transport/links/ScriptedUsbCable.h"
#include "tests/transport/support/TransportFixture.h"

#include "core/shared/IceCommands.h"
#include "sim/SimUsbBus.h"
#include "transport/base/Algorithm.h"
#include "transport/base/LinkClock.h"
#include "transport/base/TransportErrors.h"
#include "transport/links/SocketLink.h"
#include "transport/links/UsbLink.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

extern std::vector<int32_t> g_driverEvents;
extern std::function<void(int32_t)> g_driverEventHook;

namespace tapdrv::testing {
namespace {

using vexasim::SimUsbBus;

// One scripted cable of either kind and the link to it. The cable answers a command by
// its payload with the packets of `replies`; other commands get no answer.
class EventCable {
public:
    using Replies = std::map<std::string, std::vector<std::string>>;

    virtual ~EventCable() = default;
    virtual CommLink& link() = 0;
    virtual uint32_t open(Replies replies) = 0;
    // Packets the cable sends on its own: over TCP/IP in one write, so that the link takes
    // them in one read; over USB one transfer each.
    virtual void sendOnItsOwn(const std::vector<std::string>& packets) = 0;
    // The payloads of the commands the cable took.
    virtual std::vector<std::string> payloads() const = 0;
    // The connections the link made to the cable.
    virtual int connections() const = 0;
    virtual void close() = 0;
};

class TcpCable : public EventCable {
public:
    CommLink& link() override { return m_link; }

    uint32_t open(Replies replies) override {
        m_peer.serve([this, replies = std::move(replies)](ScriptedPeer::Session& session) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_session = &session;
            }
            std::string payload;
            while (session.readCommand(payload)) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_payloads.push_back(payload);
                const auto reply = replies.find(payload);
                if (reply != replies.end()) {
                    std::string together;
                    for (const std::string& packet : reply->second) {
                        together += packet;
                    }
                    session.send(together);
                }
            }
            std::lock_guard<std::mutex> lock(m_mutex);
            m_session = nullptr;
        });
        m_record = ConnectionRecord{};
        m_record.bytes[0] = kCableSocket;
        std::memcpy(m_record.bytes + 4, "127.0.0.1", 9);
        m_record.bytes[52] = static_cast<uint8_t>(m_peer.port() & 0xFF);
        m_record.bytes[53] = static_cast<uint8_t>(m_peer.port() >> 8);
        return m_link.open(&m_record);
    }

    void sendOnItsOwn(const std::vector<std::string>& packets) override {
        std::string together;
        for (const std::string& packet : packets) {
            together += packet;
        }
        ASSERT_TRUE(eventually([&] {
            std::lock_guard<std::mutex> lock(m_mutex);
            return m_session != nullptr;
        }));
        std::lock_guard<std::mutex> lock(m_mutex);
        m_session->send(together);
    }

    std::vector<std::string> payloads() const override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_payloads;
    }

    // The one the script accepted, and any other that waits unaccepted.
    int connections() const override { return 1 + (m_peer.connectionWaiting() ? 1 : 0); }

    void close() override {
        m_link.close();
        m_peer.finish();
    }

private:
    ScriptedPeer m_peer;
    SocketLink m_link{[](int, const std::string&) { return uint32_t{kOk}; }};
    ConnectionRecord m_record{};
    mutable std::mutex m_mutex;
    ScriptedPeer::Session* m_session = nullptr;
    std::vector<std::string> m_payloads;
};

class UsbCable : public EventCable {
public:
    // The link reads the cable's settings from driver.ini as it is made.
    UsbCable() {
        setUsbBackend(&m_bus);
        m_link = std::make_unique<UsbLink>();
    }
    ~UsbCable() override {
        m_link.reset();
        setUsbBackend(nullptr);
    }

    CommLink& link() override { return *m_link; }

    uint32_t open(Replies replies) override {
        m_script.setScript([replies = std::move(replies)](const std::string& payload) {
            const auto reply = replies.find(payload);
            return reply != replies.end() ? reply->second : std::vector<std::string>{};
        });
        m_record = ConnectionRecord{};
        m_record.bytes[0] = kCableUsb;
        std::memcpy(m_record.bytes + 4, "SER01", 5);
        return m_link->open(&m_record);
    }

    void sendOnItsOwn(const std::vector<std::string>& packets) override {
        for (const std::string& packet : packets) {
            m_device.queueIn(packet);
        }
    }

    std::vector<std::string> payloads() const override { return m_script.payloads(); }
    int connections() const override { return m_script.greetings(); }
    void close() override { m_link->close(); }

private:
    SimUsbBus m_bus;
    ScriptedUsbCable m_script;
    SimUsbBus::Device& m_device = m_bus.plug(0x1209, 0x4A01, "SER01", &m_script);
    std::unique_ptr<UsbLink> m_link;
    ConnectionRecord m_record{};
};

enum class Kind { Tcp, Usb };

// How the cable makes the loss known.
enum class Loss {
    AsTheAnswer,       // the command in flight ends with the loss
    WhileIdle,         // reported on its own between commands
    ThenStopped,       // reported on its own, then a "target stopped" event
    ThenNotResponding, // reported on its own, then a lost target
    AfterGoInOneRead,  // GO's answer and the loss together, then the run's state writes
    MetBySynchronizing // over USB the watchdog's synchronisation, over TCP/IP a sync
};

struct Row {
    Kind kind;
    Loss loss;
};

std::string rowName(const ::testing::TestParamInfo<Row>& info) {
    static const char* const kLosses[] = {"AsTheAnswer",      "WhileIdle",
                                          "ThenStopped",      "ThenNotResponding",
                                          "AfterGoInOneRead", "MetBySynchronizing"};
    return std::string(info.param.kind == Kind::Tcp ? "Tcp_" : "Usb_") +
           kLosses[static_cast<int>(info.param.loss)];
}

class PowerLossTest : public TransportTest, public ::testing::WithParamInterface<Row> {
protected:
    void SetUp() override {
        TransportTest::SetUp();
        selectBuild(GetParam().kind == Kind::Tcp ? BuildKind::Socket : BuildKind::Usb);
        setAlgorithmFileName(
            writeFile("config/cable.dtl", "[SYNCHRONIZE_QXW]\nT=sync\n[USB_RESET_QXW]\nT=reset\n"));
        // The USB greeting waits and the watchdog's period, ten times faster.
        setLinkClock(&m_clock);
        g_driverEvents.clear();
        g_driverEventHook = [this](int32_t) { ++m_eventsSeen; };
        if (GetParam().kind == Kind::Tcp) {
            m_cable = std::make_unique<TcpCable>();
        } else {
            writeFile("config/driver.ini",
                      "[TapDrv]\nUsbDriverGUID=6F1C2B9A-4E2D-4A8B-9C31-7D5E0A1B2C3D\n"
                      "UsbVendorId=1209\nSupportUsbPids=4A01\n");
            m_cable = std::make_unique<UsbCable>();
        }
        // Before the link's threads start.
        m_threadsBefore = settledThreadCount();
    }

    void TearDown() override {
        m_cable.reset();
        g_driverEventHook = nullptr;
        setLinkClock(nullptr);
        TransportTest::TearDown();
    }

    FastLinkClock m_clock{10};
    std::unique_ptr<EventCable> m_cable;
    std::atomic<int> m_eventsSeen{0};
    std::size_t m_threadsBefore = 0;
};

TEST_P(PowerLossTest, EveryLaterCommandFailsWithTheLossAndNothingReachesTheCable) {
    const Row row = GetParam();
    const bool tcp = row.kind == Kind::Tcp;
    const std::string lost = event(EID_EVENT_POWER_LOSS);
    CommLink& link = m_cable->link();
    std::string response = "kept";
    std::vector<int32_t> expectedEvents{EID_EVENT_POWER_LOSS};

    switch (row.loss) {
    case Loss::AsTheAnswer:
        ASSERT_EQ(m_cable->open({{"FIRST $", {lost}}}), kOk);
        EXPECT_EQ(link.transact("FIRST $", response, false), kErrPowerLost);
        break;
    case Loss::WhileIdle:
        ASSERT_EQ(m_cable->open({}), kOk);
        m_cable->sendOnItsOwn({lost});
        ASSERT_TRUE(eventually([&] { return link.state() == kLinkPowerLost; }));
        break;
    case Loss::ThenStopped:
    case Loss::ThenNotResponding: {
        ASSERT_EQ(m_cable->open({}), kOk);
        link.setState(kLinkRunning);
        std::vector<std::string> packets{lost};
        if (row.loss == Loss::ThenNotResponding) {
            packets.push_back(event(EID_EVENT_NOT_RESPONDING));
        }
        // Last, so that its arrival shows that the reader has handled what came before.
        packets.push_back(event(EID_EVENT_STOPPED));
        m_cable->sendOnItsOwn(packets);
        if (tcp) {
            // The reader goes on after the loss: the stop reaches the driver too.
            ASSERT_TRUE(eventually([&] { return m_eventsSeen == 2; }));
            expectedEvents.push_back(EID_EVENT_STOPPED);
        } else {
            // The USB reader ends at the loss.
            ASSERT_TRUE(eventually([&] { return link.state() == kLinkPowerLost; }));
        }
        break;
    }
    case Loss::AfterGoInOneRead:
        ASSERT_EQ(m_cable->open({{"GO", {answer("00", ""), lost}}}), kOk);
        EXPECT_EQ(link.send("GO", false), kOk);
        ASSERT_TRUE(eventually([&] { return link.state() == kLinkPowerLost; }));
        // What the run writes after GO's answer, and after a poll found the target stopped.
        link.setState(kLinkRunning);
        link.setState(kLinkStopped);
        break;
    case Loss::MetBySynchronizing:
        ASSERT_EQ(m_cable->open({{"SYNC", {lost}}}), kOk);
        if (tcp) {
            EXPECT_EQ(link.synchronize(), kErrPowerLost);
        } else {
            // The cable loses the running target; the watchdog synchronises and meets the
            // loss. The reader ends at the loss and the watchdog once it gave up.
            link.setState(kLinkRunning);
            m_cable->sendOnItsOwn({event(EID_EVENT_NOT_RESPONDING)});
            ASSERT_TRUE(eventually([&] { return threadCount() == m_threadsBefore; }));
            EXPECT_EQ(m_cable->payloads(), std::vector<std::string>{"SYNC"});
        }
        break;
    }

    EXPECT_EQ(link.state(), kLinkPowerLost);
    const std::vector<std::string> taken = m_cable->payloads();
    EXPECT_EQ(link.transact("READ $", response, false), kErrPowerLost);
    EXPECT_EQ(link.send("WRITE", false), kErrPowerLost);
    EXPECT_EQ(link.resetCable(), kErrPowerLost);
    EXPECT_EQ(link.synchronize(), kErrPowerLost);
    EXPECT_EQ(response, "kept");
    EXPECT_EQ(link.state(), kLinkPowerLost);
    EXPECT_EQ(m_cable->payloads(), taken) << "commands went to a target without power";
    EXPECT_EQ(m_cable->connections(), 1);
    m_cable->close();
    EXPECT_EQ(g_driverEvents, expectedEvents);
}

std::vector<Row> allRows() {
    std::vector<Row> rows;
    for (const Kind kind : {Kind::Tcp, Kind::Usb}) {
        for (const Loss loss :
             {Loss::AsTheAnswer, Loss::WhileIdle, Loss::ThenStopped, Loss::ThenNotResponding,
              Loss::AfterGoInOneRead, Loss::MetBySynchronizing}) {
            rows.push_back({kind, loss});
        }
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(EventCables, PowerLossTest, ::testing::ValuesIn(allRows()), rowName);

} // namespace
} // namespace tapdrv::testing
