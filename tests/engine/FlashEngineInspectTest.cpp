/*
 * Tests how connectAndInspect identifies external flash pages. The fixture answers reads from
 * pinnedReads, leaves the addresses in silentReads unanswered and records every access. Each test
 * then checks the page list, the reads at each page base and the messages posted. A page string
 * holds an index, an address range, two flags and the chip select name, which is empty when no
 * chip select covers the page. Looped cases call TearDown then SetUp first, so answers, counts and
 * pages from one case do not reach the next.
 */
#include "tests/engine/FlashEngineFixture.h"

#include "driverif/TargetComm.h"

#include <gtest/gtest.h>

namespace {

// Two chip selects, both with control register 8; the expected page lists put 0..FFFF under CS0
// and 10000 and up under CS1. The "CS0 disabled" case differs only in CS0's control register being
// 0.
const char kBothEnabled[] = "<Option name = \"CS0\">\n<Lower>0</Lower>\n<Upper>1</Upper>\n"
                            "<ControlRegister>8</ControlRegister>\n</Option >\n"
                            "<Option name = \"CS1\">\n<Lower>1</Lower>\n<Upper>2</Upper>\n"
                            "<ControlRegister>8</ControlRegister>\n</Option >\n";
// A nonzero oscillator frequency; with an empty one the KJ9A connection fails on a divider of 0
// (see the set-up tests).
const char kPll[] = "<oscFreqency>25A</oscFreqency>";

// Without image files every identified page counts as selected.
class FlashEngineInspect : public FlashEngineFixture {
protected:
    // The external device alone, with the answers of an identification at start.
    void useExternal() {
        useCpu("KJ9A");
        data().setDeviceValid(FlashData::kFlashDevices, true);
        data().setFlashType(FlashData::kFlashExternal);
        // An ASSERT in a void helper returns only from the helper, so the calling test carries on
        // after a failure here.
        ASSERT_EQ(data().getFlashType(), FlashData::kFlashExternal);
    }
    void answerAt(const std::string& start, const std::string& next, const char* manufacturer,
                  const char* device) {
        // The identification reads the manufacturer at the page base and the device at the next
        // address (see the expected accesses below).
        pinnedReads[start] = manufacturer;
        pinnedReads[next] = device;
    }
    void answerEverywhere(const char* manufacturer, const char* device) {
        // The bases of the three default pages, 0, 8000 and 10000, each with its following
        // address.
        answerAt("C#0", "C#1", manufacturer, device);
        answerAt("C#8000", "C#8001", manufacturer, device);
        answerAt("C#10000", "C#10001", manufacturer, device);
    }
};

TEST_F(FlashEngineInspect, ChipSelectsDecideWhichPagesAreIdentifiedAndValid) {
    struct Case {
        const char* name;
        std::string io;
        std::vector<std::string> pages;
        int identifiedAtZero;
        int identifiedAbove64K;
    };
    const std::vector<Case> cases = {
        {"both enabled: once per chip select",
         kBothEnabled,
         {"1 0-7FFF 1 1 CS0", "2 8000-FFFF 1 1 CS0", "3 10000-17FFF 1 1 CS1"},
         1,
         1},
        {"CS0 disabled",
         "<Option name = \"CS0\">\n<Lower>0</Lower>\n<Upper>1</Upper>\n"
         "<ControlRegister>0</ControlRegister>\n</Option >\n"
         "<Option name = \"CS1\">\n<Lower>1</Lower>\n<Upper>2</Upper>\n"
         "<ControlRegister>8</ControlRegister>\n</Option >\n",
         {"1 0-7FFF 0 0 CS0", "2 8000-FFFF 0 0 CS0", "3 10000-17FFF 1 1 CS1"},
         0,
         1},
        {"no chip select above 64 KB",
         "<Option name = \"CS0\">\n<Lower>0</Lower>\n<Upper>1</Upper>\n"
         "<ControlRegister>8</ControlRegister>\n</Option >\n",
         {"1 0-7FFF 1 1 CS0", "2 8000-FFFF 1 1 CS0", "3 10000-17FFF 0 0 "},
         1,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        // The option text and the PLL text go to the fixture's target file before the CPU is
        // chosen.
        writeTarget(c.io, kPll);
        useExternal();
        answerEverywhere("BF", "D7");
        // On failure the posted messages are printed, to show why the inspection was refused.
        EXPECT_TRUE(FlashEngine().connectAndInspect()) << ::testing::PrintToString(messages());
        EXPECT_EQ(pages(), c.pages);
        // In "both enabled", C#0 is read once for CS0 and C#10000 once for CS1; with CS0 disabled,
        // C#0 is never read.
        EXPECT_EQ(reads("C#0"), c.identifiedAtZero);
        EXPECT_EQ(reads("C#8000"), 0) << "the second page of a chip select is not identified";
        EXPECT_EQ(reads("C#10000"), c.identifiedAbove64K)
            << "another chip select is identified again";
        EXPECT_TRUE(messages().empty());
    }
}

TEST_F(FlashEngineInspect, IdentificationWritesTheSequenceThenReturnsToReadArray) {
    useExternal();
    answerEverywhere("BF", "D7");
    ASSERT_TRUE(FlashEngine().connectAndInspect());
    std::vector<std::string> atCs1;
    for (const MemoryAccess& a : accesses()) {
        // The check on size > 5 drops CS0's device read at "C#1" and keeps only the accesses at
        // the CS1 base 10000 and above.
        if (a.address.rfind("C#1", 0) == 0 && a.address.size() > 5) {
            atCs1.push_back(std::string(a.write ? "W " : "R ") + a.address + " " + a.value);
        }
    }
    // Offsets 555 and 2AA are added to the base 10000; the base itself gets 90, then the two ID
    // reads, then F0.
    EXPECT_EQ(atCs1, (std::vector<std::string>{"W C#10555 AA", "W C#102AA 55", "W C#10000 90",
                                               "R C#10000 ", "R C#10001 ", "W C#10000 F0"}));
}

TEST_F(FlashEngineInspect, PageInsideAChipSelectButPastItsWindowIsNotValid) {
    useExternal();
    // The first page starts in CS0 and runs into CS1's window.
    ASSERT_TRUE(data().setValue(FlashData::kFlashDevices, "8000 17FFF", "page", "", ""));
    answerEverywhere("BF", "D7");
    ASSERT_TRUE(FlashEngine().connectAndInspect());
    EXPECT_EQ(pages(), (std::vector<std::string>{"1 8000-17FFF 0 0 CS0", "2 8000-FFFF 1 1 CS0",
                                                 "3 10000-17FFF 1 1 CS1"}));
}

TEST_F(FlashEngineInspect, MismatchesAreWarnedOncePerAnswerPair) {
    struct Case {
        const char* name;
        const char* secondManufacturer;
        std::vector<std::string> posted;
    };
    const std::vector<Case> cases = {
        {"same answer everywhere",
         "bf",
         {"Warning: Page 0x000000 ", "Found Manuf 0xBF Device ID 0x00", "No Pages Found .."}},
        {"another answer in CS1",
         "C2",
         {"Warning: Page 0x000000 ", "Found Manuf 0xBF Device ID 0x00", "Warning: Page 0x010000 ",
          "Found Manuf 0xC2 Device ID 0x00", "No Pages Found .."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        useExternal();
        // Every device answer is 00, so no page is valid and the inspection returns false.
        answerAt("C#0", "C#1", "BF", "00");
        answerAt("C#8000", "C#8001", "BF", "00");
        // The lowercase "bf" counts as the same pair as "BF": it gives no second warning, while
        // "C2" does.
        answerAt("C#10000", "C#10001", c.secondManufacturer, "00");
        EXPECT_FALSE(FlashEngine().connectAndInspect());
        EXPECT_EQ(messages(), c.posted);
        // A page that did not answer is asked again; the invalid pages stay listed.
        EXPECT_EQ(reads("C#8000"), 1);
        EXPECT_EQ(pages(), (std::vector<std::string>{"1 0-7FFF 0 0 CS0", "2 8000-FFFF 0 0 CS0",
                                                     "3 10000-17FFF 0 0 CS1"}));
    }
}

TEST_F(FlashEngineInspect, ShortIdentificationAnswerNeverMatches) {
    useExternal();
    answerEverywhere("BF", "D7");
    // The device reads get no answer, so the message ends at "0x" and no page matches.
    silentReads = {"C#1", "C#8001", "C#10001"};
    EXPECT_FALSE(FlashEngine().connectAndInspect());
    EXPECT_EQ(messages(),
              (std::vector<std::string>{"Warning: Page 0x000000 ", "Found Manuf 0xBF Device ID 0x",
                                        "No Pages Found .."}));
}

TEST_F(FlashEngineInspect, CancelClearsThePages) {
    useExternal();
    answerEverywhere("BF", "D7");
    // The cancel comes before any identification: no page is read and the page list is emptied.
    prompts.cancel = true;
    EXPECT_FALSE(FlashEngine().connectAndInspect());
    EXPECT_EQ(messages(), (std::vector<std::string>{"User Canceled"}));
    EXPECT_TRUE(pages().empty());
    EXPECT_EQ(reads("C#0"), 0);
}

TEST_F(FlashEngineInspect, BothFlashesClipExternalPagesAgainstTheInternalRange) {
    useCpu("KJ9C"); // internal flash 0 .. C000
    data().setDeviceValid(FlashData::kFlashDevices, true);
    data().setFlashType(FlashData::kFlashBoth);
    ASSERT_EQ(data().getFlashType(), FlashData::kFlashBoth);
    // Page 2 is clipped to start at C001, just past the internal flash, so its identification
    // reads are at C001 and C002.
    answerAt("C#C001", "C#C002", "BF", "D7");
    answerAt("C#10000", "C#10001", "BF", "D7");
    ASSERT_TRUE(FlashEngine().connectAndInspect()) << ::testing::PrintToString(messages());
    EXPECT_EQ(pages(), (std::vector<std::string>{"1 0-7FFF 0 0 CS0", "2 C001-FFFF 1 1 CS0",
                                                 "3 10000-17FFF 1 1 CS1"}));
    EXPECT_EQ(reads("C#0"), 0) << "a page inside the internal flash is not identified";
}

TEST_F(FlashEngineInspect, InternalOnlySendsNoIdentification) {
    useCpu("KJ9A");
    data().setFlashType(FlashData::kFlashInternal);
    ASSERT_TRUE(FlashEngine().connectAndInspect());
    EXPECT_TRUE(pages().empty());
    for (const MemoryAccess& a : accesses()) {
        // Each access carries the "I#" prefix, so none of them touched the external "C#" space.
        EXPECT_EQ(a.address.rfind("I#", 0), 0u) << a.address;
    }
}

} // namespace
