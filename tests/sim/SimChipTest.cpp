/*
 * Feeds raw byte commands to a SimChip through wireWrite, then checks the bytes it answers and the
 * state it leaves, which is read back through the chip's direct accessors. A command is one opcode
 * byte followed by its parameters, and the chip answers only after the last parameter, so a
 * part-sent command swallows the next bytes until a break. Helper functions build the
 * flash-controller sequences that write FPS, FCTL, FPROT and the information-page registers.
 * Erases and resets finish only when a test advances the chip's clock. Later tests cover running
 * and stepping, breakpoints, the trace buffer, the NVDS routines and ChipModel's lookup by name.
 */
#include "sim/SimChip.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace vexasim {
namespace {

using Bytes = std::vector<uint8_t>;

// Unlocks the flash controller over the wire, with FPS set first.
Bytes unlockBytes(uint8_t fps) {
    // Writes FPS at 0xFFA, then the keys 0x5A and 0xA5 to FCTL at 0xFF8, each as its own register
    // write: opcode 0x07, address high and low, count 1, value.
    return {0x07, 0x0F, 0xFA, 0x01, fps,  0x07, 0x0F, 0xF8,
            0x01, 0x5A, 0x07, 0x0F, 0xF8, 0x01, 0xA5};
}

// One-byte write to FCTL at 0xFF8; in the tests below 0xE1 starts a page erase and 0xE2 a mass
// erase.
Bytes fctl(uint8_t value) {
    return {0x07, 0x0F, 0xF8, 0x01, value};
}

// One-byte write to FPROT at 0xFFB; the tests use 0x01 to protect the array.
Bytes fprot(uint8_t value) {
    return {0x07, 0x0F, 0xFB, 0x01, value};
}

// FICOL, FIROW and FIDATA written by one command, in that order.
Bytes infoByte(uint8_t column, uint8_t row, uint8_t value) {
    // Column and row select page offset row x 128 + column; for example column 0x05, row 0x01 is
    // offset 0x085.
    return {0x07, 0x0F, 0xF4, 0x03, column, row, value};
}

Bytes joined(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

class SimChipTest : public ::testing::Test {
protected:
    // Sends all the bytes in one write and returns whatever the chip answered, which is empty for
    // writes.
    Bytes wire(const Bytes& bytes) { return chip.wireWrite(bytes.data(), bytes.size()); }
    // Reads FSTAT at 0xFF9: 0x00 locked, 0x01 after the first key, 0x02 unlocked, 0x08 page erase
    // and 0x10 mass erase, as the cases below show.
    uint8_t fstat() { return wire({0x06, 0x0F, 0xF9, 0x01}).at(0); }

    SimChip chip{ChipModel::j4m16()};
};

struct ReadCase {
    const char* name;
    Bytes command;
    Bytes answer;
};

TEST_F(SimChipTest, ReadCommandsAnswerWhatTheTableGives) {
    chip.setPc(0x1234);
    chip.setProgramMemory(0x0100, {0x11, 0x22, 0x33});
    chip.setRegisters(0x0FE, {0xA1, 0xA2, 0xA3});
    chip.setDataMemory(0x8000, {0x5A, 0x5B});
    chip.setCpuRegisters({0x3C, 0x02, 0x0EF0});
    // Values and addresses are sent and answered high byte first, and program and data reads take
    // a 16-bit address and a 16-bit count. The j4m16 flash ends at 0x4000, so reads past it give
    // 0xFF. The baud reload 0x0300 is 8 x 5529600 / 57600 = 768. The unknown 0x7E is skipped and
    // the 0x00 after it is read as read id.
    const ReadCase cases[] = {
        {"read id", {0x00}, {0x04, 0x10}},
        {"status, stopped", {0x01}, {0x80}},
        {"control, debug mode", {0x02}, {0x80}},
        {"PC", {0x04}, {0x12, 0x34}},
        {"registers across 0FF", {0x06, 0x00, 0xFE, 0x03}, {0xA1, 0xA2, 0xA3}},
        {"program memory", {0x08, 0x01, 0x00, 0x00, 0x03}, {0x11, 0x22, 0x33}},
        {"program memory beyond the flash", {0x08, 0x40, 0x00, 0x00, 0x02}, {0xFF, 0xFF}},
        {"data memory", {0x0A, 0x80, 0x00, 0x00, 0x02}, {0x5A, 0x5B}},
        {"CPU registers", {0x0E}, {0x3C, 0x02, 0x0E, 0xF0}},
        {"option 85: factory mark", {0x10, 0x85}, {0x6F}},
        {"option 00", {0x10, 0x00}, {0xFF}},
        {"baud reload at 57600", {0x12}, {0x03, 0x00}},
        {"trace status", {0x13}, {0x00}},
        {"trace write pointer", {0x16}, {0x00, 0x00}},
        {"trace buffer, two frames", {0x17, 0x00, 0x00, 0x00, 0x02}, Bytes(16, 0x00)},
        {"unknown byte ignored", {0x7E, 0x00}, {0x04, 0x10}},
    };
    for (const ReadCase& c : cases) {
        EXPECT_EQ(wire(c.command), c.answer) << c.name;
        // Each answer must complete its command, so the chip waits for a new opcode afterwards.
        EXPECT_TRUE(chip.wireIdle()) << c.name;
    }
}

TEST_F(SimChipTest, RegisterCountZeroReadsAWholePage) {
    // A count byte of 0 stands for 256 registers, here 0x100..0x1FF.
    EXPECT_EQ(wire({0x06, 0x01, 0x00, 0x00}).size(), 256u);
}

struct WriteCase {
    const char* name;
    Bytes command;
    std::function<bool(SimChip&)> check;
};

TEST_F(SimChipTest, WriteCommandsChangeTheChip) {
    // Write commands answer nothing. SP keeps only 12 bits, so 0xFABC becomes 0xABC, and an option
    // byte is ANDed with the old value, 0x6F & 0xF3 = 0x63. Trace control 0x83 reads back as 0x03.
    const WriteCase cases[] = {
        {"PC", {0x05, 0xAB, 0xCD}, [](SimChip& c) { return c.pc() == 0xABCD; }},
        {"registers",
         {0x07, 0x01, 0x20, 0x02, 0x77, 0x88},
         [](SimChip& c) {
             return c.registers(0x120, 2) == Bytes{0x77, 0x88};
         }},
        {"data memory",
         {0x0B, 0x12, 0x34, 0x00, 0x01, 0x99},
         [](SimChip& c) { return c.dataMemory(0x1234, 1) == Bytes{0x99}; }},
        {"SP keeps 12 bits",
         {0x0F, 0x01, 0xFA, 0xBC},
         [](SimChip& c) { return c.cpuRegisters().sp == 0x0ABC; }},
        {"RP", {0x0F, 0x02, 0x00, 0x0E}, [](SimChip& c) { return c.cpuRegisters().rp == 0x0E; }},
        {"FLAGS",
         {0x0F, 0x03, 0x00, 0xC4},
         [](SimChip& c) { return c.cpuRegisters().flags == 0xC4; }},
        {"option byte programs bits to 0",
         {0x11, 0x85, 0xF3},
         [](SimChip& c) { return c.optionByte(0x85) == 0x63; }},
        {"trace control: the reset bits act once and read back 0",
         {0x15, 0x83},
         [](SimChip& c) { return c.wireWrite({0x14}) == Bytes{0x03}; }},
        {"control: BRKEN", {0x03, 0xC0}, [](SimChip& c) { return c.control() == 0xC0; }},
    };
    for (const WriteCase& c : cases) {
        EXPECT_TRUE(wire(c.command).empty()) << c.name;
        EXPECT_TRUE(c.check(chip)) << c.name;
    }
}

TEST_F(SimChipTest, TraceEventReadsBackWhatWasWritten) {
    // Opcode 0x19 writes trace event 2 with the twelve bytes after its three parameter bytes.
    // Reading event 2 with 0x18 answers 13 bytes: the 0x05 written after the event number, then
    // the twelve data bytes.
    Bytes write = {0x19, 0x02, 0x05, 0x0C};
    for (uint8_t i = 1; i <= 12; ++i) {
        write.push_back(i);
    }
    EXPECT_TRUE(wire(write).empty());
    const Bytes event = wire({0x18, 0x02});
    ASSERT_EQ(event.size(), 13u);
    EXPECT_EQ(event[0], 0x05);
    EXPECT_EQ(event[12], 12);
    // Event 0 was never written, so it reads as zeros.
    EXPECT_EQ(wire({0x18, 0x00}), Bytes(13, 0x00));
}

TEST_F(SimChipTest, BreakDropsAPartCommandAndTakesTheSyncByte) {
    // Without a break the read id is taken as a parameter of the half-sent read.
    EXPECT_TRUE(wire({0x08, 0x00}).empty());
    // This 0x00 only feeds parameters to the pending program-memory read, which still waits for
    // more.
    EXPECT_TRUE(wire({0x00}).empty());
    EXPECT_FALSE(chip.wireIdle());

    // The baud is set before the break so that the reload read after the sync shows it: 4608,
    // which is 0x1200.
    chip.setWireBaud(9600);
    chip.wireBreak();
    EXPECT_TRUE(chip.wireIdle());
    // The chip takes the 0x80 after a break as the sync byte and answers nothing.
    EXPECT_TRUE(wire({0x80}).empty());
    // 8 x 5529600 / 9600
    EXPECT_EQ(wire({0x12}), (Bytes{0x12, 0x00}));
    EXPECT_EQ(wire({0x00}), (Bytes{0x04, 0x10}));
}

TEST_F(SimChipTest, MemoryCommandsWaitForDebugMode) {
    chip.setProgramMemory(0x0000, {0x01, 0x02});
    chip.setRunning(true);
    // While the CPU runs, PC, memory and CPU-register reads answer 0xFF filler of the right
    // length, and register writes are dropped.
    EXPECT_EQ(wire({0x04}), (Bytes{0xFF, 0xFF}));
    EXPECT_EQ(wire({0x08, 0x00, 0x00, 0x00, 0x02}), (Bytes{0xFF, 0xFF}));
    EXPECT_EQ(wire({0x0E}), Bytes(4, 0xFF));
    wire({0x07, 0x00, 0x10, 0x01, 0x42});
    EXPECT_EQ(chip.registers(0x010, 1), Bytes{0x00});
    // Id and status are there while the CPU runs.
    EXPECT_EQ(wire({0x00}), (Bytes{0x04, 0x10}));
    EXPECT_EQ(wire({0x01}), Bytes{0x00});
}

struct UnlockCase {
    const char* name;
    Bytes sequence;
    uint8_t fprot;
    uint8_t fstat;
};

TEST_F(SimChipTest, UnlockNeedsBothKeysInOrder) {
    // Only 0x5A followed at once by 0xA5 unlocks; another 0x5A starts over, any other value locks,
    // and a set FPROT bit keeps the controller locked.
    const UnlockCase cases[] = {
        {"5A A5", {0x5A, 0xA5}, 0x00, 0x02},
        {"5A alone", {0x5A}, 0x00, 0x01},
        {"other value between", {0x5A, 0x00, 0xA5}, 0x00, 0x00},
        {"5A again starts over", {0x5A, 0x5A, 0xA5}, 0x00, 0x02},
        {"A5 first", {0xA5, 0x5A}, 0x00, 0x01},
        {"lock after unlock", {0x5A, 0xA5, 0x00}, 0x00, 0x00},
        {"write-protected array", {0x5A, 0xA5}, 0x01, 0x00},
    };
    for (const UnlockCase& c : cases) {
        SimChip fresh{ChipModel::j4m16()};
        fresh.setRegisters(SimChip::kFprot, {c.fprot});
        for (uint8_t value : c.sequence) {
            const Bytes write = fctl(value);
            fresh.wireWrite(write.data(), write.size());
        }
        EXPECT_EQ(fresh.flashStatus(), c.fstat) << c.name;
    }
}

TEST_F(SimChipTest, ProgrammingOnlyClearsBitsAndNeedsTheUnlock) {
    // Opcode 0x09 programs flash at an address given high and low, with a 16-bit count; this write
    // comes before any unlock.
    wire({0x09, 0x02, 0x00, 0x00, 0x01, 0x00});
    EXPECT_EQ(chip.programMemory(0x200, 1), Bytes{0xFF}) << "written while locked";

    wire(unlockBytes(0x00));
    wire({0x09, 0x02, 0x00, 0x00, 0x02, 0xF0, 0x0F});
    // Bits only clear: F0 & 3C = 30 and 0F & FF = 0F, which both the accessor and the wire read
    // show.
    wire({0x09, 0x02, 0x00, 0x00, 0x02, 0x3C, 0xFF});
    EXPECT_EQ(chip.programMemory(0x200, 2), (Bytes{0x30, 0x0F}));
    EXPECT_EQ(wire({0x08, 0x02, 0x00, 0x00, 0x02}), (Bytes{0x30, 0x0F}));
}

TEST_F(SimChipTest, PageEraseIsBusyThenErasesOnlyItsPage) {
    chip.setProgramMemory(0x0400, Bytes(2 * SimChip::kPageSize, 0x00));
    // FPS 0x02 selects page 2, which with 0x200-byte pages is 0x0400..0x05FF.
    wire(unlockBytes(0x02));
    wire(fctl(0xE1));
    EXPECT_EQ(fstat(), SimChip::kFlashPageErasing);
    // The erase lands only once its full time has passed: one microsecond short, FSTAT is still
    // busy and the page still reads 0x00.
    chip.clock().advanceUs(SimChip::kPageEraseUs - 1);
    EXPECT_EQ(fstat(), SimChip::kFlashPageErasing);
    EXPECT_EQ(chip.programMemory(0x0400, 1), Bytes{0x00});
    chip.clock().advanceUs(1);
    EXPECT_EQ(fstat(), SimChip::kFlashUnlocked)
        << "a finished erase leaves the controller unlocked";
    EXPECT_EQ(chip.programMemory(0x0400, SimChip::kPageSize), Bytes(SimChip::kPageSize, 0xFF));
    EXPECT_EQ(chip.programMemory(0x0600, 1), Bytes{0x00});
    // 0x0600 starts the next zeroed page and keeps its value; 0x03FF was never set and holds
    // erased flash anyway.
    EXPECT_EQ(chip.programMemory(0x03FF, 1), Bytes{0xFF});
}

TEST_F(SimChipTest, ControllerIgnoresCommandsWhileErasing) {
    chip.setProgramMemory(0x0000, {0x00});
    wire(unlockBytes(0x00));
    // The lock byte and the program write sent during the mass erase are ignored, so FSTAT stays
    // busy and the erase still ends unlocked.
    wire(fctl(0xE2));
    wire(fctl(0x00));
    wire({0x09, 0x00, 0x00, 0x00, 0x01, 0x00});
    EXPECT_EQ(fstat(), SimChip::kFlashMassErasing);
    chip.clock().advanceUs(SimChip::kMassEraseUs);
    EXPECT_EQ(fstat(), SimChip::kFlashUnlocked);
    EXPECT_EQ(chip.programMemory(0x0000, 1), Bytes{0xFF});
}

struct MassEraseCase {
    const char* name;
    uint8_t fps;
    bool infoErased;
};

TEST_F(SimChipTest, MassEraseKeepsTheInfoPageUnlessSelected) {
    const MassEraseCase cases[] = {
        {"program array only", 0x00, false},
        {"information page selected", 0x80, true},
    };
    for (const MassEraseCase& c : cases) {
        SimChip fresh{ChipModel::j4m64()};
        fresh.setProgramMemory(0x0000, Bytes(0x10000, 0x12));
        fresh.setInfoPage(0, {0x00});
        // Read protection is set so that each case also checks that the mass erase clears it; FPS
        // 0x80 takes the information page into the erase.
        fresh.setReadProtected(true);
        Bytes sequence = unlockBytes(c.fps);
        const Bytes erase = fctl(0xE2);
        sequence.insert(sequence.end(), erase.begin(), erase.end());
        // Unlock and erase go in one write, so the erase is already running when wireWrite
        // returns.
        fresh.wireWrite(sequence.data(), sequence.size());
        EXPECT_EQ(fresh.flashStatus(), SimChip::kFlashMassErasing) << c.name;
        fresh.clock().advanceUs(SimChip::kMassEraseUs);
        EXPECT_EQ(fresh.flashStatus(), SimChip::kFlashUnlocked) << c.name;
        EXPECT_EQ(fresh.programMemory(0x0000, 0x10000), Bytes(0x10000, 0xFF)) << c.name;
        EXPECT_EQ(fresh.infoPage()[0], c.infoErased ? 0xFF : 0x00) << c.name;
        EXPECT_FALSE(fresh.isReadProtected()) << c.name << ": a mass erase ends the protection";
    }
}

TEST_F(SimChipTest, EraseThatNeverFinishesStaysBusy) {
    chip.faults().eraseNeverFinishes = true;
    chip.setProgramMemory(0x0000, {0x00});
    wire(unlockBytes(0x00));
    wire(fctl(0xE1));
    // Sixty seconds of chip time is far past either erase time, yet FSTAT stays in page erase,
    // FCTL keeps its busy bit and the flash is unchanged.
    chip.clock().advanceMs(60000);
    EXPECT_EQ(fstat(), SimChip::kFlashPageErasing);
    EXPECT_EQ(wire({0x06, 0x0F, 0xF8, 0x01}), Bytes{0x01}) << "FCTL";
    EXPECT_EQ(chip.programMemory(0x0000, 1), Bytes{0x00});
}

struct FlashControlCase {
    const char* name;
    Bytes sequence;
    int64_t elapsedUs;
    uint8_t fctl;
    uint8_t fstat;
};

// FCTL bit 0 is what a mass erase polls: set while the erase runs and after an erase
// command the controller refused, until the next first unlock byte. FSTAT is unaffected.
TEST_F(SimChipTest, FlashControlReadsBusyWhileErasingAndAfterARefusedErase) {
    const int64_t page = SimChip::kPageEraseUs;
    const int64_t mass = SimChip::kMassEraseUs;
    // Each case waits the given time and then reads FCTL and FSTAT together. A mass erase asked
    // for during a page erase is refused as well, so bit 0 is still set once the page erase ends.
    // A reset read back at once ends a running erase but not a refusal.
    const FlashControlCase cases[] = {
        {"idle", {}, 0, 0x00, 0x00},
        {"unlocked", unlockBytes(0x00), 0, 0x00, 0x02},
        {"page erase running", joined({unlockBytes(0x00), fctl(0xE1)}), page - 1, 0x01, 0x08},
        {"page erase settled", joined({unlockBytes(0x00), fctl(0xE1)}), page, 0x00, 0x02},
        {"mass erase running", joined({unlockBytes(0x80), fctl(0xE2)}), mass - 1, 0x01, 0x10},
        {"mass erase settled", joined({unlockBytes(0x80), fctl(0xE2)}), mass, 0x00, 0x02},
        {"erase while locked", fctl(0xE2), mass, 0x01, 0x00},
        {"page erase after the first key only", joined({fctl(0x5A), fctl(0xE1)}), page, 0x01, 0x00},
        {"erase while protected", joined({fprot(0x01), unlockBytes(0x00), fctl(0xE2)}), mass, 0x01,
         0x00},
        {"protected after the unlock", joined({unlockBytes(0x00), fprot(0x01), fctl(0xE1)}), page,
         0x01, 0x00},
        {"refused, then the first unlock byte", joined({fctl(0xE2), fctl(0x5A)}), 0, 0x00, 0x01},
        {"refused, then A5 alone", joined({fctl(0xE2), fctl(0xA5)}), 0, 0x01, 0x00},
        {"refused, then a lock byte", joined({fctl(0xE2), fctl(0x00)}), 0, 0x01, 0x00},
        {"refused, then unlocked and erased", joined({fctl(0xE2), unlockBytes(0x00), fctl(0xE2)}),
         mass, 0x00, 0x02},
        {"refused, then unlocked and erasing", joined({fctl(0xE2), unlockBytes(0x00), fctl(0xE2)}),
         mass - 1, 0x01, 0x10},
        {"mass erase asked for while a page erase runs",
         joined({unlockBytes(0x00), fctl(0xE1), fctl(0xE2)}), mass, 0x01, 0x02},
        {"refused, then a reset", joined({fctl(0xE2), {0x03, 0x81}}), 0, 0x01, 0x00},
        {"reset abandons the erase", joined({unlockBytes(0x00), fctl(0xE2), {0x03, 0x81}}), 0, 0x00,
         0x00},
    };
    for (const FlashControlCase& c : cases) {
        SimChip fresh{ChipModel::j4m16()};
        fresh.wireWrite(c.sequence.data(), c.sequence.size());
        fresh.clock().advanceUs(c.elapsedUs);
        // Opcode 0x06 with count 2 reads FCTL at 0xFF8 and FSTAT at 0xFF9 in one answer.
        EXPECT_EQ(fresh.wireWrite({0x06, 0x0F, 0xF8, 0x02}), (Bytes{c.fctl, c.fstat})) << c.name;
    }
}

struct InfoDataCase {
    const char* name;
    ChipModel model;
    Bytes sequence;
    // The information-page offset programmed, or -1 when the write must change nothing.
    int programmed;
};

TEST_F(SimChipTest, InfoDataProgramsTheSelectedInfoPageByte) {
    const ChipModel big = ChipModel::j4m64();
    const ChipModel small = ChipModel::unprogrammed(0x0100);
    // A write programs offset row x 128 + column only when FPS holds 0x80 and the controller is
    // unlocked. In every other case below the page keeps its old contents.
    const InfoDataCase cases[] = {
        {"row 0", big, joined({unlockBytes(0x80), infoByte(0x05, 0x00, 0x3C)}), 0x005},
        {"row 1", big, joined({unlockBytes(0x80), infoByte(0x05, 0x01, 0x3C)}), 0x085},
        {"last byte of the 512-byte page", big,
         joined({unlockBytes(0x80), infoByte(0x7F, 0x03, 0x3C)}), 0x1FF},
        {"last byte of the 128-byte page", small,
         joined({unlockBytes(0x80), infoByte(0x7F, 0x00, 0x3C)}), 0x07F},
        {"beyond the 512-byte page", big, joined({unlockBytes(0x80), infoByte(0x00, 0x04, 0x3C)}),
         -1},
        {"beyond the 128-byte page", small, joined({unlockBytes(0x80), infoByte(0x00, 0x01, 0x3C)}),
         -1},
        {"locked", big, joined({{0x07, 0x0F, 0xFA, 0x01, 0x80}, infoByte(0x05, 0x00, 0x3C)}), -1},
        {"first unlock byte only", big,
         joined({{0x07, 0x0F, 0xFA, 0x01, 0x80}, fctl(0x5A), infoByte(0x05, 0x00, 0x3C)}), -1},
        {"information page not selected", big,
         joined({unlockBytes(0x00), infoByte(0x05, 0x00, 0x3C)}), -1},
        {"protected after the unlock", big,
         joined({unlockBytes(0x80), fprot(0x01), infoByte(0x05, 0x00, 0x3C)}), -1},
        {"while an erase runs", big,
         joined({unlockBytes(0x80), fctl(0xE1), infoByte(0x05, 0x00, 0x3C)}), -1},
    };
    for (const InfoDataCase& c : cases) {
        SimChip fresh{c.model};
        Bytes page(c.model.infoPageSize());
        for (std::size_t i = 0; i < page.size(); ++i) {
            // Every byte has its high four bits set, so a program with 0x3C shows up as a changed
            // value, e.g. 0xF5 & 0x3C = 0x34 at offset 5.
            page[i] = static_cast<uint8_t>(0xF0 | (i & 0x0F));
        }
        fresh.setInfoPage(0, page);
        fresh.wireWrite(c.sequence.data(), c.sequence.size());
        Bytes expected = page;
        if (c.programmed >= 0) {
            // Bits are only cleared.
            expected[c.programmed] &= 0x3C;
            EXPECT_EQ(fresh.flashStatus(), SimChip::kFlashUnlocked) << c.name;
            // The page also appears in program memory at infoPageBase() + offset, read here over
            // the wire while FPS still selects it.
            const uint16_t address =
                static_cast<uint16_t>(c.model.infoPageBase() + static_cast<uint32_t>(c.programmed));
            const Bytes read = {0x08, static_cast<uint8_t>(address >> 8),
                                static_cast<uint8_t>(address & 0xFF), 0x00, 0x01};
            EXPECT_EQ(fresh.wireWrite(read.data(), read.size()), Bytes{expected[c.programmed]})
                << c.name << ": the byte as program memory";
        }
        EXPECT_EQ(fresh.infoPage(), expected) << c.name;
        // The program array at 0xFE00..0xFFFF must read erased, so the write reached the
        // information page only.
        EXPECT_EQ(fresh.programMemory(0xFE00, 0x200), Bytes(0x200, 0xFF))
            << c.name << ": the program array under the page";
    }
}

struct InfoReadCase {
    const char* name;
    ChipModel model;
    uint8_t column;
    uint8_t row;
    int offset; // -1: beyond the page
};

TEST_F(SimChipTest, InfoRegistersReadBackTheSelectedByte) {
    const InfoReadCase cases[] = {
        {"row 0", ChipModel::j4m64(), 0x05, 0x00, 0x005},
        {"row 3, last column", ChipModel::j4m64(), 0x7F, 0x03, 0x1FF},
        {"row 4 is beyond the 512-byte page", ChipModel::j4m64(), 0x00, 0x04, -1},
        {"128-byte page", ChipModel::unprogrammed(0x0000), 0x42, 0x00, 0x042},
        {"row 1 is beyond the 128-byte page", ChipModel::unprogrammed(0x0000), 0x00, 0x01, -1},
    };
    for (const InfoReadCase& c : cases) {
        SimChip fresh{c.model};
        Bytes page(c.model.infoPageSize());
        for (std::size_t i = 0; i < page.size(); ++i) {
            page[i] = static_cast<uint8_t>(i * 7 + 1);
        }
        fresh.setInfoPage(0, page);
        // Neither the unlock nor the information-page select is needed to read.
        const Bytes select = {0x07, 0x0F, 0xF4, 0x02, c.column, c.row};
        fresh.wireWrite(select.data(), select.size());
        // Reading 0xFF4..0xFF6 answers the column, the row and the selected byte, or 0xFF when row
        // x 128 + column lies past the page.
        const uint8_t data = c.offset >= 0 ? page[c.offset] : 0xFF;
        EXPECT_EQ(fresh.wireWrite({0x06, 0x0F, 0xF4, 0x03}), (Bytes{c.column, c.row, data}))
            << c.name;
    }
}

TEST_F(SimChipTest, InfoDataReadsTheErasedByteOnceThePageEraseHasEnded) {
    chip.setInfoPage(0x105, {0x12});
    // Column 5 and row 2 select offset 0x105, and FPS 0x80 points the page erase at the
    // information page.
    wire(joined({{0x07, 0x0F, 0xF4, 0x02, 0x05, 0x02}, unlockBytes(0x80), fctl(0xE1)}));
    // While the erase is running, the data register still shows the old byte.
    EXPECT_EQ(wire({0x06, 0x0F, 0xF6, 0x01}), Bytes{0x12});
    chip.clock().advanceUs(SimChip::kPageEraseUs);
    EXPECT_EQ(wire({0x06, 0x0F, 0xF6, 0x01}), Bytes{0xFF});
}

TEST_F(SimChipTest, ResetClearsTheInfoPageColumnAndRow) {
    chip.setInfoPage(0, {0x5E});
    chip.setInfoPage(0x93, {0x21});
    wire({0x07, 0x0F, 0xF4, 0x02, 0x13, 0x01});
    EXPECT_EQ(wire({0x06, 0x0F, 0xF4, 0x03}), (Bytes{0x13, 0x01, 0x21}));
    // Control 0x81 starts a reset that ends after kResetUs. Column and row then read 0, so the
    // data register shows offset 0.
    wire({0x03, 0x81});
    chip.clock().advanceUs(SimChip::kResetUs);
    EXPECT_EQ(wire({0x06, 0x0F, 0xF4, 0x03}), (Bytes{0x00, 0x00, 0x5E}));
}

struct InfoPageCase {
    const char* name;
    ChipModel model;
    uint16_t address;
    bool reachesPage;
};

TEST_F(SimChipTest, InfoPageSelectShowsThePageAtTheTopOfTheSpace) {
    const InfoPageCase cases[] = {
        {"512-byte page, first byte", ChipModel::j4m64(), 0xFE00, true},
        {"512-byte page, option 85", ChipModel::j4m64(), 0xFF85, true},
        {"128-byte page, below it", ChipModel::unprogrammed(0x0000, 0x10000), 0xFE00, false},
        {"128-byte page, first byte", ChipModel::unprogrammed(0x0000, 0x10000), 0xFF80, true},
    };
    for (const InfoPageCase& c : cases) {
        SimChip fresh{c.model};
        // With FPS 0x80, a program write at the top of the space goes to the information page
        // instead of the array. A 512-byte page starts at 0xFE00 and a 128-byte page at 0xFF80, so
        // 0xFE00 lies outside the smaller page.
        fresh.setProgramMemory(0xFE00, Bytes(0x200, 0x00));
        const std::size_t page = c.model.infoPageSize();
        EXPECT_EQ(fresh.infoPage().size(), page) << c.name;
        fresh.setInfoPage(0, Bytes(page, 0xA7));
        Bytes sequence = unlockBytes(0x80);
        const Bytes program = {0x09,
                               static_cast<uint8_t>(c.address >> 8),
                               static_cast<uint8_t>(c.address & 0xFF),
                               0x00,
                               0x01,
                               0x25};
        sequence.insert(sequence.end(), program.begin(), program.end());
        fresh.wireWrite(sequence.data(), sequence.size());
        const Bytes read = {0x08, static_cast<uint8_t>(c.address >> 8),
                            static_cast<uint8_t>(c.address & 0xFF), 0x00, 0x01};
        EXPECT_EQ(fresh.wireWrite(read.data(), read.size()),
                  Bytes{static_cast<uint8_t>(c.reachesPage ? 0x25 : 0xFF)})
            << c.name;
        if (c.reachesPage) {
            EXPECT_EQ(fresh.infoPage()[c.address - c.model.infoPageBase()], 0x25) << c.name;
        }
        // The program array under the page is untouched.
        EXPECT_EQ(fresh.programMemory(c.address, 1), Bytes{0x00}) << c.name;
    }
}

TEST_F(SimChipTest, ReadProtectionHidesProgramMemoryFromTheWire) {
    chip.setProgramMemory(0x0010, {0x42});
    chip.setReadProtected(true);
    // Status 0x90 is the stopped bit 0x80 with 0x10 added for read protection.
    EXPECT_EQ(wire({0x01}), Bytes{0x90});
    EXPECT_EQ(wire({0x08, 0x00, 0x10, 0x00, 0x01}), Bytes{0xFF});
    EXPECT_EQ(chip.programMemory(0x0010, 1), Bytes{0x42});
}

TEST_F(SimChipTest, RunningStopsAtABreakWithBreakpointsEnabled) {
    // Bytes 01 8F 02 run from 0x0100, and the 0x00 at 0x0103 is the break.
    chip.setProgramMemory(0x0100, {0x01, 0x8F, 0x02, 0x00, 0x03});
    chip.setRegisters(SimChip::kIrqCtl, {0x80});
    chip.setPc(0x0100);
    // Control 0x40 leaves debug mode with breakpoints enabled, so the CPU starts running.
    wire({0x03, 0x40});
    EXPECT_TRUE(chip.isRunning());
    // advance() moves the running CPU on in chip time; here the CPU reaches the break.
    chip.advance();
    EXPECT_FALSE(chip.isRunning());
    EXPECT_EQ(chip.pc(), 0x0103);
    EXPECT_EQ(chip.registers(SimChip::kIrqCtl, 1), Bytes{0x00}) << "8F disables interrupts";
    // takeSelfStop reports a stop the chip made itself, then clears.
    EXPECT_TRUE(chip.takeSelfStop());
    EXPECT_FALSE(chip.takeSelfStop());
    // Opcode 0x1A answers eight status bytes, and the last two hold the stop address 0x0103.
    const Bytes status = wire({0x1A});
    ASSERT_EQ(status.size(), 8u);
    EXPECT_EQ(status[6], 0x01);
    EXPECT_EQ(status[7], 0x03);
}

TEST_F(SimChipTest, WithoutBreakpointsTheCpuRunsUntilStopped) {
    chip.setProgramMemory(0x0100, {0x00, 0x00});
    chip.setPc(0x0100);
    // Control 0x00 runs with breakpoints off, so the 0x00 bytes do not stop the CPU; control 0x80
    // then stops it.
    wire({0x03, 0x00});
    chip.advance();
    chip.advance();
    EXPECT_TRUE(chip.isRunning());
    EXPECT_FALSE(chip.takeSelfStop());
    wire({0x03, 0x80});
    EXPECT_FALSE(chip.isRunning());
    EXPECT_FALSE(chip.takeSelfStop()) << "a stop by the host is not reported as the chip's own";
    EXPECT_EQ(chip.stopAddress(), chip.pc());
}

TEST_F(SimChipTest, CommandsLetARunningCpuGoOn) {
    chip.setProgramMemory(0x0100, {0x01, 0x00});
    chip.setPc(0x0100);
    wire({0x03, 0x40});
    // The status read first lets the CPU run on, so the CPU meets the break after the 0x01 before
    // the chip answers.
    EXPECT_EQ(wire({0x01}), Bytes{0x80}) << "the status read found the CPU stopped";
}

TEST_F(SimChipTest, StepAndStepStuffed) {
    chip.setProgramMemory(0x0200, {0xD6, 0x12, 0x34, 0x00, 0x07});
    chip.setPc(0x0200);
    chip.setCpuRegisters({0, 0, 0x100});
    // D6 12 34 calls 0x1234: SP 0x100 drops by two to 0x0FE, and the return address 0x0203 is
    // stored high byte first.
    wire({0x0C});
    EXPECT_EQ(chip.pc(), 0x1234);
    EXPECT_EQ(chip.cpuRegisters().sp, 0x0FE);
    EXPECT_EQ(chip.registers(0x0FE, 2), (Bytes{0x02, 0x03})) << "return address pushed";

    // A break byte under a breakpoint stops a plain step and is stepped over when stuffed.
    wire({0x03, 0xC0});
    // With control 0xC0 (debug mode and breakpoints) the 0x00 at 0x0203 stops a plain step, so the
    // PC stays there.
    chip.setPc(0x0203);
    wire({0x0C});
    EXPECT_EQ(chip.pc(), 0x0203);
    chip.setRegisters(SimChip::kIrqCtl, {0x80});
    // Opcode 0x0D executes the given byte in place of the one at the PC: 8F clears IRQCTL, and the
    // PC moves past the break.
    wire({0x0D, 0x8F});
    EXPECT_EQ(chip.pc(), 0x0204);
    EXPECT_EQ(chip.registers(SimChip::kIrqCtl, 1), Bytes{0x00});
}

TEST_F(SimChipTest, ACallReturnsThroughTheReturnOpcodeAndAJumpGoesWhereItSays) {
    // The call goes to 0x0300, jump 8D 03 10 goes on to 0x0310, and return AF comes back to 0x0203
    // with SP restored to 0x100.
    chip.setProgramMemory(0x0200, {0xD6, 0x03, 0x00, 0x11});
    chip.setProgramMemory(0x0300, {0x8D, 0x03, 0x10});
    chip.setProgramMemory(0x0310, {0xAF});
    chip.setPc(0x0200);
    chip.setCpuRegisters({0, 0, 0x100});
    for (int i = 0; i < 3; ++i) {
        wire({0x0C});
    }
    EXPECT_EQ(chip.pc(), 0x0203);
    EXPECT_EQ(chip.cpuRegisters().sp, 0x100);
}

TEST_F(SimChipTest, TheTraceRecordsEveryExecutedInstructionWhileItIsOn) {
    chip.setProgramMemory(0x0200, {0xD6, 0x03, 0x00, 0x11});
    chip.setProgramMemory(0x0300, {0x22, 0xAF});
    chip.setPc(0x0200);
    // FLAGS 0x5C is the first CPU-register value; it shows in the last byte of each trace frame.
    chip.setCpuRegisters({0x5C, 0, 0x100});
    wire({0x0C});
    EXPECT_EQ(wire({0x16}), (Bytes{0x00, 0x00})) << "nothing is traced while the trace is off";

    // Control 0x01 turns the trace on. The plain step then runs the 22 at 0x0300, and the stuffed
    // AF takes the place of the byte at 0x0301.
    wire({0x15, 0x01});
    wire({0x0C});
    wire({0x0D, 0xAF});
    // Each executed instruction adds one eight-byte frame, so two instructions move the write
    // pointer to 0x0002.
    EXPECT_EQ(wire({0x16}), (Bytes{0x00, 0x02}));
    // Address, the three bytes (the first as executed), SP and FLAGS afterwards.
    EXPECT_EQ(wire({0x17, 0x00, 0x00, 0x00, 0x02}),
              (Bytes{0x03, 0x00, 0x22, 0xAF, 0xFF, 0x00, 0xFE, 0x5C, 0x03, 0x01, 0xAF, 0xFF, 0xFF,
                     0x01, 0x00, 0x5C}));

    // A run fills the buffer; once the pointer wraps the status says so.
    chip.setProgramMemory(0x0203, {0x11});
    // The 0x11 at 0x0203, where the return landed, keeps the run going; the test expects one
    // advance to wrap the buffer.
    wire({0x03, 0x00});
    chip.advance();
    wire({0x03, 0x80});
    EXPECT_EQ(wire({0x13}), Bytes{SimChip::kTraceFull});
    const Bytes frame = chip.traceFrame(0);
    EXPECT_NE(frame, Bytes(8, 0x00));

    // Resetting the buffer empties it and leaves the trace off.
    wire({0x15, 0x40});
    // After control 0x40 resets the buffer, the status, the control and the 16-bit write pointer
    // all read 0.
    EXPECT_EQ(wire({0x13, 0x14, 0x16}), (Bytes{0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(wire({0x17, 0x00, 0x00, 0x00, 0x01}), Bytes(8, 0x00));
}

TEST_F(SimChipTest, NvdsRoutinesRunWhenCalled) {
    chip.setNvds(0x20, {0xC1, 0xC2, 0xC3});
    chip.setRegisters(0x30, {0xD1, 0xD2});
    chip.setProgramMemory(0x0040, {0xD6, 0xFD, 0x00, 0xD6, 0xFD, 0x40, 0x00});
    chip.setPc(0x0040);
    // Read 3 bytes ending at NVDS 22 into 0FD..0FF, then write 2 bytes from 30 to NVDS 30.
    chip.setRegisters(SimChip::kNva, {0x22, 0x03});
    // The call to 0xFD00 runs the NVDS read routine within a single step and returns to 0x0043.
    wire({0x0C});
    EXPECT_EQ(chip.pc(), 0x0043);
    EXPECT_EQ(chip.registers(0x0FD, 3), (Bytes{0xC1, 0xC2, 0xC3}));
    chip.setRegisters(SimChip::kNva, {0x30, 0x02});
    // A run with breakpoints executes the write call at 0x0043 and stops at the break at 0x0046.
    wire({0x03, 0x40});
    chip.advance();
    EXPECT_FALSE(chip.isRunning());
    EXPECT_EQ(chip.pc(), 0x0046);
    // Only the two counted bytes change, so NVDS 0x32 stays 0xFF.
    EXPECT_EQ(chip.nvds(0x30, 3), (Bytes{0xD1, 0xD2, 0xFF}));
}

TEST_F(SimChipTest, NvdsCountZeroMovesAWholePage) {
    SimChip big{ChipModel::j4m64()};
    Bytes contents(256);
    for (int i = 0; i < 256; ++i) {
        contents[i] = static_cast<uint8_t>(i);
    }
    big.setNvds(0, contents);
    big.setProgramMemory(0x0040, {0xD6, 0xFD, 0x00});
    big.setPc(0x0040);
    // NVA 0xFF with count 0 moves 256 bytes ending at NVDS 0xFF, so NVDS 0x00..0xFF land in
    // registers 0x000..0x0FF.
    big.setRegisters(SimChip::kNva, {0xFF, 0x00});
    const Bytes step = {0x0C};
    big.wireWrite(step.data(), step.size());
    EXPECT_EQ(big.registers(0x000, 256), contents);
}

TEST_F(SimChipTest, ResetTakesItsTimeAndRestartsFromTheVector) {
    // The reset vector holds 0x0180, read high byte first.
    chip.setProgramMemory(0x0002, {0x01, 0x80});
    wire(unlockBytes(0x80));
    chip.setPc(0x0555);
    // Control 0xC1 starts a reset; bit 0 reads set until kResetUs has passed, and control then
    // reads 0xC0.
    wire({0x03, 0xC1});
    EXPECT_EQ(wire({0x02}), Bytes{0xC1});
    chip.clock().advanceUs(SimChip::kResetUs);
    EXPECT_EQ(wire({0x02}), Bytes{0xC0});
    EXPECT_EQ(chip.pc(), 0x0180);
    // The finished reset also locks the flash controller and clears FPS, undoing the earlier
    // unlock.
    EXPECT_EQ(fstat(), SimChip::kFlashLocked);
    EXPECT_EQ(chip.registers(SimChip::kFps, 1), Bytes{0x00});
}

TEST_F(SimChipTest, OscillatorControlTakesOnlyUnlockedWrites) {
    // The register at 0xF86 ignores a plain write and takes a value only after E4 and then 1B have
    // been written to it.
    wire({0x07, 0x0F, 0x86, 0x01, 0x42});
    EXPECT_EQ(chip.registers(SimChip::kOscCtl, 1), Bytes{0x00});
    wire(
        {0x07, 0x0F, 0x86, 0x01, 0xE4, 0x07, 0x0F, 0x86, 0x01, 0x1B, 0x07, 0x0F, 0x86, 0x01, 0x42});
    EXPECT_EQ(wire({0x06, 0x0F, 0x86, 0x01}), Bytes{0x42});
}

TEST_F(SimChipTest, LowPowerModesShowInTheStatus) {
    chip.setRunning(true);
    chip.setHaltMode(true);
    // Halt mode reads 0x40 and stop mode 0x20, where plain running reads 0x00.
    EXPECT_EQ(wire({0x01}), Bytes{0x40});
    chip.setHaltMode(false);
    chip.setStopMode(true);
    EXPECT_EQ(wire({0x01}), Bytes{0x20});
}

TEST_F(SimChipTest, DeadChipAnswersNothing) {
    // Under either fault the chip drops every byte: it answers nothing and changes nothing, not
    // even on the PC write. Once the fault clears, commands are answered again.
    for (auto* fault : {&chip.faults().powerLost, &chip.faults().notResponding}) {
        *fault = true;
        EXPECT_TRUE(wire({0x00, 0x01}).empty());
        EXPECT_TRUE(wire({0x05, 0x12, 0x34}).empty());
        *fault = false;
        EXPECT_NE(chip.pc(), 0x1234);
        EXPECT_EQ(wire({0x00}), (Bytes{0x04, 0x10}));
    }
}

TEST(ChipModelTest, ModelsByName) {
    struct Case {
        const char* name;
        uint16_t id;
        uint32_t flash;
    };
    // Names match whatever their case, and each listed model has a 512-byte information page.
    const Case cases[] = {
        {"J4M16", 0x0410, 0x4000}, {"j4m64", 0x0440, 0x10000}, {"J40B32", 0x0320, 0x8000}};
    for (const Case& c : cases) {
        const auto model = ChipModel::byName(c.name);
        ASSERT_TRUE(model.has_value()) << c.name;
        EXPECT_EQ(model->deviceId, c.id) << c.name;
        EXPECT_EQ(model->flashSize, c.flash) << c.name;
        EXPECT_EQ(model->infoPageSize(), 512u) << c.name;
    }
    EXPECT_FALSE(ChipModel::byName("J4M32").has_value());
    // The unprogrammed model gives the 128-byte page used by several tests above.
    EXPECT_EQ(ChipModel::unprogrammed(0x0100).infoPageSize(), 128u);
}

} // namespace
} // namespace vexasim
