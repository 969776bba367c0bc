#pragma once

#include "core/shared/CommandMessage.h"

#include <cstdint>
#include <string>

// Messages from the driver library to the program: text records (code 0), the terminate
// notice (code 4) and event boxes (code 8), handed to the program's exported
// DebuggerCallback on the calling thread. The record and its texts live only for the
// duration of the call.

// Kinds 7 and 9 format `format` with the arguments (cut to 1023 characters); kind 10 sends
// `format` and the first further argument (a text) unformatted as its two pieces. Any
// other kind is reported on standard output and not sent. A text built at run time is
// passed as an argument ("%s"), never as the format.
void scrndrvr(uint16_t kind, const char* format, ...);

void send_terminate_notice();

// Hands a cable event's OK box to the program, which shows it from its own window once
// that is free. False when there is no program that takes it: the box is then still the
// caller's to show.
bool send_event_box(const std::string& caption, const std::string& text, bool taskModal);

// Writers of the driver side: a value that would end beyond the record writes nothing,
// sets the record's error flag and reports the overflow on standard output.
void put_word_arg(CommandMessage* m, uint16_t value);
void put_dword_arg(CommandMessage* m, uintptr_t value);

// Puts another callback in place of the program's (null restores the lookup by name).
void set_debugger_callback_for_testing(DebuggerCallbackFn callback);
