/*
 * Checks the FlashEngine erase paths against the fixture's simulated driver: page erase, which the
 * driver reports done; mass erase, which writes a register and then polls it after waits on the
 * fixture clock; the blank check that reads the array back; and erase, which runs the internal
 * erase first and the external one only after it. Most cases call TearDown and SetUp so that
 * recorded calls, counts and queued answers from one case do not carry into the next.
 */
#include "tests/engine/FlashEngineFixture.h"

#include "driverif/TargetComm.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using FlashEngineErase = FlashEngineFixture;

// Each CPU leads to one internal flash record whose texts and words must equal the expected
// layout.
TEST_F(FlashEngineErase, PageEraseSendsTheControllerLayout) {
    struct Case {
        const char* cpu;
        std::vector<std::string> texts;
        std::vector<uint16_t> words;
    };
    const std::vector<Case> cases = {
        {"KJ9A", {"I#FFA", "I#FF8", "I#FF8"}, {0, 0x80, 0xE1, 0x18, 0x3}},
        // No page size: the count is all ones.
        {"KJ9B", {"I#FFA", "I#FF8", "I#FF8"}, {0, 0xFFFF, 0xE1, 0x18, 0x3}},
        // No page register: code address 0 stands in.
        {"KJ8A", {"C#0000", "I#FF8", "I#FF8"}, {0, 0x20, 0xE1, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cpu);
        TearDown();
        SetUp();
        useCpu(c.cpu);
        flashStatus[303] = 0;
        ASSERT_TRUE(FlashEngine().connect());
        EXPECT_TRUE(FlashEngine().erasePages());
        ASSERT_EQ(internalRecords().size(), 1u);
        const InternalFlashRecord r = internalRecords()[0];
        EXPECT_EQ(r.texts, c.texts);
        EXPECT_EQ(r.words, c.words);
        EXPECT_NE(r.statusIn, 0) << "only the driver may report the erase done";
        EXPECT_EQ(messages(), (std::vector<std::string>{"Internal Flash Erase Successful.."}));
    }
}

TEST_F(FlashEngineErase, PageEraseFailsUnlessTheDriverReportsSuccess) {
    struct Case {
        const char* name;
        std::optional<uint16_t> status;
    };
    // A status of 4 and a status the fixture leaves unset both count as failure, because the
    // record's incoming status is nonzero and only the driver's answer can clear it.
    for (const Case& c : std::vector<Case>{{"error status", uint16_t{4}}, {"ignored", {}}}) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        useCpu("KJ9A");
        if (c.status) {
            flashStatus[303] = *c.status;
        }
        ASSERT_TRUE(FlashEngine().connect());
        EXPECT_FALSE(FlashEngine().erasePages());
        EXPECT_EQ(messages(), (std::vector<std::string>{"Internal Flash Erase Failed"}));
    }
}

// queuedReads answers successive reads of I#FF8 in turn, and only bit 0 is tested: 01 has it set,
// so the engine waits another 1000 and looks again; FE has it clear, so the erase is done; 03 at
// the second look still has it set, so the engine gives up after two looks; an empty answer fails
// at once after the first wait.
TEST_F(FlashEngineErase, MassEraseWaitsAndLooksAtBitZeroTwice) {
    struct Case {
        const char* name;
        std::deque<std::string> answers;
        bool result;
        std::vector<uint32_t> waits;
        std::vector<std::string> posted;
    };
    const std::vector<Case> cases = {
        {"done at once", {"00"}, true, {1000}, {"Internal Flash Erase Successful.."}},
        {"done at the second look",
         {"01", "FE"},
         true,
         {1000, 1000},
         {"Internal Flash Erase Successful.."}},
        {"bit 0 stays set",
         {"01", "03"},
         false,
         {1000, 1000},
         {"ERROR::Flash Controller Still Busy ...", "Failed to Erase Internal Flash "}},
        {"no answer",
         {""},
         false,
         {1000},
         {"ERROR::Communication Failure ...", "Failed to Erase Internal Flash "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        useCpu("KJ9A");
        queuedReads["I#FF8"] = c.answers;
        ASSERT_TRUE(FlashEngine().connect());
        EXPECT_EQ(FlashEngine().massEraseInternal(), c.result);
        EXPECT_EQ(clock.waits(), c.waits);
        EXPECT_EQ(messages(), c.posted);
        ASSERT_FALSE(writes().empty());
        // In every case the erase starts by writing E2 to I#FF8.
        EXPECT_EQ(writes()[0].address + "=" + writes()[0].value, "I#FF8=E2");
    }
}

// refusedWrites makes the driver refuse the listed write, and poke leaves one byte that is not
// blank. Even with the done bit clear, success needs an accepted command and an array that reads
// back as all FF.
TEST_F(FlashEngineErase, AnEraseCountsOnlyWhenTheArrayIsSeenBlank) {
    struct Case {
        const char* name;
        std::vector<std::string> refused;
        std::map<std::string, uint8_t> leftOver;
        bool pageErase;
        bool result;
        std::vector<std::string> posted;
    };
    const std::vector<Case> cases = {
        {"erased", {}, {}, false, true, {"Internal Flash Erase Successful.."}},
        // The done bit reads clear, yet the erase command never reached the controller.
        {"erase command refused by the driver",
         {"I#FF8=E2"},
         {},
         false,
         false,
         {"ERROR::Register Write Failed I#FF8 = E2", "Failed to Erase Internal Flash "}},
        {"controller done, a byte not erased",
         {},
         {{"C#FFE5", 0x00}},
         false,
         false,
         {"Failed at Address = 0x00FFE5", "Expected Data= FF, Read Data= 00",
          "Failed to Erase Internal Flash "}},
        {"driver reports the page erase done, a byte not erased",
         {},
         {{"C#8000", 0x7F}},
         true,
         false,
         {"Failed at Address = 0x008000", "Expected Data= FF, Read Data= 7F",
          "Internal Flash Erase Failed"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        useCpu("KJ9A");
        flashStatus[303] = 0;
        queuedReads["I#FF8"] = {"00"};
        refusedWrites = c.refused;
        // Each poked byte is reported in the message by its address as six hex digits, with FF
        // expected and the poked value read.
        for (const auto& [address, byte] : c.leftOver) {
            poke(address, byte);
        }
        ASSERT_TRUE(FlashEngine().connect());
        const bool result =
            c.pageErase ? FlashEngine().erasePages() : FlashEngine().massEraseInternal();
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(messages(), c.posted);
        if (c.result) {
            // The whole array was read back, each read as many whole read blocks (32
            // bytes here) as fit the driver's 4096-byte piece.
            std::vector<std::string> arrayReads;
            for (const MemoryAccess& a : accesses()) {
                if (!a.write && a.address.rfind("C#", 0) == 0) {
                    EXPECT_EQ(a.count, 4096) << a.address;
                    arrayReads.push_back(a.address);
                }
            }
            // 16 reads of 4096 bytes each cover 65536 bytes, from C#0 up to C#F000; each read
            // spans 128 read blocks of 32 bytes.
            ASSERT_EQ(arrayReads.size(), 16u);
            EXPECT_EQ(reads("C#0"), 1);
            EXPECT_EQ(reads("C#F000"), 1);
        }
    }
}

// With both flash types chosen, a failed internal erase stops erase before the external flash is
// touched.
TEST_F(FlashEngineErase, BothFlashesErasedOnlyWhenTheInternalEraseWorked) {
    useCpu("KJ9A");
    data().setDeviceValid(FlashData::kFlashDevices, true);
    data().setFlashType(FlashData::kFlashBoth);
    ASSERT_EQ(data().getFlashType(), FlashData::kFlashBoth);
    // One byte pair in the internal flash and one in the external page at 0x10000.
    const std::string image = (m_root / "both.hex").string();
    writeFile(image, ":02010000AABB98\n:020000040001F9\n:02010000CCDD54\n:00000001FF\n");
    ASSERT_TRUE(data().setFlashFile(image));
    data().setSerialEnable(false);
    pinnedReads["C#10000"] = "BF";
    pinnedReads["C#10001"] = "D7";
    flashStatus[305] = 0;
    // The internal erase never reads done.
    pinnedReads["I#FF8"] = "01";
    EXPECT_FALSE(FlashEngine().erase());
    EXPECT_EQ(count(305), 0) << "the external flash is left alone";
    const std::vector<std::string> posted = messages();
    ASSERT_FALSE(posted.empty());
    EXPECT_EQ(posted.back(), "Failed to Erase Internal Flash ");
    EXPECT_EQ(target()->connectionState(), TargetComm::Disconnected);

    // Once the internal erase works, both are erased.
    pinnedReads.erase("I#FF8");
    // erase connects on its own, since the failed run left the target disconnected; with the pin
    // gone the internal erase completes and the external one runs once.
    EXPECT_TRUE(FlashEngine().erase()) << ::testing::PrintToString(messages());
    EXPECT_EQ(count(305), 1);
}

// Only internal flash is chosen, but the image holds nothing below its end, so erase posts No
// Flash Pages Selected and disconnects.
TEST_F(FlashEngineErase, EraseWithNothingInternalSelectedSaysSo) {
    useCpu("KJ9A");
    data().setFlashType(FlashData::kFlashInternal);
    // Two bytes at 0x20000, above the internal flash; no serial number.
    const std::string image = (m_root / "high.hex").string();
    writeFile(image, ":020000040002F8\n:02000000556643\n:00000001FF\n");
    ASSERT_TRUE(data().setFlashFile(image));
    data().setSerialEnable(false);
    EXPECT_FALSE(FlashEngine().erase());
    EXPECT_EQ(messages().back(), "No Flash Pages Selected....");
    EXPECT_EQ(target()->connectionState(), TargetComm::Disconnected);
}

} // namespace
