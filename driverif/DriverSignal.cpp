/*
 * Maps each driver signal that has a command state to its name, its driver command code and
 * whether it runs threaded. A constant table written through two macros holds the entries. A
 * lookup array indexed by signal value is built once, on the first lookup, and turns a signal into
 * its entry in constant time. Signals without an entry, or above kLastDriverSignal, give a null
 * pointer, and the whole table can also be read as one array with its length.
 */
#include "driverif/DriverSignal.h"

#include <iterator>

namespace {

// #name turns the enumerator itself into the entry's name text, so a name always matches its
// signal; SIG leaves threaded false, so the command runs on the caller's thread.
#define SIG(name, code)                                                                            \
    { name, #name, code, false }
// Differs from SIG only in setting threaded, which the five resume and step entries use.
#define RUN(name, code)                                                                            \
    { name, #name, code, true }

// A code may appear under more than one signal, as RESET_SIG and RESET_RUNNING_SIG both carry 1;
// lookups go by signal, never by code.
const DriverSignalInfo kSignals[] = {
    SIG(ADD_ADDR_SIG, 23),
    SIG(ADDR_TO_STR_SIG, 21),
    SIG(CANCEL_BP_SIG, 20),
    SIG(CANCEL_BP_WHEN_SIG, 96),
    SIG(CMD370_SIG, 370),
    SIG(GET_BIT_SIG, 69),
    SIG(GET_CHAR_SIG, 51),
    SIG(GET_CYCLES_SIG, 64),
    SIG(GET_CONSTPOINTER_SIG, 90),
    SIG(CMD354_SIG, 354),
    SIG(DISASSEMBLE_SIG, 17),
    SIG(GET_DOUBLE_SIG, 56),
    SIG(GET_EMULATOR_VERSION_SIG, 351),
    SIG(GET_EXE_STATUS_SIG, 150),
    SIG(GET_FARPOINTER_SIG, 63),
    SIG(GET_FLOAT_SIG, 55),
    SIG(GET_TARGET_FP_SIG, 61),
    SIG(GET_INT_SIG, 53),
    SIG(GET_LONG_SIG, 54),
    SIG(GET_BLOCK_SIZES_SIG, 353),
    SIG(GET_NEARPOINTER_SIG, 62),
    SIG(OTP_BLANKCHECK_SIG, 176),
    SIG(OTP_COPY_SIG, 177),
    SIG(OTP_CHECKSUM_SIG, 175),
    SIG(CMD186_SIG, 186),
    SIG(CMD184_SIG, 184),
    SIG(OTP_END_SIG, 183),
    SIG(OTP_VERIFY_SIG, 178),
    SIG(GET_TARGET_PC_SIG, 50),
    SIG(GET_POINTER_SIG, 57),
    SIG(GET_REGFILE_SIG, 60),
    SIG(GET_REGISTER_SIG, 59),
    SIG(GET_SHORT_SIG, 52),
    SIG(GET_OCD_REVISION_SIG, 352),
    SIG(GET_TARGET_VERSION_SIG, 350),
    SIG(CMD210_SIG, 210),
    SIG(GET_TRACEFRAMES_SIG, 205),
    SIG(GET_TRACESTATUS_SIG, 201),
    SIG(GET_TRACEWRITEPTR_SIG, 204),
    SIG(GET_USB_SERIAL_NUMBERS_SIG, -1),
    SIG(RESET_SIG, 1),
    // The two trace resets start no thread, so they stay beside their twins under `ready`.
    SIG(RESET_TRACEBUFFER_SIG, 203),
    SIG(RESET_TRACESYSTEM_SIG, 208),
    RUN(RESUME_SIG, 14),
    RUN(RESUME_AT_SIG, 15),
    SIG(ASSEMBLE_SIG, 18),
    SIG(SET_BIT_SIG, 86),
    SIG(SET_BP_SIG, 19),
    SIG(SET_BP_WHEN_SIG, 97),
    SIG(SET_CHAR_SIG, 71),
    SIG(SET_CONSTPOINTER_SIG, 91),
    SIG(SET_CYCLES_SIG, 82),
    SIG(SET_QMV_CLOCK_SIG, 355),
    SIG(SET_DOUBLE_SIG, 76),
    SIG(SET_EVENT_SIG, 200),
    SIG(CMD209_SIG, 209),
    SIG(SET_FARPOINTER_SIG, 81),
    SIG(FLASH_EXT_WRITE_SIG, 301),
    SIG(FLASH_EXT_WRITE_ADDR_SIG, 302),
    SIG(FLASH_EXT_ERASE_SIG, 304),
    SIG(FLASH_EXT_ERASE_ADDR_SIG, 305),
    SIG(SET_FLASH_INT_SIG, 300),
    SIG(SET_FLASH_INT_ERASE_SIG, 303),
    SIG(SET_FLOAT_SIG, 75),
    SIG(SET_INT_SIG, 73),
    SIG(SET_LONG_SIG, 74),
    SIG(SET_NEARPOINTER_SIG, 80),
    SIG(OTP_PROGRAM_SIG, 179),
    SIG(OTP_SETCONFIG_SIG, 174),
    SIG(CMD185_SIG, 185),
    SIG(SET_TARGET_PC_SIG, 70),
    SIG(SET_POINTER_SIG, 77),
    SIG(SET_REGISTER_SIG, 79),
    SIG(SET_SHORT_SIG, 72),
    SIG(CONFIGURE_TRACE_SIG, 202),
    SIG(DISABLE_TRACE_SIG, 207),
    SIG(ENABLE_TRACE_SIG, 206),
    SIG(RESET_RUNNING_SIG, 1),
    RUN(STEPINTO_SIG, 13),
    RUN(STEPOUT_SIG, 98),
    RUN(STEPOVER_SIG, 12),
    SIG(STOP_SIG, 148),
    SIG(STR_TO_ADDR_SIG, 22),
    SIG(UPLOAD_SIG, 10),
    SIG(QMVGET_SIG, 190),
    SIG(QMVPUT_SIG, 191),
};

#undef SIG
#undef RUN

constexpr int kSignalCount = static_cast<int>(std::size(kSignals));

struct Index {
    // One slot per signal value from 0; slots that no entry claims stay null, which covers
    // CONNECT_SIG, DISCONNECT_SIG, COMMAND_DONE_SIG, the engine's values and the gaps.
    const DriverSignalInfo* bySignal[kLastDriverSignal + 1] = {};
    Index() {
        for (const DriverSignalInfo& info : kSignals) {
            bySignal[info.signal] = &info;
        }
    }
};

} // namespace

const DriverSignalInfo* driverSignalInfo(uint16_t signal) {
    // A function-local static is built on the first call only, and C++ makes that construction
    // thread-safe.
    static const Index index;
    // The range check keeps a signal above kLastDriverSignal from reading past the array.
    return signal <= kLastDriverSignal ? index.bySignal[signal] : nullptr;
}

const DriverSignalInfo* driverSignalTable(int* count) {
    // count may be null when the caller needs only the array.
    if (count != nullptr) {
        *count = kSignalCount;
    }
    return kSignals;
}
