/*
 * Keeps one installed set of stepping answers behind a mutex and forwards each question to it.
 * Each query copies the whole set under the lock, then calls the copied pointer outside the lock,
 * so an install or clear from another thread never changes an entry during a call. A null entry
 * answers 0 or false.
 */
#include "driver/commands/StepAnalysis.h"

#include <mutex>

namespace {

std::mutex g_mutex;
StepAnalysis g_analysis;

StepAnalysis current() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_analysis;
}

} // namespace

void set_step_analysis(const StepAnalysis& analysis) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_analysis = analysis;
}

// Resets every entry to null, so each query gives its missing-disassembler answer again.
void clear_step_analysis() {
    set_step_analysis(StepAnalysis{});
}

int step_analyse_instruction(uint32_t address) {
    const StepAnalysis a = current();
    return a.analyseInstruction != nullptr ? a.analyseInstruction(address) : 0;
}

int step_next_instruction_address(uint32_t address, uint32_t* next) {
    const StepAnalysis a = current();
    return a.nextInstructionAddress != nullptr ? a.nextInstructionAddress(address, next) : 0;
}

bool step_is_call_instruction(uint32_t address, uint32_t* target, uint32_t* length) {
    const StepAnalysis a = current();
    return a.isCallInstruction != nullptr && a.isCallInstruction(address, target, length);
}

bool step_is_helper_function(uint32_t address) {
    const StepAnalysis a = current();
    return a.isHelperFunction != nullptr && a.isHelperFunction(address);
}
