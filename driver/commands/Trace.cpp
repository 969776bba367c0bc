/*
 * Trace handlers that each check the session, their pointers and STOP mode, then run their
 * transport calls inside guarded. Control changes are read-modify-write: readControl fetches the
 * byte, withBit sets or clears one bit, and ICE_TRACE_WRITE_CTL writes the result back. Event and
 * trace frames pass through local buffers of the transport's whole frame size, and only the
 * caller's frame size is copied. The cycle and history handlers only copy fixed text.
 */
#include "driver/commands/Trace.h"

#include "core/shared/IceCommands.h"
#include "core/shared/KErrorHandling.h"
#include "driver/session/CommandEntry.h"
#include "driver/session/TargetSession.h"
#include "driver/session/TargetStatus.h"
#include "driver/session/TransportBinding.h"
#include "driver/session/UpwardMessages.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

intptr_t arg(const void* p) {
    return reinterpret_cast<intptr_t>(p);
}

// Open session and a target outside STOP mode (a failed query has been reported).
bool mayTrace() {
    return get_session_state() != 0 && !stop_mode_blocks_access();
}

// A KErrorHandling failure is reported with the handler's text; any other exception is dropped.
// Either way the handler returns normally, and a status set last in the body keeps its 0.
template <class F> void guarded(const char* failureText, F&& body) {
    try {
        body();
    } catch (const KORVANE__::KErrorHandling& e) {
        report_failure(1, e.errorCode(), failureText);
    } catch (...) {
    }
}

uint8_t readControl() {
    uint8_t control = 0;
    ice_command(ICE_TRACE_READ_CTL, arg(&control));
    return control;
}

uint8_t withBit(uint8_t byte, uint8_t bit, bool on) {
    return static_cast<uint8_t>(on ? (byte | bit) : (byte & ~bit));
}

void copyText(char* output, const char* text) {
    if (output != nullptr) {
        std::strcpy(output, text);
    }
}

} // namespace

void set_event_target(uint8_t event, uint16_t value, const uint8_t* firstFrame,
                      const uint8_t* secondFrame, uint16_t frameSize, uint16_t* status) {
    if (get_session_state() == 0) {
        return;
    }
    // A null status cannot be cleared, so it is only set when present.
    if (firstFrame == nullptr || secondFrame == nullptr || status == nullptr) {
        scrndrvr(SCREEN_ERROR_TEXT,
                 "NULL pointer found in set_event.Please contact Korvane technical Support");
        if (status != nullptr) {
            *status = 0;
        }
        return;
    }
    *status = 0;
    // Status is already 0 here, so a target in STOP mode leaves it 0 without any transport call.
    if (stop_mode_blocks_access()) {
        return;
    }
    // An oversized frame is refused with status 0, before any copy could overrun the local frames.
    if (frameSize > kEventFrameBytes) {
        scrndrvr(SCREEN_ERROR_TEXT, "EventFrame size should not be greater than %d",
                 static_cast<int>(kEventFrameBytes));
        return;
    }
    guarded("set_event_target failed.\r", [&] {
        // The transport takes whole event frames; the caller's may be shorter.
        uint8_t first[kEventFrameBytes] = {};
        uint8_t second[kEventFrameBytes] = {};
        // Bytes beyond frameSize stay zero in the whole frames sent.
        std::memcpy(first, firstFrame, frameSize);
        std::memcpy(second, secondFrame, frameSize);
        // The second frame goes to the transport ahead of the first.
        ice_command(ICE_TRACE_WRITE_EVENT, event, value, arg(second), arg(first));
        *status = 1;
    });
}

void get_trace_status(uint8_t* traceOn, uint8_t* traceStatus) {
    if (get_session_state() == 0) {
        return;
    }
    if (traceOn == nullptr || traceStatus == nullptr) {
        scrndrvr(SCREEN_ERROR_TEXT,
                 "NULL pointer found in get_trace_status.Please contact Korvane technical Support");
        return;
    }
    if (stop_mode_blocks_access()) {
        return;
    }
    guarded("get_tracestatus_frame failed.\r", [&] {
        // traceOn receives the masked kTraceOn bit itself, not a normalised 0 or 1.
        ice_command(ICE_TRACE_READ_STATUS, arg(traceStatus));
        *traceOn = readControl() & kTraceOn;
    });
}

void get_tracewriteptr_target(uint16_t* writePointer) {
    if (writePointer == nullptr || !mayTrace()) {
        return;
    }
    guarded("get_tracewriteptr_target failed.\r",
            [&] { ice_command(ICE_TRACE_WRITE_PTR, arg(writePointer)); });
}

// Any nonzero bit1 sets kTraceConfigBit and any nonzero bit0 sets kTraceOn; both changes reach the
// target in a single control write.
void configure_trace_target(uint8_t bit1, uint8_t bit0) {
    if (!mayTrace()) {
        return;
    }
    guarded("configure_tarce_target failed.\r", [&] {
        uint8_t control = withBit(readControl(), kTraceConfigBit, bit1 != 0);
        control = withBit(control, kTraceOn, bit0 != 0);
        ice_command(ICE_TRACE_WRITE_CTL, control);
    });
}

void enable_trace_target(int on) {
    if (!mayTrace()) {
        return;
    }
    guarded("enable_trace_target failed.\r",
            [&] { ice_command(ICE_TRACE_WRITE_CTL, withBit(readControl(), kTraceOn, on != 0)); });
}

void reset_tracebuffer_target() {
    if (!mayTrace()) {
        return;
    }
    guarded("reset_tracebuffer_target failed.\r",
            [] { ice_command(ICE_TRACE_WRITE_CTL, kTraceResetBuffer); });
}

// The buffer reset is written before the system reset, as two separate control writes.
void reset_tracesystem_target() {
    if (!mayTrace()) {
        return;
    }
    guarded("reset_tracesystem_target failed.\r", [] {
        ice_command(ICE_TRACE_WRITE_CTL, kTraceResetBuffer);
        ice_command(ICE_TRACE_WRITE_CTL, kTraceResetSystem);
    });
}

void get_traceframes_target(uint8_t* buffer, uint16_t* count, uint16_t frameSize, uint16_t wanted,
                            uint16_t first, uint16_t* status) {
    if (!mayTrace()) {
        return;
    }
    if (buffer == nullptr || count == nullptr || status == nullptr) {
        scrndrvr(SCREEN_ERROR_TEXT,
                 "NULL pointer found in get_trace_frames.Please contact Korvane technical Support");
        if (status != nullptr) {
            *status = 0;
        }
        return;
    }
    *status = 0;
    // Only a message: the read goes on, copying at most kTraceFrameBytes of each frame into slots
    // frameSize bytes apart.
    if (frameSize > kTraceFrameBytes) {
        scrndrvr(SCREEN_ERROR_TEXT, "TraceFrame size should not be greater than %d",
                 static_cast<int>(kTraceFrameBytes));
    }
    // The read stops at the end of the index space.
    const uint32_t frames = static_cast<uint32_t>(first) + wanted <= kTraceIndexSpace
                                ? wanted
                                : kTraceIndexSpace - first;
    *count = static_cast<uint16_t>(frames);
    // With first two short of kTraceIndexSpace and wanted 5, frames is 2, and *count reports 2
    // before the read.
    try {
        // The transport delivers whole frames; the caller's frames may be shorter.
        std::vector<uint8_t> frameBytes(static_cast<std::size_t>(frames) * kTraceFrameBytes);
        ice_command(ICE_TRACE_READ_BUFFER, first, arg(frameBytes.data()),
                    static_cast<intptr_t>(frames));
        const std::size_t copied = std::min<std::size_t>(frameSize, kTraceFrameBytes);
        // A frameSize of 0 copies nothing yet still ends with status 1.
        for (std::size_t i = 0; i < frames && copied > 0; ++i) {
            std::memcpy(buffer + i * frameSize, frameBytes.data() + i * kTraceFrameBytes, copied);
        }
        *status = 1;
    } catch (const KORVANE__::KErrorHandling& e) {
        // Only KErrorHandling is caught here; status stays 0 and *count keeps the clamped frame
        // count.
        report_failure(1, e.errorCode(), "get_traceframes_target failed.\r");
    }
}

void get_cycles_target(char* output) {
    copyText(output, "Not supported.");
}

void get_first_history_target(char* output) {
    // The history trace always starts out empty.
    copyText(output, "");
}

void get_next_history_target(char* output) {
    copyText(output, "History trace not supported.");
}
