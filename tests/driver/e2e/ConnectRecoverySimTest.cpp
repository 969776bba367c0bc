// Connecting over the serial line straight to the simulated chip's debug pin, through the
// real libkJ4EID.so and the real serial transport: a chip whose debug interface a failed
// session left in the middle of a command is reached again, and a chip that never answers
// is reported with the hint that it may need its power cycled.

#include "tests/driver/e2e/SimDriverTest.h"
#include "tests/sim/ComPorts.h"
#include "tests/sim/PtyFrontEnd.h"

namespace {

using namespace sim_driver;

constexpr int kComPort = 7;

class ConnectRecoverySimTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty.start());
        const fs::path config = driver.root().config();
        for (const char* file : {"kj4dtl.ini", "J4M16.ini", "target.ini", "iceboxes.ini"}) {
            std::ofstream(config / file, std::ios::binary) << stagedConfig(file);
        }
        ASSERT_TRUE(vexasim::writeComPortEntry((config / "driver.ini").string(), kComPort,
                                               pty.slavePath()));
        driver.root().addLibrary(TAPDRV_SP_PATH);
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

    uint16_t connect() {
        std::string arguments = "CPU=J4M16 ICE=Ruzivurozu BSC=KJ4DTL.INI COMMTYPE=SERIAL PORT=" +
                                std::to_string(kComPort) +
                                " BAUD=57600 DEBUG=1 FREQUENCY=5529600 TARGETBAUD=57600 ";
        std::vector<char> text(arguments.begin(), arguments.end());
        text.push_back('\0');
        uint16_t status = 0xBEEF;
        run(0, {w(0), w(0), w(0), w(0), w(0), d(&status), d(text.data())});
        return status;
    }

    LoadedDriver driver{stagedConfig("driver.ini")};
    vexasim::SimChip chip{vexasim::ChipModel::j4m16()};
    vexasim::PtyFrontEnd pty{chip, vexasim::PtyMode::Direct};
    DoCommandEntry m_doCommand = nullptr;
};

TEST_F(ConnectRecoverySimTest, AChipLeftInTheMiddleOfACommandIsReachedOnTheNextConnect) {
    // The first bytes of a program-memory write whose data never came.
    chip.wireWrite({0x09, 0x01, 0x00, 0x00, 0x10});
    ASSERT_FALSE(chip.wireIdle());
    EXPECT_EQ(connect(), 1) << upward_log::errors().size();
    EXPECT_TRUE(upward_log::errors().empty());
    uint16_t revision = 0;
    run(352, {d(&revision)});
    EXPECT_EQ(revision, 0x0410);
}

TEST_F(ConnectRecoverySimTest, AChipThatNeverAnswersIsReportedWithThePowerCycleHint) {
    chip.faults().notResponding = true;
    EXPECT_EQ(connect(), 0);
    const std::vector<std::string> errors = upward_log::errors();
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors.back().find("The target may need a power cycle."), std::string::npos)
        << errors.back();
    // Every connection broke the wire first: once per attempt.
    EXPECT_GE(pty.breaksSeen(), 2);
}

} // namespace
