#pragma once

#include <cstddef>
#include <cstdint>

namespace tapdrv {

// The record whose address the driver library passes with ICE_CONNECT. Byte 0 names
// the cable; the links read their own fields behind it (USB: serial number text from
// byte 4; serial: port settings in bytes 4..15, the COM port number in byte 5).
struct ConnectionRecord {
    uint8_t bytes[260];

    uint8_t cableType() const { return bytes[0]; }
};
static_assert(sizeof(ConnectionRecord) == 260);

enum CableType : uint8_t { kCableSocket = 0, kCableSerial = 1, kCableUsb = 3 };

// The record whose address the driver library passes with ICE_INIT_TARGET; all fields
// little-endian, without padding.
struct TargetInitRecord {
    uint8_t optionBytes[128];
    uint32_t optionAddresses[128];
    uint32_t optionCount;
    int32_t systemClock;
    uint32_t reserved;
    uint32_t dacValue;
    uint32_t pinoutValue;
    uint32_t useCableConfig;
    uint32_t writeOptionBytes;
    uint32_t internalClock;
    uint32_t romSize;
    int32_t targetBaud;
};
static_assert(offsetof(TargetInitRecord, optionAddresses) == 128);
static_assert(offsetof(TargetInitRecord, optionCount) == 640);
static_assert(offsetof(TargetInitRecord, targetBaud) == 676);
static_assert(sizeof(TargetInitRecord) == 680);

} // namespace tapdrv
