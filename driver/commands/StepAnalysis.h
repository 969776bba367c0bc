#pragma once

#include <cstdint>

// What stepping needs to know about the instruction at a CODE address. The driver library
// has no instruction decoder of its own: the disassembler behind DISASSEMBLE_TARGET and the
// symbols of a loaded program answer these questions, and whoever owns them installs the
// answers here. Until then every question gets the answer of a missing disassembler.
struct StepAnalysis {
    // -1 the instruction cannot be disassembled; 0 no disassembler, an unreadable line or an
    // ordinary instruction; 1 the instruction transfers control.
    int (*analyseInstruction)(uint32_t address) = nullptr;
    // 1 with the address of the following instruction; 0 no disassembler; -1 the
    // instruction cannot be disassembled.
    int (*nextInstructionAddress)(uint32_t address, uint32_t* next) = nullptr;
    // True for a call, with its target and its length in bytes.
    bool (*isCallInstruction)(uint32_t address, uint32_t* target, uint32_t* length) = nullptr;
    // True when the address is the entry of a helper function that step into steps over.
    bool (*isHelperFunction)(uint32_t address) = nullptr;
};

// Installs the answers (entries left null keep the missing-disassembler answer).
void set_step_analysis(const StepAnalysis& analysis);
void clear_step_analysis();

int step_analyse_instruction(uint32_t address);
int step_next_instruction_address(uint32_t address, uint32_t* next);
bool step_is_call_instruction(uint32_t address, uint32_t* target, uint32_t* length);
bool step_is_helper_function(uint32_t address);
