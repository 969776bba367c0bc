#pragma once

#include "core/shared/IceCommands.h"

#include <cstdint>

// The driver library's event callback. The transports that report cable events are
// linked against the driver library; a test program may define it instead.
extern "C" void EIDEventCallback(int32_t event) __attribute__((weak));

namespace tapdrv {

// Hands a cable event (an EidEvent) to the driver library and returns when the driver
// has dealt with it. Without a driver library in the process the event has nobody to
// reach and is dropped.
void notifyDriverEvent(int32_t event);

} // namespace tapdrv
