/*
 * Drives a SimCable wired to a SimChip with command texts built by the test support's command()
 * and withRawBytes() helpers, and checks what each command gets back: an optional response text
 * and the events raised on the way. A response text starts with a status in hex, "00" on success,
 * and any data follows its first six characters. responseData() decodes that data and expands
 * run-length groups. Most tests use the fixture's j4m16 pair. Tests that need an untouched clock,
 * another model or a fault build their own chip and cable, and the last two tests check the free
 * response-text helpers alone.
 */
#include "sim/SimCable.h"

#include "tests/sim/SimTestSupport.h"

#include <gtest/gtest.h>

namespace vexasim {
namespace {

using namespace vexasim::testing;

// Each test gets a fresh j4m16 chip and a cable bound to it; cable is declared after chip, so the
// chip is already built when the cable's initialiser takes it.
class SimCableTest : public ::testing::Test {
protected:
    // Runs a command text; its response text (which every command here gets).
    std::string run(const std::string& text) {
        // runCommand returns both parts of the exchange. Events are expected empty here, so a
        // stray stop or power-loss event fails the test that caused it.
        const SimCable::Reply reply = cable.runCommand(text);
        EXPECT_TRUE(reply.events.empty());
        return reply.response.value_or(std::string());
    }
    // Runs a command that must succeed; its data bytes.
    Bytes data(const std::string& text) {
        const std::string response = run(text);
        // On a failed status the whole response is printed, so the error code can be read.
        EXPECT_EQ(response.substr(0, 2), "00") << response;
        return responseData(response);
    }
    // Builds the FLASH_UNLOCK text that the erase templates take as their first parameter; 1 keeps
    // the information page out of a mass erase and 0 takes it in, as the mass-erase cases show.
    std::string unlockText(int programArrayOnly) {
        return command("FLASH_UNLOCK", programArrayOnly);
    }

    SimChip chip{ChipModel::j4m16()};
    SimCable cable{chip};
};

TEST_F(SimCableTest, InterpreterConfigurationAnswersTheBufferSizes) {
    EXPECT_EQ(run(command("GET_DTLI_CONFIG")), "0000000102FF10001000");
}

TEST_F(SimCableTest, TemplateWithoutResponseStatementAnswersStatusZero) {
    EXPECT_EQ(run(command("OCD_WRITE_PC", 0x12, 0x1234)), "000000");
    EXPECT_EQ(chip.pc(), 0x1234);
    // An empty text runs no statement and still answers the bare success status.
    EXPECT_EQ(run(""), "000000");
}

TEST_F(SimCableTest, ReadTemplatesAnswerTheChipsBytes) {
    chip.setPc(0x0ABC);
    chip.setProgramMemory(0x1230, {0x01, 0x02, 0x03});
    chip.setRegisters(0xF10, {0x44, 0x55});
    chip.setDataMemory(0x0200, {0x66});
    // CPU registers are given as FLAGS, RP and SP, so RP 0x03 makes registers 0x030..0x03F the
    // working group, which the loop below fills with 0x30..0x3F.
    chip.setCpuRegisters({0x81, 0x03, 0x0123});
    Bytes group(16);
    for (int i = 0; i < 16; ++i) {
        group[i] = static_cast<uint8_t>(0x30 + i);
    }
    chip.setRegisters(0x030, group);
    struct Case {
        const char* name;
        std::string text;
        Bytes expected;
    };
    // GET_ALL_STANDARD_REGS answers the PC, FLAGS, RP and SP (six bytes), then the sixteen bytes
    // of the working group.
    Bytes allRegisters = {0x0A, 0xBC, 0x81, 0x03, 0x01, 0x23};
    allRegisters.insert(allRegisters.end(), group.begin(), group.end());
    // Addresses go as high and low byte: 0x0F, 0x10 reads registers from 0xF10 and 0x12, 0x30
    // reads program memory from 0x1230. R5 and RR14 resolve through RP 0x03 to 0x035 and
    // 0x03E..0x03F, and option 85 answers the fresh chip's value 0x6F.
    const Case cases[] = {
        {"device id", command("OCD_READID"), {0x04, 0x10}},
        {"PC", command("OCD_READ_PC"), {0x0A, 0xBC}},
        {"program memory", command("GET_PROG_MEM", 0x12, 0x30, 3), {0x01, 0x02, 0x03}},
        {"registers", command("GET_RFILE_MEM", 0x0F, 0x10, 2), {0x44, 0x55}},
        {"data memory", command("GET_DATA_MEM", 0x02, 0x00, 1), {0x66}},
        {"SP", command("GET_STANDARD_REG1"), {0x01, 0x23}},
        {"R5 of group 3", command("GET_STANDARD_REG9"), {0x35}},
        {"RR14 of group 3", command("GET_STANDARD_REG27"), {0x3E, 0x3F}},
        {"all standard registers", command("GET_ALL_STANDARD_REGS"), allRegisters},
        {"option 85", command("READ_OPTION", 0x85), {0x6F}},
        {"event status", command("GET_TRACEEVENT_CTL_STATUS"), Bytes(8, 0x00)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(data(c.text), c.expected) << c.name;
    }
}

TEST_F(SimCableTest, WriteTemplatesChangeTheChipAndAnswerWhatReadsBack) {
    // SET_RFILE_MEM takes the address high and low, two count parameters and then the raw bytes;
    // it answers the bytes read back from 0x100.
    EXPECT_EQ(data(withRawBytes(command("SET_RFILE_MEM", 0x01, 0x00, 3, 3), {7, 8, 9})),
              (Bytes{7, 8, 9}));
    EXPECT_EQ(chip.registers(0x100, 3), (Bytes{7, 8, 9}));
    EXPECT_EQ(data(withRawBytes(command("SET_DATA_MEM", 0x40, 0x00, 2, 2), {0xAA, 0xBB})),
              (Bytes{0xAA, 0xBB}));
    EXPECT_EQ(chip.dataMemory(0x4000, 2), (Bytes{0xAA, 0xBB}));
    // RP must be set to 0x05 first: SET_STANDARD_REG20 then lands in group 5, so 0xBEEF is stored
    // high byte first at 0x050..0x051.
    run(command("SET_STANDARD_REG2", 0x05));
    EXPECT_EQ(chip.cpuRegisters().rp, 0x05);
    run(command("SET_STANDARD_REG20", 0xBEEF));
    EXPECT_EQ(chip.registers(0x050, 2), (Bytes{0xBE, 0xEF}));
    run(command("WRITE_OPTION", 0x10, 0x0F));
    EXPECT_EQ(chip.optionByte(0x10), 0x0F);
}

TEST_F(SimCableTest, ProgramWritesNeedTheUnlockAndOnlyClearBits) {
    const Bytes image = {0x12, 0x34, 0xF0};
    // The answer is the read-back of 0x0100..0x0102, which still holds erased flash.
    EXPECT_EQ(data(withRawBytes(command("SET_PROG_MEM", 0x01, 0x00, 3, 3), image)), Bytes(3, 0xFF))
        << "a locked controller ignores the write";
    EXPECT_EQ(run(command("FLASH_UNLOCK", 1)), "000000");
    EXPECT_EQ(chip.flashStatus(), SimChip::kFlashUnlocked);
    EXPECT_EQ(data(withRawBytes(command("SET_PROG_MEM", 0x01, 0x00, 3, 3), image)), image);
    // Programming ANDs the new bytes into the old ones: 0x12 & 0xFF, 0x34 & 0xFF and 0xF0 & 0x0F
    // give 12 34 00.
    EXPECT_EQ(data(withRawBytes(command("SET_PROG_MEM", 0x01, 0x00, 3, 3), {0xFF, 0xFF, 0x0F})),
              (Bytes{0x12, 0x34, 0x00}));
    EXPECT_EQ(run(command("FLASH_LOCK")), "000000");
    EXPECT_EQ(chip.flashStatus(), SimChip::kFlashLocked);
}

TEST_F(SimCableTest, UnlockOfAProtectedArrayFails) {
    // A set FPROT bit makes the unlock fail, which the template reports as status 0xFF.
    chip.setRegisters(SimChip::kFprot, {0x01});
    EXPECT_EQ(responseStatus(run(command("FLASH_UNLOCK", 1))), 0xFF);
}

struct MassEraseCase {
    const char* name;
    int programArrayOnly;
    bool infoKept;
};

TEST_F(SimCableTest, MassEraseWaitsInChipTimeUntilDone) {
    // With programArrayOnly 1 the information page survives, so option 85 keeps 0x6F; with 0 it is
    // erased with the array and reads 0xFF.
    const MassEraseCase cases[] = {{"program array", 1, true}, {"with information page", 0, false}};
    for (const MassEraseCase& c : cases) {
        SimChip fresh{ChipModel::j4m16()};
        SimCable freshCable{fresh};
        fresh.setProgramMemory(0x0000, Bytes(0x4000, 0x00));
        const int64_t before = fresh.clock().nowUs();
        // The unlock text is nested as the erase template's first parameter, followed by the
        // time-out 5000; the time-out test below shows it as at least 5000 x 1000 µs.
        const auto reply = freshCable.runCommand(
            command("FLASH_MASS_ERASE", command("FLASH_UNLOCK", c.programArrayOnly).c_str(), 5000));
        ASSERT_TRUE(reply.response.has_value());
        EXPECT_EQ(*reply.response, "000000") << c.name;
        // The cable advances the chip's simulated clock while it waits, so at least the chip's
        // mass-erase time passes inside one runCommand.
        EXPECT_GE(fresh.clock().nowUs() - before, SimChip::kMassEraseUs) << c.name;
        EXPECT_EQ(fresh.programMemory(0x0000, 0x4000), Bytes(0x4000, 0xFF)) << c.name;
        EXPECT_EQ(fresh.optionByte(0x85), c.infoKept ? 0x6F : 0xFF) << c.name;
    }
}

TEST_F(SimCableTest, EraseThatNeverEndsTimesOut) {
    const std::string erases[] = {
        command("FLASH_MASS_ERASE", unlockText(1).c_str(), 5000),
        command("FLASH_PAGE_ERASE", unlockText(1).c_str(), 5000, 0),
    };
    for (const std::string& erase : erases) {
        SimChip fresh{ChipModel::j4m16()};
        SimCable freshCable{fresh};
        // With this fault the erase stays busy forever, so each template must give up on its own
        // time-out and answer status 0xFE.
        fresh.faults().eraseNeverFinishes = true;
        const int64_t before = fresh.clock().nowUs();
        const auto reply = freshCable.runCommand(erase);
        EXPECT_EQ(responseStatus(reply.response.value_or("")), 0xFE) << erase;
        EXPECT_GE(fresh.clock().nowUs() - before, 5000 * 1000) << "the template's own time-out";
    }
}

// Only the low seven bits of the page number count: 0x123 & 0x7F is 0x23, and 0x23 x 0x200 is
// 0x4600, so only 0x4600..0x47FF is erased and the bytes on either side keep 0x00.
TEST_F(SimCableTest, PageEraseTakesTheLowSevenBitsOfThePage) {
    SimChip big{ChipModel::j4m64()};
    SimCable bigCable{big};
    big.setProgramMemory(0x0000, Bytes(0x10000, 0x00));
    const auto reply =
        bigCable.runCommand(command("FLASH_PAGE_ERASE", unlockText(1).c_str(), 5000, 0x123));
    EXPECT_EQ(reply.response.value_or(""), "000000");
    EXPECT_EQ(big.programMemory(0x4600, 0x200), Bytes(0x200, 0xFF));
    EXPECT_EQ(big.programMemory(0x45FF, 1), Bytes{0x00});
    EXPECT_EQ(big.programMemory(0x4800, 1), Bytes{0x00});
}

TEST_F(SimCableTest, InformationPageReadFollowsTheDeviceId) {
    // The template changes FPS to read the page and sets it back to 0 afterwards, as the last
    // check shows. On j4m16 the page is 512 bytes, with option 85 at offset 0x185.
    chip.setInfoPage(0x1FF, {0x5C});
    const Bytes page = data(command("FLASH_READ_INFO_PAGE"));
    ASSERT_EQ(page.size(), 512u);
    EXPECT_EQ(page[0x185], 0x6F);
    EXPECT_EQ(page[0x1FF], 0x5C);
    EXPECT_EQ(chip.registers(SimChip::kFps, 1), Bytes{0x00}) << "FPS restored";

    // The unprogrammed model has a 128-byte information page, so the same template answers 128
    // bytes.
    SimChip blank{ChipModel::unprogrammed()};
    SimCable blankCable{blank};
    blank.setInfoPage(0, {0x11});
    const auto reply = blankCable.runCommand(command("FLASH_READ_INFO_PAGE"));
    const Bytes small = responseData(reply.response.value_or(""));
    ASSERT_EQ(small.size(), 128u);
    EXPECT_EQ(small[0], 0x11);
}

TEST_F(SimCableTest, InformationPageRewriteProgramsThePage) {
    Bytes page(512, 0xFF);
    page[0x185] = 0x6F;
    page[0x010] = 0x3C;
    // The first two bytes are 0x00 beforehand and 0xFF in the image. Programming only clears bits,
    // so the template must erase the page before writing it; it also locks the controller again at
    // the end.
    chip.setInfoPage(0x000, {0x00, 0x00});
    EXPECT_EQ(data(withRawBytes(
                  command("FLASH_WRITE_KORVANE_OPTION_BITS", 0xFE, 0x00, 0x200, 0x200), page)),
              page);
    EXPECT_EQ(chip.infoPage(), page);
    EXPECT_EQ(chip.flashStatus(), SimChip::kFlashLocked);
}

TEST_F(SimCableTest, RunToABreakAndPollForIt) {
    chip.setProgramMemory(0x0300, {0x01, 0x02, 0x00});
    chip.setPc(0x0300);
    // POLL_BREAK answers 0x01 while the CPU is stopped and 0x00 while it runs.
    EXPECT_EQ(data(command("POLL_BREAK")), Bytes{0x01});
    EXPECT_EQ(run(command("GO_FROM_PC")), "000000");
    EXPECT_TRUE(chip.isRunning());
    // Bytes 01 02 run from 0x0300 into the break byte 0x00 at 0x0302, so one target-stopped event
    // is reported and the PC then reads 0x0302.
    EXPECT_EQ(cable.pollEvents(), std::vector<uint8_t>{kEventTargetStopped});
    EXPECT_TRUE(cable.pollEvents().empty()) << "one event per stop";
    EXPECT_EQ(data(command("POLL_BREAK")), Bytes{0x01});
    EXPECT_EQ(data(command("OCD_READ_PC")), (Bytes{0x03, 0x02}));
}

TEST_F(SimCableTest, StopEndsARunWithoutAnEvent) {
    chip.setProgramMemory(0x0300, Bytes(16, 0x01));
    chip.setPc(0x0300);
    run(command("GO_FROM_PC"));
    // Sixteen 0x01 bytes hold no break, so the CPU is still running when polled.
    EXPECT_TRUE(cable.pollEvents().empty());
    EXPECT_EQ(data(command("POLL_BREAK")), Bytes{0x00});
    run(command("STOP"));
    EXPECT_FALSE(chip.isRunning());
    // A stop asked for by the host raises no event, unlike the chip stopping itself at a break.
    EXPECT_TRUE(cable.pollEvents().empty());
}

TEST_F(SimCableTest, StepTemplatesAnswerTheNewPc) {
    chip.setProgramMemory(0x0010, {0x01, 0x00, 0x01});
    chip.setPc(0x0010);
    // STEP_ONE executes the 0x01 at 0x0010 and answers the new PC, 0x0011, high byte first.
    EXPECT_EQ(data(command("STEP_ONE")), (Bytes{0x00, 0x11}));
    run(command("STOP"));
    // The byte at 0x0011 is a break; the stuffed step executes the given 0x01 in its place and
    // moves the PC on to 0x0012.
    EXPECT_EQ(data(command("STEP_ONE_WITH_BREAKDATA", 0x01)), (Bytes{0x00, 0x12}));
}

TEST_F(SimCableTest, ResetChipWaitsForTheResetToEnd) {
    // The reset vector at 0x0002 holds 0x0200, high byte first. After RESET_CHIP the CPU is
    // stopped at that address with control 0xC0.
    chip.setProgramMemory(0x0002, {0x02, 0x00});
    chip.setRunning(true);
    EXPECT_EQ(run(command("RESET_CHIP")), "000000");
    EXPECT_FALSE(chip.isRunning());
    EXPECT_EQ(chip.pc(), 0x0200);
    EXPECT_EQ(chip.control(), 0xC0);
}

TEST_F(SimCableTest, ReadProtectionQuery) {
    EXPECT_EQ(run(command("IS_READ_PROTECT_ENABLE")), "000000");
    chip.setReadProtected(true);
    // Read protection turns the query's status from 00 to 0xFF.
    EXPECT_EQ(responseStatus(run(command("IS_READ_PROTECT_ENABLE"))), 0xFF);
}

TEST_F(SimCableTest, NvdsTemplateSetsTheParametersAndAnswersTheStub) {
    // The parameters 16 (0x10), 0x2F, 0x15 and 0x99 land in the four registers from FFREQH as 15
    // 99 2F 10. The answer begins with D6 FD 00, the call bytes that run the chip's NVDS read
    // routine in SimChipTest.
    EXPECT_EQ(data(command("GET_NVDS_MEM", 16, 0x2F, 0x15, 0x99, 0xFD, 0x00)),
              (Bytes{0xD6, 0xFD, 0x00, 0x00}));
    EXPECT_EQ(chip.registers(SimChip::kFfreqH, 4), (Bytes{0x15, 0x99, 0x2F, 0x10}));
}

TEST_F(SimCableTest, InitTargetAnswersIdAndInterpreterVersion) {
    chip.setRunning(true);
    // The answer is the chip id 04 10 followed by 01 02 FF 10, the first data bytes that
    // GET_DTLI_CONFIG answers. The CPU is stopped, and 0x15, 0x99 are written to FFREQH and the
    // register after it.
    EXPECT_EQ(data(command("INIT_TARGET", 0x15, 0x99)),
              (Bytes{0x04, 0x10, 0x01, 0x02, 0xFF, 0x10}));
    EXPECT_FALSE(chip.isRunning());
    EXPECT_EQ(chip.registers(SimChip::kFfreqH, 2), (Bytes{0x15, 0x99}));
}

TEST_F(SimCableTest, CableRegistersSetTheBaudAndSendTheBreak) {
    // 0x01, 0xC2, 0x00 is 115200 as a 24-bit value; cable register 6 takes its first byte and
    // register 8 its last, and the reload read below gives 384, which is 0x0180.
    run(command("SET_TARGET_BAUDRATE", 0x01, 0xC2, 0x00));
    EXPECT_EQ(cable.cableRegister(6), 0x01);
    EXPECT_EQ(cable.cableRegister(8), 0x00);
    // Half a command on the wire is dropped by the break of the synchronisation.
    chip.wireWrite({0x08, 0x00});
    EXPECT_EQ(run(command("SYNCHRONIZE_QXW")), "000000");
    EXPECT_TRUE(chip.wireIdle());
    // 8 x 5529600 / 115200
    EXPECT_EQ(data(command("OCD_READ_BAUD_RELOAD_REG")), (Bytes{0x01, 0x80}));
    // The raw statement reads cable register 9, which fails with the interpreter's register-read
    // error.
    EXPECT_EQ(responseStatus(run("V00 = R09")), tapdrv::ERR_DTLI_REGISTER_READ);
}

TEST_F(SimCableTest, ChipThatDoesNotAnswerFailsTheTransfer) {
    chip.faults().notResponding = true;
    // A silent chip makes the wire transfer fail with the serial-error status, and no event is
    // raised for it.
    EXPECT_EQ(responseStatus(run(command("OCD_READID"))), tapdrv::ERR_DTLI_SERIAL_ERROR);
    EXPECT_TRUE(cable.pollEvents().empty());
}

TEST_F(SimCableTest, PowerLossIsReportedOnce) {
    chip.faults().powerLost = true;
    // The power loss is announced once, as an event with no response; later commands just fail
    // with the serial error.
    const SimCable::Reply first = cable.runCommand(command("OCD_READID"));
    EXPECT_EQ(first.events, std::vector<uint8_t>{kEventPowerLost});
    EXPECT_FALSE(first.response.has_value());
    const SimCable::Reply second = cable.runCommand(command("OCD_READID"));
    EXPECT_TRUE(second.events.empty());
    EXPECT_EQ(responseStatus(second.response.value_or("")), tapdrv::ERR_DTLI_SERIAL_ERROR);
    EXPECT_TRUE(cable.pollEvents().empty());

    chip.faults().powerLost = false;
    EXPECT_EQ(data(command("OCD_READID")), (Bytes{0x04, 0x10}));
    // Power that is restored and then lost again counts as a new loss, so pollEvents reports it
    // without any command.
    chip.faults().powerLost = true;
    EXPECT_EQ(cable.pollEvents(), std::vector<uint8_t>{kEventPowerLost});
}

TEST(ResponseTextTest, PacketsAndCodedData) {
    // Both packets start with a byte equal to the whole packet's length (10 and 4), and the
    // response packet ends its text with a zero byte.
    EXPECT_EQ(buildResponsePacket("000000"), std::string("\x0A\x00\x00"
                                                         "000000\x00",
                                                         10));
    EXPECT_EQ(buildEventPacket(5), std::string("\x04\x00\x01\x05", 4));
    // A 0x81 marker takes a one-byte count and repeats the next hex byte, so 0x05 times FF; the 41
    // after it is a plain byte.
    EXPECT_EQ(responseData(std::string("000000\x81\x05"
                                       "FF"
                                       "41",
                                       12)),
              (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x41}));
    // A 0x82 marker takes a two-byte count, high byte first: 0x0100 repeats 00 256 times.
    EXPECT_EQ(responseData(std::string("000000\x82\x01\x00"
                                       "00",
                                       11)),
              Bytes(256, 0x00));
}

struct ShapeCase {
    const char* name;
    std::string text;
    std::string corrupted;
    std::string shortened;
};

TEST(ResponseTextTest, FaultsKeepTheTextReadable) {
    // corruptResponseText spoils one hex digit: the second of a text without data, otherwise the
    // last. shortenResponseText leaves a text without data alone and cuts four data bytes to two.
    const ShapeCase cases[] = {
        {"no data", "000000", "0G0000", "000000"},
        {"four bytes", "00000001020304", "0000000102030G", "0000000102"},
        {"a run",
         std::string("000000\x81\x14"
                     "AB",
                     10),
         std::string("000000\x81\x14"
                     "AG",
                     10),
         std::string("000000\x0A"
                     "AB",
                     9)},
    };
    for (const ShapeCase& c : cases) {
        std::string corrupted = c.text;
        corruptResponseText(corrupted);
        EXPECT_EQ(corrupted, c.corrupted) << c.name;
        std::string shortened = c.text;
        shortenResponseText(shortened);
        EXPECT_EQ(shortened, c.shortened) << c.name;
    }
}

} // namespace
} // namespace vexasim
