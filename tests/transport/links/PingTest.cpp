/*
 * Tests the echo request, its checksum and pingHost. EchoRequestCounter::next(tick) builds a
 * kEchoRequestSize (45) byte message. Bytes 0 and 1 are 8 and 0, and the checksum sits low byte
 * first at 2 and 3. Bytes 4 to 7 hold two 16-bit little-endian counts, both equal to the request's
 * number from 1, with byte 8 zero. The tick is little-endian at 9 to 12, and 32 bytes run from
 * 0x20 upward. internetChecksum adds little-endian 16-bit words, folds the carries back in and
 * complements the sum.
 */
#include "transport/links/Ping.h"
#include "transport/base/LinkClock.h"
#include "transport/base/TransportErrors.h"

#include <gtest/gtest.h>

#include <vector>

namespace tapdrv {
namespace {

// The checksum is stored low byte first, matching the little-endian words internetChecksum adds.
uint16_t storedChecksum(const EchoRequest& request) {
    return static_cast<uint16_t>(request[2] | (request[3] << 8));
}

TEST(EchoRequest, CountersNumberTheRequestsFromOne) {
    EchoRequestCounter counter;
    const EchoRequest first = counter.next(0x12345678u);
    const EchoRequest second = counter.next(0);
    EXPECT_EQ(first[0], 8);
    EXPECT_EQ(first[1], 0);
    EXPECT_EQ(std::vector<uint8_t>(first.begin() + 4, first.begin() + 9),
              (std::vector<uint8_t>{1, 0, 1, 0, 0}));
    EXPECT_EQ(std::vector<uint8_t>(second.begin() + 4, second.begin() + 8),
              (std::vector<uint8_t>{2, 0, 2, 0}));
    EXPECT_EQ(std::vector<uint8_t>(first.begin() + 9, first.begin() + 13),
              (std::vector<uint8_t>{0x78, 0x56, 0x34, 0x12}));
    for (std::size_t i = 0; i < 32; ++i) {
        EXPECT_EQ(first[13 + i], 0x20 + i);
    }
}

// The ticks 0, all ones and 0x00010001 check that carries from the tick bytes fold back in
// correctly.
TEST(EchoRequest, ChecksumMakesTheMessageSumToZero) {
    EchoRequestCounter counter;
    for (uint32_t tick : {0u, 0xFFFFFFFFu, 0x00010001u}) {
        const EchoRequest request = counter.next(tick);
        EXPECT_EQ(internetChecksum(request.data(), request.size()), 0) << tick;
        EchoRequest zeroed = request;
        zeroed[2] = zeroed[3] = 0;
        EXPECT_EQ(internetChecksum(zeroed.data(), zeroed.size()), storedChecksum(request));
    }
}

// Case by case: all zeros sum to 0, complemented to 0xFFFF. 44 bytes of 0xFF are 22 words of
// 0xFFFF, summing to 0x15FFEA. One fold gives 0xFFEA + 0x15 = 0xFFFF, whose complement is 0x0000.
TEST(EchoRequest, ChecksumFoldsTwiceAndCountsTheOddByteAsItsValue) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes; // the rest of the 45 bytes are 0
        uint16_t checksum;
    } cases[] = {
        {"all zero", {}, 0xFFFF},
        {"little-endian words", {0x01, 0x02}, static_cast<uint16_t>(~0x0201)},
        // 0xFFFF + 0xFFFF + 0x0001 = 0x1FFFF: the first fold carries into bit 16 again.
        {"second fold", {0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00}, 0xFFFE},
        {"carry of many words", std::vector<uint8_t>(44, 0xFF), 0x0000},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> message(kEchoRequestSize, 0);
        std::copy(c.bytes.begin(), c.bytes.end(), message.begin());
        EXPECT_EQ(internetChecksum(message.data(), message.size()), c.checksum) << c.name;
    }
    std::vector<uint8_t> message(kEchoRequestSize, 0);
    message[44] = 0x01; // the odd last byte adds 0x0001, not 0x0100
    EXPECT_EQ(internetChecksum(message.data(), message.size()), 0xFFFE);
}

TEST(PingHost, LoopbackAnswersAndABadAddressDoesNot) {
    // The clock runs link waits ten times faster, so the unanswered pings time out quickly; it is
    // removed again before the test ends so that later tests get the normal clock.
    FastLinkClock clock(10);
    setLinkClock(&clock);
    EXPECT_EQ(pingHost(2, "127.0.0.1"), kOk);
    // An invalid dotted address and a host name both end as a communication timeout rather than an
    // error of their own.
    EXPECT_EQ(pingHost(1, "300.1.2.3"), kErrCommunicationTimeout);
    EXPECT_EQ(pingHost(1, "cable.local"), kErrCommunicationTimeout);
    setLinkClock(nullptr);
}

} // namespace
} // namespace tapdrv
