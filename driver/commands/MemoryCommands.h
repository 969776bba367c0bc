#pragma once

#include <cstdint>

// The typed memory commands, which carry their values as hexadecimal or decimal text, and
// the two internal-flash commands of a programming run.

// Reads: the output text holds one element per count, separated by single blanks. A read
// that fails leaves the output text empty, so no partial answer passes for a whole one.
void get_char_target(const char* addressText, char* output, uint16_t count);
void get_short_target(const char* addressText, char* output, uint16_t count);
void get_int_target(const char* addressText, char* output, uint16_t count);
void get_long_target(const char* addressText, char* output, uint16_t count);
void get_float_target(const char* addressText, char* output, uint16_t count);
void get_pointer_target(const char* addressText, char* output, uint16_t count);
void get_nearpointer_target(const char* addressText, char* output, uint16_t count);
void get_farpointer_target(const char* addressText, char* output, uint16_t count);
void get_constpointer_target(const char* addressText, char* output, uint16_t count);

// Writes: the value text holds one value per element, separated by blanks. True when every
// element was written; false when the write was refused (no session, a running or stopped
// CPU, read protection), the value text ran out or the transport failed.
bool set_char_target(const char* addressText, const char* valueText, uint16_t count);
bool set_short_target(const char* addressText, const char* valueText, uint16_t count);
bool set_int_target(const char* addressText, const char* valueText, uint16_t count);
bool set_long_target(const char* addressText, const char* valueText, uint16_t count);
bool set_float_target(const char* addressText, const char* valueText, uint16_t count);
bool set_pointer_target(const char* addressText, const char* valueText, uint16_t count);
bool set_nearpointer_target(const char* addressText, const char* valueText, uint16_t count);

// Status words of the flash commands.
constexpr uint16_t kFlashDone = 0;
constexpr uint16_t kFlashWriteFailed = 5;
constexpr uint16_t kFlashTransportFailed = 255;

// SET_FLASH_INT_TARGET: unlock, flash mode 0, one memory write, flash mode 1, lock.
void set_flash_int_char_target(const char* addressText, const uint8_t* data, uint16_t count,
                               uint16_t* status);
// SET_FLASH_INT_ERASE_TARGET: the whole internal flash is erased; the page arguments of the
// request play no part.
void set_flash_int_erase_target(const char* addressText, uint16_t* status);
