/*
 * Checks how the driver loads a CPU's register table from its ini file and how the register
 * commands read and write through that table. The fixture opens a session. loadCpu writes and
 * loads the ini, and getRegister and getRegisterFile read values back; their buffers start as
 * "untouched", so a command that writes nothing is visible. kCpu lays out three groups: standard
 * registers in set 0, bytes of poke's space 2 in set 1 and option bits of space 0 in set 2.
 * Standard registers are answered from values kept in the table, and a full fetch refreshes them
 * only after a write has marked the image stale.
 */
#include "tests/driver/TargetCommandTest.h"

#include "driver/session/TransportEntries.h"

#include <cstdlib>
#include <filesystem>

class RegisterTableTest : public TargetCommandTest {
protected:
    void SetUp() override { openSession(); }

    // Writes J4TEST.ini but loads it as "j4test", so every test using it also relies on the file
    // lookup ignoring case; a failed load stops the test.
    void loadCpu(const std::string& sections) {
        writeConfigFile("J4TEST.ini", sections);
        ASSERT_EQ(load_register_table("j4test"), 1);
    }

    // Runs command 59 with the name and a 64-byte buffer; an unknown name leaves the buffer
    // holding "untouched".
    std::string getRegister(const char* name) {
        char text[64] = "untouched";
        run(59, {d(name), d(text)});
        return text;
    }

    // Command 60 takes the buffer first and the set number widened to a pointer-sized argument; a
    // set that does not exist leaves "untouched".
    std::string getRegisterFile(uint16_t set) {
        char text[512] = "untouched";
        run(60, {d(text), d(uintptr_t{set})});
        return text;
    }

    // Set 0 as the transports pack it: PC, SP (12 bits), R0, R15 and RR14.
    static constexpr const char* kCpu = "[Registers]\ngroups=CPU,Ctl,Opt\n"
                                        "[CPU]\nPC=0,1,0,0,16,1,0\nSP=0,1,1,0,12,1,1\n"
                                        "R0=0,1,4,0,8,1,0\nR15=0,1,19,0,8,1,0\n"
                                        "RR14=0,1,27,0,16,1,3\n"
                                        "[Ctl]\nFCTL=FF8,1,0,0,8,0,0\nFSTAT=FF9,1,0,0,8,0,3\n"
                                        "[Opt]\nLOCKED=7000000,0,0,0,1,2,0\n"
                                        "FIELD=3000000,1,0,0,2,2,1\n";
};

TEST_F(RegisterTableTest, BlocksMustHoldConsecutiveAddresses) {
    struct Case {
        const char* keys;
        int loaded;
        std::size_t blocks;
    };
    // Each row gives the group's keys, the expected load result and the block count of the one
    // group. The first row leaves a gap between F0 and F2 and fails. The second is consecutive and
    // forms one block. The third has a gap too, yet loads into two blocks; it differs from a
    // failing row in A's last field.
    const Case cases[] = {
        {"A=F0,0,0,0,8,0,0\nB=F2,0,0,0,8,0,0\n", 0, 0},
        {"A=F0,0,0,0,8,0,0\nB=F1,0,0,0,8,0,0\n", 1, 1},
        {"A=F0,0,0,0,8,0,2\nB=F7,0,0,0,8,0,0\n", 1, 2},
        // Option fields of one byte differ only in their bit position.
        {"A=7000000,1,0,0,1,2,0\nB=3000000,1,0,0,1,2,0\n", 1, 1},
        // Standard registers are reached by number, so their addresses do not matter.
        {"A=0,1,1,0,8,1,0\nB=0,1,9,0,8,1,0\n", 1, 1},
    };
    for (const Case& c : cases) {
        // Clears the log so the error check sees only this row's messages.
        upward_log::clear();
        // Every row rewrites the same file, and the upper-case load replaces the previous row's
        // table.
        writeConfigFile("J4TEST.ini", std::string("[Registers]\ngroups=G\n[G]\n") + c.keys);
        EXPECT_EQ(load_register_table("J4TEST"), c.loaded) << c.keys;
        // A failed load names the group and the register after the gap, leaves the table empty and
        // skips the block checks.
        if (c.loaded == 0) {
            EXPECT_EQ(upward_log::errors(),
                      std::vector<std::string>{
                          "Error found in adress sequence of J4TEST.ini. Please contact Korvane "
                          "customer support.\r\nError Detail: GroupName = G, RegName = B, "
                          "Address Sequence Flag = 0\r\n"});
            EXPECT_TRUE(register_table().empty());
            continue;
        }
        ASSERT_EQ(register_table().size(), 1u);
        EXPECT_EQ(register_table()[0].blocks.size(), c.blocks);
    }
    // After the loop the table holds the last row: two standard registers with numbers 1 and 9,
    // sharing one block although their addresses are both 0.
    const RegisterBlock& block = register_table()[0].blocks[0];
    EXPECT_EQ(block.registers.size(), 2u);
}

TEST_F(RegisterTableTest, TheCpuFileIsFoundIgnoringCaseAndMayNameNoGroups) {
    // A missing file and a name carrying a relative path both return 0.
    EXPECT_EQ(load_register_table("NOSUCHCPU"), 0);
    EXPECT_EQ(load_register_table("../config/J4TEST"), 0);
    // An ini without a [Registers] section loads with result 1 but gives an empty table; the mixed
    // case of the file name does not matter.
    writeConfigFile("j4Plain.ini", "[General]\nx=1\n");
    EXPECT_EQ(load_register_table("J4PLAIN"), 1);
    EXPECT_TRUE(register_table().empty());
    loadCpu(kCpu);
    ASSERT_EQ(register_table().size(), 3u);
    // The Ctl group's one block runs from FCTL at 0xFF8 to FSTAT at 0xFF9.
    EXPECT_EQ(register_table()[1].blocks[0].firstAddress, 0xFF8);
    EXPECT_EQ(register_table()[1].blocks[0].lastAddress, 0xFF9);
    // Lookup by name ignores case. SP's 12 bits give three hex digits and the mask 0xFFF.
    const Register* sp = find_register("sp");
    ASSERT_NE(sp, nullptr);
    EXPECT_EQ(sp->digits, 3u);
    EXPECT_EQ(sp->valueMask, 0xFFFu);
    EXPECT_EQ(sp->flags, kRegisterEndsLine);
}

TEST_F(RegisterTableTest, TheInstalledCpuFilesLoad) {
    // The test fails when VEXA_SOURCE_DIR is not set; a CPU whose file is absent from
    // install/config is skipped.
    const char* source = std::getenv("VEXA_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    const std::filesystem::path config = std::filesystem::path(source) / "install" / "config";
    for (const char* cpu : {"J4M16", "J4M64", "J40B32"}) {
        if (!std::filesystem::exists(config / (std::string(cpu) + ".ini"))) {
            continue;
        }
        // Each file is copied into the fixture's config root before loading, overwriting any copy
        // already there.
        std::filesystem::copy_file(config / (std::string(cpu) + ".ini"),
                                   m_root.config() / (std::string(cpu) + ".ini"),
                                   std::filesystem::copy_options::overwrite_existing);
        upward_log::clear();
        EXPECT_EQ(load_register_table(cpu), 1) << cpu;
        EXPECT_TRUE(upward_log::errors().empty()) << cpu;
        ASSERT_FALSE(register_table().empty()) << cpu;
        // Every installed file must define PC as standard register number 0.
        const Register* pc = find_register("PC");
        ASSERT_NE(pc, nullptr) << cpu;
        EXPECT_EQ(pc->access, REGISTER_STANDARD);
        EXPECT_EQ(pc->number, 0u);
    }
}

TEST_F(RegisterTableTest, StandardRegistersAreReadFromTheirKeptValues) {
    loadCpu(kCpu);
    // Values are put straight into the table, so the reads below show they come from the kept
    // values and not from the transport.
    find_register("RR14")->value = 0x12AB;
    find_register("PC")->value = 0x12AB;
    find_register("SP")->value = 0xABC;
    EXPECT_EQ(getRegister("RR14"), "12AB");
    // PC comes back with a "C#" prefix, the others as bare hex of their width.
    EXPECT_EQ(getRegister("pc"), "C#12AB");
    EXPECT_EQ(getRegister("SP"), "ABC");
    EXPECT_EQ(getRegister("NOPE"), "untouched");
    // Nothing but the STOP-mode query of each read reaches the transport.
    EXPECT_EQ(FakeTapdrvCallCount(), 4);
    EXPECT_EQ(callsOf(ICE_QUERY_STOP_MODE).size(), 4u);
}

TEST_F(RegisterTableTest, TheRegisterFileTextShowsEachRegisterWhole) {
    loadCpu(kCpu);
    find_register("PC")->value = 0x0100;
    find_register("SP")->value = 0xABC;
    find_register("R0")->value = 0x05;
    find_register("R15")->value = 0xE0;
    find_register("RR14")->value = 0xE0F1;
    // SP ends the first line, as its flags are kRegisterEndsLine. Each value is padded to its
    // register's width: PC 0x0100 shows as 0100 and R0 as 05. The whole set costs one transport
    // call.
    EXPECT_EQ(getRegisterFile(0), "PC=0100 SP=ABC\rR0=05 R15=E0 RR14=E0F1\r");
    EXPECT_EQ(FakeTapdrvCallCount(), 1);

    // Set 1 is read from bytes 0xFF8 and 0xFF9 of space 2.
    poke(2, 0xFF8, {0x12, 0x34});
    EXPECT_EQ(getRegisterFile(1), "FCTL=12 FSTAT=34\r");
    // 0x98 is 1001 1000. Bits 3 and 4 are both set, and the write in
    // OptionBitFieldsChangeOnlyTheirOwnBits shows that FIELD holds those bits, so FIELD reads 3.
    poke(0, 0x0000, {0x98});
    EXPECT_EQ(getRegisterFile(2), "LOCKED=1 FIELD=3\r");
    upward_log::clear();
    // Set 3 does not exist: the buffer stays untouched and nothing is logged.
    EXPECT_EQ(getRegisterFile(3), "untouched");
    EXPECT_TRUE(upward_log::records().empty());
}

TEST_F(RegisterTableTest, ChangingAStandardRegisterMakesTheNextReadFetchAllOfThem) {
    loadCpu(kCpu);
    // Setting the PC with command 70 reaches the transport and leaves the image current.
    run(70, {d("C#0234")});
    EXPECT_FALSE(is_register_image_stale());
    EXPECT_EQ(FakeTapdrvStandardRegister(0), 0x234);
    // A write to another standard register, R0, marks the image stale.
    run(79, {d("R0"), d("5A")});
    EXPECT_TRUE(is_register_image_stale());
    EXPECT_EQ(FakeTapdrvStandardRegister(4), 0x5A);

    // The transport packs set 0: PC, SP, R0, R15, RR14.
    const uint8_t image[] = {0x02, 0x34, 0x0A, 0xBC, 0x5A, 0xE0, 0xE0, 0xF1};
    // The bytes are big-endian values in order: PC 0x0234, SP 0x0ABC, R0 0x5A, R15 0xE0, RR14
    // 0xE0F1.
    std::memcpy(FakeTapdrvRegisterImage(), image, sizeof image);
    // The stale read fetches the whole image once, which also refreshes SP; the later read of R15
    // uses it without another fetch.
    EXPECT_EQ(getRegister("R0"), "5A");
    EXPECT_EQ(callsOf(ICE_GET_ALL_REGS).size(), 1u);
    EXPECT_FALSE(is_register_image_stale());
    EXPECT_EQ(find_register("SP")->value, 0xABCu);
    EXPECT_EQ(getRegister("R15"), "E0");
    EXPECT_EQ(callsOf(ICE_GET_ALL_REGS).size(), 1u);
}

TEST_F(RegisterTableTest, OptionBitFieldsChangeOnlyTheirOwnBits) {
    loadCpu(kCpu);
    poke(0, 0x0000, {0x00});
    // With the option byte at zero, the write to LOCKED is refused with the logged message, and no
    // memory write goes out.
    run(79, {d("LOCKED"), d("1")});
    EXPECT_EQ(upward_log::errors(),
              std::vector<std::string>{
                  "The optionbits, LOCKED, can not be altered during debugger session.\n"});
    EXPECT_TRUE(callsOf(ICE_WRITE_MEMORY).empty());

    poke(0, 0x0000, {0xA5});
    target_session().hideOptionBitsWarning = 1;
    // With hideOptionBitsWarning set, FIELD=3 is merged into 0xA5 without touching the other bits,
    // and it reads back as 3.
    run(79, {d("FIELD"), d("3")});
    EXPECT_EQ(bytes(0, 0, 1)[0], 0xBD); // 1010 0101 -> 1011 1101: bits 3 and 4 set
    EXPECT_EQ(getRegister("FIELD"), "3");
}

TEST_F(RegisterTableTest, RegisterFileBytesAndTheFramePointer) {
    loadCpu(kCpu);
    poke(2, 0xFF9, {0x42});
    // FSTAT is read from its byte at 0xFF9 of space 2.
    EXPECT_EQ(getRegister("FSTAT"), "42");
    // FCTL keeps only the low byte of "R#1A5", 0xA5, as an 8-bit register.
    run(79, {d("FCTL"), d("R#1A5")});
    EXPECT_EQ(bytes(2, 0xFF8, 1)[0], 0xA5);

    // R15 and RR14 get different values so the source of the frame pointer shows: command 61
    // answers R15 by default and RR14 once largeModel is set.
    find_register("R15")->value = 0xE0;
    find_register("RR14")->value = 0x1E0;
    char fp[32] = "";
    run(61, {d(fp)});
    EXPECT_EQ(std::string(fp), "R#E0");
    target_session().largeModel = 1;
    run(61, {d(fp)});
    EXPECT_EQ(std::string(fp), "R#1E0");
}

TEST_F(RegisterTableTest, RegisterReadsAreRefusedUnderReadProtection) {
    loadCpu(kCpu);
    // With readProtected set, both reads leave their buffers untouched and the write is refused
    // before any ICE_SET_STANDARD_REG; each logs its own refusal.
    target_session().readProtected = 1;
    EXPECT_EQ(getRegister("PC"), "untouched");
    EXPECT_EQ(getRegisterFile(0), "untouched");
    run(79, {d("R0"), d("1")});
    EXPECT_EQ(upward_log::errors(),
              (std::vector<std::string>{"Cannot get registers when On-Chip Debugger is disabled.",
                                        "Cannot get registers when On-Chip Debugger is disabled.",
                                        "Cannot set register when On-Chip Debugger is disabled."}));
    EXPECT_TRUE(callsOf(ICE_SET_STANDARD_REG).empty());
}
