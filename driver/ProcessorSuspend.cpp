/*
 * Stops a running target around a flash write and starts it again afterwards, with a scheme chosen
 * by the connection kind. Over TCP/IP and USB, suspend stops the target and sets the Suspend
 * session event, which ends the run command's wait. Resume then calls the registered run-and-wait
 * routine and resets that event when the routine returns true. Over the other links the run polls
 * instead, and the session's suspended flag, set by suspend and cleared by resume, tells it what
 * to do. Both routines do nothing for a closed session or a read-protected chip.
 */
#include "driver/ProcessorSuspend.h"

#include "core/shared/KErrorHandling.h"
#include "driver/CommandEntry.h"
#include "driver/TargetSession.h"
#include "driver/TransportBinding.h"

#include <atomic>

namespace {

std::atomic<RunAndWaitFn> g_runAndWait{nullptr};

bool waitsOnEvents() {
    const uint8_t kind = target_session().connection.kind();
    return kind == ConnectionRecord::Tcpip || kind == ConnectionRecord::Usb;
}

} // namespace

void set_run_and_wait_routine(RunAndWaitFn routine) {
    g_runAndWait.store(routine);
}

bool suspend_processor() {
    TargetSession& s = target_session();
    // With no open session or a read-protected chip there is nothing to stop, so the write may go
    // on.
    if (get_session_state() == 0 || is_read_protected()) {
        return true;
    }
    try {
        if (waitsOnEvents()) {
            if (get_exe_state() == RUN) {
                ice_command(ICE_STOP);
                // The run command's wait ends and the run command finishes.
                set_session_event(SessionEvent::Suspend);
            }
        } else if (s.suspended.load() == 0 && get_exe_state() == RUN && s.lastBreak.load() == 0) {
            // Only a run that is not already suspended and has no recorded break is stopped, so a
            // second suspend sends no second ICE_STOP.
            ice_command(ICE_STOP);
            // The polled run keeps sleeping until the write is done.
            s.suspended.store(1);
        }
        return true;
    } catch (const KORVANE__::KErrorHandling& e) {
        // After a failed stop the state becomes STOP, so nothing goes on treating the target as
        // running.
        set_exe_state(STOP);
        report_failure(1, e.errorCode(), "suspend_processor failed.\r");
    } catch (...) {
        set_exe_state(STOP);
    }
    return false;
}

bool resume_processor() {
    TargetSession& s = target_session();
    if (get_session_state() == 0 || is_read_protected()) {
        return true;
    }
    try {
        if (waitsOnEvents()) {
            if (get_exe_state() == RUN) {
                // Without a registered routine nothing is restarted, and the target stays stopped
                // after the write.
                if (RunAndWaitFn runAndWait = g_runAndWait.load()) {
                    if (runAndWait()) {
                        if (auto suspend = session_event(SessionEvent::Suspend)) {
                            suspend->reset();
                        }
                    }
                }
            }
        } else if (s.suspended.load() != 0 && get_exe_state() == RUN && s.lastBreak.load() == 0) {
            // The polled run goes on polling once the target runs again.
            ice_command(ICE_GO);
            s.suspended.store(0);
        }
        return true;
    } catch (const KORVANE__::KErrorHandling& e) {
        // A polled run must not sleep on for a target that never started again.
        s.suspended.store(0);
        set_exe_state(STOP);
        report_failure(1, e.errorCode(), "resume_processor failed.\r");
    } catch (...) {
        s.suspended.store(0);
        set_exe_state(STOP);
    }
    return false;
}
