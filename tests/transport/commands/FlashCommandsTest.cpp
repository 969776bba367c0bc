/*
 * Exercises the flash commands against the fake chip and the log of texts sent to it, reaching
 * them through ice and through flashPageErase and writeFlashPages. answerWith makes every text
 * with a given prefix answer one status. names cuts the log down to command words, so a test can
 * check the order of commands. The tests trace how statuses FF and FE become each command's flash
 * code, which commands need a link, the erase texts, the flash-mode flag, page-by-page writes with
 * breakpoints, and refusals before traffic.
 */
#include "tests/transport/support/TransportFixture.h"

#include "transport/base/TransportErrors.h"
#include "transport/commands/Breakpoints.h"
#include "transport/commands/FlashCommands.h"

namespace tapdrv::testing {
namespace {

class FlashCommandsTest : public TransportTest {
protected:
    static intptr_t ptr(const void* p) { return reinterpret_cast<intptr_t>(p); }

    // Answers every text that starts with `prefix` with `result`.
    static void answerWith(const std::string& prefix, uint32_t result) {
        // Only one intercept is kept, so each call replaces the last; rfind from position 0 is a
        // prefix test, and other texts get nullopt.
        fakeLog().intercept = [prefix,
                               result](const std::string& text) -> std::optional<FakeAnswer> {
            if (text.rfind(prefix, 0) == 0) {
                return FakeAnswer{result, {}};
            }
            return std::nullopt;
        };
    }

    static std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const std::string& text : fakeLog().sent) {
            // Cuts at the first space or bracket: "PE[UL 1] 1388 23" gives "PE" and "GP 0 0 200"
            // gives "GP"; a text with neither is kept whole.
            out.push_back(text.substr(0, text.find_first_of(" [")));
        }
        return out;
    }
};

TEST_F(FlashCommandsTest, TemplateStatusesBecomeFlashCodes) {
    const uint32_t other = 0x8006000Eu;
    struct Case {
        const char* name;
        const char* prefix;
        std::function<uint32_t()> run;
        uint32_t statusFF;
        uint32_t statusFE;
    } cases[] = {
        {"unlock", "UL", [] { return ice(ICE_FLASH_UNLOCK); }, kErrFlashUnlock, kErrFlashLock},
        {"lock", "LK", [] { return ice(ICE_FLASH_LOCK); }, kErrFlashLock, kErrStatusFE},
        {"page erase", "PE", [] { return flashPageErase(3); }, kErrFlashUnlock, kErrFlashPageErase},
        {"mass erase", "ME", [] { return ice(ICE_FLASH_MASS_ERASE); }, kErrFlashUnlock,
         kErrFlashMassErase},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        connectChip();
        using Pair = std::pair<uint32_t, uint32_t>;
        // Statuses FF and FE become the row's own flash codes, so unlock answered with FE gives
        // kErrFlashLock; any other status, and kOk, come back unchanged.
        for (auto [status, expected] :
             {Pair{kErrStatusFF, c.statusFF}, Pair{kErrStatusFE, c.statusFE}, Pair{other, other},
              Pair{kOk, kOk}}) {
            answerWith(c.prefix, status);
            EXPECT_EQ(c.run(), expected) << std::hex << status;
        }
    }
}

TEST_F(FlashCommandsTest, LockWithoutALinkIsNothingToDoWhileTheOthersNeedOne) {
    // Lock and set flash mode return 0 without a link; every other flash command returns
    // kErrNotInitialized.
    EXPECT_EQ(ice(ICE_FLASH_LOCK), 0u);
    EXPECT_EQ(ice(ICE_FLASH_UNLOCK), kErrNotInitialized);
    EXPECT_EQ(ice(ICE_FLASH_MASS_ERASE), kErrNotInitialized);
    EXPECT_EQ(ice(ICE_MASS_ERASE_AND_RESET), kErrNotInitialized);
    EXPECT_EQ(flashPageErase(0), kErrNotInitialized);
    EXPECT_EQ(ice(ICE_SET_FLASH_MODE, 1), 0u);
}

TEST_F(FlashCommandsTest, EraseTemplatesCarryTheUnlockTextTheTimeOutAndThePage) {
    connectChip();
    // The unlock command always selects the program array.
    ASSERT_EQ(ice(ICE_FLASH_UNLOCK, 0), 0u);
    EXPECT_EQ(fakeLog().sent, std::vector<std::string>{"UL 1"});
    clearExchanges();
    chip().program[0x4660] = 0x00;
    ASSERT_EQ(flashPageErase(0x123), 0u);
    // The bracket holds the unlock text, 1388 is 5000 in hex, and page 0x123 goes out as 23.
    // 0x4660 lies in page 0x23 of 0x200-byte pages, so its erase shows as 0xFF.
    EXPECT_EQ(fakeLog().sent, std::vector<std::string>{"PE[UL 1] 1388 23"});
    EXPECT_EQ(chip().program[0x4660], 0xFF);

    clearExchanges();
    ASSERT_EQ(ice(ICE_FLASH_MASS_ERASE), 0u);
    EXPECT_EQ(fakeLog().sent, std::vector<std::string>{"ME[UL 1] 1388"});
    // A plain mass erase waits nothing on the fake clock.
    EXPECT_EQ(m_clock.waited(), 0);

    // Erase and reset unlocks with 0, lets the erase settle, then resets.
    clearExchanges();
    ASSERT_EQ(ice(ICE_MASS_ERASE_AND_RESET), 0u);
    EXPECT_EQ(fakeLog().sent, (std::vector<std::string>{"ME[UL 0] 1388", "RST"}));
    EXPECT_EQ(m_clock.waited(), 500);
    EXPECT_EQ(chip().resets, 1);

    // A failed erase is not followed by the reset.
    clearExchanges();
    answerWith("ME", kErrStatusFE);
    EXPECT_EQ(ice(ICE_MASS_ERASE_AND_RESET), kErrFlashMassErase);
    EXPECT_EQ(names(), std::vector<std::string>{"ME"});
}

TEST_F(FlashCommandsTest, FlashModeIsOnOnlyForOne) {
    // The flag is stored as given, but only 1 turns flash mode on; 2 does not.
    for (auto [flag, on] : {std::pair{1, true}, std::pair{2, false}, std::pair{0, false}}) {
        EXPECT_EQ(ice(ICE_SET_FLASH_MODE, flag), 0u);
        EXPECT_EQ(transportState().flashMode, flag);
        EXPECT_EQ(isFlashMode(), on);
    }
}

TEST_F(FlashCommandsTest, AWriteAcrossAPageBoundaryRunsOnePageCycleForEachPage) {
    connectChip();
    transportState().deviceId = 0x0410;
    transportState().configuredSize = 3996; // blocks larger than a page
    ASSERT_EQ(ice(ICE_SET_FLASH_MODE, 1), 0u);
    for (uint32_t i = 0; i < 0x400; ++i) {
        chip().program[i] = static_cast<uint8_t>(i);
    }
    // Set before the write and checked after it: the page cycles must leave register 0xFFA at
    // 0x05.
    chip().registers[0xFFA] = 0x05;
    const uint8_t bytes[4] = {0xA1, 0xA2, 0xA3, 0xA4};
    // Four bytes at 0x1FE straddle pages 0 and 1. Each page is read whole (GP of 0x200 bytes),
    // then PE, UL and SP follow. One register read comes before the two cycles and one register
    // write after them.
    ASSERT_EQ(ice(ICE_WRITE_MEMORY, 0, 0x01FE, 4, ptr(bytes)), 0u);
    EXPECT_EQ(names(), (std::vector<std::string>{"GR", "GP", "PE", "UL", "SP", "GP", "PE", "UL",
                                                 "SP", "SR"}));
    EXPECT_EQ(sentStartingWith("GP"), (std::vector<std::string>{"GP 0 0 200", "GP 2 0 200"}));
    EXPECT_EQ(sentStartingWith("PE"),
              (std::vector<std::string>{"PE[UL 1] 1388 0", "PE[UL 1] 1388 1"}));
    EXPECT_EQ(sentStartingWith("SP")[1].substr(0, 15), "SP 2 0 200 200:");
    for (uint32_t i = 0; i < 0x400; ++i) {
        // Only 0x1FE to 0x201 take the new bytes; the rest of both pages keeps what the GP read
        // found.
        const uint8_t expected = i >= 0x1FE && i < 0x202 ? bytes[i - 0x1FE] : uint8_t(i);
        ASSERT_EQ(chip().program[i], expected) << i;
    }
    EXPECT_EQ(chip().registers[0xFFA], 0x05);
}

TEST_F(FlashCommandsTest, PageCyclesKeepBreakpointsOnlyWhenAsked) {
    connectChip();
    transportState().deviceId = 0x0410;
    transportState().configuredSize = 3996;
    chip().program[0x100] = 0x00;
    addBreakpointNode(0x0100, 0x11);
    const uint8_t bytes[2] = {0x22, 0x33};

    // With true, the byte meant for the breakpoint's address 0x100 goes into its saved byte, and
    // the chip keeps the 0x00 placed there.
    ASSERT_EQ(writeFlashPages(0x00FF, 2, bytes, true), 0u);
    EXPECT_EQ(chip().program[0x0FF], 0x22);
    EXPECT_EQ(chip().program[0x100], 0x00);
    uint8_t saved = 0;
    ASSERT_TRUE(findBreakpoint(0x0100, &saved));
    EXPECT_EQ(saved, 0x33);

    // With false, the same byte lands in flash over the break opcode.
    ASSERT_EQ(writeFlashPages(0x00FF, 2, bytes, false), 0u);
    EXPECT_EQ(chip().program[0x100], 0x33);
}

TEST_F(FlashCommandsTest, AFailedPageWriteSaysWhichPageIsLeftErased) {
    connectChip();
    transportState().deviceId = 0x0410;
    transportState().configuredSize = 3996;
    // Only the second page's write, at 0x200, starts with "SP 2", so page 1 fails after page 0 is
    // done.
    answerWith("SP 2", 0x8006000Eu);
    const uint8_t bytes[4] = {1, 2, 3, 4};
    EXPECT_EQ(writeFlashPages(0x01FE, 4, bytes, true), 0x8006000Eu);
    EXPECT_EQ(errorTextOf(0x8006000Eu),
              "Target read/write error. (ERR_DTLI_SERIAL_ERROR) \nFlash page 1 (0x0200-0x03FF) "
              "may be left erased or partly written.");
    // The page before it was written completely.
    EXPECT_EQ(chip().program[0x1FF], 2);
}

TEST_F(FlashCommandsTest, PageWritesOutsideProgramMemoryAreRefused) {
    connectChip();
    const uint8_t bytes[4] = {};
    // 0xFFFE plus 4 runs past 0xFFFF, a length of -1 is refused by size and a null buffer by
    // pointer, each before anything is sent.
    EXPECT_EQ(writeFlashPages(0xFFFE, 4, bytes, true), kErrAddressRange);
    EXPECT_EQ(writeFlashPages(0, -1, bytes, true), kErrMemorySize);
    EXPECT_EQ(writeFlashPages(0, 4, nullptr, true), kErrNullPointer);
    EXPECT_TRUE(fakeLog().sent.empty());
}

} // namespace
} // namespace tapdrv::testing
