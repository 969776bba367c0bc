#pragma once

#include "platform/Hsm.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>

class DriverArguments;
class DriverLibrary;
class DriverTarget;
struct DriverRun;

// The only road from a target to its driver library: one state per driver command.
//
//   top
//     offline            connection state 1 on entry of its initial transition; disconnect
//       online           connect; the end of a threaded command
//         ready          a signal with a command state enters that state
//           (command states)
//           running      the threaded commands; passes only stop, reset, status and the like
//             (run command states)
//
// Every dispatch, the caller's and the monitor thread's, runs under the machine's lock.
class DriverHsm : public vexa::platform::Hsm {
public:
    explicit DriverHsm(DriverTarget* target);
    ~DriverHsm() override;

    // Creates the driver library and rests in `ready` with the connection state 1.
    void start();

    // Offers one signal to the machine. `arguments` is the caller's argument list, or null
    // when there is none. False when the signal was not dispatched: a command sent from
    // inside a command of the same machine on the same thread.
    bool dispatchSignal(uint16_t signal, DriverArguments* arguments);

    // From the monitor thread: the threaded command has ended. Dispatches the command-done
    // signal and sets the connection state 2, unless the machine has dropped that run.
    void commandDone(DriverRun& run);
    // Lets a monitor thread that waits for the lock look at its run again.
    void wakeWaiters();

    DriverTarget* target() const { return m_target; }
    DriverLibrary* library() const { return m_library; }
    DriverArguments* arguments() const { return m_arguments; }

    // After the current dispatch, the machine also handles the command-done signal (a run
    // command that started nothing, a run that a disconnect ended).
    void postCommandDone() { m_pendingDone = true; }

    static vexa::platform::HsmParent initial(vexa::platform::Hsm& me,
                                             const vexa::platform::HsmEvent& e);
    static vexa::platform::HsmParent offline(vexa::platform::Hsm& me,
                                             const vexa::platform::HsmEvent& e);
    static vexa::platform::HsmParent online(vexa::platform::Hsm& me,
                                            const vexa::platform::HsmEvent& e);
    static vexa::platform::HsmParent ready(vexa::platform::Hsm& me,
                                           const vexa::platform::HsmEvent& e);
    static vexa::platform::HsmParent running(vexa::platform::Hsm& me,
                                             const vexa::platform::HsmEvent& e);
    // The command state of a signal; null for signals without one.
    static vexa::platform::HsmState commandStateFor(uint16_t signal);

    // The entry action of a command state (DriverHsmCommands.cpp).
    void performCommand(uint16_t signal);

private:
    template <uint16_t S>
    static vexa::platform::HsmParent commandState(vexa::platform::Hsm& me,
                                                  const vexa::platform::HsmEvent& e);
    template <std::size_t... I>
    static vexa::platform::HsmState stateFromTable(uint16_t signal, std::index_sequence<I...>);

    bool enterGate(const DriverRun* run);
    void leaveGate();
    void dispatchLocked(uint16_t signal);

    DriverTarget* m_target;
    DriverLibrary* m_library = nullptr;
    DriverArguments* m_arguments = nullptr;
    bool m_pendingDone = false;

    std::mutex m_gateMutex;
    std::condition_variable m_gateFree;
    bool m_gateBusy = false;
    std::thread::id m_gateOwner;
};
