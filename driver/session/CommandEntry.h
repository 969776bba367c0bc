#pragma once

#include "core/shared/CommandMessage.h"
#include "core/shared/KErrorHandling.h"

#include <cstddef>
#include <cstdint>
#include <string>

// The driver library's command entry: the gate that serialises commands and refuses some
// while the target runs, the per-command log, the dispatch of a code to its handler and
// the one failure path of every handler.

enum DriverCommandCode : uint32_t {
    INIT_TARGET = 0,
    TERMINATE_TARGET = 6,
    UPLOAD_TARGET = 10,
    GET_CHAR_TARGET = 51,
    GET_EXE_STATUS = 150,
    GET_MAU_TARGET = 169,
    SET_MAU_TARGET = 170,
    SET_FLASH_INT_TARGET = 300,
    SET_FLASH_INT_ERASE_TARGET = 303,
    GET_OCD_REVISION_TARGET = 352,
    GET_BLOCK_SIZES_TARGET = 353,
};

// Codes 0..353 may have a handler.
constexpr uint32_t kCommandCodeLimit = 354;

// Argument readers: they take the record's next value at its cursor. With the error flag
// set they yield 0; a value that would pass the record's end yields 0, sets the flag and
// reports the overflow on standard output.
uint16_t get_word_arg(CommandMessage* m);
uintptr_t get_dword_arg(CommandMessage* m);
uintptr_t get_pointer_arg(CommandMessage* m);
template <class T> T* get_pointer_arg_as(CommandMessage* m) {
    return reinterpret_cast<T*>(get_pointer_arg(m));
}
void check_message_overflow(CommandMessage* m, std::size_t bytesPastEnd);

// A handler reads its own arguments from the record (cursor already at the first one)
// and runs the command.
using CommandHandler = void (*)(CommandMessage* m);
// A code with the handler that serves it, as the handler lists hold them.
struct DriverCommandHandler {
    uint32_t code;
    CommandHandler handler;
};
// Installs or removes (null) the handler of a code below kCommandCodeLimit; returns the
// handler it replaces.
CommandHandler set_command_handler(uint32_t code, CommandHandler handler);

enum class GateResult { Refused, Passed, PassedLocked };
GateResult lock_command(uint32_t code);
void unlock_command(uint32_t code, GateResult gate);

// The failure path of every handler: the transport's text for the code and the failure
// text go up as one error message, the session closes and the terminate notice follows.
// While an upload runs only the code is recorded. Severity other than 1 does nothing.
void report_failure(int severity, uint32_t code, const char* text);
// The same with the transport's text of the code taken beforehand, for a failure whose
// transport is unloaded before it is reported.
void report_failure_with_text(int severity, uint32_t code, const std::string& transportText,
                              const char* text);

// Runs the transport calls of a handler; a KErrorHandling goes to report_failure with the
// handler's failure text ("<name> failed.\r" as a rule). True when `body` finished.
template <class F> bool run_guarded(const char* failureText, F&& body) {
    try {
        body();
        return true;
    } catch (const KORVANE__::KErrorHandling& e) {
        report_failure(1, e.errorCode(), failureText);
        return false;
    }
}

// The upload command's window: while set, report_failure only records the code.
void set_upload_active(bool active);
bool is_upload_active();
uint32_t recorded_failure_code();
void set_recorded_failure_code(uint32_t code);

bool is_session_terminated();

void do_command(CommandMessage* m);
int driver_thread_entry(CommandMessage* m);

// Sets up the command entry when the library is loaded: the gate, the command table and
// no session taken for terminated.
void prepare_command_entry();
