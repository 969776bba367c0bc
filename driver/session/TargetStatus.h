#pragma once

#include <cstdint>

// Small status queries of the target: the cause of a break with trace support, the STOP
// mode of the processor, the on-chip-debugger revision and the cable's block sizes.

// Causes that ICE_GET_TRACE_EVENT_STATUS reports.
enum TraceBreakCause : uint32_t {
    TRACE_BREAK_BUFFER_FULL = 1,
    TRACE_BREAK_EVENT_MATCH = 2,
};

// Reports why a run with trace support broke. False when the transport failed (reported).
bool screen_breakpoint_type();

// The answer of the STOP-mode query: a failed query has been reported and closed the
// session, so callers that must not touch the target treat it like STOP mode.
enum class StopModeAnswer { NotStopped, Stopped, Failed };
StopModeAnswer query_stop_mode_answer();
// True only when the transport says the target is in STOP mode.
bool query_stop_mode();
// True when the target must not be touched: STOP mode, or the query itself failed.
bool stop_mode_blocks_access();

uint16_t get_ocd_revision();

// Status 0 after the transport wrote both sizes, 255 when no session is open or the
// transport failed (reported); the sizes are written only on success.
void get_block_sizes(uint32_t* first, uint32_t* second, uint16_t* status);
