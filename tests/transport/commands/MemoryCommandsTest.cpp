/*
 * Exercises memory and register transfers through ice on the fake chip: space 0 is program memory,
 * 1 is data memory, and 2 and 3 reach the register file. readMemory and writeMemory pass the
 * buffer as an integer, and hex formats numbers as the command texts carry them, so tests can
 * rebuild each expected text. The tests trace how transfers are cut into blocks with room for the
 * template, and which lengths, addresses and buffers are refused before traffic, in what order.
 * They also cover read-back checks, short answers, register chunks, the cached program counter,
 * the register image and program bytes under breakpoints.
 */
#include "tests/transport/support/TransportFixture.h"

#include "core/shared/Strings.h"
#include "transport/base/TransportErrors.h"
#include "transport/commands/Breakpoints.h"
#include "transport/commands/MemoryCommands.h"
#include "transport/commands/RegisterCommands.h"

#include <numeric>

namespace tapdrv::testing {
namespace {

class MemoryCommandsTest : public TransportTest {
protected:
    static intptr_t ptr(const void* p) { return reinterpret_cast<intptr_t>(p); }

    // ice takes buffers as integers, so both helpers pass them through ptr.
    uint32_t readMemory(uint8_t space, uint32_t address, int32_t length, uint8_t* buffer) {
        return ice(ICE_READ_MEMORY, space, address, length, ptr(buffer));
    }
    uint32_t writeMemory(uint8_t space, uint32_t address, int32_t length, const uint8_t* buffer) {
        return ice(ICE_WRITE_MEMORY, space, address, length, ptr(buffer));
    }

    // Uppercase hex without padding, as the command texts carry it; the cast hands %X an int.
    static std::string hex(uint32_t value) { return format("%X", static_cast<int>(value)); }
};

TEST_F(MemoryCommandsTest, ReadsAreCutIntoBlocksOfTheConfiguredSize) {
    struct Case {
        const char* name;
        uint16_t deviceId;
        uint8_t space;
        int32_t length;
        std::vector<int32_t> blocks;
    } cases[] = {
        // No device read yet: blocks of 512.
        {"program, 512", 0, 0, 1000, {512, 488}},
        // Program memory goes in blocks of the second size (125), data of the first (135).
        {"program, 125", 0x0400, 0, 1000, {125, 125, 125, 125, 125, 125, 125, 125}},
        {"program, exactly one block", 0x0400, 0, 125, {125}},
        {"program, one byte over", 0x0400, 0, 126, {125, 1}},
        {"data, exactly one block", 0x0400, 1, 135, {135}},
        {"data, one byte over", 0x0400, 1, 136, {135, 1}},
    };
    // With device 0x0400, 1000 program bytes split into exactly eight 125-byte blocks, and a 126th
    // byte makes a block of its own.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        connectChip();
        transportState().deviceId = c.deviceId;
        // The two memories get different patterns, so a read from the wrong space or offset would
        // not match.
        for (uint32_t i = 0; i < 0x10000; ++i) {
            chip().program[i] = static_cast<uint8_t>(i * 7);
            chip().data[i] = static_cast<uint8_t>(i * 3);
        }
        const uint32_t start = 0x1234;
        std::vector<uint8_t> buffer(static_cast<std::size_t>(c.length));
        ASSERT_EQ(readMemory(c.space, start, c.length, buffer.data()), 0u);
        std::vector<std::string> expected;
        uint32_t at = start;
        for (int32_t n : c.blocks) {
            // Each block is GP or GD, then the high and low address bytes and the count in hex;
            // the first 125-byte block at 0x1234 is "GP 12 34 7D".
            expected.push_back((c.space == 0 ? "GP " : "GD ") + hex(at >> 8) + " " +
                               hex(at & 0xFF) + " " + hex(n));
            at += n;
        }
        EXPECT_EQ(fakeLog().sent, expected);
        const auto& memory = c.space == 0 ? chip().program : chip().data;
        // The buffer must equal the chosen memory from 0x1234 onward, across every block boundary.
        EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), memory.begin() + start));
    }
}

TEST_F(MemoryCommandsTest, WritesLeaveRoomForTheTemplateInEachBlock) {
    struct Case {
        const char* name;
        uint16_t deviceId;
        int32_t length;
        std::vector<int32_t> blocks;
    } cases[] = {
        // "SP %X %X %X %X:#B" takes 17 characters of each block.
        {"exactly one block of 135", 0x0400, 118, {118}},
        {"one byte under", 0x0400, 117, {117}},
        {"one byte over", 0x0400, 119, {118, 1}},
        {"exactly one block of 512", 0, 495, {495}},
        {"one byte over 512", 0, 496, {495, 1}},
    };
    // With 17 characters taken, a 135-byte block holds 118 data bytes and a 512-byte block holds
    // 495; 119 bytes go as 118 and then 1.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        connectChip();
        transportState().deviceId = c.deviceId;
        chip().unlocked = true;
        std::vector<uint8_t> bytes(static_cast<std::size_t>(c.length));
        // Numbered from 1 so that each position differs; the 495-byte case wraps past 255.
        std::iota(bytes.begin(), bytes.end(), uint8_t{1});
        ASSERT_EQ(writeMemory(0, 0x0200, c.length, bytes.data()), 0u);
        std::vector<std::string> expected;
        uint32_t at = 0x0200;
        for (int32_t n : c.blocks) {
            // The count appears twice before the raw bytes: 118 bytes at 0x200 send "SP 2 0 76
            // 76:" followed by the data.
            expected.push_back(
                "SP " + hex(at >> 8) + " " + hex(at & 0xFF) + " " + hex(n) + " " + hex(n) + ":" +
                std::string(bytes.begin() + (at - 0x200), bytes.begin() + (at - 0x200) + n));
            at += n;
        }
        EXPECT_EQ(fakeLog().sent, expected);
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), chip().program.begin() + 0x200));
        // The data travels raw inside the text, which the link does not log again.
        EXPECT_EQ(fakeLog().logIts, std::vector<bool>(c.blocks.size(), false));
    }
}

TEST_F(MemoryCommandsTest, TemplateOfFortyCharactersLeavesNinetyFiveBytesOfABlockOf135) {
    const std::string data = "SD %X %X %X %X ......................:#B";
    ASSERT_EQ(data.size(), 40u);
    // The settings text replaces the SET_DATA_MEM template with this 40-character one.
    connectChip(BuildKind::Usb, "[SET_DATA_MEM]\nT=" + data + "\n");
    transportState().deviceId = 0x0400;
    // The cable reads back what it wrote.
    fakeLog().responder = [](const std::string& text) {
        // Echoing everything after the colon makes each read-back match what was sent.
        return FakeAnswer{0, text.substr(text.find(':') + 1)};
    };
    std::vector<uint8_t> bytes(300, 0x5A);
    ASSERT_EQ(writeMemory(1, 0, 300, bytes.data()), 0u);
    const std::string dots = " ......................:";
    // 135 minus 40 leaves 95 (0x5F) per block, so 300 bytes go as 95, 95, 95 and 15 at 0x00, 0x5F,
    // 0xBE and 0x11D.
    EXPECT_EQ(fakeLog().sent,
              (std::vector<std::string>{"SD 0 0 5F 5F" + dots + std::string(95, 'Z'),
                                        "SD 0 5F 5F 5F" + dots + std::string(95, 'Z'),
                                        "SD 0 BE 5F 5F" + dots + std::string(95, 'Z'),
                                        "SD 1 1D F F" + dots + std::string(15, 'Z')}));
}

TEST_F(MemoryCommandsTest, ATemplateWithoutRoomForDataIsRefusedInsteadOfLooping) {
    // The write template is 15 + 120 + 3 = 138 characters, more than the 135-byte block, so no
    // data byte fits.
    connectChip(BuildKind::Usb, "[SET_DATA_MEM]\nT=SD %X %X %X %X " + std::string(120, '.') +
                                    ":#B\n[GET_DATA_MEM]\nT=GD %X %X %X\n");
    transportState().deviceId = 0x0400;
    uint8_t bytes[4] = {};
    EXPECT_EQ(writeMemory(1, 0, 4, bytes), kErrFrameTooLarge);
    // A cable whose buffer leaves no block at all.
    transportState().configuredSize = 20;
    EXPECT_EQ(readMemory(1, 0, 4, bytes), kErrFrameTooLarge);
    EXPECT_TRUE(fakeLog().sent.empty());
}

TEST_F(MemoryCommandsTest, LengthsAddressesAndBuffersOutsideTheirRangeAreRefusedBeforeTraffic) {
    connectChip();
    std::vector<uint8_t> buffer(65536);
    struct Case {
        const char* name;
        int32_t code;
        uint8_t space;
        uint32_t address;
        int32_t length;
        uint8_t* buffer;
        uint32_t expected;
    } cases[] = {
        {"read too long", ICE_READ_MEMORY, 0, 0, 65537, buffer.data(), kErrMemorySize},
        {"read negative", ICE_READ_MEMORY, 0, 0, -1, buffer.data(), kErrMemorySize},
        {"write too long", ICE_WRITE_MEMORY, 1, 0, 65537, buffer.data(), kErrMemorySize},
        {"write null", ICE_WRITE_MEMORY, 1, 0, 4, nullptr, kErrNullPointer},
        {"read past 0xFFFF", ICE_READ_MEMORY, 0, 0xFFFF, 2, buffer.data(), kErrAddressRange},
        {"write past 0xFFFF", ICE_WRITE_MEMORY, 1, 0x8000, 0x8001, buffer.data(), kErrAddressRange},
        {"no registers", ICE_READ_MEMORY, 2, 0, 0, buffer.data(), kErrMemorySize},
        {"too many registers", ICE_WRITE_MEMORY, 3, 0, 4097, buffer.data(), kErrMemorySize},
        {"registers past 0xFFF", ICE_READ_MEMORY, 2, 0xFFF, 2, buffer.data(), kErrAddressRange},
        {"space 5", ICE_READ_MEMORY, 5, 0, 4, buffer.data(), kErrMemorySize},
        {"space 5 write", ICE_WRITE_MEMORY, 5, 0, 4, buffer.data(), kErrMemorySize},
    };
    // Lengths above 65536 or below 0 are refused. Address plus length may not pass 0x10000, so
    // 0x8000 + 0x8001 is one over. The register file refuses zero registers, more than 4096, or a
    // range past 0xFFF. Space 5 is refused by size.
    for (const Case& c : cases) {
        EXPECT_EQ(ice(c.code, c.space, c.address, c.length, ptr(c.buffer)), c.expected) << c.name;
    }
    // A read with a null buffer gets kErrNullBuffer and a message, where a write gets
    // kErrNullPointer.
    EXPECT_EQ(readMemory(1, 0, 4, nullptr), kErrNullBuffer);
    EXPECT_EQ(errorTextOf(kErrNullBuffer), "NULL buffer found. Read-Memory failed.");
    EXPECT_TRUE(fakeLog().sent.empty());

    // The largest length is taken.
    EXPECT_EQ(readMemory(0, 0, 65536, buffer.data()), 0u);
    // 65536 program bytes in 512-byte blocks make 128 texts.
    EXPECT_EQ(fakeLog().sent.size(), 128u);
}

// A null buffer is refused before any traffic; a memory read and the register transfers name
// themselves in the text. A memory read checks its length first, the others their buffer.
TEST_F(MemoryCommandsTest, NullBuffersAreRefusedInTheTransfersOwnOrder) {
    connectChip();
    struct Case {
        const char* name;
        int32_t code;
        uint8_t space;
        int32_t length;
        uint32_t expected;
        const char* text; // of kErrNullBuffer
    } cases[] = {
        {"memory read", ICE_READ_MEMORY, 1, 4, kErrNullBuffer,
         "NULL buffer found. Read-Memory failed."},
        {"memory read too long", ICE_READ_MEMORY, 0, 65537, kErrMemorySize, nullptr},
        {"memory write", ICE_WRITE_MEMORY, 1, 4, kErrNullPointer, nullptr},
        {"memory write too long", ICE_WRITE_MEMORY, 1, 65537, kErrNullPointer, nullptr},
        {"register read", ICE_READ_MEMORY, 2, 4, kErrNullBuffer,
         "NULL buffer found. Register Read failed."},
        {"register write", ICE_WRITE_MEMORY, 3, 4, kErrNullBuffer,
         "NULL buffer found. Register Write failed."},
        {"no registers", ICE_WRITE_MEMORY, 2, 0, kErrMemorySize, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every row passes a null buffer: the write that is too long still reports
        // kErrNullPointer, while the read that is too long reports kErrMemorySize.
        EXPECT_EQ(ice(c.code, c.space, 0x10, c.length, ptr(nullptr)), c.expected);
        if (c.text != nullptr) {
            EXPECT_EQ(errorTextOf(kErrNullBuffer), c.text);
        }
    }
    EXPECT_TRUE(fakeLog().sent.empty());
}

TEST_F(MemoryCommandsTest, ReadBackDifferencesNameTheFirstSixAddresses) {
    connectChip();
    chip().unlocked = true;
    // Flash only clears bits: FF over 00 reads back 00 at every one of the ten bytes.
    std::fill_n(chip().program.begin() + 0x100, 10, 0x00);
    const std::vector<uint8_t> bytes(10, 0xFF);
    // All ten bytes mismatch, but only the first six, 0x100 to 0x105, are named in the message.
    EXPECT_EQ(writeMemory(0, 0x100, 10, bytes.data()), kErrMemoryWrite);
    std::string expected = "Memory Write Failed. \n";
    for (int at = 0x100; at < 0x106; ++at) {
        expected += format("ERROR- Failed at address: 0x%04X. Expected Data = 0xFF, Read Data "
                           "= 0x00\n",
                           at);
    }
    EXPECT_EQ(errorTextOf(kErrMemoryWrite), expected);
}

TEST_F(MemoryCommandsTest, AShortReadBackIsAFailureEvenForZeroBytes) {
    connectChip();
    fakeLog().intercept = [](const std::string& text) -> std::optional<FakeAnswer> {
        // Two bytes come back for four written. The first two match the zeros, so only the short
        // answer fails, at 0x0302.
        if (text.rfind("SP", 0) == 0) {
            return FakeAnswer{0, std::string(2, '\0')};
        }
        return std::nullopt;
    };
    const std::vector<uint8_t> zeros(4, 0x00);
    EXPECT_EQ(writeMemory(0, 0x300, 4, zeros.data()), kErrMemoryWrite);
    EXPECT_EQ(errorTextOf(kErrMemoryWrite),
              "Memory Write Failed. \nERROR- No data read back from address: 0x0302.\n");
}

TEST_F(MemoryCommandsTest, AShortReadAnswerIsAFailureNotData) {
    connectChip();
    // Two bytes are queued as the answer to a four-byte read.
    fakeLog().answers.push_back(FakeAnswer{0, "\x01\x02"});
    uint8_t buffer[4] = {};
    EXPECT_EQ(readMemory(1, 0, 4, buffer), kErrCommunicationRead);
    EXPECT_EQ(errorTextOf(kErrCommunicationRead),
              "Communication Read Failed. (GET_DATA_MEM answered 2 of 4 bytes)");
}

TEST_F(MemoryCommandsTest, RegisterFileGoesIn255RegisterPieces) {
    connectChip();
    for (uint32_t r = 0; r < 0x1000; ++r) {
        chip().registers[r] = static_cast<uint8_t>(r * 5);
    }
    std::vector<uint8_t> buffer(600);
    ASSERT_EQ(readMemory(2, 0x010, 600, buffer.data()), 0u);
    // 600 registers go as 255 (FF), 255 and 90 (5A), starting at 0x010, 0x10F and 0x20E.
    EXPECT_EQ(fakeLog().sent, (std::vector<std::string>{"GR 0 10 FF", "GR 1 F FF", "GR 2 E 5A"}));
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), chip().registers.begin() + 0x10));

    clearExchanges();
    uint8_t value = 0;
    ASSERT_EQ(ice(ICE_READ_REGISTERS, 0xFCF, ptr(&value)), 0u);
    EXPECT_EQ(value, chip().registers[0xFCF]);
    // Only the low byte of 0x1A5 is written to register 0x123.
    ASSERT_EQ(ice(ICE_WRITE_REGISTERS, 0x123, 0x1A5), 0u);
    EXPECT_EQ(chip().registers[0x123], 0xA5);
    EXPECT_EQ(fakeLog().sent.back(), "SR 1 23 1 1:\xA5");
}

TEST_F(MemoryCommandsTest, RegisterReadBackSkipsThePeripheralsAndTheFlashStatus) {
    struct Case {
        uint32_t address;
        int32_t count;
        uint32_t expected;
    } cases[] = {
        {0xF80, 4, kOk},               // peripherals read back their own values
        {0xFF9, 1, kOk},               // the flash status is read-only
        {0x0FF, 1, kErrRegisterWrite}, // an ordinary register must read back
        {0xFFA, 1, kErrRegisterWrite},
    };
    for (const Case& c : cases) {
        connectChip();
        // The cable reads back zeros whatever was written.
        fakeLog().intercept = [](const std::string& text) -> std::optional<FakeAnswer> {
            if (text.rfind("SR", 0) == 0) {
                return FakeAnswer{0, std::string(8, '\0')};
            }
            return std::nullopt;
        };
        const std::vector<uint8_t> bytes(static_cast<std::size_t>(c.count), 0x5A);
        EXPECT_EQ(writeMemory(3, c.address, c.count, bytes.data()), c.expected) << c.address;
    }
}

TEST_F(MemoryCommandsTest, ProgramCounterIsCachedByTheCommandsThatSetOrReadIt) {
    uint16_t pc = 0xFFFF;
    // Without a link the cached value is still there to read.
    EXPECT_EQ(ice(ICE_READ_PC, ptr(&pc)), 0u);
    // Before any link the read still succeeds, giving the cached value 0.
    EXPECT_EQ(pc, 0);

    connectChip();
    ASSERT_EQ(ice(ICE_WRITE_PC, 0x11234), 0u);
    EXPECT_EQ(fakeLog().sent.back(), "WPC 12 1234");
    // The chip's PC takes 0x1234 from the argument 0x11234.
    EXPECT_EQ(chip().pc, 0x1234);
    ASSERT_EQ(ice(ICE_SET_STANDARD_REG, 2, 0x77), 0u);
    EXPECT_EQ(fakeLog().sent.back(), "SS2 77");
    ASSERT_EQ(ice(ICE_SET_STANDARD_REG, 0, 0x4321), 0u);
    const std::size_t sent = fakeLog().sent.size();
    EXPECT_EQ(ice(ICE_READ_PC, ptr(&pc)), 0u);
    EXPECT_EQ(pc, 0x4321);
    // Standard register 0 set the cached PC, so reading it sends nothing.
    EXPECT_EQ(fakeLog().sent.size(), sent);

    chip().pc = 0x0ABC;
    uint8_t bytes[kIceRegisterBufferSize] = {};
    // Reading standard register 0 refreshes the cache from the chip's PC.
    ASSERT_EQ(ice(ICE_GET_STANDARD_REG, 0, ptr(bytes)), 0u);
    EXPECT_EQ(ice(ICE_READ_PC, ptr(&pc)), 0u);
    EXPECT_EQ(pc, 0x0ABC);
    ASSERT_EQ(ice(ICE_GET_STANDARD_REG, 2, ptr(bytes)), 0u);
    EXPECT_EQ(bytes[0], 0x77);
    // Index 9 is refused with kErrAlgorithmNotFound.
    EXPECT_EQ(ice(ICE_GET_STANDARD_REG, 9, ptr(bytes)), kErrAlgorithmNotFound);
}

TEST_F(MemoryCommandsTest, AllRegistersArrangeTheAnswerIntoTheImage) {
    connectChip();
    chip().pc = 0x1234;
    chip().flags = 0xA5;
    chip().rp = 0x02;
    chip().sp = 0x0FED;
    for (int r = 0; r < 16; ++r) {
        chip().registers[0x20 + r] = static_cast<uint8_t>(0x40 + r);
    }
    uint8_t image[kIceRegisterBufferSize];
    // Filling with 0xEE shows whether anything is written past the image.
    std::memset(image, 0xEE, sizeof image);
    ASSERT_EQ(ice(ICE_GET_ALL_REGS, ptr(image)), 0u);
    // The image traced: PC and SP high byte first, then 16 registers, flags and rp, the 16
    // registers again, and the bits of flags 0xA5 from the top, 46 bytes in all.
    std::vector<uint8_t> expected = {0x12, 0x34, 0x0F, 0xED};
    for (int copy = 0; copy < 2; ++copy) {
        for (int r = 0; r < 16; ++r) {
            expected.push_back(static_cast<uint8_t>(0x40 + r));
        }
        if (copy == 0) {
            expected.push_back(0xA5);
            expected.push_back(0x02);
        }
    }
    for (uint8_t bit : {1, 0, 1, 0, 0, 1, 0, 1}) {
        expected.push_back(bit);
    }
    EXPECT_EQ(std::vector<uint8_t>(image, image + kStandardRegisterImageSize), expected);
    EXPECT_EQ(image[kStandardRegisterImageSize], 0xEE);
    uint16_t pc = 0;
    EXPECT_EQ(ice(ICE_READ_PC, ptr(&pc)), 0u);
    EXPECT_EQ(pc, 0x1234);

    // A 21-byte answer is failed as a read error rather than laid into the image.
    fakeLog().answers.push_back(FakeAnswer{0, std::string(21, '\x01')});
    EXPECT_EQ(ice(ICE_GET_ALL_REGS, ptr(image)), kErrCommunicationRead);
}

TEST_F(MemoryCommandsTest, ProgramReadsShowTheProgramUnderBreakpoints) {
    connectChip();
    chip().program[0x104] = 0x00; // a break opcode
    addBreakpointNode(0x0104, 0x12);
    uint8_t buffer[8] = {};
    // A program read shows the saved byte 0x12 where the break opcode sits.
    ASSERT_EQ(readMemory(0, 0x100, 8, buffer), 0u);
    EXPECT_EQ(buffer[4], 0x12);
    // Data memory knows nothing of breakpoints.
    chip().data[0x104] = 0x00;
    ASSERT_EQ(readMemory(1, 0x100, 8, buffer), 0u);
    EXPECT_EQ(buffer[4], 0x00);
}

TEST_F(MemoryCommandsTest, ProgramWritesKeepBreakpointsAndLeaveTheCallersBytesAlone) {
    connectChip();
    chip().unlocked = true;
    std::fill_n(chip().program.begin() + 0x100, 8, 0x7F);
    chip().program[0x104] = 0x00;
    addBreakpointNode(0x0104, 0x7F);
    const uint8_t bytes[4] = {0x31, 0x32, 0x33, 0x34};
    // Writing 0x33 over the breakpoint at 0x104 updates its saved byte, keeps the break opcode in
    // flash and leaves the caller's array unchanged.
    ASSERT_EQ(writeMemory(0, 0x102, 4, bytes), 0u);
    EXPECT_EQ(chip().program[0x104], 0x00);
    EXPECT_EQ(chip().program[0x105], 0x34);
    uint8_t saved = 0;
    ASSERT_TRUE(findBreakpoint(0x0104, &saved));
    EXPECT_EQ(saved, 0x33);
    EXPECT_EQ(bytes[2], 0x33);
}

} // namespace
} // namespace tapdrv::testing
