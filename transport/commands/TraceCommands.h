#pragma once

#include <cstddef>
#include <cstdint>

// The on-chip debugger's trace unit: control and status bytes, the buffer's write
// pointer, the events and the buffer itself. The bytes are the chip's and pass unchanged.
namespace tapdrv {

// An event frame as the caller stores it: a u32 and a u16, little-endian.
inline constexpr std::size_t kEventFrameSize = 6;
inline constexpr std::size_t kTraceFrameSize = 8;
// Frame numbers are 16 bits; a read never asks for more frames than there are numbers.
inline constexpr int32_t kMaxTraceFrames = 0x10000;

uint32_t traceWriteEvent(uint32_t event, uint32_t second, const uint8_t* frameA,
                         const uint8_t* frameB);
uint32_t traceReadEvent(uint32_t event, uint8_t* mode, uint8_t* frameA, uint8_t* frameB);
uint32_t traceReadWritePointer(uint16_t* pointer);
uint32_t traceReadBuffer(uint32_t first, uint8_t* destination, int32_t count);
uint32_t traceReadControl(uint8_t* control);
uint32_t traceWriteControl(uint32_t control);
uint32_t traceReadStatus(uint8_t* status);

} // namespace tapdrv
