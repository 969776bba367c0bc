/*
 * Tests ICE_INIT_TARGET and writeOptionBits: the clock range check, the initialisation text per
 * link, version texts read from the answer, reset and re-synchronisation, the device check with
 * its message box, restoring a blank chip's information page, and writing option bits into the
 * page. Message boxes go through setMessageBoxSink into g_boxes, so tests can compare caption and
 * text. init hands the fixture's record, identifier, firmware and cable buffers and a check flag
 * to a single ice call.
 */
#include "tests/transport/support/TransportFixture.h"

#include "transport/base/TransportErrors.h"
#include "transport/commands/MessageBoxes.h"
#include "transport/commands/TargetInit.h"

namespace tapdrv::testing {
namespace {

// Collects each message box as "caption: text". SetUp clears it, and TearDown detaches the sink so
// no later test writes into it.
std::vector<std::string> g_boxes;

void recordBox(const std::string& text, const std::string& caption) {
    g_boxes.push_back(caption + ": " + text);
}

class TargetInitTest : public TransportTest {
protected:
    // Each test starts from a default record with a 20 MHz system clock and 0x4000 bytes of ROM.
    // Both version texts start as "unchanged", so a test can tell whether init wrote them.
    void SetUp() override {
        TransportTest::SetUp();
        g_boxes.clear();
        setMessageBoxSink(&recordBox);
        m_target = TargetInitRecord{};
        m_target.systemClock = 20000000;
        m_target.romSize = 0x4000;
        std::strcpy(m_firmware, "unchanged");
        std::strcpy(m_cable, "unchanged");
    }

    void TearDown() override {
        setMessageBoxSink(nullptr);
        TransportTest::TearDown();
    }

    uint32_t init(int32_t check = 0) {
        return ice(ICE_INIT_TARGET, reinterpret_cast<intptr_t>(&m_target),
                   reinterpret_cast<intptr_t>(&m_deviceId), reinterpret_cast<intptr_t>(m_firmware),
                   reinterpret_cast<intptr_t>(m_cable), check);
    }

    // The chip answers INIT_TARGET with these bytes.
    static void initAnswer(const std::string& bytes, uint32_t result = 0) {
        // Only texts starting with "IT" (rfind at position 0) get this answer; returning nullopt
        // leaves every other text to the fake chip.
        fakeLog().intercept = [bytes,
                               result](const std::string& text) -> std::optional<FakeAnswer> {
            if (text.rfind("IT", 0) == 0) {
                return FakeAnswer{result, bytes};
            }
            return std::nullopt;
        };
    }

    TargetInitRecord m_target{};
    uint16_t m_deviceId = 0;
    char m_firmware[kFirmwareTextSize] = {};
    char m_cable[kCableTextSize] = {};
};

TEST_F(TargetInitTest, ClocksOutsideTheFlashRangeAreRefusedBeforeAnyTraffic) {
    struct Case {
        int32_t clock;
        uint32_t expected;
    } cases[] = {{31999, kErrFlashClockTooLow},
                 {65536001, kErrFlashFrequencyRange},
                 {-5, kErrFlashClockTooLow},
                 {32000, kOk},
                 {65536000, kOk}};
    // Clocks from 32000 to 65536000 Hz inclusive are accepted. One below, one above and a negative
    // value are refused with nothing sent.
    for (const Case& c : cases) {
        connectChip(BuildKind::Socket);
        m_target.systemClock = c.clock;
        EXPECT_EQ(init(1), c.expected) << c.clock;
        EXPECT_EQ(fakeLog().sent.empty(), c.expected != kOk) << c.clock;
    }
}

TEST_F(TargetInitTest, InitialisationTextCarriesTheFlashClockOfTheLink) {
    struct Case {
        const char* name;
        BuildKind build;
        std::string sections;
        const char* text;
    } cases[] = {
        {"USB, the system clock", BuildKind::Usb, "", "IT 4E 20"},
        {"USB, the internal oscillator", BuildKind::Usb, "[CLOCK_INFO]\nIPO=5529600\n", "IT 15 99"},
        {"serial ignores the oscillator", BuildKind::Serial, "[CLOCK_INFO]\nIPO=5529600\n",
         "IT 4E 20"},
        {"TCP/IP leaves the clock to the chip", BuildKind::Socket, "", "IT 0 0"},
    };
    // The clock is sent in kHz as two hex bytes: 20000000 Hz is 20000 = 0x4E20, and the IPO of
    // 5529600 Hz is 5529 = 0x1599. Only USB uses the IPO, and TCP/IP sends zeros. The chip's
    // identifier 0x0410 reaches both the out-parameter and the state.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        connectChip(c.build, c.sections);
        ASSERT_EQ(init(1), 0u);
        EXPECT_EQ(sentStartingWith("IT"), std::vector<std::string>{c.text});
        EXPECT_EQ(m_deviceId, 0x0410);
        EXPECT_EQ(transportState().deviceId, 0x0410);
        EXPECT_EQ(transportState().activeLink->state(), kLinkStopped);
    }
}

TEST_F(TargetInitTest, AnswerGivesTheVersionTexts) {
    // From six answer bytes, the firmware text is bytes 3 and 4 ("2.05"). Over TCP/IP the cable
    // text joins bytes 5 and 6 as the hardware version with bytes 1 and 2 as the revision 0x123;
    // USB gives only byte 6 ("07").
    const std::string answer("\x01\x23\x02\x05\x03\x07", 6);
    for (auto [build, cable] :
         {std::pair{BuildKind::Socket, "HW Ver. 3.07, On-Chip Revision 0x123"},
          std::pair{BuildKind::Usb, "07"}}) {
        connectChip(build);
        initAnswer(answer);
        ASSERT_EQ(init(1), 0u);
        EXPECT_STREQ(m_firmware, "2.05");
        EXPECT_STREQ(m_cable, cable);
    }
    // Two bytes carry no versions: the texts stay as they were.
    std::strcpy(m_firmware, "unchanged");
    std::strcpy(m_cable, "unchanged");
    initAnswer(std::string("\x01\x23", 2));
    ASSERT_EQ(init(1), 0u);
    EXPECT_STREQ(m_firmware, "unchanged");
    EXPECT_STREQ(m_cable, "unchanged");
}

TEST_F(TargetInitTest, ResetTimeOutAndResynchronisation) {
    connectChip();
    // An initialisation answered with kErrStatusFF is reported as kErrResetTimeout.
    initAnswer("", kErrStatusFF);
    EXPECT_EQ(init(1), kErrResetTimeout);

    // A chip whose reset changes its clock is reset after the initialisation, whose
    // failure the successful reset then stands for.
    connectChip(BuildKind::Usb, "[RESYNCHRONIZE_INFO]\nID_0410=1\n");
    initAnswer("", 0x8006000Eu);
    EXPECT_EQ(init(1), 0u);

    EXPECT_EQ(chip().resets, 1);
    // Over TCP/IP the link needs no re-synchronisation.
    connectChip(BuildKind::Socket, "[RESYNCHRONIZE_INFO]\nID_0410=1\n");
    ASSERT_EQ(init(1), 0u);
    EXPECT_EQ(chip().resets, 0);
}

TEST_F(TargetInitTest, DeviceCheckFollowsTheOptionStatusAndTheIdentifier) {
    struct Case {
        const char* name;
        uint16_t deviceId;
        uint8_t optionStatus;
        int32_t check;
        uint32_t expected;
        const char* box;
        bool readsOption;
    } cases[] = {
        {"factory data intact", 0x0200, 0x6F, 0, kOk, nullptr, true},
        {"the check is skipped", 0x0200, 0xFF, 1, kOk, nullptr, false},
        {"an identifier above 0x800", 0x0900, 0xFF, 0, kOk, nullptr, true},
        {"a broken chip", 0x0200, 0xFF, 0, kErrDeviceNotWorking,
         "Device Error: This device does not appear working properly.\nPlease contact Korvane "
         "Representative for repair or exchange.",
         true},
    };
    // Option status byte 0x85 is read unless check is 1. 0x6F passes; with 0xFF, identifier 0x0900
    // still passes, while 0x0200 fails with kErrDeviceNotWorking and one "Device Error" box.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_boxes.clear();
        connectChip();
        chip().deviceId = c.deviceId;
        chip().option(0x85) = c.optionStatus;
        EXPECT_EQ(init(c.check), c.expected);
        EXPECT_EQ(g_boxes,
                  c.box != nullptr ? std::vector<std::string>{c.box} : std::vector<std::string>{});
        EXPECT_EQ(sentStartingWith("RO").size(), c.readsOption ? 1u : 0u);
    }
}

TEST_F(TargetInitTest, ABlankChipGetsItsFactoryInformationPageBack) {
    struct Case {
        const char* name;
        int32_t check;
        bool readProtected;
        uint8_t mark;
    } cases[] = {{"marked", 0, false, 0x6F},
                 {"not marked", 2, false, 0xFF},
                 {"read-protected", 0, true, 0x6F}};
    // A chip with identifier 0x0100 whose 128-byte page reads all zero gets its page rewritten:
    // four fixed bytes at the start, then the mark at byte 5 (0x6F with check 0, 0xFF with check
    // 2). A 14-character text, zero-padded to 20 bytes, goes at byte 64, and 0xFF fills the rest.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        connectChip();
        chip().deviceId = 0x0100;
        chip().infoPage.assign(128, 0x00);
        // Read protection adds a mass erase, with its own reset and option writes, before the page
        // is written.
        chip().readProtected = c.readProtected;
        ASSERT_EQ(init(c.check), 0u);
        std::vector<uint8_t> page(128, 0xFF);
        page[0] = 0xF0;
        page[1] = 0xA4;
        page[2] = 0xFC;
        page[3] = 0xF0;
        page[5] = c.mark;
        std::fill_n(page.begin() + 64, 20, 0x00);
        std::copy_n("J4K5512LT060XA", 14, page.begin() + 64);
        EXPECT_EQ(chip().infoPage, page);
        // The page goes out in one WIP whose header starts "WIP FF 80 80 8".
        EXPECT_EQ(sentStartingWith("WIP").front().substr(0, 14), "WIP FF 80 80 8");
        EXPECT_EQ(chip().massErases, c.readProtected ? 1 : 0);
        // After a mass erase and after the page: each is followed by a reset.
        EXPECT_EQ(chip().resets, c.readProtected ? 2 : 1);
        std::vector<std::string> options;
        // Option bytes 0 and 0x85 are each written as FF once per reset.
        for (int round = 0; round < (c.readProtected ? 2 : 1); ++round) {
            options.push_back("WO 0 FF");
            options.push_back("WO 85 FF");
        }
        EXPECT_EQ(sentStartingWith("WO"), options);
    }
}

TEST_F(TargetInitTest, OptionBitsGoToTheirPlaceInTheInformationPage) {
    connectChip();
    // Device 0x0400 has a 512-byte page at 0xFE00, so 0xFE05 is page byte 5 and 0xFFFF is byte
    // 511. The header carries FE 0 and the length 0x200.
    transportState().deviceId = 0x0400;
    const uint8_t values[] = {0x12, 0x34};
    const uint32_t addresses[] = {0xFE05, 0xFFFF};
    ASSERT_EQ(writeOptionBits(values, addresses, 2), 0u);
    EXPECT_EQ(chip().infoPage[5], 0x12);
    EXPECT_EQ(chip().infoPage[511], 0x34);
    EXPECT_EQ(sentStartingWith("WIP").front().substr(0, 15), "WIP FE 0 200 20");
    // The page travels raw; the link does not log it a second time.
    EXPECT_EQ(fakeLog().logIts.back(), false);
}

TEST_F(TargetInitTest, OptionBitsOutsideThePageAndFailedPageWritesAreReported) {
    connectChip();
    transportState().deviceId = 0x0400;
    const uint8_t value = 0x12;
    // All three addresses lie outside 0xFE00 to 0xFFFF and are refused with kErrAddressRange.
    for (uint32_t address : {0xFDFFu, 0x10000u, 0x85u}) {
        EXPECT_EQ(writeOptionBits(&value, &address, 1), kErrAddressRange) << address;
    }
    // For device 0x0100 the page is the 128 bytes from 0xFF80, so 0xFF7F is refused and no WIP is
    // sent.
    transportState().deviceId = 0x0100;
    chip().infoPage.assign(128, 0xFF);
    const uint32_t belowShortPage = 0xFF7F;
    EXPECT_EQ(writeOptionBits(&value, &belowShortPage, 1), kErrAddressRange);
    EXPECT_TRUE(sentStartingWith("WIP").empty());

    // 0xFF85 is byte 5 of that page. Statuses FF, FE and FD map to the unlock, page-erase and lock
    // errors. A good status whose read-back differs from the written page (all 0xFF, or 127 bytes
    // long) gives kErrFlashOptionBits.
    const uint32_t address = 0xFF85;
    struct Case {
        FakeAnswer answer;
        uint32_t expected;
    } cases[] = {
        {{kErrStatusFF, ""}, kErrFlashUnlock},
        {{kErrStatusFE, ""}, kErrFlashPageErase},
        {{kErrStatusFD, ""}, kErrFlashLock},
        {{0, std::string(128, '\xFF')}, kErrFlashOptionBits},
        // The page as written, but one byte short.
        {{0, std::string(5, '\xFF') + '\x12' + std::string(121, '\xFF')}, kErrFlashOptionBits}};
    for (const Case& c : cases) {
        fakeLog().intercept = [&c](const std::string& text) -> std::optional<FakeAnswer> {
            return text.rfind("WIP", 0) == 0 ? std::optional<FakeAnswer>(c.answer) : std::nullopt;
        };
        EXPECT_EQ(writeOptionBits(&value, &address, 1), c.expected);
    }
}

TEST_F(TargetInitTest, AnEmulatorWritesTheRecordsOptionBitsAndKnowsAMissingTarget) {
    // The emulator file supplies the reset text REMU and printf-style templates for the DAC,
    // pinout and initialisation texts.
    const std::string emulator = "[RESET_EMULATOR]\nT=REMU\n[DAC_Config]\nT=DAC %X\n"
                                 "[Pinouts_Config]\nT=PIN %X\n[INIT_TARGET]\nT=IT %X %X %s %s\n";
    connectChip(BuildKind::Usb, emulator, "emul_chip.ini");
    m_target.writeOptionBytes = 1;
    m_target.optionCount = 2;
    m_target.optionBytes[0] = 0x5A;
    m_target.optionAddresses[0] = 0x86;
    m_target.optionBytes[1] = 0xA5;
    m_target.optionAddresses[1] = 0x00;
    m_target.useCableConfig = 1;
    m_target.dacValue = 33;
    ASSERT_EQ(init(0), 0u);
    const auto& sent = fakeLog().sent;
    // REMU must be sent before the identification text "ID".
    EXPECT_LT(std::find(sent.begin(), sent.end(), "REMU"),
              std::find(sent.begin(), sent.end(), "ID"));
    // Option address n is byte FF00 + n of the 512-byte page at FE00.
    EXPECT_EQ(chip().infoPage[0x186], 0x5A);
    EXPECT_EQ(chip().infoPage[0x100], 0xA5);
    // dacValue 33 fills "DAC %X" as "DAC 21", which takes the first %s of the IT template. The
    // second %s is empty here, which leaves the trailing space.
    EXPECT_EQ(sentStartingWith("IT"), std::vector<std::string>{"IT 4E 20 DAC 21 "});
    // The emulator's target is not checked.
    EXPECT_TRUE(sentStartingWith("RO").empty());

    // With the emulator, status FE to the initialisation means no target: kErrTargetNotPresent and
    // a "Target Error" box.
    initAnswer("", kErrStatusFE);
    EXPECT_EQ(init(0), kErrTargetNotPresent);
    EXPECT_EQ(g_boxes, std::vector<std::string>{"Target Error: Target is not present! Please check "
                                                "target connection or target power."});

    fakeLog().intercept = nullptr;
    // Option address 0x100 is refused with kErrAddressRange, and a count of 129 is refused with
    // kErrMemorySize.
    m_target.optionAddresses[1] = 0x100;
    EXPECT_EQ(init(0), kErrAddressRange);
    m_target.optionCount = 129;
    EXPECT_EQ(init(0), kErrMemorySize);
}

TEST_F(TargetInitTest, InitialisationNeedsALinkAndARecord) {
    // Before any connect the command fails with kErrNotInitialized. With a link, a null record
    // gives kErrNullPointer before any traffic.
    EXPECT_EQ(init(), kErrNotInitialized);
    connectChip();
    EXPECT_EQ(ice(ICE_INIT_TARGET, 0), kErrNullPointer);
    EXPECT_TRUE(fakeLog().sent.empty());
}

} // namespace
} // namespace tapdrv::testing
