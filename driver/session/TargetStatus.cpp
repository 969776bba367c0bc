/*
 * Wraps small target queries as ice_command calls that write their answers through pointers. Each
 * call catches a KErrorHandling and reports it through report_failure with its code, drops any
 * other exception, and then returns its failure value.
 */
#include "driver/session/TargetStatus.h"

#include "core/shared/KErrorHandling.h"
#include "driver/session/CommandEntry.h"
#include "driver/session/TargetSession.h"
#include "driver/session/TransportBinding.h"
#include "driver/session/UpwardMessages.h"

bool screen_breakpoint_type() {
    try {
        uint32_t cause = 0;
        ice_command(ICE_GET_TRACE_EVENT_STATUS, reinterpret_cast<intptr_t>(&cause));
        if (cause == TRACE_BREAK_BUFFER_FULL) {
            scrndrvr(SCREEN_STATUS_TEXT, "CPU breaks on Trace-Buffer-Full!\n");
        } else if (cause == TRACE_BREAK_EVENT_MATCH) {
            scrndrvr(SCREEN_STATUS_TEXT, "CPU breaks on Event Match!\n");
        }
        return true;
    } catch (const KORVANE__::KErrorHandling& e) {
        // Of these queries, only a failed trace-status read sets the execution state to STOP.
        set_exe_state(STOP);
        report_failure(1, e.errorCode(), "screen_breakpoint_type failed.\r");
    } catch (...) {
    }
    return false;
}

StopModeAnswer query_stop_mode_answer() {
    try {
        uint32_t stopped = 0;
        ice_command(ICE_QUERY_STOP_MODE, reinterpret_cast<intptr_t>(&stopped));
        // Any nonzero answer counts as STOP mode.
        return stopped != 0 ? StopModeAnswer::Stopped : StopModeAnswer::NotStopped;
    } catch (const KORVANE__::KErrorHandling& e) {
        report_failure(1, e.errorCode(), "Faile to query StopMode failed.\r");
    } catch (...) {
    }
    // Reached from both catch paths, reported or not.
    return StopModeAnswer::Failed;
}

bool query_stop_mode() {
    return query_stop_mode_answer() == StopModeAnswer::Stopped;
}

bool stop_mode_blocks_access() {
    // A thrown query gives Failed, which is not NotStopped, so access is blocked.
    return query_stop_mode_answer() != StopModeAnswer::NotStopped;
}

uint16_t get_ocd_revision() {
    return target_session().ocdRevision;
}

void get_block_sizes(uint32_t* first, uint32_t* second, uint16_t* status) {
    // 0xFF stays when no session is open or the command threw.
    uint16_t result = 0xFF;
    if (get_session_state() != 0) {
        // The sizes reach the caller only once the transport has answered with both.
        uint32_t a = 0;
        uint32_t b = 0;
        try {
            ice_command(ICE_GET_BLOCK_SIZES, reinterpret_cast<intptr_t>(&a),
                        reinterpret_cast<intptr_t>(&b));
            if (first != nullptr) {
                *first = a;
            }
            if (second != nullptr) {
                *second = b;
            }
            result = 0;
        } catch (const KORVANE__::KErrorHandling& e) {
            report_failure(1, e.errorCode(), "get_block_sizes failed.\r");
        } catch (...) {
        }
    }
    if (status != nullptr) {
        *status = result;
    }
}
