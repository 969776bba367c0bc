/*
 * Checks FlashEngine's page and mass erase against the fixture's recorded target traffic. Each
 * case tears the fixture down and sets it up again, picks a CPU, and presets the driver status or
 * the queued register answers. It then checks what the engine sent, the waits it made and the
 * messages it posted.
 */
#include "FlashEngineFixture.h"

#include "target/TargetComm.h"

#include <gtest/gtest.h>

namespace {

using FlashEngineErase = FlashEngineFixture;

TEST_F(FlashEngineErase, PageEraseSendsTheControllerLayout) {
    struct Case {
        const char* cpu;
        std::vector<std::string> texts;
        std::vector<uint16_t> words;
    };
    // The texts and the five words are what the single internal flash record must hold. The KJ9A
    // and KJ9B cases differ only in the page count word.
    const std::vector<Case> cases = {
        {"KJ9A", {"I#FFA", "I#FF8", "I#FF8"}, {0, 0x80, 0xE1, 0x18, 0x3}},
        // No page size: the count is all ones.
        {"KJ9B", {"I#FFA", "I#FF8", "I#FF8"}, {0, 0xFFFF, 0xE1, 0x18, 0x3}},
        // No page register: code address 0 stands in.
        {"KJ8A", {"C#0000", "I#FF8", "I#FF8"}, {0, 0x20, 0xE1, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cpu);
        // The fixture's own SetUp already ran, so this TearDown undoes it before each case starts
        // fresh.
        TearDown();
        SetUp();
        useCpu(c.cpu);
        // A status of 0 at slot 303 is the driver's success. The next test shows that 4, or no
        // status at all, makes the erase fail.
        flashStatus[303] = 0;
        ASSERT_TRUE(FlashEngine().connect());
        // A new engine object erases after another one connected, so the connection is held
        // outside the engine.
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
    for (const Case& c : std::vector<Case>{{"error status", uint16_t{4}}, {"ignored", {}}}) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        useCpu("KJ9A");
        // In the "ignored" case no status is set at all, and the erase must still fail.
        if (c.status) {
            flashStatus[303] = *c.status;
        }
        ASSERT_TRUE(FlashEngine().connect());
        EXPECT_FALSE(FlashEngine().erasePages());
        EXPECT_EQ(messages(), (std::vector<std::string>{"Internal Flash Erase Failed"}));
    }
}

TEST_F(FlashEngineErase, MassEraseWaitsAndLooksAtBitZeroTwice) {
    struct Case {
        const char* name;
        std::deque<std::string> answers;
        bool result;
        std::vector<uint32_t> waits;
        std::vector<std::string> posted;
    };
    // Each look at I#FF8 waits 1000 first, and there are at most two looks. Bit 0 set means busy:
    // "FE" is done at the second look, "03" still busy fails, and an empty answer fails after one
    // look with a communication error.
    const std::vector<Case> cases = {
        {"done at once", {"00"}, true, {1000}, {"Internal Flash Erase Successful.."}},
        {"done at the second look",
         {"01", "FE"},
         true,
         {1000, 1000},
         {"Internal Flash Erase Successful.."}},
        {"bit 0 stays set", {"01", "03"}, false, {1000, 1000}, {"Failed to Erase Internal Flash "}},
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
        // The erase starts with E2 written to I#FF8 before any look at the status.
        EXPECT_EQ(writes()[0].address + "=" + writes()[0].value, "I#FF8=E2");
    }
}

TEST_F(FlashEngineErase, EraseWithNothingInternalSelectedSaysSo) {
    useCpu("KJ9A");
    data().setFlashType(FlashData::kFlashInternal);
    // Two bytes at 0x20000, above the internal flash; no serial number.
    const std::string image = (m_root / "high.hex").string();
    // The extended linear address record 0x0002 puts the two bytes at 0x20000, so no internal page
    // is selected.
    writeFile(image, ":020000040002F8\n:02000000556643\n:00000001FF\n");
    ASSERT_TRUE(data().setFlashFile(image));
    data().setSerialEnable(false);
    EXPECT_FALSE(FlashEngine().erase());
    EXPECT_EQ(messages().back(), "No Flash Pages Selected....");
    // The engine is disconnected even when it refuses to erase.
    EXPECT_EQ(target()->connectionState(), TargetComm::Disconnected);
}

} // namespace
