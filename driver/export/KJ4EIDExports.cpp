// The exported entries of libkJ4EID.so. Everything else stays inside the library.

#include "core/shared/CommandMessage.h"
#include "driver/entry/LibraryEntry.h"
#include "driver/session/CommandEntry.h"
#include "driver/session/TargetEvents.h"
#include "driver/session/TransportBinding.h"

#include <cstdint>

// Gives C linkage and default visibility, so each entry keeps its plain, unmangled name in the
// shared library.
#define KJ4EID_EXPORT extern "C" __attribute__((visibility("default")))

// No exception may cross the C boundary, so each entry swallows all of them; void entries just
// return.
KJ4EID_EXPORT void DoCommand(CommandMessage* m) {
    try {
        do_command(m);
    } catch (...) {
    }
}

KJ4EID_EXPORT int DriverThreadEntry(CommandMessage* m) {
    try {
        return driver_thread_entry(m);
    } catch (...) {
        // An exception maps to 0, the same value the int entries use for failure.
        return 0;
    }
}

KJ4EID_EXPORT int GetUsbSerialNumbers(char* serialsOut, char* messageOut) {
    try {
        return get_usb_serial_numbers(serialsOut, messageOut);
    } catch (...) {
        return 0;
    }
}

KJ4EID_EXPORT int upgradeUSBFW(const char* serialNumber, const char* firmwareFile,
                               char* messageOut) {
    try {
        return upgrade_usb_firmware(serialNumber, firmwareFile, messageOut);
    } catch (...) {
        return 0;
    }
}

KJ4EID_EXPORT void EIDEventCallback(int32_t event) {
    try {
        eid_event_callback(event);
    } catch (...) {
    }
}

KJ4EID_EXPORT void EIDCommunicationLossCallback(void) {
    try {
        eid_communication_loss_callback();
    } catch (...) {
    }
}

namespace {

// Runs when the library is loaded, before any exported entry can be called.
__attribute__((constructor)) void attachLibrary() {
    driver_library_attach();
}

// Runs when the library is unloaded.
__attribute__((destructor)) void detachLibrary() {
    driver_library_detach();
}

} // namespace
