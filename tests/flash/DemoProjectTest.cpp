// The demo project of the installation: what scripts/run opens against the simulated chip.
#include "core/HexFileReader.h"
#include "driverif/TargetComm.h"
#include "flash/FlashData.h"
#include "project/Project.h"
#include "project/ProjectRegistry.h"
#include "tests/flash/FlashProjectFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

class DemoProjectTest : public FlashProjectFixture {
protected:
    void SetUp() override {
        FlashProjectFixture::SetUp();
        const char* source = std::getenv("VEXA_SOURCE_DIR");
        ASSERT_NE(source, nullptr);
        // The installation's own option files and targets in place of the fixture's.
        for (const char* folder : {"config", "targets"}) {
            fs::remove_all(m_root / folder);
            fs::copy(fs::path(source) / "install" / folder, m_root / folder,
                     fs::copy_options::recursive);
        }
        ASSERT_TRUE(m_targets->scanTargets());
        // Away from the sources, so that only paths kept relative to the project resolve.
        m_examples = m_root / "elsewhere" / "examples";
        fs::copy(fs::path(source) / "install" / "examples", m_examples,
                 fs::copy_options::recursive);

        followRegistry();
    }

    fs::path m_examples;
};

TEST_F(DemoProjectTest, OpensOnTheSerialJ4M64TargetWithItsImage) {
    Project* project = m_registry->loadProject((m_examples / "demo.kvrproj").string(), true);
    ASSERT_NE(project, nullptr);
    EXPECT_EQ(project->getCpuName(), "J4M64");
    EXPECT_EQ(project->getTarget(), "J4M64_Serial");
    EXPECT_EQ(m_targets->defaultTargetName(), "J4M64_Serial");
    EXPECT_EQ(m_flash->getFiles(), std::vector<std::string>{(m_examples / "demo.hex").string()});
    EXPECT_FALSE(project->isModified());

    // scripts/run serves the simulated chip as COM1.
    TargetComm target("J4M64_Serial");
    ASSERT_TRUE(target.isValid());
    std::string value;
    EXPECT_TRUE(target.getString(value, "cpu"));
    EXPECT_EQ(value, "J4M64");
    EXPECT_TRUE(target.getString(value, "CommType", "TargetInterface"));
    EXPECT_EQ(value, "Serial");
    EXPECT_TRUE(target.getString(value, "port", "TargetInterface"));
    EXPECT_EQ(value, "1");
}

// Two blocks with a gap inside the 64 KB flash, clear of the option bits at 0000-0001 (an
// image that programs them makes the driver ask before it writes).
TEST_F(DemoProjectTest, ImageIsTwoBlocksWithAGapInsideTheFlashClearOfTheOptionBits) {
    HexFileReader reader((m_examples / "demo.hex").c_str());
    std::vector<std::pair<uint32_t, int32_t>> blocks;
    std::vector<uint8_t> data(HexFileReader::kMaxBlockSize);
    for (;;) {
        uint32_t address = 0;
        int32_t length = 0;
        const int result =
            reader.readBlock(address, data.data(), length, HexFileReader::kMaxBlockSize, 0, 0);
        ASSERT_NE(result, 0);
        if (result == 2) {
            break;
        }
        blocks.emplace_back(address, length);
    }
    ASSERT_EQ(blocks.size(), 2u);
    const auto [first, firstLength] = blocks[0];
    const auto [second, secondLength] = blocks[1];
    EXPECT_GE(first, 2u) << "option bits left erased";
    EXPECT_GT(second, first + firstLength) << "a gap between the blocks";
    EXPECT_LE(second + secondLength, 0x10000u);
    const int32_t total = firstLength + secondLength;
    EXPECT_GE(total, 100);
    EXPECT_LE(total, 1024);
}

} // namespace
