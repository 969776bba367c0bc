#include "tests/transport/support/TransportFixture.h"

#include "transport/base/TransportErrors.h"

#include <atomic>
#include <thread>

namespace tapdrv::testing {
namespace {

// A link whose exchanges wait until it is aborted or closed, as a real one waits for
// its cable; it counts what reached it from any thread.
class WaitingLink : public CommLink {
public:
    static inline std::atomic<int> live{0};
    static inline std::atomic<int> aborts{0};

    WaitingLink() {
        cableType = acceptedCableType();
        ++live;
    }
    ~WaitingLink() override {
        m_closed = true;
        --live;
    }
    uint32_t open(const ConnectionRecord*) override { return 0; }
    uint32_t close() override {
        m_closed = true;
        return 0;
    }
    uint32_t resetCable() override { return 0; }
    const char* errorText(uint32_t) override { return "waiting link"; }
    uint32_t send(const std::string& text, bool logIt) override {
        std::string ignored;
        return transact(text, ignored, logIt);
    }
    uint32_t transact(const std::string& text, std::string& response, bool) override {
        if (text == ". # $") {
            response = std::string("\x01\x02\xFF\x10\x00", 5);
            return 0;
        }
        while (!m_closed) {
            std::this_thread::yield();
        }
        return kErrCommunicationTimeout;
    }
    uint32_t abort() override {
        EXPECT_GT(live.load(), 0);
        ++aborts;
        return close();
    }

private:
    std::atomic<bool> m_closed{false};
};

std::unique_ptr<CommLink> makeWaitingLink() {
    return std::make_unique<WaitingLink>();
}

class ActiveLinkTest : public TransportTest {
protected:
    void SetUp() override {
        TransportTest::SetUp();
        setLinkFactory(&makeWaitingLink);
        m_algorithm = writeFile("config/algo.ini",
                                "[GET_DTLI_CONFIG]\nA=. # $\n[OCD_READ_BAUD_RELOAD_REG]\nA=. $\n");
    }

    std::string m_algorithm;
};

TEST_F(ActiveLinkTest, AbortEndsACommandThatWaitsForItsCable) {
    ASSERT_EQ(connect(3, m_algorithm), 0u);
    std::thread aborter([] {
        while (WaitingLink::aborts == 0) {
            ice(ICE_ABORT);
        }
    });
    double reload = 0;
    EXPECT_EQ(ice(ICE_READ_BAUD_RELOAD, reinterpret_cast<intptr_t>(&reload)),
              kErrCommunicationTimeout);
    aborter.join();
    EXPECT_EQ(ice(ICE_DISCONNECT), 0u);
}

// The command thread makes and retires links while another thread aborts whatever link
// is there: the aborting thread never reaches a link that is gone (the sanitizers watch
// this test), and every link is deleted once.
TEST_F(ActiveLinkTest, AbortFromAnotherThreadNeverReachesALinkBeingRetired) {
    WaitingLink::aborts = 0;
    std::atomic<bool> done{false};
    std::thread aborter([&] {
        while (!done) {
            const uint32_t result = ice(ICE_ABORT);
            EXPECT_TRUE(result == 0 || result == kErrTransportException) << std::hex << result;
        }
    });
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(connect(3, m_algorithm), 0u);
        EXPECT_EQ(ice(ICE_DISCONNECT), 0u);
    }
    done = true;
    aborter.join();
    EXPECT_EQ(WaitingLink::live, 0);
}

} // namespace
} // namespace tapdrv::testing
