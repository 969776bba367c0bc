// Connecting over the serial line straight to the simulated chip's debug pin, through the
// real libkJ4EID.so and the real serial transport: a chip whose debug interface a failed
// session left in the middle of a command is reached again, and a chip that never answers
// is reported with the hint that it may need its power cycled.

#include "sim/ComPorts.h"
#include "sim/PtyFrontEnd.h"
#include "tests/driver/e2e/SimDriverTest.h"

namespace {

using namespace sim_driver;

constexpr int kComPort = 7;

class ConnectRecoverySimTest : public LoadedDriverSimTest {
protected:
    ConnectRecoverySimTest() : LoadedDriverSimTest(stagedConfig("driver.ini")) {}

    void SetUp() override {
        ASSERT_TRUE(pty.start());
        ASSERT_TRUE(vexasim::writeComPortEntry((driver.root().config() / "driver.ini").string(),
                                               kComPort, pty.slavePath()));
        loadDriver(TAPDRV_SP_PATH);
    }

    uint16_t connect() {
        return initTarget("CPU=J4M16 ICE=Ruzivurozu BSC=KJ4DTL.INI COMMTYPE=SERIAL PORT=" +
                          std::to_string(kComPort) +
                          " BAUD=57600 DEBUG=1 FREQUENCY=5529600 TARGETBAUD=57600 ");
    }

    vexasim::SimChip chip{vexasim::ChipModel::j4m16()};
    vexasim::PtyFrontEnd pty{chip, vexasim::PtyMode::Direct};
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
