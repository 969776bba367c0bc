#pragma once

#include "transport/TransportRecords.h"

#include <cstdint>

namespace tapdrv {

// ICE_CONNECT: makes this library's link, opens it and reads the cable's configuration.
uint32_t connectCable(const ConnectionRecord* record);
// ICE_DISCONNECT: takes the breakpoints out of the chip and closes the link.
uint32_t disconnectCable();
// ICE_GET_BLOCK_SIZES: write and read block sizes from the configured size.
void getBlockSizes(int32_t& first, int32_t& second);
// ICE_READ_BAUD_RELOAD.
uint32_t readBaudReload(double* out);

} // namespace tapdrv
