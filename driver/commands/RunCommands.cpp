/*
 * Maps driver command codes to handlers for reset, run, stepping, stop, cycle and history answers,
 * event triggers and trace. Each handler takes its arguments from the command message and calls
 * the matching target routine. install_run_commands puts every row into the command table. It also
 * hands the flash write path resume_suspended_run, which restarts a suspended run.
 */
#include "driver/commands/RunCommands.h"

#include "driver/commands/ProcessorSuspend.h"
#include "driver/commands/RunControl.h"
#include "driver/commands/RunWaits.h"
#include "driver/commands/Trace.h"

namespace {

// Takes the next argument as a 32-bit word; arguments come in message order, one for each
// get_*_arg call.
uint32_t dword(CommandMessage* m) {
    return static_cast<uint32_t>(get_dword_arg(m));
}

void resetTarget(CommandMessage*) {
    reset_target();
}

void stepOver(CommandMessage* m) {
    // Separate statements fix the order as start, then end. As two arguments of one call the reads
    // could run in either order, because C++ leaves that order unspecified.
    const uint32_t start = dword(m);
    const uint32_t end = dword(m);
    step_over_target(start, end);
}

void stepInto(CommandMessage* m) {
    const uint32_t start = dword(m);
    const uint32_t end = dword(m);
    stepinto_target(start, end);
}

void resume(CommandMessage*) {
    resume_target();
}

void resumeAt(CommandMessage* m) {
    const char* address = get_pointer_arg_as<const char>(m);
    // The address text is used only when taking the pointer argument set no error on the message.
    if (m->error == 0) {
        resume_to_target(address);
    }
}

void getCycles(CommandMessage* m) {
    get_cycles_target(get_pointer_arg_as<char>(m));
}

void getFirstHistory(CommandMessage* m) {
    // The leading word is read and dropped so that the pointer comes from the argument after it.
    get_word_arg(m);
    get_first_history_target(get_pointer_arg_as<char>(m));
}

void getNextHistory(CommandMessage* m) {
    get_word_arg(m);
    get_next_history_target(get_pointer_arg_as<char>(m));
}

void stepOut(CommandMessage* m) {
    stepout_target(dword(m));
}

void stopTarget(CommandMessage* m) {
    stop_target(get_word_arg(m));
}

void setEvent(CommandMessage* m) {
    // The six arguments are read in the order the message carries them, which matches
    // set_event_target's parameters.
    const auto event = static_cast<uint8_t>(get_word_arg(m));
    const uint16_t value = get_word_arg(m);
    const auto* first = get_pointer_arg_as<const uint8_t>(m);
    const auto* second = get_pointer_arg_as<const uint8_t>(m);
    const uint16_t frameSize = get_word_arg(m);
    auto* status = get_pointer_arg_as<uint16_t>(m);
    set_event_target(event, value, first, second, frameSize, status);
}

void getTraceStatus(CommandMessage* m) {
    auto* traceOn = get_pointer_arg_as<uint8_t>(m);
    auto* traceStatus = get_pointer_arg_as<uint8_t>(m);
    auto* writePointer = get_pointer_arg_as<uint16_t>(m);
    // The trace state and the write pointer come from two separate calls, filling the three output
    // pointers.
    get_trace_status(traceOn, traceStatus);
    get_tracewriteptr_target(writePointer);
}

void configureTrace(CommandMessage* m) {
    const auto bit1 = static_cast<uint8_t>(get_word_arg(m));
    const auto bit0 = static_cast<uint8_t>(get_word_arg(m));
    configure_trace_target(bit1, bit0);
}

void resetTraceBuffer(CommandMessage*) {
    reset_tracebuffer_target();
}

void getTraceWritePointer(CommandMessage* m) {
    get_tracewriteptr_target(get_pointer_arg_as<uint16_t>(m));
}

void getTraceFrames(CommandMessage* m) {
    auto* buffer = get_pointer_arg_as<uint8_t>(m);
    auto* count = get_pointer_arg_as<uint16_t>(m);
    const uint16_t frameSize = get_word_arg(m);
    const uint16_t wanted = get_word_arg(m);
    const uint16_t first = get_word_arg(m);
    auto* status = get_pointer_arg_as<uint16_t>(m);
    get_traceframes_target(buffer, count, frameSize, wanted, first, status);
}

void enableTrace(CommandMessage*) {
    enable_trace_target(1);
}

void disableTrace(CommandMessage*) {
    enable_trace_target(0);
}

void resetTraceSystem(CommandMessage*) {
    reset_tracesystem_target();
}

// Each row pairs a command code with its handler; every code in this table is different.
constexpr DriverCommandHandler kHandlers[] = {
    {1, resetTarget},
    {12, stepOver},
    {13, stepInto},
    {14, resume},
    {15, resumeAt},
    {64, getCycles},
    {65, getFirstHistory},
    {66, getNextHistory},
    {98, stepOut},
    {148, stopTarget},
    {200, setEvent},
    {201, getTraceStatus},
    {202, configureTrace},
    {203, resetTraceBuffer},
    {204, getTraceWritePointer},
    {205, getTraceFrames},
    {206, enableTrace},
    {207, disableTrace},
    {208, resetTraceSystem},
};

} // namespace

std::span<const DriverCommandHandler> run_command_handlers() {
    return kHandlers;
}

void install_run_commands() {
    for (const DriverCommandHandler& entry : run_command_handlers()) {
        set_command_handler(entry.code, entry.handler);
    }
    // From this call on, resume_processor restarts a suspended USB or TCP/IP run through
    // resume_suspended_run.
    set_run_and_wait_routine(resume_suspended_run);
}
