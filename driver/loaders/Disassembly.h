#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Target memory as assembly text, through the optional disassembler library kJ4disasm in
// the installation's bin folder, and the questions single stepping asks about one
// instruction: how long it is, whether it transfers control, whether it is a call.
//
// A line of the disassembler's output: "<address field> <instruction bytes as hex digits>
// |<mnemonic> <operand>[,<operand>] "; the first '#' of a line is followed by the line's
// address, relative to the start, and a space.

// Each line of DISASSEMBLE_TARGET output takes at most this many bytes of the caller's
// buffer, which holds line count times this.
constexpr std::size_t kDisasmLineSize = 128;
// Bytes of target memory read per requested line.
constexpr uint32_t kDisasmBytesPerLine = 6;

struct DisasmLine {
    uint32_t length = 0;  // instruction bytes
    uint32_t address = 0; // the line's first field as hexadecimal
    std::string bytes;    // hex digits, spaces removed
    std::string mnemonic;
    std::string operand1;
    std::string operand2;
    uint32_t operandCount = 0;
};

// How a missing or broken kJ4disasm is reported: at every DISASSEMBLE_TARGET the program
// asks for, but once per session (until unload_disassembler) for the steps that use it.
enum class DisasmReport { Always, OncePerSession };

// True when kJ4disasm is bound and initialised.
bool load_disassembler(DisasmReport report = DisasmReport::Always);
bool unload_disassembler();
bool is_disassembler_loaded();

// DISASSEMBLE_TARGET. `output` must hold lineCount * kDisasmLineSize bytes; nothing is
// written beyond that. 1 done, 0 not done.
int disassemble_target(const char* addressText, char* output, uint16_t lineCount, uint32_t* first,
                       uint32_t* second, DisasmReport report = DisasmReport::Always);
// The text of `count` instructions from the address word; empty when not done.
std::string disassemble_lines(uint32_t address, uint16_t count);

bool parse_disassembly_line(const std::string& line, DisasmLine& out);

// Adds the number after the first '#' of `addressText` to the first '#'-number of every
// line of `listing`, keeping each number's width.
void relocate_listing(const char* addressText, char* listing);

// Step analysis. None of these binds the disassembler, except is_call_instruction: until
// something has bound it they answer 0 or false.
// 1 done, 0 no disassembler, -1 the instruction could not be disassembled or its line has
// no '|'.
int next_instruction_address(uint32_t address, uint32_t* next);
// 1 the instruction transfers control, 0 an ordinary one (or no disassembler, or an
// unreadable line), -1 the instruction could not be disassembled.
int analyse_instruction(uint32_t address, DisasmLine& line);
bool is_branch_mnemonic(const std::string& mnemonic);
// True for a call: its target (first operand) and its length in bytes.
bool is_call_instruction(uint32_t address, uint32_t* target, uint32_t* length);

// Puts DISASSEMBLE_TARGET into the command table.
void install_disassembly_commands();
