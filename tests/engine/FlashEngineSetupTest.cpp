/*
 * Tests the controller set-up steps of the engine: error reports by code and mask, register writes
 * looked up by CPU and family, the unlock sequence with its frequency divider, the check of the
 * divider, address sequences, and the end of the set-up at a refused write. Writes are compared as
 * "address=value" lines, in the order they were made.
 */
#include "tests/engine/FlashEngineFixture.h"

#include "driverif/TargetComm.h"

#include <gtest/gtest.h>

namespace {

// A single chip select, enough for the set-up tests that write their own target file.
const char kChipSelects[] = "<Option name = \"CS0\">\n<Lower>0</Lower>\n<Upper>1</Upper>\n"
                            "<ControlRegister>8</ControlRegister>\n</Option >\n";

std::vector<std::string> lines(const std::vector<MemoryAccess>& accesses) {
    std::vector<std::string> result;
    for (const MemoryAccess& a : accesses) {
        result.push_back(a.address + "=" + a.value);
    }
    return result;
}

using FlashEngineSetup = FlashEngineFixture;

// The cases show the code being ANDed with each mask in order and the first nonzero match being
// named. Code 16 matches 10. Code 2 (2 & 06) and code 99 (0x63 & 06 = 2) match 06 before 02. Code
// 1 and 0x100 match none and return false. Index 1 holds the device mask 01: 5 matches, 6 does
// not. Index 2 matches code 2 with none.
TEST_F(FlashEngineSetup, ReportErrorNamesTheCodeAndTheFirstMatchingMask) {
    struct Case {
        int index;
        uint16_t code;
        bool result;
        std::vector<std::string> posted;
    };
    // Family masks in file order: 10, 06, 02; the device's: 01.
    const std::vector<Case> cases = {
        {0, 1, false, {"Error::Code (1) : Target is running"}},
        {0,
         2,
         true,
         {"Error::Code (2) : Target is in a halt state", "06 Flash Is Write Protected"}},
        {0,
         3,
         true,
         {"Error::Code (3) : Target is in a reset state", "06 Flash Is Write Protected"}},
        {0, 4, true, {"Error::Code (4) : Target failed self test", "06 Flash Is Write Protected"}},
        {0,
         5,
         true,
         {"Error::Code (5) : Flash burn and verify failed", "06 Flash Is Write Protected"}},
        {0, 16, true, {"Error::Code (16) : ", "10 Sector Not Erased"}},
        {0, 99, true, {"Error::Code (99) : Communication error", "06 Flash Is Write Protected"}},
        {0, 0x100, false, {"Error::Code (256) : "}},
        {1, 6, false, {"Error::Code (6) : "}},
        {1, 5, true, {"Error::Code (5) : Flash burn and verify failed", "01 Device Error"}},
        {2, 2, false, {"Error::Code (2) : Target is in a halt state"}},
    };
    useCpu("KJ9A");
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "index " << c.index << " code " << c.code);
        data().clearMessages();
        EXPECT_EQ(FlashEngine().reportError(c.index, c.code), c.result);
        EXPECT_EQ(messages(), c.posted);
    }
}

TEST_F(FlashEngineSetup, RegisterWritesUseTheCpuKeyBeforeTheFamilyKey) {
    struct Case {
        const char* cpu;
        const char* key;
        int byte;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"KJ9A", "flashData", 10, "I#FF6=0a"}, {"KJ9A", "flashData", 255, "I#FF6=ff"},
        {"KJ9B", "flashData", 0, "I#FF6=00"},  {"KJ9A", "flashUpper", 1, "I#FF7=01"},
        {"KJ9B", "flashUpper", 1, "I#FF3=01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.cpu << " " << c.key << " " << c.byte);
        TearDown();
        SetUp();
        useCpu(c.cpu);
        ASSERT_TRUE(FlashEngine().connect());
        FlashEngine().writeRegister(c.key, c.byte);
        EXPECT_EQ(lines(writes()), std::vector<std::string>{c.expected});
    }
}

TEST_F(FlashEngineSetup, RegisterWithoutDatabaseEntryIsNotWritten) {
    // KJ8A has no entry for either key, so neither call writes.
    useCpu("KJ8A");
    ASSERT_TRUE(FlashEngine().connect());
    FlashEngine().writeRegister("flashData", 1);
    FlashEngine().writeRegisterValue("flashKey", "Unlock_Sequence1");
    EXPECT_TRUE(writes().empty());
}

TEST_F(FlashEngineSetup, UnlockWritesTheDividerFromOscillatorAndFraction) {
    struct Case {
        const char* name;
        const char* pll;
        const char* fraction;
        const char* divider;
    };
    const std::vector<Case> cases = {
        {"0.5 x 602 clips to 255", "<oscFreqency>25A</oscFreqency>", "0.5", "ff"},
        {"0.25 x 602 = 150.5 rounds up", "<oscFreqency>25A</oscFreqency>", "0.25", "97"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        writeTarget(kChipSelects, c.pll);
        useCpu("KJ9A");
        // The fraction is stored as "freqdiv" under the "kJ9" CPU entry.
        ASSERT_TRUE(data().setValue(FlashData::kCpuDevices, c.fraction, "freqdiv", "kJ9"));
        data().setFlashType(FlashData::kFlashInternal);
        ASSERT_TRUE(FlashEngine().connect());
        EXPECT_TRUE(FlashEngine().unlockFlash());
        // The divider at FF9 and the write to FFB each come after their own 5A A5 unlock pair at
        // FF8.
        EXPECT_EQ(lines(writes()),
                  (std::vector<std::string>{"I#FF7=00", "I#FCF=00", "I#FFC=01", "I#FF8=5A",
                                            "I#FF8=A5", std::string("I#FF9=") + c.divider,
                                            "I#FF8=5A", "I#FF8=A5", "I#FFB=00"}));
        EXPECT_TRUE(messages().empty());
    }
}

TEST_F(FlashEngineSetup, DividerOfZeroIsRefusedWhenTheCpuHasADividerRegister) {
    // An empty oscillator text gives a divider of 0.
    writeTarget(kChipSelects, "");
    useCpu("KJ9A");
    data().setFlashType(FlashData::kFlashInternal);
    EXPECT_FALSE(FlashEngine().connectAndInspect());
    // The divider is checked before the first register write.
    EXPECT_EQ(messages(), (std::vector<std::string>{"Invalid Flash Frequency Divider (0)"}));
    EXPECT_TRUE(writes().empty()) << "nothing of the controller is set up";
}

TEST_F(FlashEngineSetup, DividerOfZeroIsHarmlessWithoutADividerRegister) {
    writeTarget(kChipSelects, "");
    useCpu("KJ8A");
    data().setFlashType(FlashData::kFlashInternal);
    // KJ8A has no divider register, so a divider of 0 is never checked.
    EXPECT_TRUE(FlashEngine().connectAndInspect());
    EXPECT_TRUE(messages().empty());
}

TEST_F(FlashEngineSetup, WriteSequenceAddsAddressesAndKeepsThePlaceholderAtTheBase) {
    useCpu("KJ9A");
    ASSERT_TRUE(FlashEngine().connect());
    // The sequence's offsets are added to 0x20000; its base entry lands on 0x20000 itself.
    FlashEngine().writeSequence("Identify", 0x20000);
    EXPECT_EQ(lines(writes()),
              (std::vector<std::string>{"C#20555=AA", "C#202AA=55", "C#20000=90"}));
}

} // namespace

namespace {

using FlashEngineSetupRefused = FlashEngineFixture;

// A write the driver did not make (a chip read as in STOP mode, a session it ended) ends the
// set-up there, says which write it was, and leaves no connection that passes for usable.
TEST_F(FlashEngineSetupRefused, AnUnmadeRegisterWriteEndsTheSetUpWithItsReason) {
    useCpu("KJ9A");
    data().setFlashType(FlashData::kFlashInternal);
    // refusedWrites refuses every write of this register and value; here the third set-up write is
    // refused.
    refusedWrites = {"I#FFC=01"};
    EXPECT_FALSE(FlashEngine().connectAndInspect());
    EXPECT_EQ(messages(), std::vector<std::string>{"ERROR::Register Write Failed I#FFC = 01"});
    EXPECT_EQ(lines(writes()), (std::vector<std::string>{"I#FF7=00", "I#FCF=00", "I#FFC=01"}))
        << "nothing is written after the refused write";
}

} // namespace
