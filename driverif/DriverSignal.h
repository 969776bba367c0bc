#pragma once

#include <cstdint>

// The operations that TargetComm::command hands to the driver state machine. Each one is
// bound to one command code of the driver library, except the three that the machine
// handles itself (connect, disconnect, command finished). 0 to 3 belong to the engine.
enum DriverSignal : uint16_t {
    ADD_ADDR_SIG = 4,
    ADDR_TO_STR_SIG = 5,
    CANCEL_BP_SIG = 7,
    CANCEL_BP_WHEN_SIG = 8,
    CONNECT_SIG = 9,
    DISCONNECT_SIG = 10,
    CMD370_SIG = 12,
    GET_BIT_SIG = 13,
    GET_CHAR_SIG = 14,
    GET_CYCLES_SIG = 15,
    GET_CONSTPOINTER_SIG = 16,
    CMD354_SIG = 17,
    DISASSEMBLE_SIG = 18,
    GET_DOUBLE_SIG = 19,
    GET_EMULATOR_VERSION_SIG = 20,
    GET_EXE_STATUS_SIG = 21,
    GET_FARPOINTER_SIG = 22,
    GET_FLOAT_SIG = 23,
    GET_TARGET_FP_SIG = 24,
    GET_INT_SIG = 25,
    GET_LONG_SIG = 26,
    GET_BLOCK_SIZES_SIG = 27,
    GET_NEARPOINTER_SIG = 28,
    OTP_BLANKCHECK_SIG = 29,
    OTP_COPY_SIG = 30,
    OTP_CHECKSUM_SIG = 31,
    CMD186_SIG = 32,
    CMD184_SIG = 33,
    OTP_END_SIG = 34,
    OTP_VERIFY_SIG = 35,
    GET_TARGET_PC_SIG = 36,
    GET_POINTER_SIG = 37,
    GET_REGFILE_SIG = 38,
    GET_REGISTER_SIG = 39,
    GET_SHORT_SIG = 40,
    GET_OCD_REVISION_SIG = 41,
    GET_TARGET_VERSION_SIG = 43,
    CMD210_SIG = 44,
    GET_TRACEFRAMES_SIG = 45,
    GET_TRACESTATUS_SIG = 46,
    GET_TRACEWRITEPTR_SIG = 47,
    GET_USB_SERIAL_NUMBERS_SIG = 48,
    RESET_SIG = 49,
    COMMAND_DONE_SIG = 52,
    RESET_TRACEBUFFER_SIG = 55,
    RESET_TRACESYSTEM_SIG = 56,
    RESUME_SIG = 57,
    RESUME_AT_SIG = 58,
    ASSEMBLE_SIG = 59,
    SET_BIT_SIG = 60,
    SET_BP_SIG = 61,
    SET_BP_WHEN_SIG = 62,
    // Address text, value text, count and, optionally, the address of a 16-bit status that
    // becomes 0 when the driver wrote every value and 1 when it did not.
    SET_CHAR_SIG = 63,
    SET_CONSTPOINTER_SIG = 64,
    SET_CYCLES_SIG = 65,
    SET_QMV_CLOCK_SIG = 66,
    SET_DOUBLE_SIG = 67,
    SET_EVENT_SIG = 68,
    CMD209_SIG = 69,
    SET_FARPOINTER_SIG = 70,
    FLASH_EXT_WRITE_SIG = 71,
    FLASH_EXT_WRITE_ADDR_SIG = 72,
    FLASH_EXT_ERASE_SIG = 73,
    FLASH_EXT_ERASE_ADDR_SIG = 74,
    SET_FLASH_INT_SIG = 75,
    SET_FLASH_INT_ERASE_SIG = 76,
    SET_FLOAT_SIG = 77,
    SET_INT_SIG = 78,
    SET_LONG_SIG = 79,
    SET_NEARPOINTER_SIG = 80,
    OTP_PROGRAM_SIG = 81,
    OTP_SETCONFIG_SIG = 82,
    CMD185_SIG = 83,
    SET_TARGET_PC_SIG = 84,
    SET_POINTER_SIG = 85,
    SET_REGISTER_SIG = 86,
    SET_SHORT_SIG = 87,
    CONFIGURE_TRACE_SIG = 88,
    DISABLE_TRACE_SIG = 89,
    ENABLE_TRACE_SIG = 90,
    RESET_RUNNING_SIG = 91,
    STEPINTO_SIG = 92,
    STEPOUT_SIG = 93,
    STEPOVER_SIG = 94,
    STOP_SIG = 95,
    STR_TO_ADDR_SIG = 96,
    UPLOAD_SIG = 98,
    QMVGET_SIG = 100,
    QMVPUT_SIG = 101,
};

constexpr uint16_t kFirstDriverSignal = 4;
constexpr uint16_t kLastDriverSignal = 101;

// Driver library command codes that the program uses by name.
enum DriverCommandCode : uint32_t {
    INIT_TARGET = 0,
    RESET_TARGET = 1,
    TERMINATE_TARGET = 6,
    RESUME_TARGET = 14,
    RESUME_AT_TARGET = 15,
    GET_EXE_STATUS = 150,
    STOP_TARGET = 148,
    SET_QMV_CLOCK = 355,
};

struct DriverSignalInfo {
    uint16_t signal;
    const char* name;
    int32_t code;  // driver command code; -1 when the signal sends none itself
    bool threaded; // runs on a driver thread and keeps the machine in `running`
};

// The signals that have a command state, in signal order.
const DriverSignalInfo* driverSignalInfo(uint16_t signal);
const DriverSignalInfo* driverSignalTable(int* count);
