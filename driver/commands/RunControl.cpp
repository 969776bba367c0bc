/*
 * Carries out reset, stop, resume, resume-to-address, step over, step into and step out on the
 * target. Each run or step handler passes a guard and then runs its body inside handle. handle
 * turns exceptions into a reported failure and leaves the execution state at STOP. Stepping over a
 * call or stepping out sets a temporary breakpoint, runs to it in run_and_wait and takes it out
 * again, whatever ended the run. Queries made while a run may be waiting take the run-wait lock,
 * and registers are refreshed after each run or step.
 */
#include "driver/commands/RunControl.h"

#include "core/shared/KErrorHandling.h"
#include "core/shared/Strings.h"
#include "driver/commands/AddressText.h"
#include "driver/commands/Breakpoints.h"
#include "driver/commands/Registers.h"
#include "driver/commands/RunWaits.h"
#include "driver/commands/StepAnalysis.h"
#include "driver/dialogs/DriverDialogs.h"
#include "driver/session/CommandEntry.h"
#include "driver/session/TargetSession.h"
#include "driver/session/TargetStatus.h"
#include "driver/session/TransportBinding.h"
#include "driver/session/UpwardMessages.h"

#include <string>

namespace {

intptr_t arg(const void* p) {
    return reinterpret_cast<intptr_t>(p);
}

// The common guard of the run and step handlers.
bool mayRun(const char* refusal) {
    // No session refuses silently. A read-protected chip shows the handler's refusal text, passed
    // through "%s" so the text is never read as a format.
    if (get_session_state() == 0) {
        return false;
    }
    if (is_read_protected()) {
        scrndrvr(SCREEN_ERROR_TEXT, "%s", refusal);
        return false;
    }
    return true;
}

// The common failure path. With `leaveStopped` every exit of `body` sets STOP: a run or
// step handler never returns with the target taken for running or stepping.
template <class F> bool handle(const char* failureText, bool leaveStopped, F&& body) {
    // Without leaveStopped, a body that returns keeps whatever state it set. A body that throws
    // always ends at STOP, and the driver's own error type is also reported with its code.
    try {
        const bool done = body();
        if (leaveStopped) {
            set_exe_state(STOP);
        }
        return done;
    } catch (const KORVANE__::KErrorHandling& e) {
        set_exe_state(STOP);
        report_failure(1, e.errorCode(), failureText);
    } catch (...) {
        set_exe_state(STOP);
    }
    return false;
}

bool ask(const std::string& text, const std::string& caption) {
    BoxRequest request;
    request.text = text;
    request.caption = caption;
    request.buttons = BoxButtons::YesNo;
    request.icon = BoxIcon::Exclamation;
    // Any answer other than Yes gives false.
    return dialog_backend().showBox(request) == BoxAnswer::Yes;
}

bool inHaltMode() {
    uint32_t halted = 0;
    // Taken under the run-wait lock so that this query does not interleave with a waiting run's
    // polling of the chip.
    std::unique_lock<std::mutex> lock = lock_run_wait();
    ice_command(ICE_HALT_SLEEP, arg(&halted));
    return halted != 0;
}

StopModeAnswer stopModeAnswer() {
    std::unique_lock<std::mutex> lock = lock_run_wait();
    return query_stop_mode_answer();
}

void refreshRegisters() {
    refresh_register_values(nullptr);
}

// The PC as the register table reads it from the target.
bool readPc(uint32_t* pc) {
    char text[64] = "";
    // With refresh 1 the chip is asked for the PC, or the whole image is fetched when it is stale;
    // str_to_addr then parses the text back.
    if (get_register_target("PC", text, 1) == 0) {
        return false;
    }
    *pc = str_to_addr(text, nullptr);
    return true;
}

std::string addressText(uint32_t address) {
    char text[kAddressTextSize] = "";
    addr_to_str(address, text);
    return text;
}

// A temporary breakpoint of the table; false when it could not be set.
bool setTemporaryBreakpoint(uint32_t address) {
    uint16_t status = 0;
    return set_bp_target(addressText(address).c_str(), 1, 1, &status) != 0;
}

// run_and_wait for a step that set a temporary breakpoint at `address`: when the run fails
// the breakpoint comes out again, so that no later run stops there.
bool runLeavingNoTemporaryBreakpoint(uint32_t address) {
    // An exception drops the temporary breakpoint and is rethrown. A run that returns false with
    // the breakpoint still present sets STOP and cancels it.
    bool ran = false;
    try {
        ran = run_and_wait();
    } catch (...) {
        drop_temporary_breakpoint(address);
        throw;
    }
    if (!ran && is_temporary_breakpoint_at(address)) {
        set_exe_state(STOP);
        cancel_bp_target(addressText(address).c_str());
    }
    return ran;
}

} // namespace

bool reset_target() {
    if (get_session_state() == 0) {
        return false;
    }
    return handle("reset_target failed.\r", false, [] {
        // A failed stop-mode query counts as failure. Stop is checked before Halt, so the question
        // names only one of the two modes.
        const StopModeAnswer stopMode = stopModeAnswer();
        if (stopMode == StopModeAnswer::Failed) {
            return false;
        }
        const char* modeWord = nullptr;
        if (stopMode == StopModeAnswer::Stopped) {
            modeWord = "Stop";
        } else if (inHaltMode()) {
            modeWord = "Halt";
        }
        if (modeWord != nullptr) {
            std::string text = "The target processor is currently in %s mode!\nA reset will "
                               "bring processor out of %s mode.\n\nWould you like to proceed?";
            // Both "%s" markers take the mode word, so the text never passes through a format
            // call.
            replaceAll(text, "%s", modeWord);
            if (!ask(text, format("Target in %s Mode...", modeWord))) {
                // Declining the reset is not a failure: the handler returns true and leaves the
                // target untouched.
                return true;
            }
            // A read-protected chip is not brought out of its low-power mode; outside one
            // the reset goes ahead.
            if (is_read_protected()) {
                scrndrvr(SCREEN_ERROR_TEXT, "Cannot reset part when On-Chip Debugger is disabled.");
                return false;
            }
        }
        reset_processor();
        return true;
    });
}

bool stop_target(uint16_t mode) {
    if (get_session_state() == 0 || get_exe_state() == STOP) {
        return false;
    }
    try {
        const StopModeAnswer stopMode = stopModeAnswer();
        if (stopMode == StopModeAnswer::Failed) {
            // The failed query closed the session; the waiting run must end with it.
            set_session_event(SessionEvent::Abort);
            set_exe_state(STOP);
            return false;
        }
        if (stopMode == StopModeAnswer::Stopped) {
            // In stop mode, an interactive No keeps the session waiting for recovery.
            // STOP_MODE_LEAVE_STOPPED returns without asking. An interactive Yes, or any other
            // mode, ends the session and sends the terminate notice.
            if (mode == STOP_MODE_INTERACTIVE &&
                !ask("The target processor is currently in STOP mode!\n\nSelecting  'No'  will  "
                     "continue  the  debug  session  and  will\nallow the processor to wait for "
                     "a stop mode recovery event.\nThe event  must occur before  control  of the "
                     "processor can\nbe regained.\n\nWould you like to stop the debug session "
                     "now?",
                     "Target in STOP Mode...")) {
                return false;
            }
            if (mode == STOP_MODE_LEAVE_STOPPED) {
                return false;
            }
            set_session_event(SessionEvent::Abort);
            set_exe_state(STOP);
            set_session_state(0);
            send_terminate_notice();
            return true;
        }
        if (inHaltMode() && mode == STOP_MODE_INTERACTIVE) {
            // In halt mode, an interactive stop only informs the user when halt breaks are
            // supported; otherwise it asks first and returns false on No.
            if (target_session().haltBreakSupported != 0) {
                BoxRequest info;
                info.text = "Target processor is currently in HALT mode!\n\nThis break will "
                            "allow debug operations during HALT mode.\nA single-step operation "
                            "will take the processor out of HALT mode.";
                info.caption = "Halt decteted";
                info.icon = BoxIcon::Information;
                dialog_backend().showBox(info);
            } else if (!ask("Target processor is in Halt mode! Stopping execution\nwill take the "
                            "processor out of Halt Mode.\n\nDo you want to proceed?",
                            "Target in Halt Mode...")) {
                return false;
            }
        }
        // The stop is sent under the run-wait lock, then Abort ends the run command that is
        // waiting on it.
        std::unique_lock<std::mutex> lock = lock_run_wait();
        ice_command(ICE_STOP);
        // The waiting run command ends.
        set_session_event(SessionEvent::Abort);
        set_exe_state(STOP);
        return true;
    } catch (const KORVANE__::KErrorHandling& e) {
        set_session_event(SessionEvent::Abort);
        set_exe_state(STOP);
        report_failure(1, e.errorCode(), "stop_target failed.\r");
    } catch (...) {
        set_session_event(SessionEvent::Abort);
        set_exe_state(STOP);
    }
    return false;
}

bool resume_target() {
    if (!mayRun("Cannot run target when On-Chip Debugger is disabled.")) {
        return false;
    }
    // Because leaveStopped is true, the target is taken as stopped once the run returns. Registers
    // are refreshed only after a run that reported success.
    return handle("resume_target failed.\r", true, [] {
        if (!run_and_wait()) {
            return false;
        }
        refreshRegisters();
        return true;
    });
}

bool resume_to_target(const char* addressText) {
    if (!mayRun("Cannot resume to target when On-Chip Debugger is disabled.")) {
        return false;
    }
    // Only the low 16 bits of the address serve as the breakpoint offset.
    const uint32_t offset = str_to_addr(addressText, nullptr) & 0xFFFFu;
    bool ownBreakpoint = false;
    // The breakpoint set for this run comes out again whatever ended it.
    auto clearOwn = [&] {
        if (ownBreakpoint) {
            ownBreakpoint = false;
            ice_command(ICE_CLEAR_BREAKPOINT, offset);
        }
    };
    return handle("resume_to_target failed.\r", true, [&] {
        try {
            // When release_breakpoint_at returns false, this call sets a breakpoint at the offset
            // and owns it. Only a breakpoint owned this way is cleared afterwards.
            if (!release_breakpoint_at(offset)) {
                ice_command(ICE_SET_BREAKPOINT, offset);
                ownBreakpoint = true;
            }
            const bool ran = run_and_wait();
            if (ran) {
                refreshRegisters();
            }
            clearOwn();
            return ran;
        } catch (...) {
            // A failure while clearing is swallowed, so the exception rethrown is the original
            // one.
            try {
                clearOwn();
            } catch (...) {
            }
            throw;
        }
    });
}

// Steps over a call by running to the instruction after it: pc 0x1000 with length 3 breaks at
// 0x1003. On success pc holds the PC read back from the chip.
bool step_over_call(uint32_t* pc, uint32_t length) {
    *pc += length;
    const std::string text = addressText(*pc);
    if (!release_breakpoint_at(*pc) && !setTemporaryBreakpoint(*pc)) {
        return false;
    }
    if (!runLeavingNoTemporaryBreakpoint(*pc)) {
        return false;
    }
    // Setting STEP again keeps the caller's loop going, because that loop continues only while the
    // state is STEP.
    set_exe_state(STEP);
    if (is_temporary_breakpoint_at(*pc) && cancel_bp_target(text.c_str()) == 0) {
        return false;
    }
    return get_register_address("PC", 1, pc);
}

bool step_over_target(uint32_t start, uint32_t end) {
    if (!mayRun("Cannot stepover when On-Chip Debugger is disabled.")) {
        return false;
    }
    return handle("step_over_target failed.\r", true, [&] {
        set_exe_state(STEP);
        uint32_t pc = 0;
        if (!readPc(&pc)) {
            return false;
        }
        uint32_t previous = 0;
        // The loop ends when the state leaves STEP, the PC does not move, or the PC leaves the
        // range above start up to end. With start 0x100 and end 0x10A, a PC of 0x10C or 0x100 ends
        // it.
        do {
            previous = pc;
            uint32_t target = 0;
            uint32_t length = 0;
            if (step_is_call_instruction(pc, &target, &length)) {
                if (!step_over_call(&pc, length)) {
                    return false;
                }
            } else if (!single_step(&pc)) {
                return false;
            }
        } while (get_exe_state() == STEP && pc != previous && start < pc && pc <= end);
        set_exe_state(STOP);
        refreshRegisters();
        return true;
    });
}

bool stepinto_target(uint32_t start, uint32_t end) {
    if (!mayRun("Cannot stepinto when On-Chip Debugger is disabled.")) {
        return false;
    }
    return handle("stepinto_target failed.\r", true, [&] {
        uint32_t pc = start;
        set_exe_state(STEP);
        // pc starts from start rather than from the chip. Equal bounds mean a single step;
        // otherwise calls are stepped into, except calls to helper functions, which are stepped
        // over.
        if (start == end) {
            if (!single_step(&pc)) {
                return false;
            }
        } else {
            uint32_t previous = 0;
            do {
                previous = pc;
                uint32_t target = 0;
                uint32_t length = 0;
                const bool overHelper = step_is_call_instruction(pc, &target, &length) &&
                                        step_is_helper_function(target);
                if (overHelper ? !step_over_call(&pc, length) : !single_step(&pc)) {
                    return false;
                }
            } while (get_exe_state() == STEP && pc != previous && start < pc && pc <= end);
        }
        set_exe_state(STOP);
        refreshRegisters();
        return true;
    });
}

bool stepout_target(uint32_t address) {
    if (!mayRun("Cannot stepout when On-Chip Debugger is disabled.")) {
        return false;
    }
    return handle("stepout_target failed.\r", true, [&] {
        const std::string text = addressText(address);
        // When release_breakpoint_at gives false, the state is first put at STOP and a temporary
        // breakpoint is set at the return address.
        if (!release_breakpoint_at(address)) {
            set_exe_state(STOP);
            if (!setTemporaryBreakpoint(address)) {
                return false;
            }
        }
        if (!runLeavingNoTemporaryBreakpoint(address)) {
            return false;
        }
        uint32_t pc = 0;
        if (!readPc(&pc)) {
            return false;
        }
        // A stop on the return address is followed by one single step. If the temporary breakpoint
        // is still there it is cancelled, and one more step is taken when a return instruction
        // sits at that address.
        if (pc == address && !single_step(&pc)) {
            return false;
        }
        if (is_temporary_breakpoint_at(address)) {
            cancel_bp_target(text.c_str());
            if (is_return_at(address) && !single_step(&pc)) {
                return false;
            }
        }
        refreshRegisters();
        return true;
    });
}
