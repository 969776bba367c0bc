#pragma once

#include "transport/base/TransportRecords.h"

#include <cstdint>

namespace tapdrv {

// ICE_CONNECT: makes this library's link, opens it and reads the cable's configuration.
uint32_t connectCable(const ConnectionRecord* record);
// ICE_DISCONNECT: takes the breakpoints out of the chip and closes the link.
uint32_t disconnectCable();

} // namespace tapdrv
