/*
 * Checks FlashEngine::connect against the fixture's simulated driver: useCpu chooses the CPU,
 * writeBlockSize, readBlockSize and blockSizeStatus set the block sizes the target reports, count
 * tallies the commands sent, and messages returns what the engine posted.
 */
#include "tests/engine/FlashEngineFixture.h"

#include "driverif/TargetComm.h"

#include <gtest/gtest.h>

namespace {

using FlashEngineConnect = FlashEngineFixture;

TEST_F(FlashEngineConnect, AlreadyConnectedSendsNoConnectButStillAsksTheBlockSizes) {
    useCpu("KJ9A");
    writeBlockSize = 128;
    readBlockSize = 48;
    // A fresh connection sends one command 0 and one command 353.
    ASSERT_TRUE(FlashEngine().connect());
    EXPECT_EQ(count(0), 1); // the driver's initialisation: one CONNECT
    EXPECT_EQ(count(353), 1);

    // On the second connect command 0 is not sent again, but 353 is, so count(353) goes from 1 to
    // 2.
    writeBlockSize = 256;
    ASSERT_TRUE(FlashEngine().connect());
    EXPECT_EQ(count(0), 1) << "a connected target is not connected again";
    EXPECT_EQ(count(353), 2);
    EXPECT_TRUE(messages().empty());
}

TEST_F(FlashEngineConnect, FailedBlockSizeQueryDisconnects) {
    struct Case {
        const char* name;
        uint32_t write;
        uint32_t read;
        uint16_t status;
        std::vector<std::string> posted;
    };
    // A size of 0 or a nonzero status is reported as a communication failure. Sizes are checked as
    // signed values: 0xFFFFFFF0 shows as -16, and 10241 is one past the 10240 limit. Every failure
    // leaves the target disconnected.
    const std::vector<Case> cases = {
        {"status non-zero", 64, 32, 3, {"ERROR::Communication Failure ..."}},
        {"write block size 0", 0, 32, 0, {"ERROR::Communication Failure ..."}},
        {"read block size 0", 64, 0, 0, {"ERROR::Communication Failure ..."}},
        // The run's buffers are as large as the blocks the target names.
        {"write block size past the limit", 10241, 32, 0, {"Size Limit 10241 exceeded MAX 10240"}},
        {"read block size negative", 64, 0xFFFFFFF0u, 0, {"Size Limit -16 exceeded MAX 10240"}},
    };
    useCpu("KJ9A");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        data().clearMessages();
        writeBlockSize = c.write;
        readBlockSize = c.read;
        blockSizeStatus = c.status;
        EXPECT_FALSE(FlashEngine().connect());
        EXPECT_EQ(target()->connectionState(), TargetComm::Disconnected);
        EXPECT_EQ(messages(), c.posted);
    }
    // The limit itself is a block size the engine takes.
    data().clearMessages();
    // The check refuses only sizes greater than 10240, so exactly 10240 for both is accepted.
    writeBlockSize = 10240;
    readBlockSize = 10240;
    blockSizeStatus = 0;
    EXPECT_TRUE(FlashEngine().connect());
    EXPECT_TRUE(messages().empty());
}

} // namespace
