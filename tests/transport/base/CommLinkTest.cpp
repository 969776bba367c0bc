/*
 * Unit tests for the transport's packet framing, response decoding and run-length coding, and for
 * the state rules of the base CommLink. Command packets carry a two-byte little-endian length that
 * counts the three header bytes, the payload and a terminating zero. Response text starts with two
 * hex status digits and four hex position digits. Its data follows as hex pairs, with raw bytes
 * marking repeated runs. Round-trip tests tie the encoder to the expander, and the status tests
 * fix how status bytes map to error codes.
 */
#include "tests/transport/support/Bytes.h"
#include "tests/transport/support/TransportFixture.h"

#include "transport/base/TransportErrors.h"
#include "transport/dtl/ResponseCoding.h"

namespace tapdrv::testing {
namespace {

TEST(CommLinkFraming, CommandPacketCountsHeaderPayloadAndTerminator) {
    std::string packet;
    // ".#$" gives length 7: three header bytes, three payload bytes and one terminator. An empty
    // payload gives 4.
    ASSERT_TRUE(buildCommandPacket(".#$", packet));
    EXPECT_EQ(packet, bytes({0x07, 0x00, 0x00, 0x2E, 0x23, 0x24, 0x00}));
    ASSERT_TRUE(buildCommandPacket("", packet));
    EXPECT_EQ(packet, bytes({0x04, 0x00, 0x00, 0x00}));
    ASSERT_TRUE(buildCommandPacket(std::string(300, 'A'), packet));
    EXPECT_EQ(packetLength(packet), 304);
    EXPECT_EQ(packet.size(), 304u);
}

TEST(CommLinkFraming, PayloadBeyondSixteenBitLengthIsRefused) {
    std::string packet = "kept";
    // 0xFFFF - 4 payload bytes plus 4 fills the 16-bit length exactly. One byte more is refused,
    // and the output string is left untouched.
    EXPECT_TRUE(buildCommandPacket(std::string(0xFFFF - 4, 'A'), packet));
    packet = "kept";
    EXPECT_FALSE(buildCommandPacket(std::string(0xFFFF - 3, 'A'), packet));
    EXPECT_EQ(packet, "kept");
}

TEST(CommLinkFraming, IncomingPacketHeaderFields) {
    // Byte 2 is the packet type; here it is the event type.
    const std::string event = bytes({0x05, 0x00, 0x01, 0x03, 0x00});
    EXPECT_EQ(packetLength(event), 5);
    EXPECT_EQ(packetType(event), kPacketEvent);
    EXPECT_EQ(packetLength(bytes({0x34, 0x12})), 0x1234);
    // Fewer than two bytes reads as length 0, and a missing type byte reads as 255.
    EXPECT_EQ(packetLength(bytes({0x05})), 0);
    EXPECT_EQ(packetType(bytes({0x05, 0x00})), 255);
}

TEST(CommLinkFraming, ResponsePacketTextDecodes) {
    // A response packet: length, type 0, status, position, data "41", final 0x00.
    std::string packet = bytes({0x0C, 0x00, 0x00}) + "000000" + "41" + std::string(1, '\0');
    std::string text = packet.substr(3);
    EXPECT_EQ(responseStatus(text), 0);
    expandResponseData(text);
    EXPECT_EQ(text, "\x41");
}

// After the six status and position digits, 0x81 takes a one-byte count and 0x82 a big-endian
// two-byte count. Other raw bytes, including 0x90, are themselves the count for the following hex
// pair, and a zero byte ends the data.
TEST(CommLinkFraming, ExpansionOfEveryRunForm) {
    struct Case {
        std::string data;
        std::string expected;
    } cases[] = {
        {bytes({0x81, 0x05}) + "FF", std::string(5, '\xFF')},
        {bytes({0x82, 0x01, 0x00}) + "00", std::string(256, '\0')},
        {bytes({0x03}) + "7E", std::string(3, '\x7E')},
        {bytes({0x90}) + "0A", std::string(0x90, '\x0A')},
        {"0102" + bytes({0x00}) + bytes({0x00, 0x00}), "\x01\x02"},
        {bytes({0x81, 0x00}) + "11", ""},
        // A digit beyond the end reads as a character of code 0.
        {"4", std::string(1, static_cast<char>(0x40 + static_cast<uint8_t>(0 - 0x30)))},
    };
    for (const Case& c : cases) {
        std::string text = "000000" + c.data;
        expandResponseData(text);
        EXPECT_EQ(text, c.expected);
    }
}

TEST(CommLinkFraming, StatusBytesMapToCodes) {
    struct Case {
        const char* digits;
        uint32_t code;
    } cases[] = {{"00", 0},           {"01", 0x80060001u}, {"0E", 0x8006000Eu},
                 {"0F", 0x8006000Fu}, {"10", 0x8006000Fu}, {"F5", 0x8006000Fu},
                 {"F6", 0x800600F6u}, {"FE", 0x800600FEu}, {"FF", 0x800600FFu}};
    // 00 maps to 0. 01 to 0E keep their value in the low byte, 0F to F5 all collapse to
    // 0x8006000F, and F6 to FF keep their own value.
    for (const Case& c : cases) {
        EXPECT_EQ(statusToError(responseStatus(c.digits)), c.code) << c.digits;
    }
    // Only the low byte of the status counts, so 0x1FF acts as FF and 0x100 as success.
    EXPECT_EQ(statusToError(0x1FF), 0x800600FFu);
    EXPECT_EQ(statusToError(0x100), 0u);
}

TEST(CommLinkState, NewLinkAndIdleStates) {
    struct Bare : CommLink {
        uint32_t open(const ConnectionRecord*) override { return 0; }
        uint32_t close() override { return 0; }
        uint32_t resetCable() override { return 0; }
        const char* errorText(uint32_t) override { return nullptr; }
        uint32_t send(const std::string&, bool) override { return 0; }
        uint32_t transact(const std::string&, std::string&, bool) override { return 0; }
    } link;
    // A new link has no cable type or name and is stopped, and aborting it before any open is an
    // invalid call.
    EXPECT_EQ(link.cableType, -1);
    EXPECT_EQ(link.name, "");
    EXPECT_EQ(link.state(), kLinkStopped);
    EXPECT_EQ(link.abort(), kErrInvalidCommunicationCall);
    EXPECT_EQ(link.synchronize(), 0u);
    EXPECT_EQ(link.dtlStatusToError(0xFE), 0x800600FEu);
    for (int32_t state : {0, 1, 4, 0, 2}) {
        link.setState(state);
        EXPECT_EQ(link.state(), state);
        // Only states 0 and 1 count as idle.
        EXPECT_EQ(link.isIdle(), state == 0 || state == 1) << state;
    }
    // A power loss holds for the rest of the link's life.
    for (int32_t state : {0, 1, 4}) {
        link.setState(state);
        EXPECT_EQ(link.state(), kLinkPowerLost) << state;
        EXPECT_FALSE(link.isIdle()) << state;
    }
}

TEST(ResponseCoding, RunsRoundTripThroughTheExpander) {
    // The lengths sit on each side of the boundaries between run forms, and 70000 goes past a
    // two-byte count.
    for (std::size_t run : {1u, 2u, 3u, 4u, 15u, 16u, 255u, 256u, 257u, 4096u, 70000u}) {
        std::string data = "\x01" + std::string(run, '\xA5') + "\x02\x02";
        std::string text =
            buildResponseText(0, 0, reinterpret_cast<const uint8_t*>(data.data()), data.size());
        expandResponseData(text);
        EXPECT_EQ(text, data) << run;
    }
}

TEST(ResponseCoding, RunFormsAreTheShortestOfTheirRange) {
    auto encode = [](std::size_t run, uint8_t value) {
        const std::string data(run, static_cast<char>(value));
        std::string out;
        appendRunLengthData(out, reinterpret_cast<const uint8_t*>(data.data()), data.size());
        return out;
    };
    // Runs shorter than four bytes stay as plain hex pairs. Runs of 4 to 15 take one count byte,
    // 16 to 255 take 0x81 and a byte, and longer runs take 0x82 and two bytes.
    EXPECT_EQ(encode(3, 0x7E), "7E7E7E");
    EXPECT_EQ(encode(4, 0x7E), bytes({0x04}) + "7E");
    EXPECT_EQ(encode(15, 0x00), bytes({0x0F}) + "00");
    EXPECT_EQ(encode(16, 0x00), bytes({0x81, 0x10}) + "00");
    EXPECT_EQ(encode(255, 0xFF), bytes({0x81, 0xFF}) + "FF");
    EXPECT_EQ(encode(256, 0x00), bytes({0x82, 0x01, 0x00}) + "00");
    // With no data, only the two status digits and four position digits are written, in uppercase
    // hex.
    EXPECT_EQ(buildResponseText(0x0E, 0x1234, nullptr, 0), "0E1234");
}

} // namespace
} // namespace tapdrv::testing
