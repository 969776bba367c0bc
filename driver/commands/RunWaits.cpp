#include "driver/commands/RunWaits.h"

#include "core/shared/IceCommands.h"
#include "driver/commands/Breakpoints.h"
#include "driver/commands/Memory.h"
#include "driver/commands/Registers.h"
#include "driver/commands/StepAnalysis.h"
#include "driver/session/TargetSession.h"
#include "driver/session/TargetStatus.h"
#include "driver/session/TransportBinding.h"

#include <atomic>

using vexa::platform::Event;

namespace {

constexpr uint8_t kReturnOpcode = 0xAF;
constexpr uint8_t kInterruptReturnOpcode = 0xBF;

std::mutex g_runWaitMutex;
std::atomic<PollPause> g_pollPause{nullptr};

// Set when a flash write has started the suspended target again.
Event& resumeEvent() {
    static Event event(true, false);
    return event;
}

void pause(uint32_t milliseconds) {
    if (PollPause p = g_pollPause.load()) {
        p(milliseconds);
    } else {
        sleep_ms(milliseconds);
    }
}

bool maskedRevision() {
    const uint16_t revision = target_session().ocdRevision;
    return revision == 0 || revision == 0x100;
}

intptr_t arg(const void* p) {
    return reinterpret_cast<intptr_t>(p);
}

uint8_t readRegister(uint16_t address) {
    uint32_t word = 0;
    ice_command(ICE_READ_REGISTERS, address, arg(&word));
    return static_cast<uint8_t>(word);
}

void writeRegister(uint16_t address, uint8_t value) {
    ice_command(ICE_WRITE_REGISTERS, address, value);
}

// Runs `undo` while an exception is already on its way; its own failure must not replace
// the one being reported.
template <class F> void quietly(F&& undo) {
    try {
        undo();
    } catch (...) {
    }
}

// The guarded registers around a masked step or run: read, masked, and written back.
class MaskedRegisters {
public:
    // Reads the three guarded registers; true when one of them has bit 7 set.
    bool needed() {
        bool any = false;
        for (int i = 0; i < 3; ++i) {
            m_saved[i] = readRegister(kGuardedRegisters[i]);
            any = any || (m_saved[i] & 0x80) != 0;
        }
        return any;
    }

    void mask() {
        // From the first write on, restore() writes everything back.
        m_masked = true;
        for (int i = 0; i < 3; ++i) {
            writeRegister(kGuardedRegisters[i], static_cast<uint8_t>(m_saved[i] & 0x7F));
        }
        m_interruptControl = readRegister(kGuardedInterruptControl);
        if ((m_interruptControl & 0x80) != 0) {
            m_interruptsMasked = true;
            writeRegister(kGuardedInterruptControl,
                          static_cast<uint8_t>(m_interruptControl & 0x7F));
        }
    }

    void restore() {
        if (!m_masked) {
            return;
        }
        m_masked = false;
        for (int i = 0; i < 3; ++i) {
            writeRegister(kGuardedRegisters[i], m_saved[i]);
        }
        if (m_interruptsMasked) {
            m_interruptsMasked = false;
            writeRegister(kGuardedInterruptControl, m_interruptControl);
        }
    }

private:
    uint8_t m_saved[3] = {};
    uint8_t m_interruptControl = 0;
    bool m_masked = false;
    bool m_interruptsMasked = false;
};

// The transport starts the target from the PC it last read (and steps off a breakpoint
// there first); after a connection or a stop that is not the target's PC.
void refreshTransportPc() {
    uint8_t block[kIceRegisterBufferSize] = {};
    ice_command(ICE_GET_STANDARD_REG, 0, arg(block));
}

void plainStep(uint32_t* pc) {
    // The transport writes the new PC as a 16-bit value into the word.
    uint32_t word = 0;
    ice_command(ICE_STEP, arg(&word));
    *pc = word & 0xFFFFu;
}

void waitOnEvents() {
    TargetSession& s = target_session();
    const std::shared_ptr<Event> stop = session_event(SessionEvent::Stop);
    const std::shared_ptr<Event> suspend = session_event(SessionEvent::Suspend);
    const std::shared_ptr<Event> abort = session_event(SessionEvent::Abort);
    if (!stop || !suspend || !abort) {
        // Without the events nothing could end the wait: the target is not started.
        set_exe_state(STOP);
        return;
    }
    {
        std::unique_lock<std::mutex> lock = lock_run_wait();
        abort->reset();
        suspend->reset();
        stop->reset();
        resumeEvent().reset();
        s.suspended.store(0);
        set_exe_state(RUN);
        refreshTransportPc();
        ice_command(ICE_GO);
    }
    bool stoppedByTarget = false;
    for (;;) {
        Event::waitAny({stop.get(), suspend.get(), abort.get()});
        if (stop->isSet()) {
            stoppedByTarget = true;
            break;
        }
        if (abort->isSet()) {
            break;
        }
        // A flash write stopped the target; the run goes on once the write has started it
        // again, unless the run is ended meanwhile.
        Event::waitAny({&resumeEvent(), abort.get()});
        if (abort->isSet()) {
            break;
        }
        std::unique_lock<std::mutex> lock = lock_run_wait();
        resumeEvent().reset();
        suspend->reset();
    }
    if (stoppedByTarget && s.hasTrace != 0) {
        screen_breakpoint_type();
    }
}

void pollUntilStopped() {
    TargetSession& s = target_session();
    {
        std::unique_lock<std::mutex> lock = lock_run_wait();
        s.lastBreak.store(0);
        // A run starts with the target running: a suspension left over from an ended run
        // would keep this one sleeping for ever.
        s.suspended.store(0);
        set_exe_state(RUN);
        refreshTransportPc();
        ice_command(ICE_GO);
    }
    for (;;) {
        {
            std::unique_lock<std::mutex> lock = lock_run_wait();
            // Stopped by the user, or the session closed (termination, a lost device): the
            // events that end a wait on the other links mean nothing here.
            if (get_exe_state() != RUN || get_session_state() == 0) {
                break;
            }
            if (s.suspended.load() == 0 && poll_break() != 0) {
                break;
            }
        }
        pause(kPollIntervalMs);
    }
}

} // namespace

void reset_processor() {
    {
        std::unique_lock<std::mutex> lock = lock_run_wait();
        ice_command(ICE_RESET_TARGET);
        if (get_exe_state() == RUN) {
            set_session_event(SessionEvent::Abort);
            set_exe_state(STOP);
        }
    }
    refresh_register_values(nullptr);
}

std::unique_lock<std::mutex> lock_run_wait() {
    return std::unique_lock<std::mutex>(g_runWaitMutex);
}

void set_poll_pause_for_testing(PollPause p) {
    g_pollPause.store(p);
}

bool waits_on_events() {
    const uint8_t kind = target_session().connection.kind();
    return kind == ConnectionRecord::Tcpip || kind == ConnectionRecord::Usb;
}

void go_and_wait() {
    try {
        if (waits_on_events()) {
            waitOnEvents();
        } else {
            pollUntilStopped();
        }
    } catch (...) {
        set_exe_state(STOP);
        throw;
    }
    std::unique_lock<std::mutex> lock = lock_run_wait();
    set_exe_state(STOP);
}

bool run_and_wait() {
    if (!maskedRevision()) {
        go_and_wait();
        return true;
    }
    MaskedRegisters registers;
    if (!registers.needed()) {
        go_and_wait();
        return true;
    }
    set_exe_state(STOP);
    try {
        registers.mask();
        uint32_t pc = 0;
        if (!masked_step(&pc)) {
            registers.restore();
            return false;
        }
        go_and_wait();
    } catch (...) {
        quietly([&] { registers.restore(); });
        throw;
    }
    registers.restore();
    return true;
}

bool single_step(uint32_t* pc) {
    if (!maskedRevision()) {
        plainStep(pc);
        return true;
    }
    MaskedRegisters registers;
    if (!registers.needed()) {
        plainStep(pc);
        return true;
    }
    try {
        registers.mask();
        if (!masked_step(pc)) {
            registers.restore();
            return false;
        }
    } catch (...) {
        quietly([&] { registers.restore(); });
        throw;
    }
    registers.restore();
    return true;
}

bool masked_step(uint32_t* pcWord) {
    uint8_t block[kIceRegisterBufferSize] = {};
    // Standard register 0 answers the PC, high byte first.
    ice_command(ICE_GET_STANDARD_REG, 0, arg(block));
    const uint32_t pc = static_cast<uint32_t>(block[0] << 8 | block[1]);
    const int kind = step_analyse_instruction(pc);
    if (kind == -1) {
        return false;
    }
    if (kind == 1) {
        // The byte in front of the branch is replaced; at PC 0 that would be the last byte
        // of the address space.
        if (pc == 0) {
            return false;
        }
        const uint32_t before = pc - 1;
        uint8_t saved = 0;
        ice_command(ICE_READ_MEMORY, SPACE_CODE, before, 1, arg(&saved));
        bool byteReplaced = false;
        bool breakpointSet = false;
        auto undo = [&] {
            if (byteReplaced) {
                byteReplaced = false;
                ice_command(ICE_WRITE_MEMORY, SPACE_CODE, before, 1, arg(&saved));
            }
            if (breakpointSet) {
                breakpointSet = false;
                ice_command(ICE_CLEAR_BREAKPOINT, pc);
            }
        };
        try {
            byteReplaced = true;
            ice_command(ICE_WRITE_MEMORY, SPACE_CODE, before, 1, arg(&kMaskedStepFiller));
            ice_command(ICE_WRITE_PC, before);
            if (!release_breakpoint_at(pc)) {
                ice_command(ICE_SET_BREAKPOINT, pc);
                breakpointSet = true;
            }
            // The target executes the inserted byte and stops on the branch.
            go_and_wait();
            undo();
        } catch (...) {
            quietly(undo);
            throw;
        }
        uint32_t word = 0;
        ice_command(ICE_STEP, arg(&word));
        *pcWord = word & 0xFFFFu;
        return true;
    }
    uint32_t next = 0;
    if (step_next_instruction_address(pc, &next) != 1) {
        return false;
    }
    bool pcCleared = false;
    bool nextSet = false;
    auto undo = [&] {
        if (nextSet) {
            nextSet = false;
            ice_command(ICE_CLEAR_BREAKPOINT, next);
        }
        if (pcCleared) {
            pcCleared = false;
            ice_command(ICE_SET_BREAKPOINT, pc);
        }
    };
    try {
        if (release_breakpoint_at(pc)) {
            ice_command(ICE_CLEAR_BREAKPOINT, pc);
            pcCleared = true;
        }
        if (!release_breakpoint_at(next)) {
            ice_command(ICE_SET_BREAKPOINT, next);
            nextSet = true;
        }
        go_and_wait();
        undo();
    } catch (...) {
        quietly(undo);
        throw;
    }
    *pcWord = next;
    return true;
}

uint32_t poll_break() {
    uint32_t stopped = 0;
    ice_command(ICE_POLL_BREAK, arg(&stopped));
    target_session().lastBreak.store(stopped);
    return stopped;
}

bool is_return_at(uint32_t address) {
    uint8_t opcode = 0;
    if (!read_memory(address, &opcode, 1, 1)) {
        return false;
    }
    return opcode == kReturnOpcode || opcode == kInterruptReturnOpcode;
}

bool resume_suspended_run() {
    std::unique_lock<std::mutex> lock = lock_run_wait();
    const std::shared_ptr<Event> suspend = session_event(SessionEvent::Suspend);
    if (get_exe_state() != RUN || !suspend || !suspend->isSet()) {
        return false;
    }
    refreshTransportPc();
    ice_command(ICE_GO);
    resumeEvent().set();
    return true;
}
