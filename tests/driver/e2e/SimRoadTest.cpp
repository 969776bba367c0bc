// The flash programmer's road through the real libkJ4EID.so and the real TCP/IP transport
// to the simulated cable and chip: connect, identify, block sizes, erase, write, read
// back, disconnect; and option bits named in the target arguments reaching the chip.

#include "tests/driver/e2e/SimDriverTest.h"

namespace {

using namespace sim_driver;

class SimRoadTest : public SimDriverTest {};

TEST_F(SimRoadTest, ConnectEraseWriteReadBackAndDisconnect) {
    chip.setProgramMemory(0x0100, std::vector<uint8_t>(16, 0x00));
    ASSERT_EQ(connect(""), 1) << joinedErrors();

    uint16_t revision = 0;
    run(352, {d(&revision)});
    EXPECT_EQ(revision, 0x0410);
    uint32_t sizes[2] = {};
    uint16_t status = 0xBEEF;
    run(353, {d(&sizes[0]), d(&sizes[1]), d(&status)});
    EXPECT_EQ(status, 0);
    EXPECT_EQ(sizes[0], 1983u);
    EXPECT_EQ(sizes[1], 1973u);

    // Mass erase through the flash controller registers, as the flash engine sends it.
    run(303, {d("I#FF9"), w(0), w(32), d("I#FF8"), w(0x95), d("I#FF8"), w(1), w(0), d(&status)});
    EXPECT_EQ(status, 0) << joinedErrors();
    EXPECT_EQ(chip.programMemory(0x0100, 16), std::vector<uint8_t>(16, 0xFF));

    const uint8_t block[] = {0x01, 0x02, 0x03, 0x04};
    run(300, {d("C#0100"), d(block), w(4), d(&status)});
    EXPECT_EQ(status, 0) << joinedErrors();
    EXPECT_EQ(chip.programMemory(0x0100, 4), (std::vector<uint8_t>{1, 2, 3, 4}));

    char text[16] = "";
    run(51, {d("C#0100"), d(text), w(4)});
    EXPECT_STREQ(text, "01 02 03 04");
    EXPECT_EQ(chip.flashStatus(), vexasim::SimChip::kFlashLocked);

    run(6, {});
    EXPECT_EQ(tcp.connectionsAccepted(), 1);
    auto refused = run(51, {d("C#0100"), d(text), w(4)});
    EXPECT_EQ(refused->error, 1u);
}

TEST_F(SimRoadTest, OptionBitsOfTheArgumentsReachTheInformationPage) {
    ASSERT_NE(chip.optionByte(0x85), 0x63);
    ASSERT_NE(chip.optionByte(0x86), 0xA5);
    const std::vector<uint8_t> before = chip.infoPage();
    ASSERT_EQ(connect("HASPROGRAMOPTIONBITS=1 KORVANEOPTIONBITS=85:63,86:A5", "EMUL_KJ4DTL.INI"), 1)
        << joinedErrors();
    // Each value lands at its own option address, and nothing else of the page changes.
    std::vector<uint8_t> expected = before;
    expected[0x185] = 0x63;
    expected[0x186] = 0xA5;
    EXPECT_EQ(chip.infoPage(), expected);
}

} // namespace
