// Disassembly through the disassembler library and the step questions answered from it,
// with a toy disassembler (tests/driver/fake/FakeDisasm.cpp) copied into the installation.
#include "driver/loaders/Disassembly.h"
#include "tests/driver/TargetCommandTest.h"

#include <cstdlib>

namespace {

// Each test starts with the disassembly command rows installed, code 17 listed in m_installed and
// a session open; no disassembler library is present until installDisassembler copies one in.
class DisassemblyTest : public TargetCommandTest {
protected:
    DisassemblyTest() {
        install_disassembly_commands();
        m_installed.emplace_back(17, nullptr);
        openSession();
    }
    ~DisassemblyTest() override {
        // Unbinding here makes the next test load libkJ4disasm.so afresh, and clearing the
        // variable undoes the refusal that a failure case switches on for the whole process.
        unload_disassembler();
        unsetenv("FAKE_DISASM_INIT_FAILS");
    }

    // The library is always copied under the fixed name libkJ4disasm.so, so any other library
    // given here, such as one without DoCommand, takes the disassembler's place.
    void installDisassembler(const char* library = FAKE_DISASM_PATH) {
        m_root.addLibrary(library, "libkJ4disasm.so");
    }

    // DISASSEMBLE_TARGET as the program sends it; the output buffer holds `lines` lines.
    std::string disassemble(const char* address, uint16_t lines, uint32_t* first = nullptr,
                            uint32_t* second = nullptr) {
        // Zero-filled, so a command that writes nothing reads back as an empty string, which the
        // failure tests compare against.
        std::vector<char> output(lines * kDisasmLineSize, '\0');
        uint32_t a = 0;
        uint32_t b = 0;
        // Five arguments in the order the program packs them: address text, output buffer, line
        // count as a word, then the two doubleword pointers. Locals are used when the caller
        // passes null, so the record's shape never changes.
        run(17, {d(address), d(output.data()), w(lines), d(first ? first : &a),
                 d(second ? second : &b)});
        return output.data();
    }
};

TEST_F(DisassemblyTest, LinesComeBackAtTheirTargetAddresses) {
    installDisassembler();
    poke(0, 0x0100, {0xD6, 0x12, 0x34, 0x8B, 0x05, 0xAF});
    uint32_t first = 0x10;
    uint32_t second = 0;
    // The three lines take 3, 2 and 1 bytes, six in all, which is why first comes back as 0x0100 +
    // 6 = 0x0106.
    const std::string text = disassemble("C#0100", 3, &first, &second);
    EXPECT_EQ(text, "C#0100 D6 12 34 |CALL %1234 \r"
                    "C#0103 8B 05 |jr %05 \r"
                    "C#0105 AF |RET \r");
    // The disassembler saw the 18 bytes read at 0x0100 as its memory at 0, and got the real
    // start; both values come back moved to the start address.
    EXPECT_EQ(first, 0x0100u + 6);
    EXPECT_EQ(second, 0x0100u + 0x0100);
    // One memory read serves all three lines rather than one read per line; arguments 2 and 3 of
    // that call are its address and byte count.
    const std::vector<int> reads = callsOf(ICE_READ_MEMORY);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(FakeTapdrvCallArg(reads[0], 2), 0x0100);
    EXPECT_EQ(FakeTapdrvCallArg(reads[0], 3), 18);
    EXPECT_TRUE(upward_log::errors().empty());
}

TEST_F(DisassemblyTest, OutputStaysInsideTheCallersBuffer) {
    installDisassembler();
    poke(0, 0x0200, {0xEE});
    // Two lines' worth of buffer, guarded on both sides.
    std::vector<char> memory(2 * kDisasmLineSize + 64, '#');
    // The buffer is 32 guard bytes, then two lines, then 32 more guard bytes, so output points
    // just past the first guard.
    char* output = memory.data() + 32;
    uint32_t a = 0;
    uint32_t b = 0;
    run(17, {d("C#0200"), d(output), w(2), d(&a), d(&b)});
    // The text fills every byte of the two lines but the last, which holds the terminating zero.
    EXPECT_EQ(std::string(output), std::string(2 * kDisasmLineSize - 1, 'x'));
    // Neither guard may change: a write before or after the two lines would show here.
    EXPECT_EQ(std::string(memory.data(), 32), std::string(32, '#'));
    EXPECT_EQ(std::string(output + 2 * kDisasmLineSize, 32), std::string(32, '#'));
}

TEST_F(DisassemblyTest, AMissingOrBrokenDisassemblerIsReportedAtEveryDisassembly) {
    const struct {
        const char* name;
        const char* library; // null: none installed
        bool initFails;
        std::string message;
    } cases[] = {
        {"missing", nullptr, false, "Driver \"kJ4disasm\" DLL load error: "},
        {"no entry", NO_ENTRY_TAPDRV_PATH, false,
         "Procedure DoCommand not found in kJ4disasm DLL\n"},
        {"initialisation refused", FAKE_DISASM_PATH, true, "Can't initialize kJ4disasm DLL\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with no disassembler file; the missing case leaves it that way, and the
        // others copy in their own library.
        std::filesystem::remove(m_root.bin() / "libkJ4disasm.so");
        if (c.library != nullptr) {
            installDisassembler(c.library);
        }
        if (c.initFails) {
            setenv("FAKE_DISASM_INIT_FAILS", "1", 1);
        }
        upward_log::clear();
        // Three tries must give three errors: a failed load is reported at each disassembly, not
        // only the first.
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(disassemble("C#0000", 1), "");
        }
        const std::vector<std::string> errors = upward_log::errors();
        ASSERT_EQ(errors.size(), 3u);
        for (const std::string& error : errors) {
            // Only the prefix is compared, since the missing-library message goes on with the
            // loader's own error text.
            EXPECT_EQ(error.substr(0, c.message.size()), c.message);
        }
        unload_disassembler();
        unsetenv("FAKE_DISASM_INIT_FAILS");
    }
}

TEST_F(DisassemblyTest, AFailedMemoryReadAnswersWithoutText) {
    installDisassembler();
    // The next ICE_READ_MEMORY fails with a bad-argument answer, so the disassembler gets no bytes
    // to work on.
    FakeTapdrvFailCommand(ICE_READ_MEMORY, kFakeBadArgument, 1);
    EXPECT_EQ(disassemble("C#0000", 2), "");
    const std::vector<std::string> errors = upward_log::errors();
    ASSERT_FALSE(errors.empty());
    // Other errors may come first, so only the last one is checked.
    EXPECT_EQ(errors.back(), "disassemble_target failed.\r");
}

// A line is readable only with a '|' after the bytes and a space after the mnemonic. In the
// readable cases the length equals the number of byte pairs before the '|', and a space after the
// comma between operands is accepted.
TEST_F(DisassemblyTest, LinesParseIntoTheirFields) {
    const struct {
        const char* line;
        bool readable;
        uint32_t length;
        const char* mnemonic;
        const char* operand1;
        const char* operand2;
        uint32_t operands;
    } cases[] = {
        {"C#0000 D6 12 34 |CALL %1234 ", true, 3, "CALL", "%1234", "", 1},
        {"C#0003 11 0A 0B |LD RA,RB ", true, 3, "LD", "RA", "RB", 2},
        {"C#0003 11 0A 0B |LD RA, RB ", true, 3, "LD", "RA", "RB", 2},
        {"C#0000 AF |RET ", true, 1, "RET", "", "", 0},
        {"C#0000 AF |RET", false, 1, "", "", "", 0},
        {"C#0000 FF ??", false, 0, "", "", "", 0},
        {"nospace", false, 0, "", "", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        DisasmLine line;
        EXPECT_EQ(parse_disassembly_line(c.line, line), c.readable);
        // Fields are checked only for readable lines; what an unreadable line leaves in them is
        // not part of what is tested.
        if (c.readable) {
            EXPECT_EQ(line.length, c.length);
            EXPECT_EQ(line.mnemonic, c.mnemonic);
            EXPECT_EQ(line.operand1, c.operand1);
            EXPECT_EQ(line.operand2, c.operand2);
            EXPECT_EQ(line.operandCount, c.operands);
        }
    }
}

TEST_F(DisassemblyTest, StepQuestionsAreAnsweredFromTheInstructionAtAnAddress) {
    installDisassembler();
    poke(0, 0x0300, {0xD6, 0x04, 0x56, 0x8B, 0x02, 0x11, 0x01, 0x02, 0xFF});
    uint32_t next = 0;
    DisasmLine line;
    // Nothing bound yet: the questions that never bind answer "no disassembler".
    EXPECT_EQ(next_instruction_address(0x0300, &next), 0);
    EXPECT_EQ(analyse_instruction(0x0300, line), 0);
    EXPECT_FALSE(is_branch_mnemonic("JP"));

    uint32_t target = 0;
    uint32_t length = 0;
    // Asking whether the instruction is a call binds the disassembler; the length is the call's
    // three bytes and the target comes from its operand.
    ASSERT_TRUE(is_call_instruction(0x0300, &target, &length));
    EXPECT_EQ(target, 0x0456u);
    EXPECT_EQ(length, 3u);
    // The jr at 0x0303 transfers control but is not a call.
    EXPECT_FALSE(is_call_instruction(0x0303, &target, &length));

    const struct {
        uint32_t address;
        int nextAnswer;
        uint32_t next;
        int transfer;
    } cases[] = {
        {0x0300, 1, 0x0303, 1}, // call
        {0x0303, 1, 0x0305, 1}, // jr, in lower case
        {0x0305, 1, 0x0308, 0}, // ordinary
        {0x0308, -1, 0, 0},     // no '|': length unknown, line unreadable
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        // next is cleared so an answer left from the previous case cannot pass for this one.
        next = 0;
        // For a readable line the next address is the address plus the line's length, for example
        // 0x0305 + 3 = 0x0308.
        EXPECT_EQ(next_instruction_address(c.address, &next), c.nextAnswer);
        if (c.nextAnswer == 1) {
            EXPECT_EQ(next, c.next);
        }
        EXPECT_EQ(analyse_instruction(c.address, line), c.transfer);
    }
}

} // namespace
