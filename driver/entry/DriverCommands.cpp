/*
 * Decodes the arguments of each driver command from its CommandMessage and passes them to the
 * target routine behind that command's code in kHandlers. Each handler reads its arguments in the
 * order the message carries them, with get_word_arg, get_dword_arg and get_pointer_arg. Arguments
 * a handler does not use are still read, so the ones after them are found. install_driver_commands
 * registers every table entry, then the init worker job and the loader, disassembly and run
 * commands. It then wires the loader's reset and the step analysis to their routines. Several
 * codes share one routine: 55 and 56 both use the float routines, and 51 and GET_MAU_TARGET both
 * read a char.
 */
#include "driver/entry/DriverCommands.h"

#include "driver/commands/AddressText.h"
#include "driver/commands/Breakpoints.h"
#include "driver/commands/MemoryCommands.h"
#include "driver/commands/ProcessorSuspend.h"
#include "driver/commands/Registers.h"
#include "driver/commands/RunCommands.h"
#include "driver/commands/RunControl.h"
#include "driver/commands/StepAnalysis.h"
#include "driver/entry/TargetInit.h"
#include "driver/loaders/Disassembly.h"
#include "driver/loaders/Ieee695.h"
#include "driver/loaders/ProgramLoaders.h"
#include "driver/session/TargetSession.h"
#include "driver/session/TargetStatus.h"

#include <cstdio>

namespace {

using TypedHandler = void (*)(const char*, char*, uint16_t);
using TypedWriteHandler = bool (*)(const char*, const char*, uint16_t);

// "d d w": address text, output or value text, count.
template <TypedHandler Handler> void typedRead(CommandMessage* m) {
    // The reads must stay in this order; swapping two of them would hand each routine the other's
    // argument.
    const char* address = get_pointer_arg_as<const char>(m);
    char* output = get_pointer_arg_as<char>(m);
    const uint16_t count = get_word_arg(m);
    Handler(address, output, count);
}

template <TypedWriteHandler Handler> void typedWrite(CommandMessage* m) {
    const char* address = get_pointer_arg_as<const char>(m);
    const char* value = get_pointer_arg_as<const char>(m);
    const uint16_t count = get_word_arg(m);
    // A write that was not made marks the record failed, so the program can tell it from
    // one that was.
    if (!Handler(address, value, count)) {
        // Only a false result sets the error; a successful write leaves m->error as the message
        // already had it.
        m->error = 1;
    }
}

void initTarget(CommandMessage* m) {
    // The five leading words are read and dropped, only to reach the status pointer and the
    // argument text behind them.
    for (int i = 0; i < 5; ++i) {
        get_word_arg(m);
    }
    auto* status = get_pointer_arg_as<uint16_t>(m);
    auto* arguments = get_pointer_arg_as<char>(m);
    init_target(status, arguments);
}

void terminateTarget(CommandMessage*) {
    terminate_session();
}

void setBreakpoint(CommandMessage* m) {
    const char* address = get_pointer_arg_as<const char>(m);
    const uint16_t count = get_word_arg(m);
    const uint16_t temporary = get_word_arg(m);
    auto* status = get_pointer_arg_as<uint16_t>(m);
    set_bp_target(address, count, temporary, status);
}

void cancelBreakpoint(CommandMessage* m) {
    cancel_bp_target(get_pointer_arg_as<const char>(m));
}

void addrToStr(CommandMessage* m) {
    // The double word is cut to 32 bits before it is formatted.
    const uint32_t address = static_cast<uint32_t>(get_dword_arg(m));
    char* output = get_pointer_arg_as<char>(m);
    if (output != nullptr) {
        // The buffer first gets the eight-digit hex form, bounded by kAddressTextSize, and
        // addr_to_str receives it already filled. For example, 0x1234 gives "00001234".
        std::snprintf(output, kAddressTextSize, "%08X", address);
        addr_to_str(address, output);
    }
}

void strToAddr(CommandMessage* m) {
    const char* text = get_pointer_arg_as<const char>(m);
    auto* address = get_pointer_arg_as<uint32_t>(m);
    str_to_addr(text, address);
}

// The output text and two address texts, combined by `op`.
void addressArithmetic(CommandMessage* m, char* (*op)(char*, const char*, const char*)) {
    char* output = get_pointer_arg_as<char>(m);
    const char* a = get_pointer_arg_as<const char>(m);
    const char* b = get_pointer_arg_as<const char>(m);
    // With a null output the operation is skipped, but both address texts have already been read
    // from the message.
    if (output != nullptr) {
        op(output, a, b);
    }
}

void addAddress(CommandMessage* m) {
    addressArithmetic(m, add_address);
}

void subtractAddress(CommandMessage* m) {
    addressArithmetic(m, subtract_address);
}

void getTargetPc(CommandMessage* m) {
    get_target_pc(get_pointer_arg_as<char>(m));
}

void getRegister(CommandMessage* m) {
    const char* name = get_pointer_arg_as<const char>(m);
    char* output = get_pointer_arg_as<char>(m);
    // The third argument of get_register_target is always 0 for this command.
    get_register_target(name, output, 0);
}

void getRegisterFile(CommandMessage* m) {
    char* output = get_pointer_arg_as<char>(m);
    // Only the low 16 bits of the double word select the register set.
    const uint16_t set = static_cast<uint16_t>(get_dword_arg(m));
    get_register_file_target(output, set);
}

void getTargetFp(CommandMessage* m) {
    get_target_fp(get_pointer_arg_as<char>(m));
}

void setTargetPc(CommandMessage* m) {
    set_target_pc(get_pointer_arg_as<const char>(m));
}

void setRegister(CommandMessage* m) {
    const char* name = get_pointer_arg_as<const char>(m);
    const char* value = get_pointer_arg_as<const char>(m);
    set_register_target(name, value);
}

// A flash write never runs against a target that could not be stopped.
template <class Write> void writeFlashStopped(uint16_t* status, Write write) {
    // When the processor cannot be suspended, the status reports kFlashTransportFailed, nothing is
    // written and nothing is resumed. A null status pointer simply gets no report.
    if (!suspend_processor()) {
        if (status != nullptr) {
            *status = kFlashTransportFailed;
        }
        return;
    }
    write();
    // Resume follows the write whatever status the write left.
    resume_processor();
}

void setFlashInt(CommandMessage* m) {
    const char* address = get_pointer_arg_as<const char>(m);
    const auto* data = get_pointer_arg_as<const uint8_t>(m);
    const uint16_t count = get_word_arg(m);
    auto* status = get_pointer_arg_as<uint16_t>(m);
    // The write runs only when m->error is still zero after all four arguments have been read.
    if (m->error == 0) {
        writeFlashStopped(status, [&] { set_flash_int_char_target(address, data, count, status); });
    }
}

void setFlashIntErase(CommandMessage* m) {
    const char* address = get_pointer_arg_as<const char>(m);
    // The seven arguments between the address and the status are read and discarded; the erase
    // uses only the address and the status.
    get_word_arg(m);
    get_word_arg(m);
    get_pointer_arg(m);
    get_word_arg(m);
    get_pointer_arg(m);
    get_word_arg(m);
    get_word_arg(m);
    auto* status = get_pointer_arg_as<uint16_t>(m);
    if (m->error == 0) {
        writeFlashStopped(status, [&] { set_flash_int_erase_target(address, status); });
    }
}

void getOcdRevision(CommandMessage* m) {
    // A null revision pointer leaves the revision unqueried.
    if (auto* revision = get_pointer_arg_as<uint16_t>(m)) {
        *revision = get_ocd_revision();
    }
}

void getBlockSizes(CommandMessage* m) {
    auto* first = get_pointer_arg_as<uint32_t>(m);
    auto* second = get_pointer_arg_as<uint32_t>(m);
    auto* status = get_pointer_arg_as<uint16_t>(m);
    // Nothing is queried unless m->error is still zero after all three pointers have been read.
    if (m->error != 0) {
        return;
    }
    get_block_sizes(first, second, status);
}

// Codes 73, 81 and 91 all write through set_int_target, and 71 and SET_MAU_TARGET both write
// through set_char_target.
constexpr DriverCommandHandler kHandlers[] = {
    {INIT_TARGET, initTarget},
    {TERMINATE_TARGET, terminateTarget},
    {19, setBreakpoint},
    {20, cancelBreakpoint},
    {21, addrToStr},
    {22, strToAddr},
    {23, addAddress},
    {24, subtractAddress},
    {50, getTargetPc},
    {51, typedRead<get_char_target>},
    {52, typedRead<get_short_target>},
    {53, typedRead<get_int_target>},
    {54, typedRead<get_long_target>},
    {55, typedRead<get_float_target>},
    {56, typedRead<get_float_target>},
    {57, typedRead<get_pointer_target>},
    {59, getRegister},
    {60, getRegisterFile},
    {61, getTargetFp},
    {62, typedRead<get_nearpointer_target>},
    {63, typedRead<get_farpointer_target>},
    {70, setTargetPc},
    {71, typedWrite<set_char_target>},
    {72, typedWrite<set_short_target>},
    {73, typedWrite<set_int_target>},
    {74, typedWrite<set_long_target>},
    {75, typedWrite<set_float_target>},
    {76, typedWrite<set_float_target>},
    {77, typedWrite<set_pointer_target>},
    {79, setRegister},
    {80, typedWrite<set_nearpointer_target>},
    {81, typedWrite<set_int_target>},
    {90, typedRead<get_constpointer_target>},
    {91, typedWrite<set_int_target>},
    {GET_MAU_TARGET, typedRead<get_char_target>},
    {SET_MAU_TARGET, typedWrite<set_char_target>},
    {SET_FLASH_INT_TARGET, setFlashInt},
    {SET_FLASH_INT_ERASE_TARGET, setFlashIntErase},
    {GET_OCD_REVISION_TARGET, getOcdRevision},
    {GET_BLOCK_SIZES_TARGET, getBlockSizes},
};

} // namespace

// A view over the constant table itself, with all its entries in table order.
std::span<const DriverCommandHandler> driver_command_handlers() {
    return kHandlers;
}

void install_driver_commands() {
    for (const DriverCommandHandler& entry : driver_command_handlers()) {
        set_command_handler(entry.code, entry.handler);
    }
    // Initialisation also runs as a worker job, registered next to the INIT_TARGET handler above.
    set_worker_job(JOB_INIT_TARGET, init_target_job);
    install_program_load_commands();
    install_disassembly_commands();
    install_run_commands();
    // A load ends with the same reset the user asks for, and stepping asks the disassembler
    // and the loaded program's symbols about the instructions it steps.
    set_loader_reset_routine(reset_target);
    // The disassembled line is a local that the lambda discards; only analyse_instruction's result
    // is passed on.
    set_step_analysis(StepAnalysis{[](uint32_t address) {
                                       DisasmLine line;
                                       return analyse_instruction(address, line);
                                   },
                                   next_instruction_address, is_call_instruction,
                                   is_helper_function});
}
