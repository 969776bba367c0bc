#pragma once

#include "platform/DynamicLibrary.h"
#include "platform/Event.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>

class DriverHsm;
class DriverMessage;
class DriverTarget;

// One threaded command as its monitor thread and the machine see it.
struct DriverRun {
    // The machine no longer wants to hear of this command's end (a newer run, a disconnect
    // or the machine's end has taken its place).
    std::atomic<bool> detached{false};
    // The machine has heard of its end.
    std::atomic<bool> reported{false};
    // Set once the driver thread is done with the record.
    vexa::platform::Event finished{true, false};
};

// The driver library of one target: loads it by the target's `driverName`, builds the
// connect arguments, executes records synchronously or on a driver thread, and unloads it
// only after every thread it ran has been joined.
class DriverLibrary {
public:
    // Longest wait for an earlier threaded command that has not finished yet.
    static constexpr uint32_t kPreviousRunWaitMs = 2000;

    DriverLibrary(DriverTarget* target, DriverHsm* machine);
    ~DriverLibrary();
    DriverLibrary(const DriverLibrary&) = delete;
    DriverLibrary& operator=(const DriverLibrary&) = delete;

    // 0 on success (connection state 2), 1 on failure.
    int connect();
    // The connect command's argument text; false only without a target.
    bool buildInitArguments(std::string& out);

    // Executes a record on the caller's thread; a missing library or entry fails the record.
    void send(DriverMessage& message);

    enum RunResult {
        RunStarted, // the monitor thread owns the message now
        RunFailed,  // nothing was started
        RunBusy,    // an earlier threaded command is still executing; nothing was started
    };
    RunResult runThreaded(std::unique_ptr<DriverMessage> message);

    // Stop (twice while running), connection state 2, terminate.
    void stopAndTerminate();
    // After a reset that asks for it: the debug-clock command when the settings want it.
    void setDebugClock();

    // Waits for the threads of the last threaded command (its end is no longer reported)
    // and unloads the library. True when a threaded command was still being watched.
    bool unload();
    // For the machine's end: a command still executing on the driver thread is stopped first,
    // so its thread can be joined; then unloads without sending anything else.
    void shutdown();

    bool isLoaded() const { return m_module.isOpen(); }
    vexa::platform::DynamicLibrary& module() { return m_module; }
    const std::string& message() const { return m_message; }
    const std::string& driverName() const { return m_driverName; }

    // True while a threaded command has not finished on its driver thread.
    bool runExecuting() const;

private:
    bool joinRun();
    void report(const std::string& text);

    DriverTarget* m_target;
    DriverHsm* m_machine;
    std::string m_message;
    std::string m_driverName;
    vexa::platform::DynamicLibrary m_module;
    std::thread m_monitor;
    std::shared_ptr<DriverRun> m_run;
};

// Watches one threaded command (the thread owns the message): releases the driver thread,
// keeps "target running" entered, tears the threads and events down and reports the end to
// the machine. Result 0, or -1 without a message.
int driverMonitorThread(DriverMessage* message);
