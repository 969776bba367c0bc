#pragma once

#include <cstddef>
#include <cstdint>

// The vocabulary between the driver library and a transport library: the command codes of
// the transport's IceCommand entry and the entries the driver library binds by name.

// The serial-number list of GetUsbSerialNumbers: serial numbers separated by "\n", NUL-
// terminated, in a buffer of this size. A longer list is cut after its last whole entry.
constexpr std::size_t kUsbSerialListSize = 2500;

// The length of the longest run of whole entries of `list` (length `length`) that fits a
// buffer of `capacity` bytes with its terminator.
inline std::size_t usbSerialListFit(const char* list, std::size_t length, std::size_t capacity) {
    if (capacity == 0) {
        return 0;
    }
    if (length < capacity) {
        return length;
    }
    std::size_t fit = 0;
    for (std::size_t i = 0; i < capacity; ++i) {
        if (list[i] == '\n') {
            fit = i;
        }
    }
    return fit;
}

extern "C" {
// Returns 0 on success; a failure is thrown as KORVANE__::KErrorHandling.
typedef int (*IceCommandFn)(int code, intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4,
                            intptr_t a5);
typedef int (*GetUsbSerialNumbersFn)(char* serialsOut, char* messageOut);
}

enum IceCommandCode : int32_t {
    ICE_CONNECT = 0,
    ICE_DISCONNECT = 1,
    ICE_RESET_TARGET = 2,
    ICE_STEP = 3,
    ICE_GO = 4,
    ICE_STOP = 5,
    ICE_CLEAR_ALL_BREAKPOINTS = 6,
    ICE_SET_BREAKPOINT = 7,
    ICE_CLEAR_BREAKPOINT = 8,
    ICE_WRITE_REGISTERS = 9,
    ICE_READ_REGISTERS = 10,
    ICE_WRITE_PC = 11,
    ICE_READ_PC = 12,
    ICE_READ_MEMORY = 13,
    ICE_WRITE_MEMORY = 14,
    ICE_POLL_BREAK = 16,
    ICE_INIT_TARGET = 17,
    ICE_FLASH_MASS_ERASE = 20,
    ICE_SET_FLASH_MODE = 21,
    ICE_IS_READ_PROTECTED = 22,
    ICE_MASS_ERASE_AND_RESET = 23,
    ICE_TRACE_WRITE_EVENT = 24,
    ICE_TRACE_READ_EVENT = 25,
    ICE_TRACE_WRITE_PTR = 26,
    ICE_TRACE_READ_BUFFER = 27,
    ICE_TRACE_READ_CTL = 28,
    ICE_TRACE_WRITE_CTL = 29,
    ICE_TRACE_READ_STATUS = 30,
    ICE_ABORT = 31,
    ICE_GET_ALL_REGS = 32,
    ICE_SET_STANDARD_REG = 33,
    ICE_GET_STANDARD_REG = 34,
    ICE_GET_LINK_NAME = 35,
    ICE_HALT_SLEEP = 36,
    ICE_FLASH_UNLOCK = 37,
    ICE_FLASH_LOCK = 38,
    ICE_GET_TRACE_EVENT_STATUS = 39,
    ICE_GET_BLOCK_SIZES = 40,
    ICE_QUERY_STOP_MODE = 41,
    ICE_READ_BAUD_RELOAD = 42,
    ICE_LOG_TEXT = 251,
    ICE_SET_LOGGING = 252,
    ICE_ERROR_TEXT = 255,
};

// Events that a transport reports to the driver library's event callback on its own
// threads (byte 3 of a cable event packet).
enum EidEvent : int32_t {
    EID_EVENT_STOPPED = 0,
    EID_EVENT_NOT_RESPONDING = 3,
    EID_EVENT_HALT_MODE = 4,
    EID_EVENT_POWER_LOSS = 5,
    EID_EVENT_STOP_MODE = 6,
};

// Size of the text buffer the driver library passes with ICE_ERROR_TEXT.
inline constexpr std::size_t kIceErrorTextSize = 1024;
// Buffer the caller of ICE_GET_STANDARD_REG (and ICE_GET_ALL_REGS) passes; a register's
// answer never exceeds it.
inline constexpr std::size_t kIceRegisterBufferSize = 256;
// Buffer the caller of ICE_GET_LINK_NAME passes; the transport writes at most this many
// bytes, the terminating zero included.
inline constexpr std::size_t kIceLinkNameSize = 200;
