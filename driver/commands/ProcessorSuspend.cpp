#include "driver/commands/ProcessorSuspend.h"

#include "core/shared/KErrorHandling.h"
#include "driver/commands/RunWaits.h"
#include "driver/session/CommandEntry.h"
#include "driver/session/TargetSession.h"
#include "driver/session/TransportBinding.h"

#include <atomic>

namespace {

std::atomic<RunAndWaitFn> g_runAndWait{nullptr};

// After a failure the target is not known to run: the waiting run ends, on every link.
void endRun() {
    target_session().suspended.store(0);
    set_exe_state(STOP);
    set_session_event(SessionEvent::Abort);
}

} // namespace

void set_run_and_wait_routine(RunAndWaitFn routine) {
    g_runAndWait.store(routine);
}

bool suspend_processor() {
    TargetSession& s = target_session();
    if (get_session_state() == 0 || is_read_protected()) {
        return true;
    }
    try {
        // The waiting run polls and decides under the same lock.
        std::unique_lock<std::mutex> lock = lock_run_wait();
        if (waits_on_events()) {
            if (get_exe_state() == RUN) {
                ice_command(ICE_STOP);
                // The run command's wait ends and the run command finishes.
                set_session_event(SessionEvent::Suspend);
            }
        } else if (s.suspended.load() == 0 && get_exe_state() == RUN && s.lastBreak.load() == 0) {
            ice_command(ICE_STOP);
            // The polled run keeps sleeping until the write is done.
            s.suspended.store(1);
        }
        return true;
    } catch (const KORVANE__::KErrorHandling& e) {
        endRun();
        report_failure(1, e.errorCode(), "suspend_processor failed.\r");
    } catch (...) {
        endRun();
    }
    return false;
}

bool resume_processor() {
    TargetSession& s = target_session();
    if (get_session_state() == 0 || is_read_protected()) {
        return true;
    }
    try {
        if (waits_on_events()) {
            if (get_exe_state() == RUN) {
                if (RunAndWaitFn runAndWait = g_runAndWait.load()) {
                    if (runAndWait()) {
                        if (auto suspend = session_event(SessionEvent::Suspend)) {
                            suspend->reset();
                        }
                    }
                }
            }
        } else {
            std::unique_lock<std::mutex> lock = lock_run_wait();
            if (s.suspended.load() != 0 && get_exe_state() == RUN && s.lastBreak.load() == 0) {
                // The transport starts from the PC it last read, which the stop made stale.
                uint8_t block[kIceRegisterBufferSize] = {};
                ice_command(ICE_GET_STANDARD_REG, 0, reinterpret_cast<intptr_t>(block));
                ice_command(ICE_GO);
            }
            // The polled run goes on polling; a run that ended meanwhile must not leave the
            // next one sleeping.
            s.suspended.store(0);
        }
        return true;
    } catch (const KORVANE__::KErrorHandling& e) {
        endRun();
        report_failure(1, e.errorCode(), "resume_processor failed.\r");
    } catch (...) {
        endRun();
    }
    return false;
}
