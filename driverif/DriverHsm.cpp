/*
 * Drives the driver library through a hierarchical state machine. initial creates the
 * DriverLibrary, and the machine settles through offline and online into ready. From ready, each
 * driver signal moves into its own commandState, whose entry performs the command. A gate built
 * from a mutex and a condition variable admits one thread at a time, so dispatchSignal and
 * commandDone never run the machine together.
 */
#include "driverif/DriverHsm.h"

#include "driverif/DriverArguments.h"
#include "driverif/DriverCallback.h"
#include "driverif/DriverLibrary.h"
#include "driverif/DriverSignal.h"
#include "driverif/DriverTarget.h"

using vexa::platform::Hsm;
using vexa::platform::HsmEvent;
using vexa::platform::HsmHandled;
using vexa::platform::HsmParent;
using vexa::platform::HsmState;
using vexa::platform::kHsmEntrySignal;
using vexa::platform::kHsmExitSignal;
using vexa::platform::kHsmInitSignal;

namespace {

DriverHsm& self(Hsm& me) {
    return static_cast<DriverHsm&>(me);
}

// Signals that `running` passes on to `ready`; every other driver signal is ignored there.
bool passesWhileRunning(uint16_t signal) {
    switch (signal) {
    case 4:
    case 5:
    case 10:
    case 11:
    case 48:
    case 49:
    case 50:
    case 51:
    case 52:
    case 53:
    case 91:
    case 95:
    case 96:
    case 97:
        return true;
    default:
        return false;
    }
}

} // namespace

DriverHsm::DriverHsm(DriverTarget* target) : Hsm(&DriverHsm::initial), m_target(target) {}

// m_library stays null until start has run initial. forgetCallbackTarget comes last and blocks
// until no callback is still handing a line to the target.
DriverHsm::~DriverHsm() {
    if (m_library != nullptr) {
        m_library->shutdown();
        delete m_library;
    }
    forgetCallbackTarget(m_target);
}

void DriverHsm::start() {
    HsmEvent first;
    first.signal = kHsmInitSignal;
    init(first, m_target);
}

bool DriverHsm::enterGate(const DriverRun* run) {
    std::unique_lock<std::mutex> lock(m_gateMutex);
    // A thread that already holds the gate, such as a listener reacting inside a dispatch, is
    // refused instead of waiting on itself forever.
    if (m_gateBusy && m_gateOwner == std::this_thread::get_id()) {
        return false;
    }
    // A run that is detached while it waits gives up with false and never takes the gate.
    m_gateFree.wait(lock, [&] { return !m_gateBusy || (run != nullptr && run->detached); });
    if (run != nullptr && run->detached) {
        return false;
    }
    m_gateBusy = true;
    m_gateOwner = std::this_thread::get_id();
    return true;
}

void DriverHsm::leaveGate() {
    {
        std::lock_guard<std::mutex> lock(m_gateMutex);
        m_gateBusy = false;
        m_gateOwner = std::thread::id();
    }
    m_gateFree.notify_all();
}

void DriverHsm::wakeWaiters() {
    { std::lock_guard<std::mutex> lock(m_gateMutex); }
    m_gateFree.notify_all();
}

void DriverHsm::dispatchLocked(uint16_t signal) {
    HsmEvent e;
    e.signal = signal;
    dispatch(e);
}

bool DriverHsm::dispatchSignal(uint16_t signal, DriverArguments* arguments) {
    if (!enterGate(nullptr)) {
        return false;
    }
    // Release clears the arguments and the pending flag and frees the gate on every exit,
    // including an exception thrown out of a state handler.
    struct Release {
        DriverHsm* machine;
        ~Release() {
            machine->m_arguments = nullptr;
            machine->m_pendingDone = false;
            machine->leaveGate();
        }
    } release{this};
    m_arguments = arguments;
    dispatchLocked(signal);
    m_arguments = nullptr;
    // A command done left pending during the dispatch is dispatched here afterwards, one pass at a
    // time, until none is pending.
    while (m_pendingDone) {
        m_pendingDone = false;
        dispatchLocked(COMMAND_DONE_SIG);
    }
    return true;
}

void DriverHsm::commandDone(DriverRun& run) {
    if (!enterGate(&run)) {
        return;
    }
    dispatchLocked(COMMAND_DONE_SIG);
    run.reported = true;
    m_target->setConnectionState(DriverTarget::Connected);
    leaveGate();
}

HsmParent DriverHsm::initial(Hsm& me, const HsmEvent&) {
    DriverHsm& m = self(me);
    m.m_target = static_cast<DriverTarget*>(me.owner());
    m.m_library = new DriverLibrary(m.m_target, &m);
    me.initialTransition(&offline);
    return HsmHandled;
}

HsmParent DriverHsm::offline(Hsm& me, const HsmEvent& e) {
    DriverHsm& m = self(me);
    switch (e.signal) {
    // Entering offline first reports Disconnected, then drills down into online and from there
    // into ready.
    case kHsmInitSignal:
        m.m_target->setConnectionState(DriverTarget::Disconnected);
        me.initialTransition(&online);
        return HsmHandled;
    case 6:
        return HsmHandled;
    case DISCONNECT_SIG:
        if (m.m_library->isLoaded()) {
            m.m_library->stopAndTerminate();
            // A run command that the stop ended: its end is taken here, as its monitor may
            // no longer report it.
            if (m.m_library->unload()) {
                m.postCommandDone();
            }
        }
        m.m_target->setConnectionState(DriverTarget::Disconnected);
        return HsmHandled;
    default:
        return {&Hsm::top};
    }
}

HsmParent DriverHsm::online(Hsm& me, const HsmEvent& e) {
    DriverHsm& m = self(me);
    switch (e.signal) {
    case kHsmInitSignal:
        me.initialTransition(&ready);
        return HsmHandled;
    case CONNECT_SIG:
        if (m.m_library->connect() != 0) {
            me.transition(&offline);
        }
        return HsmHandled;
    // Reached from any substate that passes it up, COMMAND_DONE_SIG returns the machine to ready.
    case COMMAND_DONE_SIG:
        me.transition(&ready);
        return HsmHandled;
    default:
        return {&offline};
    }
}

HsmParent DriverHsm::ready(Hsm& me, const HsmEvent& e) {
    if (HsmState state = commandStateFor(e.signal)) {
        me.transition(state);
        return HsmHandled;
    }
    return {&online};
}

HsmParent DriverHsm::running(Hsm& me, const HsmEvent& e) {
    if (e.signal == GET_EXE_STATUS_SIG) {
        me.transition(commandStateFor(GET_EXE_STATUS_SIG));
        return HsmHandled;
    }
    // Signals listed in passesWhileRunning, and signals outside the driver range, fall through to
    // ready, which may start their command; other driver signals are swallowed here.
    if (e.signal >= kFirstDriverSignal && e.signal <= kLastDriverSignal &&
        !passesWhileRunning(e.signal)) {
        return HsmHandled;
    }
    return {&ready};
}

template <uint16_t S> HsmParent DriverHsm::commandState(Hsm& me, const HsmEvent& e) {
    if (e.signal == kHsmEntrySignal) {
        self(me).performCommand(S);
        return HsmHandled;
    }
    if (e.signal == kHsmExitSignal) {
        return HsmHandled;
    }
    // A threaded command's state sits under running, so most driver signals are filtered while it
    // is current. A plain command's state sits under ready, so the next signal can start another
    // command at once.
    const DriverSignalInfo* info = driverSignalInfo(S);
    return {info != nullptr && info->threaded ? &running : &ready};
}

template <std::size_t... I>
HsmState DriverHsm::stateFromTable(uint16_t signal, std::index_sequence<I...>) {
    // Holds one commandState instantiation per signal from 0 to kLastDriverSignal, built once and
    // indexed by the signal number.
    static const HsmState states[] = {&commandState<static_cast<uint16_t>(I)>...};
    return states[signal];
}

HsmState DriverHsm::commandStateFor(uint16_t signal) {
    // A signal without DriverSignalInfo has no command state, and the null result makes ready pass
    // it up to online.
    if (driverSignalInfo(signal) == nullptr) {
        return nullptr;
    }
    return stateFromTable(signal, std::make_index_sequence<kLastDriverSignal + 1>());
}
