// The exported entries of one transport library. This file is built three times, once
// per library, with TAPDRV_BUILD_KIND naming the library's link.

#include "transport/base/TransportBuild.h"
#include "transport/dispatch/IceCommand.h"
#include "transport/dispatch/LibraryLoad.h"
#include "transport/dispatch/UsbSerials.h"
#include "transport/links/UsbDevice.h"

#include <cstdint>
#include <type_traits>

#ifndef TAPDRV_BUILD_KIND
#error "TAPDRV_BUILD_KIND must name the library's link (Usb, Serial or Socket)"
#endif

#define TAPDRV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Library load and unload.
__attribute__((constructor)) void loadLibrary() {
    tapdrv::loadTransport(tapdrv::BuildKind::TAPDRV_BUILD_KIND);
}

__attribute__((destructor)) void unloadLibrary() {
    tapdrv::unloadTransport();
}

} // namespace

TAPDRV_EXPORT int IceCommand(int code, intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4,
                             intptr_t a5) {
    return tapdrv::runIceCommand(code, a1, a2, a3, a4, a5);
}

TAPDRV_EXPORT int upgradeFirmware(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
    return 1;
}

TAPDRV_EXPORT int GetUsbSerialNumbers(char* serialsOut, char* messageOut) {
    if (tapdrv::currentBuild() != tapdrv::BuildKind::Usb) {
        return 0;
    }
    return tapdrv::getUsbSerialNumbers(serialsOut, messageOut);
}

// For the tests of the real library only: puts a simulated USB bus of the calling
// program in place of libusb (null restores libusb). No program or library of the
// installation calls it; the caller keeps the bus alive until the library is unloaded.
TAPDRV_EXPORT void TapdrvTestOnlyUseUsbBackend(tapdrv::UsbBackend* backend) {
    tapdrv::setUsbBackend(backend);
}

// The driver library binds these entries by name with the shared signatures.
static_assert(std::is_same_v<decltype(&IceCommand), IceCommandFn>);
static_assert(std::is_same_v<decltype(&GetUsbSerialNumbers), GetUsbSerialNumbersFn>);
