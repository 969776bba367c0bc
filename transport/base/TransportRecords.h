#pragma once

#include "core/shared/TargetRecords.h"

#include <cstdint>

namespace tapdrv {

// The records of ICE_CONNECT and ICE_INIT_TARGET are the driver library's and the
// transports' one definition; the links read ConnectionRecord::bytes and cableType().
using ::ConnectionRecord;
using ::TargetInitRecord;

enum CableType : uint8_t { kCableSocket = 0, kCableSerial = 1, kCableUsb = 3 };

} // namespace tapdrv
