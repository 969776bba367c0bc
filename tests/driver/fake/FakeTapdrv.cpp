// The transport library seen by the driver: its entries forward into the simulation.

#include "tests/driver/fake/FakeTapdrvState.h"

#include <cstdint>

// extern "C" keeps the names unmangled, and default visibility exports them, so the driver can
// find these entries by their plain names.
#define TRANSPORT_EXPORT extern "C" __attribute__((visibility("default")))

// Every transport command, with up to five arguments, goes to the simulation. Failures are thrown
// from there rather than returned.
TRANSPORT_EXPORT int IceCommand(int code, intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4,
                                intptr_t a5) {
    return FakeTapdrvIceCommand(code, a1, a2, a3, a4, a5);
}

TRANSPORT_EXPORT int GetUsbSerialNumbers(char* serialsOut, char* messageOut) {
    return FakeTapdrvGetUsbSerialNumbers(serialsOut, messageOut);
}

TRANSPORT_EXPORT int upgradeFirmware(const char* serialNumber, const uint8_t* image,
                                     uint32_t imageSize, uint32_t* status, uint32_t trailer,
                                     char* messageOut) {
    return FakeTapdrvUpgradeFirmware(serialNumber, image, imageSize, status, trailer, messageOut);
}

namespace {

// Loading and unloading the library leave "loaded" and "unloaded" lines in the journal, so tests
// can see when the driver binds or drops the transport.
__attribute__((constructor)) void loaded() {
    FakeTapdrvNote("loaded");
}

__attribute__((destructor)) void unloaded() {
    FakeTapdrvNote("unloaded");
}

} // namespace
