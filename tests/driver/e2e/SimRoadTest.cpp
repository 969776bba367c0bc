// The flash programmer's road through the real libkJ4EID.so and the real TCP/IP transport
// to the simulated cable and chip: connect, identify, block sizes, erase, write, read
// back, disconnect; and option bits named in the target arguments reaching the chip.

#include "core/shared/CommandMessage.h"
#include "tests/driver/library/LoadedDriver.h"
#include "tests/driver/support/UpwardLog.h"
#include "tests/sim/SimChip.h"
#include "tests/sim/TcpFrontEnd.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string stagedConfig(const std::string& name) {
    std::ifstream in(std::string(std::getenv("VEXA_STAGE_DIR")) + "/config/" + name,
                     std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class SimRoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tcp.start());
        const fs::path config = driver.root().config();
        for (const char* file : {"kj4dtl.ini", "J4M16.ini", "target.ini", "iceboxes.ini"}) {
            std::ofstream(config / file, std::ios::binary) << stagedConfig(file);
        }
        // An algorithm file whose name marks an emulator set-up: only those write the
        // option bits of the target arguments.
        std::ofstream(config / "emul_kj4dtl.ini", std::ios::binary) << stagedConfig("kj4dtl.ini");
        driver.root().addLibrary(TAPDRV_SOCK_PATH);
        ASSERT_EQ(driver.load(), "");
        m_doCommand = driver.entry<DoCommandEntry>("DoCommand");
        ASSERT_NE(m_doCommand, nullptr);
        upward_log::clear();
    }

    void TearDown() override {
        run(6, {});
        driver.unload();
    }

    Record run(uint32_t code, std::initializer_list<Arg> args) {
        Record m = record(code, args);
        m_doCommand(m.get());
        return m;
    }

    // INIT_TARGET with the target arguments; the status it answers.
    uint16_t connect(const std::string& extra, const std::string& firmware = "KJ4DTL.INI") {
        std::string arguments =
            "CPU=J4M16 ICE=Ruzivurozu BSC=" + firmware +
            " COMMTYPE=TCPIP IPADDRESS=127.0.0.1 TCPPORT=" + std::to_string(tcp.port()) +
            " DEBUG=1 FREQUENCY=5529600 TARGETBAUD=57600 " + extra + " ";
        std::vector<char> text(arguments.begin(), arguments.end());
        text.push_back('\0');
        uint16_t status = 0xBEEF;
        run(0, {w(0), w(0), w(0), w(0), w(0), d(&status), d(text.data())});
        return status;
    }

    static std::string joinedErrors() {
        std::string all;
        for (const std::string& e : upward_log::errors()) {
            all += e + "|";
        }
        return all;
    }

    LoadedDriver driver{"[TapDrv]\nTapDrvSocket=TapdrvSock\n" + stagedConfig("driver.ini")};
    vexasim::SimChip chip{vexasim::ChipModel::j4m16()};
    vexasim::TcpFrontEnd tcp{chip};
    DoCommandEntry m_doCommand = nullptr;
};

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
