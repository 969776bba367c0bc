// A stand-in driver library for the tests of the driver interface. It is loaded with dlopen
// exactly like the real one. Every command goes to the test program's host entry, which
// records it and writes the scripted results; the thread entry keeps the driver's
// hand-shake over the record's three events.

#include "core/shared/CommandMessage.h"
#include "platform/Event.h"

#include <dlfcn.h>

#include <atomic>
#include <cstring>

// C linkage and default visibility let the program that loads this library look these entry points
// up by name.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

using vexa::platform::Event;

namespace {

extern "C" {
typedef void (*HostCommandFn)(CommandMessage*, int onDriverThread);
typedef int (*HostRefuseRunFn)();
typedef int (*HostUsbFn)(char*, char*);
}

// RTLD_DEFAULT searches the whole process, so the host functions are found in the loading test
// program. A missing name gives nullptr, which every caller checks.
template <class F> F hostEntry(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_DEFAULT, name));
}

enum { kStop = 0, kRun = 1 };
// Shared by all threads: kRun while a run command is in progress on the driver thread.
std::atomic<int> g_executionState{kStop};
// Set only on a thread that has entered DriverThreadEntry, so DoCommand can tell the host which
// thread a command came from.
thread_local bool t_onDriverThread = false;

// Event handles in a record are Event pointers stored as integers.
Event* eventOf(uintptr_t handle) {
    return reinterpret_cast<Event*>(handle);
}

// Builds a text message on the stack and passes it to DebuggerCallback. A second text is added
// only for SCREEN_TWO_PIECE_TEXT.
void sendUp(uint16_t kind, const char* text, const char* second) {
    auto callback = hostEntry<DebuggerCallbackFn>("DebuggerCallback");
    if (callback == nullptr) {
        return;
    }
    alignas(CommandMessage) uint8_t storage[kTextMessageSize];
    auto* m = reinterpret_cast<CommandMessage*>(storage);
    initCommandMessage(m, kTextMessageSize, kUpwardTextMessage);
    putWordArg(m, kind);
    putPointerArg(m, text);
    if (kind == SCREEN_TWO_PIECE_TEXT) {
        putPointerArg(m, second);
    }
    callback(m);
}

} // namespace

FAKE_EXPORT void DoCommand(CommandMessage* m) {
    if (auto host = hostEntry<HostCommandFn>("FakeDriverHost_command")) {
        host(m, t_onDriverThread ? 1 : 0);
    }
}

// Returns -1 at once unless all three events are present. Each pass waits for a request; a failed
// wait sets error, and an exit event that is already set ends the thread before anything runs.
FAKE_EXPORT int DriverThreadEntry(CommandMessage* m) {
    if (m == nullptr || m->requestEvent == 0 || m->doneEvent == 0 || m->exitEvent == 0) {
        return -1;
    }
    t_onDriverThread = true;
    for (;;) {
        if (!eventOf(m->requestEvent)->wait(Event::kInfinite)) {
            m->error = 1;
            return 0;
        }
        if (eventOf(m->exitEvent)->wait(0)) {
            return 0;
        }
        auto refuse = hostEntry<HostRefuseRunFn>("FakeDriverHost_refuseRun");
        // A request while a run is already in progress, or while the host asks for a refusal,
        // sends an error text and ends the thread with error set.
        if (g_executionState == kRun || (refuse != nullptr && refuse() != 0)) {
            sendUp(SCREEN_ERROR_TEXT, "Processor is already executing", nullptr);
            m->error = 1;
            return 0;
        }
        g_executionState = kRun;
        DoCommand(m);
        int running = kRun;
        // If the state is still kRun, the command ended normally and only done is set. If
        // something changed it during DoCommand, exit is set before done, so the next pass returns
        // as soon as a request arrives.
        if (g_executionState.compare_exchange_strong(running, kStop)) {
            eventOf(m->doneEvent)->set();
        } else {
            eventOf(m->exitEvent)->set();
            eventOf(m->doneEvent)->set();
        }
    }
}

// Returns 0 when the host entry cannot be found.
FAKE_EXPORT int GetUsbSerialNumbers(char* serials, char* message) {
    auto host = hostEntry<HostUsbFn>("FakeDriverHost_usbSerialNumbers");
    return host != nullptr ? host(serials, message) : 0;
}

// Lets a test send upward texts from inside the library.
FAKE_EXPORT void FakeDriver_sendMessage(uint16_t kind, const char* text, const char* second) {
    sendUp(kind, text, second);
}

// Sends a terminate notice of kTerminateNoticeSize bytes with no arguments.
FAKE_EXPORT void FakeDriver_sendTerminate() {
    auto callback = hostEntry<DebuggerCallbackFn>("DebuggerCallback");
    if (callback == nullptr) {
        return;
    }
    alignas(CommandMessage) uint8_t storage[kTerminateNoticeSize];
    auto* m = reinterpret_cast<CommandMessage*>(storage);
    initCommandMessage(m, kTerminateNoticeSize, kUpwardTerminateNotice);
    callback(m);
}
