/*
 * Turns the numbered command entry into calls of the transport's commands. dispatch casts the five
 * integer arguments to the pointers, texts and numbers each command expects, and returns that
 * command's code. runIceCommand wraps it: any exception thrown inside becomes
 * kErrTransportException, every failure is recorded in the transport state's lastError and
 * rethrown as a KErrorHandling, so callers see either 0 or an exception. The shared TransportState
 * also holds the active link, which the abort and link-name commands read, and the trace-full flag
 * that a trace control write can reset.
 */
#include "transport/dispatch/IceCommand.h"

#include "core/shared/KErrorHandling.h"
#include "core/shared/Strings.h"
#include "transport/base/Algorithm.h"
#include "transport/base/CommLog.h"
#include "transport/base/TransportErrors.h"
#include "transport/base/TransportState.h"
#include "transport/commands/Breakpoints.h"
#include "transport/commands/CommandSupport.h"
#include "transport/commands/FlashCommands.h"
#include "transport/commands/MemoryCommands.h"
#include "transport/commands/NvdsCommands.h"
#include "transport/commands/RegisterCommands.h"
#include "transport/commands/RunControl.h"
#include "transport/commands/TargetInit.h"
#include "transport/commands/TraceCommands.h"
#include "transport/dispatch/Connection.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace tapdrv {

namespace {

// Reinterprets an integer argument as the caller's pointer; zero gives a null pointer, which is
// passed on for the command to check.
template <class T> T* pointer(intptr_t value) {
    return reinterpret_cast<T*>(value);
}

// A null text argument reads as an empty string, so the algorithm file name and the logged text
// are never null.
const char* text(intptr_t value) {
    const char* p = pointer<const char>(value);
    return p != nullptr ? p : "";
}

// A command that writes through a pointer it was not given fails as an exception would.
void requirePointer(intptr_t value) {
    // runIceCommand's catch-all catches this throw, so the caller sees kErrTransportException
    // rather than kErrNullPointer.
    if (value == 0) {
        throw KORVANE__::KErrorHandling(kErrNullPointer);
    }
}

// The command code goes into the error detail; for example, code 15 gives "(15)".
uint32_t unsupported(int32_t code) {
    setErrorDetail(format("(%d)", code));
    return kErrUnsupportedCommand;
}

// u32 and i32 keep the low 32 bits of an argument.
uint32_t u32(intptr_t value) {
    return static_cast<uint32_t>(value);
}

int32_t i32(intptr_t value) {
    return static_cast<int32_t>(value);
}

uint32_t dispatch(int32_t code, intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4, intptr_t a5) {
    TransportState& state = transportState();
    switch (code) {
    case ICE_CONNECT:
        // lastError is cleared before connecting because disconnectCable only takes the
        // breakpoints out when lastError is kOk; a failure left from an earlier command would
        // otherwise skip that step.
        state.lastError = kOk;
        setAlgorithmFileName(text(a2));
        return connectCable(pointer<const ConnectionRecord>(a1));
    case ICE_DISCONNECT:
        return disconnectCable();
    case ICE_RESET_TARGET:
        return resetTarget();
    case ICE_STEP:
        return stepTarget(pointer<uint16_t>(a1));
    case ICE_GO:
        return goTarget();
    case ICE_STOP:
        return stopTarget();
    case ICE_CLEAR_ALL_BREAKPOINTS:
        return clearAllBreakpoints();
    case ICE_SET_BREAKPOINT:
        return setBreakpoint(u32(a1));
    case ICE_CLEAR_BREAKPOINT:
        return clearBreakpoint(u32(a1));
    case ICE_WRITE_REGISTERS:
        return writeRegisters(u32(a1), u32(a2));
    case ICE_READ_REGISTERS:
        return readRegisters(u32(a1), pointer<uint8_t>(a2));
    case ICE_WRITE_PC:
        return writePc(u32(a1));
    case ICE_READ_PC:
        return readPc(pointer<uint16_t>(a1));
    case ICE_READ_MEMORY:
        return readMemory(u32(a1), u32(a2), i32(a3), pointer<uint8_t>(a4));
    case ICE_WRITE_MEMORY:
        return writeMemory(u32(a1), u32(a2), i32(a3), pointer<const uint8_t>(a4));
    case ICE_POLL_BREAK:
        return pollBreak(pointer<uint32_t>(a1));
    case ICE_INIT_TARGET:
        return initTarget(pointer<const TargetInitRecord>(a1), pointer<uint16_t>(a2),
                          pointer<char>(a3), pointer<char>(a4), i32(a5));
    case 18:
        // Accepted, and nothing to do.
        return kOk;
    case ICE_FLASH_MASS_ERASE:
        return flashMassErase(0);
    case ICE_SET_FLASH_MODE:
        // setFlashMode returns no code, so this command always succeeds.
        setFlashMode(i32(a1));
        return kOk;
    case ICE_IS_READ_PROTECTED:
        return isReadProtectEnabled(pointer<uint32_t>(a1));
    case ICE_MASS_ERASE_AND_RESET:
        return massEraseAndReset();
    case ICE_TRACE_WRITE_EVENT:
        return traceWriteEvent(u32(a1), u32(a2), pointer<const uint8_t>(a3),
                               pointer<const uint8_t>(a4));
    case ICE_TRACE_READ_EVENT:
        return traceReadEvent(u32(a1), pointer<uint8_t>(a2), pointer<uint8_t>(a3),
                              pointer<uint8_t>(a4));
    case ICE_TRACE_WRITE_PTR:
        return traceReadWritePointer(pointer<uint16_t>(a1));
    case ICE_TRACE_READ_BUFFER:
        return traceReadBuffer(u32(a1), pointer<uint8_t>(a2), i32(a3));
    case ICE_TRACE_READ_CTL:
        return traceReadControl(pointer<uint8_t>(a1));
    case ICE_TRACE_WRITE_CTL: {
        const uint32_t result = traceWriteControl(u32(a1));
        // Clearing the trace buffer lets a full buffer be reported again.
        if (result == kOk && (a1 & 0x40) != 0) {
            state.traceFullReported = 0;
        }
        return result;
    }
    case ICE_TRACE_READ_STATUS:
        return traceReadStatus(pointer<uint8_t>(a1));
    case ICE_GET_ALL_REGS:
        return getAllStandardRegs(pointer<uint8_t>(a1));
    case ICE_SET_STANDARD_REG:
        return setStandardReg(u32(a1), u32(a2));
    case ICE_GET_STANDARD_REG:
        // getStandardReg is told that the caller's buffer holds kIceRegisterBufferSize bytes.
        return getStandardReg(u32(a1), pointer<uint8_t>(a2), kIceRegisterBufferSize);
    case ICE_HALT_SLEEP:
        return haltSleep(pointer<uint32_t>(a1));
    case ICE_FLASH_UNLOCK:
        return flashUnlock(1);
    case ICE_FLASH_LOCK:
        return flashLock();
    case ICE_GET_TRACE_EVENT_STATUS:
        return getBreakEventStatus(pointer<uint32_t>(a1));
    case ICE_QUERY_STOP_MODE:
        return queryStopMode(pointer<uint32_t>(a1));
    case ICE_ABORT: {
        // Arrives from another thread while a command waits; the reference keeps the
        // link alive even when that command retires it meanwhile.
        const std::shared_ptr<CommLink> link = state.activeLink.get();
        // Without a link, this throw reaches the caller as kErrTransportException through
        // runIceCommand.
        if (!link) {
            throw KORVANE__::KErrorHandling(kErrNotInitialized);
        }
        link->abort();
        return kOk;
    }
    case ICE_GET_LINK_NAME: {
        const std::shared_ptr<CommLink> link = state.activeLink.get();
        if (!link) {
            throw KORVANE__::KErrorHandling(kErrNotInitialized);
        }
        requirePointer(a1);
        const std::string& name = link->name;
        // At most kIceLinkNameSize - 1 bytes are copied, so a longer name is cut and the
        // terminator still fits.
        const std::size_t length = std::min(name.size(), kIceLinkNameSize - 1);
        std::memcpy(pointer<char>(a1), name.data(), length);
        pointer<char>(a1)[length] = '\0';
        return kOk;
    }
    case ICE_GET_BLOCK_SIZES: {
        requirePointer(a1);
        requirePointer(a2);
        int32_t first = 0;
        int32_t second = 0;
        // Both out-pointers are checked before anything is written, so a null second pointer
        // leaves the first one untouched.
        getBlockSizes(first, second);
        *pointer<int32_t>(a1) = first;
        *pointer<int32_t>(a2) = second;
        return kOk;
    }
    case ICE_READ_BAUD_RELOAD:
        requirePointer(a1);
        return readBaudReload(pointer<double>(a1));
    case ICE_LOG_TEXT:
        return logCommandText(text(a1));
    case ICE_SET_LOGGING:
        setLogging(static_cast<uint32_t>(a1));
        return kOk;
    case ICE_ERROR_TEXT:
        // A null text pointer is passed with size 0, so errorText is told it has no room to write.
        errorText(static_cast<uint32_t>(a1), pointer<char>(a2), a2 != 0 ? kIceErrorTextSize : 0);
        return kOk;
    default:
        // Codes 15 and 19 and codes outside the table.
        return unsupported(code);
    }
}

} // namespace

int runIceCommand(int32_t code, intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4, intptr_t a5) {
    uint32_t result;
    try {
        // Every exception, including a KErrorHandling from requirePointer or from a command,
        // collapses to kErrTransportException.
        result = dispatch(code, a1, a2, a3, a4, a5);
    } catch (...) {
        result = kErrTransportException;
    }
    // Only kOk returns normally; lastError keeps a failure so that disconnectCable can see it.
    if (result == kOk) {
        return 0;
    }
    transportState().lastError = result;
    throw KORVANE__::KErrorHandling(result);
}

} // namespace tapdrv
