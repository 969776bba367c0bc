/*
 * Exercises NVDS access, space 4 of ICE_READ_MEMORY and ICE_WRITE_MEMORY, which runs a helper
 * routine on the target. connectTarget sets up a stopped chip with known registers, program, NVDS
 * bytes and PC 0x1234, then copies it into m_before. After each call, expectContextRestored checks
 * the registers, 0xFCF, the program start and the PC against that copy. The tests trace the read
 * and write sequences, refusals before traffic, a stub that never stops, helper code left behind,
 * read protection and option writes.
 */
#include "tests/transport/support/TransportFixture.h"

#include "transport/base/TransportErrors.h"
#include "transport/commands/NvdsCommands.h"
#include "transport/commands/RunControl.h"

namespace tapdrv::testing {
namespace {

class NvdsCommandsTest : public TransportTest {
protected:
    static intptr_t ptr(const void* p) { return reinterpret_cast<intptr_t>(p); }

    // A stopped chip in the middle of a program: its registers, interrupt enable, program
    // counter and the program at the stub's place are what an NVDS call must give back.
    void connectTarget() {
        connectChip();
        TransportState& state = transportState();
        state.deviceId = 0x0410;
        state.configuredSize = 3996;
        // These two bytes appear as "15 99" in the NR and NW texts.
        state.flashFrequencyHigh = 0x15;
        state.flashFrequencyLow = 0x99;
        for (uint32_t i = 0; i < 0x1000; ++i) {
            chip().registers[i] = static_cast<uint8_t>(i * 13 + 1);
        }
        chip().registers[0xFCF] = 0x80;
        for (uint32_t i = 0; i < 0x200; ++i) {
            chip().program[i] = static_cast<uint8_t>(0x20 + i);
        }
        for (uint32_t i = 0; i < 0x100; ++i) {
            chip().nvds[i] = static_cast<uint8_t>(0xC0 ^ i);
        }
        // The PC is set before the log is cleared, so only the NVDS call's own traffic is left to
        // check.
        ASSERT_EQ(ice(ICE_WRITE_PC, 0x1234), 0u);
        clearExchanges();
        // A copy of the whole fake chip, taken before the call under test.
        m_before = *m_chip;
    }

    void expectContextRestored() {
        const FakeChip& now = chip();
        // Registers 0x000 to 0x0FF and 0xFFA to 0xFFF are compared with the copy; the stretch
        // between is not.
        EXPECT_TRUE(std::equal(now.registers.begin(), now.registers.begin() + 0x100,
                               m_before.registers.begin()));
        EXPECT_TRUE(std::equal(now.registers.begin() + 0xFFA, now.registers.end(),
                               m_before.registers.begin() + 0xFFA));
        EXPECT_EQ(now.registers[0xFCF], 0x80);
        EXPECT_TRUE(
            std::equal(now.program.begin(), now.program.begin() + 0x200, m_before.program.begin()));
        EXPECT_EQ(now.pc, 0x1234);
        EXPECT_EQ(transportState().cachedPc, 0x1234);
    }

    FakeChip m_before;
};

TEST_F(NvdsCommandsTest, AReadRunsTheReadRoutineAndGivesEverythingBack) {
    connectTarget();
    uint8_t buffer[16] = {};
    ASSERT_EQ(ice(ICE_READ_MEMORY, 4, 0x20, 16, ptr(buffer)), 0u);
    // 0x10 is the count and 0x2F the last address (0x20 + 16 - 1), followed by the two frequency
    // bytes.
    EXPECT_EQ(sentStartingWith("NR"), std::vector<std::string>{"NR 10 2F 15 99 FD 0"});
    // The data is read from the registers that end at 0FF once the stub has stopped.
    const auto& sent = fakeLog().sent;
    const auto stop = std::find(sent.begin(), sent.end(), "RPC");
    ASSERT_NE(stop, sent.end());
    // Sixteen registers from 0x0F0 end at 0x0FF.
    EXPECT_EQ(*(stop + 1), "GR 0 F0 10");
    EXPECT_TRUE(std::equal(buffer, buffer + 16, chip().nvds.begin() + 0x20));
    expectContextRestored();
}

TEST_F(NvdsCommandsTest, AWriteHandsTheRoutineItsBytesInTheRegisters) {
    connectTarget();
    const uint8_t bytes[4] = {0x0A, 0x0B, 0x0C, 0x0D};
    ASSERT_EQ(ice(ICE_WRITE_MEMORY, 4, 0x10, 4, ptr(bytes)), 0u);
    const auto& sent = fakeLog().sent;
    // The bytes are put into registers from 0x010 before the NW text that names address 0x10 and
    // count 4.
    const auto copy = std::find(sent.begin(), sent.end(), "SR 0 10 4 4:\x0A\x0B\x0C\x0D");
    const auto stub = std::find(sent.begin(), sent.end(), "NW 10 4 15 99 FD 40");
    ASSERT_NE(copy, sent.end());
    ASSERT_NE(stub, sent.end());
    EXPECT_LT(copy, stub);
    EXPECT_TRUE(std::equal(bytes, bytes + 4, chip().nvds.begin() + 0x10));
    expectContextRestored();
}

TEST_F(NvdsCommandsTest, RangesBuffersAndMissingRoutinesAreRefusedBeforeTraffic) {
    connectTarget();
    uint8_t buffer[257] = {};
    struct Case {
        int32_t code;
        uint32_t address;
        int32_t count;
        uint8_t* buffer;
        uint32_t expected;
        const char* text;
    } cases[] = {
        {ICE_READ_MEMORY, 0, 0, buffer, kErrMemorySize, "Invalid memory size. "},
        {ICE_WRITE_MEMORY, 0, 257, buffer, kErrMemorySize, "Invalid memory size. "},
        {ICE_READ_MEMORY, 0, 4, nullptr, kErrNullBuffer,
         "NULL buffer found. Read-NVDS memory failed."},
        {ICE_WRITE_MEMORY, 0, 4, nullptr, kErrNullBuffer,
         "NULL buffer found. Write-NVDS memory failed."},
        {ICE_READ_MEMORY, 0xF0, 17, buffer, kErrAddressRange,
         "Address out of Range. (NVDS 0xF0, 17 bytes)"},
    };
    for (const Case& c : cases) {
        // The limits traced: 0 and 257 bytes are refused by size, and 0xF0 + 17 = 0x101 runs past
        // 0x100, while 256 bytes from 0 are taken.
        EXPECT_EQ(ice(c.code, 4, c.address, c.count, ptr(c.buffer)), c.expected) << c.text;
        EXPECT_EQ(errorTextOf(c.expected), c.text);
    }
    EXPECT_EQ(ice(ICE_READ_MEMORY, 4, 0, 256, ptr(buffer)), 0u);

    clearExchanges();
    // With device 0x0999 no routine is found, and the read fails before any traffic.
    transportState().deviceId = 0x0999;
    EXPECT_EQ(ice(ICE_READ_MEMORY, 4, 0, 4, ptr(buffer)), kErrNvdsAddress);
    EXPECT_EQ(errorTextOf(kErrNvdsAddress), "Could not find NVDS address in the algorithm. ");
    EXPECT_TRUE(fakeLog().sent.empty());
}

TEST_F(NvdsCommandsTest, AStubThatNeverStopsIsStoppedAndTakenOutAgain) {
    connectTarget();
    chip().neverStops = true;
    uint8_t buffer[4] = {};
    EXPECT_EQ(ice(ICE_READ_MEMORY, 4, 0, 4, ptr(buffer)), kErrNvdsRead);
    // A stub that never stops is polled kStopPolls times and stopped once, and the context is
    // still given back.
    EXPECT_EQ(sentStartingWith("PB").size(), static_cast<std::size_t>(kStopPolls));
    EXPECT_EQ(sentStartingWith("STOP").size(), 1u);
    EXPECT_EQ(errorTextOf(kErrNvdsRead), "Failed to read NVDS memory ");
    expectContextRestored();
}

TEST_F(NvdsCommandsTest, HelperCodeThatCannotBeTakenOutIsNamed) {
    connectTarget();
    chip().neverStops = true;
    // The second write of page 0 is the one that would take the stub out again.
    int pageWrites = 0;
    fakeLog().intercept = [&pageWrites](const std::string& text) -> std::optional<FakeAnswer> {
        // The first write of page 0 goes through and the second fails, so the message names page 0
        // and the helper range left in flash.
        if (text.rfind("SP 0 0 ", 0) == 0 && ++pageWrites == 2) {
            return FakeAnswer{0x8006000Eu, {}};
        }
        return std::nullopt;
    };
    const uint8_t bytes[2] = {1, 2};
    EXPECT_EQ(ice(ICE_WRITE_MEMORY, 4, 0, 2, ptr(bytes)), kErrNvdsWrite);
    EXPECT_EQ(errorTextOf(kErrNvdsWrite),
              "Failed to write NVDS memory \nFlash page 0 (0x0000-0x01FF) may be left erased or "
              "partly written.\nThe NVDS helper code remains in the flash at 0x0040-0x0043.");
}

TEST_F(NvdsCommandsTest, ReadProtectionIsTheTemplatesStatusFF) {
    connectTarget();
    struct Case {
        uint32_t status;
        uint32_t flag;
        uint32_t result;
    } cases[] = {{kErrStatusFF, 1, 0}, {0, 0, 0}, {kErrStatusFE, 0, kErrStatusFE}};
    for (const Case& c : cases) {
        // One answer is queued per RPE: FF reads as protected with result 0, 0 as unprotected, and
        // FE is returned with the flag left at 0.
        fakeLog().answers.push_back(FakeAnswer{c.status, ""});
        uint32_t flag = 99;
        EXPECT_EQ(ice(ICE_IS_READ_PROTECTED, ptr(&flag)), c.result);
        EXPECT_EQ(flag, c.flag);
    }
    EXPECT_EQ(fakeLog().sent, std::vector<std::string>(3, "RPE"));

    // Only the low bytes reach the chip, so option 0x85 takes 0x6F.
    ASSERT_EQ(writeOption(0x185, 0x16F), 0u);
    EXPECT_EQ(chip().option(0x85), 0x6F);
    EXPECT_EQ(fakeLog().sent.back(), "WO 85 6F");
}

} // namespace
} // namespace tapdrv::testing
